// The boardsim program's own command line.

#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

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

TEST(BoardsimCli, Serve_BadScenario_RefusedWithItsLine) {
    char tmpl[] = "/tmp/boardsim-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    std::ofstream(dir + "/bad.scenario") << "at 0s set load 0.5\nat 10s set load 7\n";
    Result r = run(
        {BOARDSIM_PATH, "serve", "--socket", dir + "/s.sock", "--scenario", dir + "/bad.scenario"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("bad.scenario, line 2: "), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir + "/s.sock"));
    std::filesystem::remove_all(dir);
}

// The live view names every sensor against its warning limit, marks the two
// whose curves drive the fans on the model, and shows every fan.
TEST(BoardsimCli, View_ShowsSensorsAndFansAndMarksTheControllingPair) {
    struct Case {
        const char *model;
        const char *marked[2];
        const char *name;
    };
    const Case cases[] = {
        {"b", {"* Q7001", "* Q7751"}, "KVR-T5210B "},
        {"br", {"* U7273", "* Q7000"}, "KVR-T5210BR"},
    };
    for (const Case &c : cases) {
        Boardsim board(c.model);
        Process view({BOARDSIM_PATH, "view", "--socket", board.socket(), "--interval", "0.2"});
        ASSERT_TRUE(view.wait_for(
            [](const std::string &out, const std::string &) {
                return out.find("heartbeats") != std::string::npos;
            },
            5s))
            << view.err();
        view.signal(SIGTERM);
        view.wait(5s);
        std::string out = view.out();
        EXPECT_NE(out.find(c.name), std::string::npos) << out;
        for (const char *marked : c.marked)
            EXPECT_NE(out.find(marked), std::string::npos) << out;
        for (const char *line :
             {"  Q5        ", "  Q7752     ", "module 2   255 100%  16000  never",
              "psu 1        -  40%   9200  never"})
            EXPECT_NE(out.find(line), std::string::npos) << line << " in\n" << out;
    }
}

}  // namespace
