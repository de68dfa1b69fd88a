// SPDX-License-Identifier: Apache-2.0
// Profile selection from the fans' airflow register.

#include <gtest/gtest.h>

#include "sim_fixture.h"
#include "smartfan.h"

namespace {

using sim_test::SimBoardTest;

class Profiles : public SimBoardTest {};

// Model 1 comes back only when all three low bits of CPLD register 0x20c are set: 0x0F ends in
// 111, so 1; 0x06 ends in 110, so 0. Higher bits never matter, so 0xF8 gives 0.
TEST_F(Profiles, GetSwitchModelFromFanAirflow_RegisterValues_SelectByLowThreeBits) {
    struct Case {
        int airflow;
        int model;
    };
    const Case cases[] = {
        {0x07, 1}, {0x0F, 1}, {0xFF, 1},             // all three airflow bits set
        {0x00, 0}, {0x03, 0}, {0x06, 0}, {0xF8, 0},  // any of them clear
    };
    for (const Case &c : cases) {
        board.ctl_ok("set cpld 0x20c " + std::to_string(c.airflow));
        EXPECT_EQ(GetSwitchModelFromFanAirflow(), c.model) << "airflow register " << c.airflow;
    }
}

TEST_F(Profiles, GetSwitchModelFromFanAirflow_ReadRefused_ReturnsReadResult) {
    board.ctl_ok("set cpld 0x20c 0x07");
    // The injected fault refuses every read of 0x20c, so the value set just before is never seen.
    board.ctl_ok("fault add cpld read 0x20c");
    ::testing::internal::CaptureStdout();
    // The failed read's -1 is passed straight back, and the error line goes to stdout, which is
    // captured here to compare.
    EXPECT_EQ(GetSwitchModelFromFanAirflow(), -1);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "\r  read_cpld error  85\n");
}

}  // namespace
