// SPDX-License-Identifier: Apache-2.0
// boardctl-sim's temperature and fan commands as an engineer runs them
// against the simulated board, model time held.

#include <gtest/gtest.h>
#include <json-c/json.h>

#include <algorithm>
#include <string>
#include <vector>

#include "process.h"

namespace {

using namespace proc_test;
using Args = std::vector<std::string>;

// fans[fan].key of the board's state.
int fan_state(Boardsim &board, int fan, const char *key) {
    // Each call parses a fresh "state" document, so it sees the latest writes; the int is taken
    // out before json_object_put frees the whole tree.
    json_object *doc = json_tokener_parse(board.ctl({"state"}).c_str());
    json_object *f = json_object_array_get_idx(json_object_object_get(doc, "fans"), fan);
    int value = json_object_get_int(json_object_object_get(f, key));
    json_object_put(doc);
    return value;
}

class BoardctlSensors : public ::testing::Test {
  protected:
    // Speed 0 holds model time, so the values each test sets stay as set while boardctl reads
    // them.
    void SetUp() override { board.ctl({"clock", "speed", "0"}); }
    Boardsim board;
};

TEST_F(BoardctlSensors, Temp_EverySensorOrOneWithItsLimit) {
    board.ctl({"set", "temp", "4", "-10"});
    board.ctl({"set", "temp", "Q7751", "55"});
    // Sensor 4 is Q7001, so the two sets above land on different sensors and both show in the full
    // listing.
    Result all = boardctl(board, {"temp"});
    EXPECT_EQ(all.status, 0) << all.err;
    EXPECT_NE(all.out.find("Q7001:   -10°C  (limit = +85°C)\n"), std::string::npos) << all.out;
    EXPECT_NE(all.out.find("Q7751:   +55°C  (limit = +85°C)\n"), std::string::npos) << all.out;
    // Seven lines, one per sensor, indexes 0 to 6.
    EXPECT_EQ(std::count(all.out.begin(), all.out.end(), '\n'), 7) << all.out;

    // A sensor can be named by its index or its name: both pick the same line.
    for (const char *which : {"4", "Q7001"}) {
        Result one = boardctl(board, {"temp", which});
        EXPECT_EQ(one.status, 0) << one.err;
        EXPECT_EQ(one.out, "Q7001:   -10°C  (limit = +85°C)\n");
    }

    // Index 5 names Q7751, so the JSON array holds that one sensor with the 55 set above and its
    // limit of 85.
    Result json = boardctl(board, {"temp", "--json", "5"});
    ASSERT_EQ(json.status, 0) << json.err;
    json_object *doc = json_tokener_parse(json.out.c_str());
    ASSERT_EQ(json_object_array_length(doc), 1u) << json.out;
    json_object *s = json_object_array_get_idx(doc, 0);
    EXPECT_STREQ(json_object_get_string(json_object_object_get(s, "name")), "Q7751");
    EXPECT_EQ(json_object_get_int(json_object_object_get(s, "temp_c")), 55);
    EXPECT_EQ(json_object_get_int(json_object_object_get(s, "limit_c")), 85);
    json_object_put(doc);
    // Every handle boardctl opened on the board has been closed again.
    EXPECT_EQ(board.open_handles(), 0);
}

TEST_F(BoardctlSensors, Fan_PresenceFaultDutySpeedOfEachFan) {
    board.ctl({"fan", "1", "absent"});
    board.ctl({"fan", "2", "fault"});
    board.ctl({"fan", "0", "rpm", "8025"});
    Result text = boardctl(board, {"fan"});
    EXPECT_EQ(text.status, 0) << text.err;
    EXPECT_EQ(std::count(text.out.begin(), text.out.end(), '\n'), 6) << text.out;

    Result json = boardctl(board, {"fan", "--json"});
    ASSERT_EQ(json.status, 0) << json.err;
    json_object *doc = json_tokener_parse(json.out.c_str());
    ASSERT_EQ(json_object_array_length(doc), 5u) << json.out;
    struct Expect {
        bool present;
        bool fault;
    };
    // Fan 1 was made absent, yet it is expected with fault set as well as present cleared; fan 2
    // is present and faulted.
    const Expect expected[] = {
        {true, false}, {false, true}, {true, true}, {true, false}, {true, false}};
    for (int i = 0; i < 5; ++i) {
        json_object *f = json_object_array_get_idx(doc, i);
        EXPECT_EQ(json_object_get_boolean(json_object_object_get(f, "present")),
                  expected[i].present)
            << i;
        EXPECT_EQ(json_object_get_boolean(json_object_object_get(f, "fault")), expected[i].fault)
            << i;
    }
    json_object *f0 = json_object_array_get_idx(doc, 0);
    // The rpm set on the board is 8025, but the tool is expected to report 8024.
    EXPECT_EQ(json_object_get_int(json_object_object_get(f0, "speed_rpm")), 8024);
    EXPECT_EQ(json_object_get_int(json_object_object_get(f0, "duty_pct")), 100);
    json_object_put(doc);
}

TEST_F(BoardctlSensors, FanSet_WritesDutyOnlyWhenConfirmed) {
    // With no confirmation on stdin the tool must refuse and never write: the board's write
    // counter for fan 1 stays 0.
    Result refused = boardctl(board, {"fan", "set", "1", "55"});  // no answer on stdin
    EXPECT_NE(refused.status, 0);
    EXPECT_EQ(fan_state(board, 1, "writes"), 0);

    Result set = boardctl(board, {"fan", "set", "1", "55", "-y"});
    EXPECT_EQ(set.status, 0) << set.err;
    // Fan 1 takes a 0 to 255 pwm: 55 % of 255 is 140.25, kept as 140, in exactly one write.
    EXPECT_EQ(fan_state(board, 1, "pwm"), 140);
    EXPECT_EQ(fan_state(board, 1, "writes"), 1);

    Result supply = boardctl(board, {"fan", "set", "3", "70", "-y"});
    EXPECT_EQ(supply.status, 0) << supply.err;
    // Fan 3 is a supply fan that takes the duty percent as given.
    EXPECT_EQ(fan_state(board, 3, "duty"), 70);
    EXPECT_EQ(board.open_handles(), 0);
}

TEST_F(BoardctlSensors, FanInit_EveryFanAt40Percent) {
    Result init = boardctl(board, {"fan", "init", "-y"});
    EXPECT_EQ(init.status, 0) << init.err;
    // Fans 0 to 2 get 40 % of 255 = 102 as pwm; fans 3 and 4 get duty 40.
    for (int fan = 0; fan < 3; ++fan)
        EXPECT_EQ(fan_state(board, fan, "pwm"), 102) << fan;
    for (int fan = 3; fan < 5; ++fan)
        EXPECT_EQ(fan_state(board, fan, "duty"), 40) << fan;
}

TEST_F(BoardctlSensors, BadArguments_Status2NothingOpened) {
    // Each case is out of range or malformed: sensor 7 past index 6, an unknown name, fan 5 past
    // fan 4, a duty above 100, a duty that is not a number, or a missing duty.
    const Args cases[] = {
        {"temp", "7"},
        {"temp", "Q99"},
        {"fan", "set", "5", "40", "-y"},
        {"fan", "set", "1", "101", "-y"},
        {"fan", "set", "1", "x", "-y"},
        {"fan", "set", "1"},
    };
    for (const Args &args : cases) {
        // An unchanged log sequence proves the tool refused before it opened any device.
        uint64_t before = board.log_seq();
        Result r = boardctl(board, args);
        EXPECT_EQ(r.status, 2) << args[0] << " " << args[1] << ": " << r.out;
        EXPECT_FALSE(r.err.empty());
        EXPECT_EQ(board.log_seq(), before) << args[0] << " " << args[1];
    }
}

}  // namespace
