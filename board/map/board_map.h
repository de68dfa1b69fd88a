// SPDX-License-Identifier: Apache-2.0
// The board map: each fact of the switch board that the code needs, said
// once, for the library and every layer above it (the profiles, the daemon,
// boardctl). Where each device sits (I2C bus, the N of /dev/i2c-N, and 7-bit
// address), the seven temperature sensors, the five fans and the two power
// supplies with their registers and the names the health report gives them,
// and the CPLD registers (16-bit numbers holding 8-bit values).
//
// It belongs to the build, not to the installed library: board.h's
// operations take sensor, fan and supply indexes, so a program outside needs
// none of it. The simulated board keeps its own description of the board on
// purpose and does not include this one: each checks the other.
#ifndef BOARD_MAP_H
#define BOARD_MAP_H

#include <cstdint>

// Hidden: the shared libraries built with the map do not export its tables.
#pragma GCC visibility push(hidden)
namespace board_map {

// ---- CPLD registers

// The hardware watchdog: bit 2 switches it on.
inline constexpr int CPLD_REG_WATCHDOG = 0x102;
// The EEPROM write enables, bit 0: one for selector 0, one for every other.
inline constexpr int CPLD_REG_EEPROM_ENABLE_0 = 0x103;
inline constexpr int CPLD_REG_EEPROM_ENABLE_OTHER = 0x20E;
// The BIOS flash write enables: bits 2 and 3.
inline constexpr int CPLD_REG_BIOSFLASH = 0x123;
// The supplies' status bits.
inline constexpr int CPLD_REG_PSU_STATUS = 0x125;
// Presence, 1 = absent: bits 0 and 4 for supplies 0 and 1; bits 5 to 7 for
// fan modules 0 to 2.
inline constexpr int CPLD_REG_PSU_PRESENT = 0x204;
inline constexpr int CPLD_REG_FAN_PRESENT = 0x234;
// The airflow direction of fan modules 0 to 2: bits 0 to 2.
inline constexpr int CPLD_REG_FAN_AIRFLOW = 0x20C;
// The LEDs: fan module 0's (modules 1 and 2 follow), the supplies' (bits 6
// and 7) and the system's.
inline constexpr int CPLD_REG_FAN_LED_0 = 0x205;
inline constexpr int CPLD_REG_PSU_LED = 0x20A;
inline constexpr int CPLD_REG_SYS_LED = 0x303;
// The PHYs' set-up.
inline constexpr int CPLD_REG_PHY = 0x222;

// ---- the devices on the I2C buses

// The system EEPROM, with 16-bit offsets.
inline constexpr int EEPROM_BUS = 0;
inline constexpr uint8_t EEPROM_ADDR = 0x56;

// Two temperature monitors at the same address: one for sensors 0 and 1,
// one for sensors 2 to 6.
inline constexpr int MONITOR_0_BUS = 3;
inline constexpr int MONITOR_1_BUS = 11;
inline constexpr uint8_t MONITOR_ADDR = 0x1a;

// The fan controller drives the three fan modules; its fault flags are one
// bit per module in one register.
inline constexpr int FAN_CONTROLLER_BUS = 23;
inline constexpr uint8_t FAN_CONTROLLER_ADDR = 0x4d;
inline constexpr uint8_t FAN_STATUS_REG = 0x25;

// The two power supplies speak PMBus; each drives its own fan.
struct Supply {
    const char *name;  // the health report's
    int bus;
    uint8_t addr;
};
inline constexpr Supply SUPPLIES[] = {{"PSUL", 12, 0x5a}, {"PSUR", 13, 0x5b}};
inline constexpr int SUPPLY_COUNT = sizeof SUPPLIES / sizeof SUPPLIES[0];

inline constexpr uint8_t PMBUS_FAN_COMMAND_1 = 0x3b;     // a duty in percent
inline constexpr uint8_t PMBUS_READ_FAN_SPEED_1 = 0x90;  // in rpm

// ---- sensors and fans

// One temperature sensor: a channel of a monitor.
struct Sensor {
    const char *name;  // the board designator, as the profiles and the health report name it
    int bus;
    uint8_t addr;
    uint8_t temp_reg;   // whole degrees, signed 8-bit
    uint8_t limit_reg;  // the channel's temperature register + 0x10
};
inline constexpr Sensor SENSORS[] = {
    {"Q5", MONITOR_0_BUS, MONITOR_ADDR, 0x01, 0x11},
    {"Q6", MONITOR_0_BUS, MONITOR_ADDR, 0x02, 0x12},
    {"U7273", MONITOR_1_BUS, MONITOR_ADDR, 0x07, 0x17},
    {"Q7000", MONITOR_1_BUS, MONITOR_ADDR, 0x01, 0x11},
    {"Q7001", MONITOR_1_BUS, MONITOR_ADDR, 0x02, 0x12},
    {"Q7751", MONITOR_1_BUS, MONITOR_ADDR, 0x03, 0x13},
    {"Q7752", MONITOR_1_BUS, MONITOR_ADDR, 0x04, 0x14},
};
inline constexpr int SENSOR_COUNT = sizeof SENSORS / sizeof SENSORS[0];

// One fan: fans 0 to 2 are the fan modules, channels 3, 1 and 0 of the fan
// controller; fans 3 and 4 are the fans of supplies 0 and 1.
struct Fan {
    const char *name;  // the health report's
    const char *what;  // which fan of the board it is
    int bus;
    uint8_t addr;
    uint8_t speed_reg;  // modules: the tachometer count's high byte, its low byte next
    uint8_t pwm_reg;    // modules: the duty on 0 to 255
};
inline constexpr Fan FANS[] = {
    {"FAN1", "fan module 0", FAN_CONTROLLER_BUS, FAN_CONTROLLER_ADDR, 0x6e, 0x60},
    {"FAN2", "fan module 1", FAN_CONTROLLER_BUS, FAN_CONTROLLER_ADDR, 0x4e, 0x40},
    {"FAN3", "fan module 2", FAN_CONTROLLER_BUS, FAN_CONTROLLER_ADDR, 0x3e, 0x30},
    {"FAN4", "power supply 0 fan", SUPPLIES[0].bus, SUPPLIES[0].addr, PMBUS_READ_FAN_SPEED_1,
     PMBUS_FAN_COMMAND_1},
    {"FAN5", "power supply 1 fan", SUPPLIES[1].bus, SUPPLIES[1].addr, PMBUS_READ_FAN_SPEED_1,
     PMBUS_FAN_COMMAND_1},
};
inline constexpr int FAN_COUNT = sizeof FANS / sizeof FANS[0];
inline constexpr int FAN_MODULES = 3;

}  // namespace board_map
#pragma GCC visibility pop

#endif
