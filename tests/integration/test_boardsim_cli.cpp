// The boardsim program's own command line.

#include <gtest/gtest.h>

#include "process.h"

namespace {

using namespace proc_test;

TEST(BoardsimCli, Ctl_UnknownCommand_Status2WithMessage) {
    Boardsim board;
    Result r = run({BOARDSIM_PATH, "ctl", "--socket", board.socket(), "frobnicate"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("frobnicate"), std::string::npos) << r.err;
}

TEST(BoardsimCli, Ctl_NoServer_SaysSoAndFails) {
    Result r =
        run({BOARDSIM_PATH, "ctl", "--socket", "/tmp/boardsim-nonexistent-dir/s.sock", "state"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("no simulated board answers"), std::string::npos) << r.err;
}

TEST(BoardsimCli, Serve_SocketAlreadyServed_Refused) {
    Boardsim board;
    Result r = run({BOARDSIM_PATH, "serve", "--socket", board.socket()});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("already serves"), std::string::npos) << r.err;
    EXPECT_EQ(board.open_handles(), 0) << "the first server still answers";
}

}  // namespace
