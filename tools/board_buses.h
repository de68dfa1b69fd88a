// SPDX-License-Identifier: Apache-2.0
// The switch board's I2C buses and what sits on each, as the library
// addresses them: the names boardctl's look-around commands print, where
// each sensor and fan is read (so that a failure names its device), and what
// the library asks of each bus's controller.
#ifndef TOOLS_BOARD_BUSES_H
#define TOOLS_BOARD_BUSES_H

#include <linux/i2c.h>

#include <cstdint>
#include <span>

namespace board_buses {

struct Device {
    uint8_t addr;
    const char *name;
    const char *serves;  // what the health report calls what it serves, or ""
};

struct Bus {
    int number;
    std::span<const Device> devices;
    // The I2C_FUNCS bits the library's operations on the bus's devices use.
    uint64_t needs;
};

inline constexpr Device BUS_0[] = {{0x56, "system EEPROM", ""}};
inline constexpr Device BUS_3[] = {{0x1a, "temperature monitor", "Q5, Q6"}};
inline constexpr Device BUS_11[] = {
    {0x1a, "temperature monitor", "U7273, Q7000, Q7001, Q7751, Q7752"}};
inline constexpr Device BUS_12[] = {{0x5a, "power supply PSUL", "FAN4"}};
inline constexpr Device BUS_13[] = {{0x5b, "power supply PSUR", "FAN5"}};
inline constexpr Device BUS_23[] = {{0x4d, "fan controller", "FAN1, FAN2, FAN3"}};

// The system EEPROM's 16-bit-offset runs are raw messages (I2C_RDWR); its
// byte operations a byte-data write that sets the offset, a receive byte and
// a word-data write.
inline constexpr uint64_t EEPROM_NEEDS = I2C_FUNC_I2C | I2C_FUNC_SMBUS_WRITE_BYTE_DATA |
                                         I2C_FUNC_SMBUS_READ_BYTE | I2C_FUNC_SMBUS_WRITE_WORD_DATA;
// A temperature is a byte-data read, a limit a word-data read.
inline constexpr uint64_t MONITOR_NEEDS =
    I2C_FUNC_SMBUS_READ_BYTE_DATA | I2C_FUNC_SMBUS_READ_WORD_DATA;
// Readings are word-data reads; the fan command a word-data write with PEC,
// and fanInit's set-up byte-data writes.
inline constexpr uint64_t SUPPLY_NEEDS = I2C_FUNC_SMBUS_READ_WORD_DATA |
                                         I2C_FUNC_SMBUS_WRITE_WORD_DATA | I2C_FUNC_SMBUS_PEC |
                                         I2C_FUNC_SMBUS_WRITE_BYTE_DATA;
// Duties, counts and fault flags are byte-data reads and writes.
inline constexpr uint64_t FAN_CONTROLLER_NEEDS =
    I2C_FUNC_SMBUS_READ_BYTE_DATA | I2C_FUNC_SMBUS_WRITE_BYTE_DATA;

inline constexpr Bus BUSES[] = {
    {0, BUS_0, EEPROM_NEEDS},   {3, BUS_3, MONITOR_NEEDS},  {11, BUS_11, MONITOR_NEEDS},
    {12, BUS_12, SUPPLY_NEEDS}, {13, BUS_13, SUPPLY_NEEDS}, {23, BUS_23, FAN_CONTROLLER_NEEDS},
};

// Where each temperature sensor is read: its monitor and temperature
// register (the limit register is 0x10 above it), sensors 0 to 6.
struct SensorPlace {
    int bus;
    int addr;
    int temp_reg;
};
inline constexpr SensorPlace SENSOR_PLACES[] = {
    {3, 0x1a, 0x01},  {3, 0x1a, 0x02},  {11, 0x1a, 0x07}, {11, 0x1a, 0x01},
    {11, 0x1a, 0x02}, {11, 0x1a, 0x03}, {11, 0x1a, 0x04},
};

// Where each fan is driven and read, fans 0 to 4: the fan modules on the
// fan controller, then the supplies' fans through their PMBus fan command.
struct FanPlace {
    const char *report_name;  // as the health report names it
    const char *what;
    int bus;
    int addr;
    int duty_reg;  // the PWM register, or the supply's FAN_COMMAND_1
    const char *duty_item;
    const char *speed_item;
    int presence_reg;
};
inline constexpr FanPlace FAN_PLACES[] = {
    {"FAN1", "fan module 0", 23, 0x4d, 0x60, "register 0x60", "registers 0x6e and 0x6f", 0x234},
    {"FAN2", "fan module 1", 23, 0x4d, 0x40, "register 0x40", "registers 0x4e and 0x4f", 0x234},
    {"FAN3", "fan module 2", 23, 0x4d, 0x30, "register 0x30", "registers 0x3e and 0x3f", 0x234},
    {"FAN4", "power supply 0 fan", 12, 0x5a, 0x3b, "command 0x3b", "command 0x90", 0x204},
    {"FAN5", "power supply 1 fan", 13, 0x5b, 0x3b, "command 0x3b", "command 0x90", 0x204},
};
inline constexpr int FAN_MODULES = 3;

// The power supplies: supply k at address SUPPLY_ADDRS[k] on bus 12 + k.
inline constexpr int SUPPLY_ADDRS[] = {0x5a, 0x5b};
inline constexpr int supply_bus(int k) {
    return 12 + k;
}

}  // namespace board_buses

#endif
