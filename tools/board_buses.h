// SPDX-License-Identifier: Apache-2.0
// The switch board's I2C buses and what sits on each, in boardctl's words:
// the names its look-around commands print, the places a failure names
// ("register 0x60", "command 0x90"), and what the library asks of each bus's
// controller. Where each device sits is the board map's.
#ifndef TOOLS_BOARD_BUSES_H
#define TOOLS_BOARD_BUSES_H

#include <linux/i2c.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "board_map.h"
#include "device_error.h"

namespace board_buses {

// "bus 12 address 0x5a": where a device answers, as the messages write it.
inline std::string place(int bus, int addr) {
    return "bus " + std::to_string(bus) + " address " +
           device_error::hex(static_cast<unsigned>(addr));
}

struct Device {
    uint8_t addr;
    std::string name;
    std::string serves;  // what the health report calls what it serves, or ""
};

struct Bus {
    int number;
    std::vector<Device> devices;
    // The I2C_FUNCS bits the library's operations on the bus's devices use.
    uint64_t needs;
};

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

// The report's names of the sensors and fans that the device at addr on
// bus serves: "Q5, Q6", "FAN4".
inline std::string serves(int bus, int addr) {
    std::string names;
    auto add = [&](const char *name) { names += (names.empty() ? "" : ", ") + std::string(name); };
    for (const board_map::Sensor &s : board_map::SENSORS)
        if (s.bus == bus && s.addr == addr) add(s.name);
    for (const board_map::Fan &f : board_map::FANS)
        if (f.bus == bus && f.addr == addr) add(f.name);
    return names;
}

// The board's buses, in the order of their numbers; on this board each
// holds one device.
inline const std::vector<Bus> &buses() {
    static const std::vector<Bus> list = [] {
        using namespace board_map;
        auto bus = [](int number, uint8_t addr, std::string name, uint64_t needs) {
            return Bus{number, {{addr, std::move(name), serves(number, addr)}}, needs};
        };
        std::vector<Bus> all = {
            bus(EEPROM_BUS, EEPROM_ADDR, "system EEPROM", EEPROM_NEEDS),
            bus(MONITOR_0_BUS, MONITOR_ADDR, "temperature monitor", MONITOR_NEEDS),
            bus(MONITOR_1_BUS, MONITOR_ADDR, "temperature monitor", MONITOR_NEEDS),
        };
        for (const Supply &s : SUPPLIES)
            all.push_back(bus(s.bus, s.addr, std::string("power supply ") + s.name, SUPPLY_NEEDS));
        all.push_back(
            bus(FAN_CONTROLLER_BUS, FAN_CONTROLLER_ADDR, "fan controller", FAN_CONTROLLER_NEEDS));
        std::sort(all.begin(), all.end(),
                  [](const Bus &a, const Bus &b) { return a.number < b.number; });
        return all;
    }();
    return list;
}

// Where fan i's duty and speed are read, as a failure names them: a fan
// module's registers on the fan controller, a supply's PMBus commands.
inline std::string duty_item(int fan) {
    const board_map::Fan &f = board_map::FANS[fan];
    return (fan < board_map::FAN_MODULES ? "register " : "command ") + device_error::hex(f.pwm_reg);
}
inline std::string speed_item(int fan) {
    const board_map::Fan &f = board_map::FANS[fan];
    if (fan >= board_map::FAN_MODULES) return "command " + device_error::hex(f.speed_reg);
    return "registers " + device_error::hex(f.speed_reg) + " and " +
           device_error::hex(f.speed_reg + 1u);
}

// Fan i's duty or speed access that failed, with the reason the call left:
// "bus 23 address 0x4d register 0x60: no acknowledge".
inline std::string duty_error(int fan, int error) {
    const board_map::Fan &f = board_map::FANS[fan];
    return device_error::i2c(f.bus, f.addr, duty_item(fan), error);
}
inline std::string speed_error(int fan, int error) {
    const board_map::Fan &f = board_map::FANS[fan];
    return device_error::i2c(f.bus, f.addr, speed_item(fan), error);
}

// The CPLD register that says whether fan i is fitted: a module's own, or
// its supply's.
inline int presence_reg(int fan) {
    return fan < board_map::FAN_MODULES ? board_map::CPLD_REG_FAN_PRESENT
                                        : board_map::CPLD_REG_PSU_PRESENT;
}

}  // namespace board_buses

#endif
