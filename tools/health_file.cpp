// SPDX-License-Identifier: Apache-2.0
#include "health_file.h"

#include <fcntl.h>

#include <cstdint>

#include "platform.h"

namespace health_file {

namespace {

// The platform file through the platform (under the board's root on the
// simulated board), any other file directly; neither open waits.
int open_health(const std::string &file) {
    // Reads the daemon's health report through health_reader and judges it. take records the path
    // and the read, then either an error when no report could be had or the report's age or how
    // far ahead of the clock it is dated. A report older than max_age, or dated more than
    // MAX_AHEAD seconds in the future, gets a stale message. take returns as soon as it sets
    // error, so error and stale are never both set.
    if (file.empty()) return plat_open_file(health_reader::PATH, health_reader::OPEN_FLAGS, 0);
    return open(file.c_str(), health_reader::OPEN_FLAGS);
}

std::string no_report(const std::string &path, const health_reader::Read &read) {
    switch (read.outcome) {
        case health_reader::Outcome::Document:
            return {};
        case health_reader::Outcome::Unreadable:
            return "cannot read " + path + ": " + read.why;
        case health_reader::Outcome::Empty:
            return path + " stays empty: no health report has been written";
        case health_reader::Outcome::NotJson:
            return "the health report in " + path + " is not JSON";
        case health_reader::Outcome::NotReport:
            return path + " is not a health report: " + read.why;
    }
    return "cannot read " + path;
}

}  // namespace

Taken take(const std::string &file, int64_t max_age) {
    Taken t;
    t.path = file.empty() ? health_reader::PATH : file;
    // health_reader::read is given a function that opens the file rather than an open descriptor.
    t.read = health_reader::read([&] { return open_health(file); });
    t.error = no_report(t.path, t.read);
    // Without a modification time neither age nor ahead is set, and the report is never judged
    // stale.
    if (!t.error.empty() || !t.read.has_mtime) return t;
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    // The arguments are swapped compared with the age below, so this measures how far the file
    // time lies ahead of the clock.
    if (int64_t ahead = health_reader::age_seconds(now, t.read.mtime); ahead > MAX_AHEAD) {
        t.ahead = ahead;
        t.stale = "the health report in " + t.path + " is dated " + std::to_string(ahead) +
                  " s in the future (more than " + std::to_string(MAX_AHEAD) +
                  " s ahead of the clock): its age is unknown";
        return t;
    }
    t.age = health_reader::age_seconds(t.read.mtime, now);
    // A report exactly max_age seconds old is not stale, because the test is strictly greater.
    if (*t.age > max_age)
        t.stale = "the health report in " + t.path + " is " + std::to_string(*t.age) +
                  " s old (more than " + std::to_string(max_age) +
                  " s): the daemon may not be running";
    return t;
}

}  // namespace health_file
