// SPDX-License-Identifier: Apache-2.0
// The switch board's I2C buses and what sits on each, as the library
// addresses them: the names boardctl's look-around commands print.
#ifndef TOOLS_BOARD_BUSES_H
#define TOOLS_BOARD_BUSES_H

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
};

inline constexpr Device BUS_0[] = {{0x56, "system EEPROM", ""}};
inline constexpr Device BUS_3[] = {{0x1a, "temperature monitor", "Q5, Q6"}};
inline constexpr Device BUS_11[] = {
    {0x1a, "temperature monitor", "U7273, Q7000, Q7001, Q7751, Q7752"}};
inline constexpr Device BUS_12[] = {{0x5a, "power supply PSUL", "FAN4"}};
inline constexpr Device BUS_13[] = {{0x5b, "power supply PSUR", "FAN5"}};
inline constexpr Device BUS_23[] = {{0x4d, "fan controller", "FAN1, FAN2, FAN3"}};

inline constexpr Bus BUSES[] = {
    {0, BUS_0}, {3, BUS_3}, {11, BUS_11}, {12, BUS_12}, {13, BUS_13}, {23, BUS_23},
};

}  // namespace board_buses

#endif
