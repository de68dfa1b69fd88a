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

// The daemon dates the report with the clock it is read by: one dated
// further ahead of it than this has an age that cannot be told (the clock
// was set back since, and the daemon has not written it again, or something
// else wrote it), so it is not fresh either.
inline constexpr int64_t MAX_AHEAD = 5;

struct Taken {
    std::string path;  // the file, as named to the user
    health_reader::Read read;
    std::string error;           // why there is no report; "" when there is one
    std::optional<int64_t> age;  // whole seconds since the report was written
    std::optional<int64_t> ahead;  // or, past MAX_AHEAD, how far in the future it is dated
    std::string stale;             // "" or why the report's age makes it untrustworthy
};

// The report in file ("" for the platform file), older than max_age seconds,
// or dated more than MAX_AHEAD seconds in the future, counting as stale.
Taken take(const std::string &file, int64_t max_age);

}  // namespace health_file

#endif
