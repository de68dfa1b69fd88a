// The boardsim program's own command line.

#include <gtest/gtest.h>

#include <algorithm>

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

// Options after the command's words reach the board in their places.
TEST(BoardsimCli, Ctl_CommandOptions_PassedThroughInOrder) {
    Boardsim board;
    board.ctl({"fault", "add", "cpld", "read", "0x20c", "--count", "2"});
    EXPECT_NE(board.ctl({"state"}).find("\"remaining\":2"), std::string::npos);

    uint64_t seq = board.log_seq();
    EXPECT_EQ(run({BOARDCTL_SIM_PATH, "cpld", "read", "0x20c"}, {board.env()}).status, 1);
    // open, the refused read, close
    std::string since = board.ctl({"log", "--since", std::to_string(seq)});
    EXPECT_EQ(std::count(since.begin(), since.end(), '\n'), 3) << since;
    EXPECT_NE(since.find("\"errno\":\"EIO\""), std::string::npos) << since;
    EXPECT_EQ(board.ctl({"log", "--since", std::to_string(board.log_seq())}), "");

    Result help = run({BOARDSIM_PATH, "ctl", "--socket", board.socket(), "fault", "add", "--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("SPEC"), std::string::npos) << help.out;
}

}  // namespace
