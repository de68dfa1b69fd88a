// SPDX-License-Identifier: Apache-2.0
// The health report's place and names: the platform file the daemon writes
// it to, and the names it gives the fans and supplies. The daemon writes
// them; boardctl and the live view read them.
#ifndef PROFILES_HEALTH_NAMES_H
#define PROFILES_HEALTH_NAMES_H

#include <array>

#include "board_map.h"

// The platform file that receives the health report.
inline constexpr const char *HEALTH_FILE = "/sys/kernel/config/platform/hw_info/health";

// The report's names of fans 0 to 4 (fan modules 0 to 2, then the fans of
// supplies 0 and 1) and of supplies 0 and 1, as the board map names them;
// boardctl shows them beside its indexes.
inline constexpr auto HEALTH_FAN_NAMES = [] {
    std::array<const char *, board_map::FAN_COUNT> names{};
    for (int i = 0; i < board_map::FAN_COUNT; ++i)
        names[i] = board_map::FANS[i].name;
    return names;
}();
inline constexpr auto HEALTH_PSU_NAMES = [] {
    std::array<const char *, board_map::SUPPLY_COUNT> names{};
    for (int k = 0; k < board_map::SUPPLY_COUNT; ++k)
        names[k] = board_map::SUPPLIES[k].name;
    return names;
}();

#endif
