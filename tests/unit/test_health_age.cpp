// SPDX-License-Identifier: Apache-2.0
// The age of the health report: whole seconds since the file was written
// (health_reader::age_seconds), and a report dated in the future, which
// boardctl's health and status do not take as fresh (health_file::take).

#include "health_file.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>

namespace {

TEST(HealthAge, AgeSeconds_WholeSecondsNeverBelowZero) {
    struct Case {
        timespec then;
        timespec now;
        int64_t age;
    };
    const Case cases[] = {
        {{100, 0}, {100, 0}, 0},
        {{100, 0}, {115, 0}, 15},
        {{100, 500000000}, {115, 499999999}, 14},  // not yet 15 s
        {{100, 500000000}, {115, 500000000}, 15},
        {{100, 0}, {99, 999999999}, 0},  // written ahead of the clock: set back since
        {{200, 0}, {100, 0}, 0},
        {{INT64_MIN, 0}, {100, 0}, INT64_MAX},  // no number holds it
        {{-5, 0}, {10, 0}, 15},
    };
    for (const Case &c : cases)
        EXPECT_EQ(health_reader::age_seconds(c.then, c.now), c.age)
            << c.then.tv_sec << " " << c.now.tv_sec;
}

// The report's file dated ahead of the clock: up to MAX_AHEAD seconds (the
// clock stepped back a moment ago) it counts as just written; beyond, its
// age cannot be told and it is not fresh, whatever --max-age allows.
TEST(HealthAge, Take_DatedInTheFuture_FreshOnlyWithinAFewSeconds) {
    char dir[] = "/tmp/health-file-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/health";
    struct Case {
        int64_t ahead;  // seconds
        bool fresh;
    };
    const Case cases[] = {{0, true},   {3, true},     {health_file::MAX_AHEAD - 1, true},
                          {60, false}, {3600, false}, {int64_t{10} * 365 * 24 * 3600, false}};
    for (const Case &c : cases) {
        std::ofstream(path) << R"({ "sensor": [ ], "fan": [ ], "psu": [ ] })";
        timespec when{};
        clock_gettime(CLOCK_REALTIME, &when);
        when.tv_sec += c.ahead;
        const timespec times[2] = {when, when};
        ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
        health_file::Taken t = health_file::take(path, INT32_MAX);
        EXPECT_EQ(t.error, "");
        if (c.fresh) {
            EXPECT_EQ(t.age, 0) << c.ahead;
            EXPECT_EQ(t.ahead, std::nullopt) << c.ahead;
            EXPECT_EQ(t.stale, "") << c.ahead;
            continue;
        }
        // Read a moment after it was dated: a little less ahead.
        ASSERT_TRUE(t.ahead && *t.ahead <= c.ahead && *t.ahead > c.ahead - 10) << c.ahead;
        EXPECT_EQ(t.age, std::nullopt) << c.ahead;
        EXPECT_EQ(t.stale, "the health report in " + path + " is dated " +
                               std::to_string(*t.ahead) +
                               " s in the future (more than 5 s ahead of the clock): its age is "
                               "unknown");
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
