// SPDX-License-Identifier: Apache-2.0
// Duty curve tables and the duty lookup.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>

#include "profile_fixture.h"
#include "smartfan.h"

namespace {

// Floor 40 up to floor_temp, a*t - b from first_ramp to last_ramp, 100 from full_from.
struct curve_row {
    const char *name;
    // Points at the global array that fsc_build_duty_tables fills; the first test clears it before
    // the build.
    uint8_t *table;
    int floor_temp;
    int first_ramp;
    int last_ramp;
    // The ramp duty at temperature t is a*t - b. For roa_rise_q7273 at 30 that is 3*30 - 47 = 43.
    int a;
    int b;
    // The first temperature at duty 100. It must equal last_ramp + 1, which the build test
    // asserts.
    int full_from;
};

// Each drop row is its rise row moved two degrees down: its bounds are 2 lower and its b is
// smaller by 2*a, e.g. 47 - 2*3 = 41 and 84 - 2*4 = 76, because drop[t] = a*(t+2) - b_rise.
const curve_row CURVES[] = {
    {"roa_rise_q7273", roa_rise_q7273, 29, 30, 48, 3, 47, 49},
    {"roa_drop_q7273", roa_drop_q7273, 27, 28, 46, 3, 41, 47},
    {"roa_rise_q7000", roa_rise_q7000, 45, 46, 64, 3, 95, 65},
    {"roa_drop_q7000", roa_drop_q7000, 43, 44, 62, 3, 89, 63},
    {"foa_rise_q7001", foa_rise_q7001, 31, 32, 45, 4, 84, 46},
    {"foa_drop_q7001", foa_drop_q7001, 29, 30, 43, 4, 76, 44},
    {"foa_rise_q7751", foa_rise_q7751, 50, 51, 64, 4, 160, 65},
    {"foa_drop_q7751", foa_drop_q7751, 48, 49, 62, 4, 152, 63},
};

// Pairs the rise and drop tables that belong to one name, for the shift check.
struct curve_pair {
    const char *name;
    const uint8_t *rise;
    const uint8_t *drop;
};

const curve_pair PAIRS[] = {
    {"q7273", roa_rise_q7273, roa_drop_q7273},
    {"q7000", roa_rise_q7000, roa_drop_q7000},
    {"q7001", foa_rise_q7001, foa_drop_q7001},
    {"q7751", foa_rise_q7751, foa_drop_q7751},
};

// From cleared tables, as at start-up, so that a table the build leaves
// out, or fills with another's curve, shows.
TEST(DutyCurves, Build_AllEightCurves_MatchFloorRampAndFull) {
    // Zeroing first means a table that the build skips, or fills from another curve, cannot pass
    // on leftovers from an earlier test.
    for (const curve_row &c : CURVES)
        std::fill_n(c.table, DUTY_TABLE_SIZE, 0);
    fsc_build_duty_tables();
    for (const curve_row &c : CURVES) {
        SCOPED_TRACE(c.name);
        // These asserts keep each row consistent: no gap between the floor and the ramp, or
        // between the ramp and full duty.
        ASSERT_EQ(c.first_ramp, c.floor_temp + 1);
        ASSERT_EQ(c.full_from, c.last_ramp + 1);
        for (int t = 0; t < DUTY_TABLE_SIZE; ++t) {
            SCOPED_TRACE(t);
            int expected = 100;
            // Three bands, e.g. for roa_rise_q7273: t=29 gives 40, t=30 gives 43, and t=49 onward
            // gives 100.
            if (t <= c.floor_temp) {
                expected = 40;
            } else if (t <= c.last_ramp) {
                expected = c.a * t - c.b;
            }
            EXPECT_EQ(c.table[t], expected);
            // Each table must also be non-decreasing in temperature.
            if (t > 0) {
                EXPECT_GE(c.table[t], c.table[t - 1]);
            }
        }
    }
}

TEST(DutyCurves, Build_DropCurve_IsRiseMovedTwoDegreesDown) {
    fsc_build_duty_tables();
    for (const curve_pair &p : PAIRS) {
        SCOPED_TRACE(p.name);
        // Stopping at t + 2 < DUTY_TABLE_SIZE keeps rise[t + 2] in range; the last two drop
        // entries have no rise entry to copy and are checked for 100 separately.
        for (int t = 0; t + 2 < DUTY_TABLE_SIZE; ++t)
            EXPECT_EQ(p.drop[t], p.rise[t + 2]) << t;
        EXPECT_EQ(p.drop[98], 100);
        EXPECT_EQ(p.drop[99], 100);
    }
}

TEST(DutyCurves, Build_SpotValues_MatchKnownDuties) {
    fsc_build_duty_tables();
    for (int t = 0; t <= 48; ++t)
        EXPECT_EQ(foa_drop_q7751[t], 40) << t;
    // 4*49 - 152 = 44, 4*50 - 152 = 48 and 4*62 - 152 = 96.
    EXPECT_EQ(foa_drop_q7751[49], 44);
    EXPECT_EQ(foa_drop_q7751[50], 48);
    EXPECT_EQ(foa_drop_q7751[62], 96);
    for (int t = 63; t < DUTY_TABLE_SIZE; ++t)
        EXPECT_EQ(foa_drop_q7751[t], 100) << t;

    EXPECT_EQ(roa_rise_q7273[29], 40);
    // 3*30 - 47 = 43 and 3*48 - 47 = 97; from 49 on the duty is 100.
    EXPECT_EQ(roa_rise_q7273[30], 43);
    EXPECT_EQ(roa_rise_q7273[48], 97);
    EXPECT_EQ(roa_rise_q7273[49], 100);
}

// The node bytes of the controlling profile name the same floor and
// full-duty temperatures as the curves.
TEST(DutyCurves, NodeThresholds_OfControllingProfile_MatchCurveBounds) {
    // Links a profile index and node to the curve pair that the node's thresholds must agree with.
    struct node_row {
        int profile;
        int curve_set;
        int node;
        const uint8_t *rise;
        const uint8_t *drop;
    };
    const node_row rows[] = {
        {1, CURVE_SET_ROA, 2, roa_rise_q7273, roa_drop_q7273},
        {1, CURVE_SET_ROA, 3, roa_rise_q7000, roa_drop_q7000},
        {0, CURVE_SET_FOA, 4, foa_rise_q7001, foa_drop_q7001},
        {0, CURVE_SET_FOA, 5, foa_rise_q7751, foa_drop_q7751},
    };
    // Walks up from 0 while the next entry is still 40 and returns the last temperature at duty
    // 40, e.g. 29 for roa_rise_q7273. It assumes that entry 0 is already at the floor.
    const auto last_floor = [](const uint8_t *table) {
        int t = 0;
        while (t + 1 < DUTY_TABLE_SIZE && table[t + 1] == 40)
            ++t;
        return t;
    };
    // The index of the first 100, or DUTY_TABLE_SIZE if there is none; 49 for roa_rise_q7273.
    const auto first_full = [](const uint8_t *table) {
        return static_cast<int>(std::find(table, table + DUTY_TABLE_SIZE, 100) - table);
    };

    fsc_build_duty_tables();
    for (const node_row &r : rows) {
        // Profile 1 is expected to use the ROA curve set and profile 0 the FOA set, as the rows
        // say.
        const thermal_profile &profile = switch_thermal_threshold[r.profile];
        const threshold_node &n = profile.nodes[r.node];
        SCOPED_TRACE(testing::Message() << profile.model_name << " node " << r.node);
        EXPECT_EQ(profile.curve_set, r.curve_set);
        EXPECT_EQ(n.rise_low, last_floor(r.rise));
        EXPECT_EQ(n.rise_high, first_full(r.rise));
        EXPECT_EQ(n.drop_low, last_floor(r.drop));
        EXPECT_EQ(n.drop_high, first_full(r.drop));
    }
}

// Runs with profile 0 selected; place sets a node's state and temperature directly in that
// profile, without any sensor read.
class DutyLookup : public profile_test::SelectedProfile<0> {
  protected:
    static void place(int node, int32_t state, int32_t temp) {
        profile_node(node).state = state;
        set_node_temp(profile_node(node), temp);
    }
};

TEST_F(DutyLookup, Lookup_Q7001_UsesRiseTableOnlyWhenRising) {
    struct row {
        int32_t state;
        int32_t temp;
        int expected;
    };
    // Only NODE_RISING reads the rise table. At 45 the rise table gives 4*45 - 84 = 96, while the
    // drop table is already past its ramp (ends at 43) and gives 100; states 0 and 7 read drop
    // too. -5 clamps to entry 0 (40), and 120 to the last entry (100).
    const row rows[] = {
        {NODE_RISING, 45, 96}, {NODE_FALLING, 45, 100}, {0, 45, 100},
        {7, 45, 100},          {NODE_RISING, -5, 40},   {NODE_FALLING, 120, 100},
    };
    fsc_build_duty_tables();
    for (const row &r : rows) {
        SCOPED_TRACE(testing::Message() << "state " << r.state << " temp " << r.temp);
        place(4, r.state, r.temp);
        EXPECT_EQ(fsc_duty_lookup(4, foa_rise_q7001, foa_drop_q7001), r.expected);
    }
}

// Distinct tables show which table and which entry were read: rise holds t,
// drop holds 100 + t.
TEST_F(DutyLookup, Lookup_AnyStateAndTemperature_ReadsOneClampedEntryOfTheRightTable) {
    std::array<uint8_t, DUTY_TABLE_SIZE> rise{};
    std::array<uint8_t, DUTY_TABLE_SIZE> drop{};
    for (int t = 0; t < DUTY_TABLE_SIZE; ++t) {
        rise[t] = static_cast<uint8_t>(t);
        drop[t] = static_cast<uint8_t>(100 + t);
    }
    struct row {
        int32_t state;
        int32_t temp;
        int expected;
    };
    // The temperature is clamped into the table before indexing: 100 and INT32_MAX read entry 99,
    // while -1 and INT32_MIN read entry 0. A falling or any other non-rising state, e.g. 0 or -1,
    // reads drop, so 37 gives 137.
    const row rows[] = {
        {NODE_RISING, 0, 0},
        {NODE_RISING, 37, 37},
        {NODE_RISING, 99, 99},
        {NODE_RISING, 100, 99},
        {NODE_RISING, -1, 0},
        {NODE_RISING, INT32_MAX, 99},
        {NODE_RISING, INT32_MIN, 0},
        {NODE_FALLING, 37, 137},
        {NODE_FALLING, 100, 199},
        {NODE_FALLING, INT32_MIN, 100},
        {0, 37, 137},
        {-1, 37, 137},
    };
    // Every other node sits at another temperature and state, so reading the
    // wrong node shows.
    const int node = 5;
    // All nodes are first set to falling at 60; only node 5 changes from row to row.
    for (int n = 0; n < NODE_COUNT; ++n) {
        place(n, NODE_FALLING, 60);
    }
    for (const row &r : rows) {
        SCOPED_TRACE(testing::Message() << "state " << r.state << " temp " << r.temp);
        place(node, r.state, r.temp);
        EXPECT_EQ(fsc_duty_lookup(node, rise.data(), drop.data()), r.expected);
    }
}

}  // namespace
