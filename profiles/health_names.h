// SPDX-License-Identifier: Apache-2.0
// The health report's place and names: the platform file the daemon writes
// it to, and the names it gives the fans and supplies. The daemon writes
// them; boardctl and the live view read them.
#ifndef PROFILES_HEALTH_NAMES_H
#define PROFILES_HEALTH_NAMES_H

// The platform file that receives the health report.
inline constexpr const char *HEALTH_FILE = "/sys/kernel/config/platform/hw_info/health";

// The report's names of fans 0 to 4 (fan modules 0 to 2, then the fans of
// supplies 0 and 1) and of supplies 0 and 1; boardctl shows them beside its
// indexes.
inline constexpr const char *HEALTH_FAN_NAMES[] = {"FAN1", "FAN2", "FAN3", "FAN4", "FAN5"};
inline constexpr const char *HEALTH_PSU_NAMES[] = {"PSUL", "PSUR"};

#endif
