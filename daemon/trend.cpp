// SPDX-License-Identifier: Apache-2.0
// Trend detector: decides from successive readings whether a node is rising
// or falling and when the fans must be set again. A step of at least the
// hysteresis acts at once; smaller steps must repeat confirm_count times, and
// a small step the other way cancels one of them.
#include <cstdint>

#include "smartfan.h"

namespace {

void rise_acts(threshold_node &n) {
    n.state = NODE_RISING;
    n.rise_count = 1;
    n.fall_count = 0;
    n.change = CHANGE_SET_FANS;
}

void fall_acts(threshold_node &n) {
    n.state = NODE_FALLING;
    n.rise_count = 0;
    n.fall_count = 1;
    n.change = CHANGE_SET_FANS;
}

// Counts one small step; true when the run of them confirms the trend. The
// counter restarts at 1 whenever it confirms, so it never runs away.
bool confirmed(int32_t &count, int32_t confirm_count) {
    return ++count >= confirm_count;
}

void rise_counted(threshold_node &n) {
    if (confirmed(n.rise_count, n.confirm_count)) {
        rise_acts(n);
    } else if (n.fall_count > 0) {
        n.fall_count -= 1;
    }
}

void fall_counted(threshold_node &n) {
    if (confirmed(n.fall_count, n.confirm_count)) {
        fall_acts(n);
    } else if (n.rise_count > 0) {
        n.rise_count -= 1;
    }
}

}  // namespace

void smart_fsc_trend(int node) {
    threshold_node &n = profile_node(node);
    const int32_t cur = node_temp(n);
    n.change = CHANGE_NONE;

    // Readings are 32-bit; their difference is not.
    const int64_t d = int64_t{cur} - n.prev_temp;
    const int64_t hysteresis = n.hysteresis;

    if (n.state == NODE_RISING || n.state == NODE_FALLING) {
        if (d > 0) {
            if (d >= hysteresis) {
                rise_acts(n);
            } else {
                rise_counted(n);
            }
        } else if (d < 0) {
            // Once falling, a further fall must exceed the hysteresis to act
            // at once; a step of exactly the hysteresis is only counted.
            const bool acts = n.state == NODE_RISING ? -d >= hysteresis : -d > hysteresis;
            if (acts) {
                fall_acts(n);
            } else {
                fall_counted(n);
            }
        }
    }

    n.prev_temp = cur;
}
