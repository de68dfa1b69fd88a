// SPDX-License-Identifier: Apache-2.0
// The daemon's health report as its readers take it from the platform file
// (boardctl health and boardsim's live view). The daemon empties the file
// before its readings and writes the whole document in one piece after them,
// so a reader that finds the file empty, or not yet holding a whole
// document, has caught it being rewritten and reads it again.
//
// Whatever the file holds, the reader uses nothing of it before checking its
// type: a document is a health report only when its root is an object whose
// "sensor", "fan" and "psu" members are arrays of objects, each with a string
// "name", a string "status" and a string value ("temp", "speed", "voltage").
#ifndef COMMON_HEALTH_READER_H
#define COMMON_HEALTH_READER_H

#include <fcntl.h>
#include <time.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace health_reader {

// The platform file the daemon writes, as the daemon names it.
extern const char *const PATH;

// The report's names of fan index (0 to 4) and of supply index (0 and 1).
const char *fan_name(int index);
const char *psu_name(int index);

// The most a reader takes in. The configfs attribute holds at most 4095
// bytes; a larger file is not a report the daemon wrote.
inline constexpr std::size_t LIMIT = 64 * 1024;

// How a reader opens the file: never waiting on a FIFO or a device.
inline constexpr int OPEN_FLAGS = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

struct Entry {
    std::string name;
    std::string status;
    std::string value;
};

// The report's three lists in the document's order, each with the key of its
// entries' value.
struct List {
    const char *key;
    const char *value_key;
};
inline constexpr std::array<List, 3> LISTS = {
    {{"sensor", "temp"}, {"fan", "speed"}, {"psu", "voltage"}}};

struct Report {
    std::array<std::vector<Entry>, LISTS.size()> lists;  // in the order of LISTS
};

enum class Verdict {
    Report,      // the text is a health report
    Incomplete,  // the text is the beginning of a JSON value, no more
    NotJson,     // the text is not JSON
    NotReport,   // the text is a whole value, but not a health report, or not strictly
                 // JSON: NaN, Infinity or an integer beyond 64 bits anywhere in it
};

struct Parsed {
    Verdict verdict = Verdict::NotJson;
    Report report;    // Report: the entries
    std::string why;  // NotJson, NotReport: what is wrong
};

// Takes text as one health report: a JSON object of the shape above, with
// nothing but white space after it. Members other than those above are
// allowed and left out of the report, but they too must be JSON's own
// values, each held as written (json-c takes NaN and Infinity, which JSON
// has not got, and stores an integer beyond 64 bits as another number), since
// boardctl health --json writes the document out again.
Parsed parse(std::string_view text);

enum class Outcome {
    Document,    // text holds a health report, in report
    Unreadable,  // the file could not be opened or read, or is no regular file of at most LIMIT
                 // bytes
    Empty,       // the file stayed empty on every attempt
    NotJson,     // the file never held a whole JSON value; text is the last read
    NotReport,   // the file holds a value that is not a health report
};

struct Read {
    Outcome outcome = Outcome::Unreadable;
    std::string text;
    std::string why;  // Unreadable, NotJson, NotReport: the reason
    Report report;
    // The file's modification time as the last read found it: the daemon
    // rewrites the file every health cycle, so this is the report's time.
    // Set whenever the file was opened and read.
    bool has_mtime = false;
    timespec mtime{};
};

// The daemon rewrites the file every health cycle (5 s): a report older than
// three cycles means that the daemon is not writing it.
inline constexpr int64_t STALE_AFTER = 15;

// Whole seconds from then to now; 0 when then lies ahead of now (the clock
// was set back since).
int64_t age_seconds(const timespec &then, const timespec &now);

// Reads the file whole through a new descriptor from open (-1 with errno
// when it cannot be opened; open it with OPEN_FLAGS) and closes it; while it
// is empty or holds the beginning of a document only, reads it again after
// pause, attempts times in all.
Read read(const std::function<int()> &open, int attempts = 40,
          std::chrono::milliseconds pause = std::chrono::milliseconds(50));

}  // namespace health_reader

#endif
