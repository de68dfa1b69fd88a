// SPDX-License-Identifier: Apache-2.0
// The age of the health report: whole seconds since the file was written.

#include "health_file.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

TEST(HealthFile, AgeSeconds_WholeSecondsNeverBelowZero) {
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

}  // namespace
