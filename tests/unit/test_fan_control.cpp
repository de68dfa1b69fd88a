// SPDX-License-Identifier: Apache-2.0
// The fan control start-up and cycle on the simulated board: temperatures
// pinned on the monitors, model time held, and the fan writes read back from
// the transaction log.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "i2c_fixture.h"
#include "profile_fixture.h"
#include "sim_fixture.h"
#include "smartfan.h"

namespace {

using Lines = std::vector<std::string>;

// FanControl selects a profile, holds model time, pins every sensor at 30 °C and keeps a log mark,
// so each test sees only the log entries and fan writes caused by its own fsc_init or fsc_run
// calls; TearDown checks for leaked handles and restores the profile.
template <int Profile>
class FanControl : public profile_test::SelectedProfile<Profile> {
  protected:
    void SetUp() override {
        profile_test::SelectedProfile<Profile>::SetUp();
        // Saved so that TearDown can undo changes a test makes to the profile, such as setting
        // curve_set to 2.
        saved_profile_ = current_profile();
        // Speed 0 holds model time still, so nothing on the simulated board moves on its own
        // between steps.
        board.ctl_ok("clock speed 0");
        for (int sensor = 0; sensor < NODE_COUNT; ++sensor)
            pin(sensor, 30);
        // Marking after the pins keeps the setup traffic out of what tests read.
        mark();
    }
    void TearDown() override {
        // Every device opened during the test must have been closed by now.
        EXPECT_EQ(board.open_handles(), 0) << "a device handle leaked";
        current_profile() = saved_profile_;
        profile_test::SelectedProfile<Profile>::TearDown();
    }

    // Sets the temperature on the simulated monitor and marks again, so the ctl traffic is left
    // out of later logs.
    void pin(int sensor, int degc) {
        board.ctl_ok("set temp " + std::to_string(sensor) + " " + std::to_string(degc));
        mark();
    }
    void mark() { mark_ = board.last_seq(); }

    // Every log entry since the last mark.
    std::vector<sim_test::Json> entries() {
        // Reading the log also moves the mark, so each call returns only what is new; a bare
        // writes() call therefore throws away earlier writes.
        std::vector<sim_test::Json> e = board.log_since(mark_);
        mark();
        return e;
    }
    // The writes since the last mark (only fans are ever written here).
    Lines writes() {
        Lines out;
        // rfind with position 0 is a prefix test for "write".
        for (const std::string &line : sim_test::i2c_log(entries()))
            if (line.rfind("write", 0) == 0) out.push_back(line);
        return out;
    }

    sim_test::SimBoard board;

  private:
    thermal_profile saved_profile_{};
    uint64_t mark_ = 0;
};

// The three fan modules' PWM writes of one duty, in fan order.
Lines fans_at(int duty) {
    // The PWM byte is duty*255/100 truncated: 60 gives 153 (0x99), 73 gives 186 (0xba) and 40
    // gives 102.
    std::string pwm = i2c_test::hex(static_cast<unsigned>(duty * 255 / 100));
    return {"write byte_data 0x60 [" + pwm + "]", "write byte_data 0x40 [" + pwm + "]",
            "write byte_data 0x30 [" + pwm + "]"};
}

using FrontToBack = FanControl<0>;  // curve set 0: nodes 4 and 5
using BackToFront = FanControl<1>;  // curve set 1: nodes 2 and 3

TEST_F(FrontToBack, WorkedExample_FansWrittenOnlyWhenANodeActs) {
    struct Moment {
        int node4;
        int node5;
        int duty4;
        int duty5;
        int profile_duty;
        Lines written;
    };
    // Node 4 reads foa_rise_q7001 (35 → 4*35-84 = 56, 37 → 64, 36 → 60) and node 5 reads
    // foa_rise_q7751 (55 → 4*55-160 = 60); the profile duty is the larger of the two. At 36 the
    // counted fall writes nothing. At 35 the drop table gives 4*35-76 = 64.
    const Moment moments[] = {
        {35, 55, 56, 60, 60, fans_at(60)},  // start-up: unconditionally
        {37, 55, 64, 60, 64, fans_at(64)},  // node 4's rise acts
        {36, 55, 60, 60, 60, {}},           // a fall counted: the fans stay at 64
        {35, 55, 64, 60, 64, fans_at(64)},  // the fall acts: drop table
    };
    bool started = false;
    // The first moment runs the start-up, which always writes the fans; later ones run one cycle
    // each.
    for (const Moment &m : moments) {
        pin(4, m.node4);
        pin(5, m.node5);
        if (!started)
            fsc_init();
        else
            fsc_run(nullptr);
        started = true;
        EXPECT_EQ(profile_node(4).duty, m.duty4) << m.node4;
        EXPECT_EQ(profile_node(5).duty, m.duty5) << m.node4;
        EXPECT_EQ(current_profile().duty, m.profile_duty) << m.node4;
        EXPECT_EQ(writes(), m.written) << m.node4;
    }
    EXPECT_EQ(profile_node(4).state, 2);
}

TEST_F(BackToFront, StartUp_LargerRiseDutyToEveryFan) {
    pin(2, 40);
    pin(3, 50);
    fsc_init();
    // Node 2 on roa_rise_q7273 at 40 gives 3*40-47 = 73; node 3 on roa_rise_q7000 at 50 gives
    // 3*50-95 = 55. The larger, 73, becomes PWM 0xba on every fan.
    EXPECT_EQ(profile_node(2).duty, 73);
    EXPECT_EQ(profile_node(3).duty, 55);
    EXPECT_EQ(current_profile().duty, 73);
    EXPECT_EQ(writes(), (Lines{"write byte_data 0x60 [0xba]", "write byte_data 0x40 [0xba]",
                               "write byte_data 0x30 [0xba]"}));
    // Start-up takes each reading as the previous temperature.
    EXPECT_EQ(profile_node(2).prev_temp, 40);
    EXPECT_EQ(profile_node(3).prev_temp, 50);
}

TEST_F(FrontToBack, StartUp_FailedReading_FansAt40PrevTempIsCurTemp) {
    // Sensor 5 fails: node 4 has its new reading, node 5 keeps its old one.
    set_node_temp(profile_node(5), 21);
    pin(4, 35);
    // Without --count this NACK lasts for the whole start-up, so node 5 keeps the 21 set above.
    board.ctl_ok("fault add i2c 11 0x1a 0x03 nack");
    mark();
    fsc_init();
    EXPECT_EQ(node_temp(profile_node(4)), 35);
    EXPECT_EQ(profile_node(4).prev_temp, 35);
    EXPECT_EQ(node_temp(profile_node(5)), 21);
    EXPECT_EQ(profile_node(5).prev_temp, 21);
    // Although node 4 read 35, which would rise to 56, a failed reading makes start-up put every
    // node and the fans at the floor, 40.
    EXPECT_EQ(profile_node(4).duty, 40);
    EXPECT_EQ(profile_node(5).duty, 40);
    EXPECT_EQ(current_profile().duty, 40);
    EXPECT_EQ(writes(), fans_at(40));
}

TEST_F(BackToFront, FailureAtSensor6_EarlierTemperaturesKeptNoTrendNoWrite) {
    pin(2, 40);
    pin(3, 50);
    fsc_init();
    writes();
    const threshold_node before2 = profile_node(2);
    const threshold_node before3 = profile_node(3);

    for (int sensor = 0; sensor < 6; ++sensor)
        pin(sensor, 60 + sensor);
    // Only the next access is refused: sensors 0 to 5 are read as 60 to 65 and sensor 6 keeps the
    // 30 from before, and the whole cycle is dropped.
    board.ctl_ok("fault add i2c 11 0x1a 0x04 nack --count 1");
    mark();
    fsc_run(nullptr);
    for (int node = 0; node < 6; ++node)
        EXPECT_EQ(node_temp(profile_node(node)), 60 + node) << node;
    EXPECT_EQ(node_temp(profile_node(6)), 30);
    for (const auto &[node, before] : {std::pair{2, before2}, std::pair{3, before3}}) {
        const threshold_node &n = profile_node(node);
        EXPECT_EQ(n.state, before.state) << node;
        EXPECT_EQ(n.prev_temp, before.prev_temp) << node;
        EXPECT_EQ(n.rise_count, before.rise_count) << node;
        EXPECT_EQ(n.fall_count, before.fall_count) << node;
        EXPECT_EQ(n.change, before.change) << node;
        EXPECT_EQ(n.duty, before.duty) << node;
    }
    // With no trend evaluated the profile keeps the start-up 73 and no fan is written.
    EXPECT_EQ(current_profile().duty, 73);
    EXPECT_EQ(writes(), Lines{});

    // The next good cycle compares against the last evaluated reading.
    fsc_run(nullptr);
    // The next good cycle's previous temperature is 62, the reading the failed cycle stored for
    // node 2.
    EXPECT_EQ(profile_node(2).prev_temp, 62);
    EXPECT_EQ(writes(), fans_at(current_profile().duty));
}

TEST_F(BackToFront, NothingActs_ReadsAllSensorsWritesNoFan) {
    pin(2, 40);
    pin(3, 50);
    fsc_init();
    writes();
    fsc_run(nullptr);
    Lines ops = sim_test::i2c_log(entries());
    // Each of the seven sensor reads leaves four lines, from open to close.
    EXPECT_EQ(ops.size(), 7u * 4) << "seven sensor reads, open to close";
    for (const std::string &line : ops)
        EXPECT_NE(line.rfind("write", 0), 0u) << line;
}

TEST_F(FrontToBack, NoCurveSet_NothingReadNothingWritten) {
    // 2 matches neither curve set, so nothing is read or written, the temperature reports -1 and
    // the preset 12 and the floor duty 40 stay.
    current_profile().curve_set = 2;
    set_node_temp(profile_node(4), 12);
    fsc_init();
    fsc_run(nullptr);
    EXPECT_EQ(smart_fsc_get_temp(), -1);
    EXPECT_EQ(entries().size(), 0u);
    EXPECT_EQ(node_temp(profile_node(4)), 12);
    EXPECT_EQ(current_profile().duty, 40);
}

}  // namespace
