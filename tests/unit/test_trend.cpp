// SPDX-License-Identifier: Apache-2.0
// Trend detector.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>

#include "profile_fixture.h"
#include "smartfan.h"

namespace {

// Drives node 2 of the second profile, so that code ignoring the selected
// profile shows.
class Trend : public profile_test::SelectedProfile<1> {
  protected:
    static constexpr int NODE = 2;

    static threshold_node &node() { return profile_node(NODE); }

    // Sets up the node as given, with hysteresis 2.
    static void start(int32_t state, int32_t rise_count, int32_t fall_count, int32_t confirm_count,
                      int32_t prev_temp, int32_t change) {
        threshold_node &n = node();
        n.state = state;
        n.rise_count = rise_count;
        n.fall_count = fall_count;
        n.confirm_count = confirm_count;
        n.hysteresis = 2;
        n.prev_temp = prev_temp;
        n.change = change;
    }

    static void step(int32_t reading) {
        set_node_temp(node(), reading);
        smart_fsc_trend(NODE);
    }

    static void expect_node(int32_t state, int32_t rise_count, int32_t fall_count, int32_t change,
                            int32_t prev_temp) {
        const threshold_node &n = node();
        EXPECT_EQ(n.state, state);
        EXPECT_EQ(n.rise_count, rise_count);
        EXPECT_EQ(n.fall_count, fall_count);
        EXPECT_EQ(n.change, change);
        EXPECT_EQ(n.prev_temp, prev_temp);
    }

    // A reading and the node's fields after its evaluation.
    struct Step {
        int32_t reading;
        int32_t state;
        int32_t rise_count;
        int32_t fall_count;
        int32_t change;
    };

    static void expect_steps(std::initializer_list<Step> steps) {
        int i = 0;
        for (const Step &s : steps) {
            SCOPED_TRACE(testing::Message() << "step " << i++ << " reading " << s.reading);
            step(s.reading);
            expect_node(s.state, s.rise_count, s.fall_count, s.change, s.reading);
        }
    }
};

TEST_F(Trend, Sequence_MixedSteps_FollowsRisingAndFallingStates) {
    start(NODE_RISING, 0, 0, 2, 40, CHANGE_NONE);
    expect_steps({
        {41, 1, 1, 0, 1},  // +1 counted
        {42, 1, 1, 0, 2},  // +1 confirms the rise
        {42, 1, 1, 0, 1},  // no step
        {43, 1, 1, 0, 2},  // +1 confirms again
        {41, 2, 0, 1, 2},  // -2 from rising acts
        {39, 2, 0, 1, 2},  // -2 while falling is counted and confirms
        {36, 2, 0, 1, 2},  // -3 while falling acts
        {37, 2, 1, 0, 1},  // +1 counted, cancels a fall
        {35, 2, 0, 1, 1},  // -2 counted, cancels a rise
        {36, 2, 1, 0, 1},  // +1 counted, cancels a fall
        {37, 1, 1, 0, 2},  // +1 confirms: rising again
        {36, 1, 0, 1, 1},  // -1 counted, cancels a rise
        {37, 1, 1, 0, 1},  // +1 counted, cancels a fall
    });
}

TEST_F(Trend, SingleStep_FromEachState_ActsCountsOrLeavesAlone) {
    struct row {
        const char *name;
        int32_t state;
        int32_t rise_count;
        int32_t fall_count;
        int32_t prev_temp;
        int32_t reading;
        int32_t want_state;
        int32_t want_rise;
        int32_t want_fall;
        int32_t want_change;
    };
    const row rows[] = {
        {"rising, fall of hysteresis acts", 1, 0, 0, 50, 48, 2, 0, 1, 2},
        {"falling, fall of hysteresis is counted", 2, 0, 0, 50, 48, 2, 0, 1, 1},
        {"falling, fall beyond hysteresis acts", 2, 0, 0, 50, 47, 2, 0, 1, 2},
        {"falling, rise of hysteresis acts", 2, 0, 0, 50, 52, 1, 1, 0, 2},
        {"rising, no step", 1, 1, 1, 50, 50, 1, 1, 1, 1},
        {"falling, no step", 2, 1, 1, 50, 50, 2, 1, 1, 1},
        {"state 0 ignores a rise", 0, 1, 1, 50, 55, 0, 1, 1, 1},
        {"state 7 ignores a fall", 7, 1, 1, 50, 45, 7, 1, 1, 1},
        {"rising, widest rise acts", 1, 0, 1, INT32_MIN, INT32_MAX, 1, 1, 0, 2},
        {"rising, widest fall acts", 1, 1, 0, INT32_MAX, INT32_MIN, 2, 0, 1, 2},
        {"falling, widest fall acts", 2, 1, 0, INT32_MAX, INT32_MIN, 2, 0, 1, 2},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        // change starts at 2 so that its reset is visible.
        start(r.state, r.rise_count, r.fall_count, 2, r.prev_temp, CHANGE_SET_FANS);
        step(r.reading);
        expect_node(r.want_state, r.want_rise, r.want_fall, r.want_change, r.reading);
    }
}

// The count comes from the node, and a small step the other way takes back
// one counted step, not all of them.
TEST_F(Trend, SmallSteps_ConfirmCountThree_ActOnTheThirdNetStep) {
    start(NODE_RISING, 0, 0, 3, 40, CHANGE_NONE);
    expect_steps({
        {41, 1, 1, 0, 1},  // +1 counted
        {42, 1, 2, 0, 1},  // +1 counted
        {41, 1, 1, 1, 1},  // -1 counted, takes back one rise
        {40, 1, 0, 2, 1},  // -1 counted, takes back the other
        {39, 2, 0, 1, 2},  // third fall confirms
        {38, 2, 0, 2, 1},  // -1 counted
        {39, 2, 1, 1, 1},  // +1 counted, takes back one fall
        {40, 2, 2, 0, 1},  // +1 counted, takes back the other
        {41, 1, 1, 0, 2},  // third rise confirms
    });
}

}  // namespace
