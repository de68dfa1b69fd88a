// SPDX-License-Identifier: Apache-2.0
// The daemon's health report as boardctl's health and status take it: read
// from the platform file (under the board's root on the simulated board) or
// from another file, with its age. The daemon rewrites the file every health
// cycle (5 s), so the file's modification time is the report's time; a
// report older than a few cycles means that the daemon is not writing it.
#ifndef TOOLS_HEALTH_FILE_H
#define TOOLS_HEALTH_FILE_H

#include <time.h>

#include <cstdint>
#include <optional>
#include <string>

#include "health_reader.h"

namespace health_file {

// Three health cycles.
inline constexpr int64_t DEFAULT_MAX_AGE = health_reader::STALE_AFTER;

struct Taken {
    std::string path;  // the file, as named to the user
    health_reader::Read read;
    std::string error;           // why there is no report; "" when there is one
    std::optional<int64_t> age;  // whole seconds since the report was written
    std::string stale;           // "" or why the report is too old to trust
};

// The report in file ("" for the platform file), older than max_age seconds
// counting as stale.
Taken take(const std::string &file, int64_t max_age);

}  // namespace health_file

#endif
