// The daemon's health report as its readers take it from the platform file
// (boardctl health and boardsim's live view). The daemon empties the file
// before its readings and writes the whole document in one piece after them,
// so a reader that finds the file empty, or not yet holding a whole
// document, has caught it being rewritten and reads it again.
#ifndef TOOLS_HEALTH_READER_H
#define TOOLS_HEALTH_READER_H

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

namespace health_reader {

// The platform file the daemon writes, as the daemon names it.
extern const char *const PATH;

enum class Outcome {
    Document,    // text holds a whole JSON object
    Unreadable,  // the file could not be opened or read: error holds the errno
    Empty,       // the file stayed empty on every attempt
    NotJson,     // the file never held a JSON object; text is the last read
};

struct Read {
    Outcome outcome = Outcome::Unreadable;
    std::string text;
    int error = 0;
};

// Reads the file whole through a new stream from open (nullptr with errno
// when it cannot be opened) and closes it; while it is empty or not a JSON
// object, reads it again after pause, attempts times in all.
Read read(const std::function<FILE *()> &open, int attempts = 40,
          std::chrono::milliseconds pause = std::chrono::milliseconds(50));

}  // namespace health_reader

#endif
