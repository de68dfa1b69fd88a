// SPDX-License-Identifier: Apache-2.0
// The daemon as a process driving the fans of the simulated board's thermal
// model, run faster than real time: a load step and its end.

#include <gtest/gtest.h>
#include <json-c/json.h>
#include <signal.h>

#include <functional>
#include <thread>

#include "process.h"

namespace {

using namespace proc_test;

struct Fan0 {
    int duty;
    int rpm;
};

Fan0 fan0(Boardsim &board) {
    json_object *doc = json_tokener_parse(board.ctl({"state"}).c_str());
    json_object *fans = json_object_object_get(doc, "fans");
    json_object *fan = json_object_array_get_idx(fans, 0);
    Fan0 f{json_object_get_int(json_object_object_get(fan, "duty")),
           json_object_get_int(json_object_object_get(fan, "rpm"))};
    json_object_put(doc);
    return f;
}

// Polls fan 0 until the condition holds; the last sample either way.
std::optional<Fan0> wait_fan(Boardsim &board, const std::function<bool(const Fan0 &)> &holds,
                             std::chrono::milliseconds timeout) {
    Clock::time_point end = Clock::now() + timeout;
    while (Clock::now() < end) {
        Fan0 f = fan0(board);
        if (holds(f)) return f;
        std::this_thread::sleep_for(300ms);
    }
    return std::nullopt;
}

// Every operation closes its handles: a count above 0 is a transfer in
// flight and soon gone, a leak stays.
bool handles_return_to_zero(Boardsim &board) {
    for (int i = 0; i < 10; ++i) {
        if (board.open_handles() == 0) return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

TEST(DaemonThermal, LoadStep_DutyRisesFansSpeedUpThenComeDown) {
    // Thirty model seconds per real second: a cycle every minute of model time.
    Boardsim board("b", {"--speed", "30"});
    board.ctl({"set", "load", "0.1"});
    Process daemon({SMARTFAN_SIM_PATH}, {board.env()});
    ASSERT_TRUE(daemon.wait_for(
        [](const std::string &, const std::string &err) {
            return err.find("Fan Control Algorithm thread") != std::string::npos;
        },
        10s))
        << daemon.err();

    // Idle: the start-up duty is written and the fans settle near it.
    std::this_thread::sleep_for(3s);
    Fan0 idle = fan0(board);
    EXPECT_LT(idle.duty, 80) << "idle sits low on the curves";
    EXPECT_TRUE(handles_return_to_zero(board));

    board.ctl({"set", "load", "1"});
    std::optional<Fan0> loaded = wait_fan(
        board, [&](const Fan0 &f) { return f.duty > idle.duty + 10 && f.rpm > idle.rpm + 3000; },
        12s);
    ASSERT_TRUE(loaded) << "duty " << fan0(board).duty << " from " << idle.duty;
    EXPECT_TRUE(handles_return_to_zero(board));

    board.ctl({"set", "load", "0.1"});
    std::optional<Fan0> dropped = wait_fan(
        board, [&](const Fan0 &f) { return f.duty < loaded->duty; }, 14s);
    ASSERT_TRUE(dropped) << "duty stayed at " << fan0(board).duty;
    EXPECT_TRUE(wait_fan(
        board, [&](const Fan0 &f) { return f.rpm < loaded->rpm - 1000; }, 5s))
        << "the fans slow down";
    EXPECT_TRUE(handles_return_to_zero(board));

    daemon.signal(SIGUSR1);
    EXPECT_EQ(daemon.wait(10s), 0);
    EXPECT_EQ(board.open_handles(), 0);
}

}  // namespace
