// The boardsim program's own command line.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "process.h"
#include "wire.h"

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

// A client that hangs up before reading its reply costs the board nothing
// but that connection: boardsim goes on serving and ends cleanly later.
TEST(BoardsimCli, Serve_ClientHangsUpBeforeItsReply_BoardGoesOn) {
    Boardsim board;
    EXPECT_EQ(run({BOARDCTL_SIM_PATH, "cpld", "read", "0", "5000"}, {board.env()}).status, 0);
    for (int i = 0; i < 3; ++i) {
        int fd = boardsim::connect_socket(board.socket());
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(boardsim::send_frame(fd, boardsim::Writer(boardsim::Op::Control)
                                                 .bytes(boardsim::join_words({"log"}))
                                                 .payload()));
        close(fd);
    }
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(board.open_handles(), 0) << "the board no longer answers";
}

// Each reason a board cannot be reached is named; only a missing or silent
// socket is "no simulated board answers".
TEST(BoardsimCli, Unreachable_EachReasonNamed) {
    char tmpl[] = "/tmp/boardsim-proc-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    // A socket file with nothing listening, as a board that was killed leaves.
    const std::string silent = dir + "/silent.sock";
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, silent.c_str(), silent.size() + 1);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    close(fd);

    struct Case {
        std::string path;
        std::string said;
    };
    const Case cases[] = {
        {dir + "/none.sock", "no simulated board answers at " + dir + "/none.sock"},
        {silent, "no simulated board answers at " + silent},
        {dir + "/" + std::string(120, 's'), "is too long (at most 107 bytes)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        Result ctl = run({BOARDSIM_PATH, "ctl", "--socket", c.path, "state"});
        EXPECT_EQ(ctl.status, 1);
        EXPECT_NE(ctl.err.find(c.said), std::string::npos) << ctl.err;
        Result tool =
            run({BOARDCTL_SIM_PATH, "cpld", "read", "0x20c"}, {"BOARDSIM_SOCKET=" + c.path});
        EXPECT_EQ(tool.status, 1);
        EXPECT_NE(tool.err.find(c.said), std::string::npos) << tool.err;
    }
    std::filesystem::remove_all(dir);
}

// Refused command lines say what is wrong in the user's own words and order.
TEST(BoardsimCli, Ctl_RefusedWords_NamedInTheOrderGiven) {
    Boardsim board;
    struct Case {
        std::vector<std::string> words;
        const char *said;
    };
    const Case cases[] = {
        {{"state", "one", "two", "three"},
         "The following arguments were not expected: one two three\n"},
        {{"log", "--since", "0", "one", "two"},
         "The following arguments were not expected: one two\n"},
        {{"fault", "add", "cpld", "read", "0x20c", "--count", "0"}, "a positive whole number"},
    };
    for (const Case &c : cases) {
        std::vector<std::string> argv{BOARDSIM_PATH, "ctl", "--socket", board.socket()};
        argv.insert(argv.end(), c.words.begin(), c.words.end());
        Result r = run(argv);
        EXPECT_EQ(r.status, 2) << testing::PrintToString(c.words);
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
    }
}

}  // namespace
