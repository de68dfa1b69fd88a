// SPDX-License-Identifier: Apache-2.0
// The boardsim program's own command line.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <json-c/json.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>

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
        {{"fault", "add", "cpld", "read", "0x20c", "--count", "0x0"},
         "'0x0' is not a number from 0x01 to 0x7fffffff"},
        {{"stat"}, "unknown command 'stat'; did you mean 'state'?"},
    };
    for (const Case &c : cases) {
        std::vector<std::string> argv{BOARDSIM_PATH, "ctl", "--socket", board.socket()};
        argv.insert(argv.end(), c.words.begin(), c.words.end());
        Result r = run(argv);
        EXPECT_EQ(r.status, 2) << testing::PrintToString(c.words);
        EXPECT_EQ(r.err.rfind("Error: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
    }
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

// serve --adapter gives the board's buses their controllers; a bus that is
// not the board's, or a kind that is neither, is refused before the board
// starts.
TEST(BoardsimCli, Serve_Adapter_ChosenPerBoardBus) {
    Boardsim board("b", {"--adapter", "0", "smbus", "--adapter", "0x17", "smbus"});
    json_object *state = json_tokener_parse(board.ctl({"state"}).c_str());
    json_object *buses = json_object_object_get(json_object_object_get(state, "i2c"), "buses");
    for (const char *bus : {"0", "3", "11", "12", "13", "23"}) {
        std::string adapter = json_object_get_string(
            json_object_object_get(json_object_object_get(buses, bus), "adapter"));
        EXPECT_EQ(adapter, std::string(bus) == "0" || std::string(bus) == "23" ? "smbus" : "i2c")
            << bus;
    }
    json_object_put(state);

    char tmpl[] = "/tmp/boardsim-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    for (const std::vector<std::string> &words :
         {std::vector<std::string>{"7", "smbus"}, {"0", "i801"}, {"-1", "i2c"}, {"0"}}) {
        std::vector<std::string> args{BOARDSIM_PATH, "serve", "--socket", dir + "/s.sock",
                                      "--adapter"};
        args.insert(args.end(), words.begin(), words.end());
        Result r = run(args);
        EXPECT_EQ(r.status, 2) << testing::PrintToString(words);
        EXPECT_NE(r.err.find("--adapter"), std::string::npos) << r.err;
        EXPECT_FALSE(std::filesystem::exists(dir + "/s.sock"));
    }
    std::filesystem::remove_all(dir);
}

// Every real number boardsim takes on its command line is refused, with
// its range and status 2, when it is not a finite number in that range.
TEST(BoardsimCli, RealOptions_NotNumbersOrOutOfRange_Status2WithTheRange) {
    char tmpl[] = "/tmp/boardsim-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    struct Option {
        std::vector<std::string> command;
        std::string name;
        std::string range;
        std::string too_far;
    };
    const Option options[] = {
        {{"serve", "--socket", dir + "/s.sock"}, "--speed", "0 to 1000", "1000.5"},
        {{"serve", "--socket", dir + "/s.sock"}, "--watchdog-timeout", "0.001 to 1000000000", "0"},
        {{"view", "--socket", dir + "/s.sock"}, "--interval", "0.1 to 3600", "0.01"},
        {{"record", "--socket", dir + "/s.sock", dir + "/run.tsv"},
         "--duration",
         "0 to 1000000000",
         "1e10"},
    };
    for (const Option &o : options) {
        for (const std::string &x :
             std::vector<std::string>{"nan", "inf", "-inf", "1e308", "-nan", o.too_far}) {
            std::vector<std::string> argv{BOARDSIM_PATH};
            argv.insert(argv.end(), o.command.begin(), o.command.end());
            argv.push_back(o.name + "=" + x);
            Result r = run(argv);
            SCOPED_TRACE(o.name + "=" + x);
            EXPECT_EQ(r.status, 2);
            EXPECT_NE(r.err.find(o.name + ": '" + x + "' is not a number from " + o.range),
                      std::string::npos)
                << r.err;
            EXPECT_EQ(r.out, "");
        }
    }
    EXPECT_FALSE(std::filesystem::exists(dir + "/s.sock"));
    EXPECT_FALSE(std::filesystem::exists(dir + "/run.tsv"));
    std::filesystem::remove_all(dir);
}

// A scenario is read only from a regular file of at most 1 MiB: a device, a
// FIFO (which would block) or a larger file is refused at once.
TEST(BoardsimCli, Serve_ScenarioNotASmallRegularFile_RefusedAtOnce) {
    char tmpl[] = "/tmp/boardsim-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0600), 0);
    std::ofstream(dir + "/huge") << "# a scenario\n";
    std::filesystem::resize_file(dir + "/huge", (1 << 20) + 1);
    struct Case {
        std::string path;
        std::string said;
    };
    const Case cases[] = {
        {"/dev/zero", "/dev/zero: not a regular file"},
        {dir + "/fifo", dir + "/fifo: not a regular file"},
        {dir + "/huge", dir + "/huge: larger than 1048576 bytes"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        Process serve({BOARDSIM_PATH, "serve", "--socket", dir + "/s.sock", "--scenario", c.path});
        std::optional<int> status = serve.wait(10s);
        ASSERT_TRUE(status) << "still reading";
        EXPECT_EQ(*status, 2);
        EXPECT_NE(serve.err().find("Error: --scenario cannot read " + c.said), std::string::npos)
            << serve.err();
    }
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

// The view finds the daemon's health report under the board's platform file
// tree, and says so when there is none.
TEST(BoardsimCli, View_ShowsTheSuppliesAndTheLastHealthReport) {
    Boardsim board("b");
    board.ctl({"psu", "1", "fail", "vin"});
    const std::string path = board.root() + "/sys/kernel/config/platform/hw_info/health";
    for (bool written : {false, true}) {
        if (written)
            std::ofstream(path) << "{ \"sensor\": [ ], \"fan\": [ ], \"psu\": [ { \"name\": "
                                   "\"PSUL\", \"status\": \"OK\", \"voltage\": \"230\" } ] }";
        const std::string expected = written ? "    psu     PSUL 230\n"
                                             : "  health report: no health report (" + path +
                                                   ": No such file or directory)\n";
        Process view({BOARDSIM_PATH, "view", "--socket", board.socket(), "--interval", "0.2"});
        ASSERT_TRUE(view.wait_for(
            [&](const std::string &out, const std::string &) {
                return out.find(expected) != std::string::npos;
            },
            5s))
            << expected << "\nnot in\n"
            << view.out() << view.err();
        view.signal(SIGTERM);
        view.wait(5s);
        EXPECT_NE(view.out().find("\n  1        FAIL      0.58"), std::string::npos) << view.out();
    }
}

// A health report whose file was last written more than three health
// cycles ago is marked stale; into a pipe the view writes its blocks one
// after the other, with no terminal codes.
TEST(BoardsimCli, View_StaleReportMarked_BlocksIntoAPipe) {
    Boardsim board("b");
    const std::string path = board.root() + "/sys/kernel/config/platform/hw_info/health";
    std::ofstream(path) << R"({ "sensor": [ ], "fan": [ ], "psu": [ ] })";
    const timespec written[2] = {{time(nullptr) - 40, 0}, {time(nullptr) - 40, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), written, 0), 0) << strerror(errno);
    const std::string stale = "  health report (temp C, speed rpm, voltage V): STALE, written 4";
    Process view({BOARDSIM_PATH, "view", "--socket", board.socket(), "--interval", "0.1"});
    auto blocks = [&](const std::string &out) {
        return std::count(out.begin(), out.end(), '[') >= 2 && out.find(stale) != std::string::npos;
    };
    ASSERT_TRUE(
        view.wait_for([&](const std::string &out, const std::string &) { return blocks(out); }, 5s))
        << view.out() << view.err();
    view.signal(SIGTERM);
    EXPECT_EQ(view.wait(5s), 128 + SIGTERM);
    const std::string out = view.out();
    EXPECT_TRUE(out.starts_with("[board ")) << out;
    EXPECT_NE(out.find("\n\n[board "), std::string::npos) << "blocks one after another: " << out;
    EXPECT_EQ(out.find('\033'), std::string::npos) << "terminal codes into a pipe: " << out;
    EXPECT_NE(out.find("s ago: the daemon may not be running\n"), std::string::npos) << out;

    // Written again now, the report is fresh.
    std::ofstream(path) << R"({ "sensor": [ ], "fan": [ ], "psu": [ ] })";
    Process fresh({BOARDSIM_PATH, "view", "--socket", board.socket(), "--interval", "0.1"});
    EXPECT_TRUE(fresh.wait_for(
        [](const std::string &out, const std::string &) {
            return out.find("  health report (temp C, speed rpm, voltage V)\n") !=
                   std::string::npos;
        },
        10s))
        << fresh.out();
    fresh.signal(SIGTERM);
    fresh.wait(5s);
    EXPECT_EQ(fresh.out().find("STALE"), std::string::npos) << fresh.out();
}

// boardsim view on a terminal of its own of rows by columns.
class TerminalView {
  public:
    TerminalView(const Boardsim &board, unsigned short rows, unsigned short columns,
                 std::vector<std::string> options = {}) {
        winsize size{};
        size.ws_row = rows;
        size.ws_col = columns;
        std::vector<std::string> args{BOARDSIM_PATH,  "view",       "--socket",
                                      board.socket(), "--interval", "0.1"};
        args.insert(args.end(), options.begin(), options.end());
        pid_ = forkpty(&master_, nullptr, nullptr, &size);
        if (pid_ == 0) {
            std::vector<char *> argv;
            for (std::string &a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
    }
    ~TerminalView() {
        if (pid_ > 0 && !status_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0) close(master_);
    }
    bool started() const { return pid_ > 0; }
    const std::string &out() const { return out_; }

    // Reads what the view draws until done says so, the time is up or the
    // terminal's last user has gone.
    void read_until(const std::function<bool()> &done, std::chrono::milliseconds limit) {
        auto end = std::chrono::steady_clock::now() + limit;
        while (!done() && std::chrono::steady_clock::now() < end) {
            pollfd p{master_, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            char buf[4096];
            ssize_t n = read(master_, buf, sizeof buf);
            if (n <= 0) return;  // EIO
            out_.append(buf, static_cast<size_t>(n));
        }
    }
    // The first whole screen drawn: from its first row to the clearing of
    // what is below it.
    std::string first_screen() {
        const std::string from = "\033[H\033[2J";
        read_until([&] { return out_.find("\033[J", out_.find(from)) != std::string::npos; }, 5s);
        size_t at = out_.find(from);
        if (at == std::string::npos) return "";
        at += from.size();
        return out_.substr(at, out_.find("\033[J", at) - at);
    }
    // Ctrl-C typed on the terminal; the view's wait status once it ends.
    int ctrl_c() {
        if (write(master_, "\003", 1) != 1) return -1;
        read_until([] { return false; }, 3s);
        int status = 0;
        waitpid(pid_, &status, 0);
        status_ = status;
        return status;
    }

  private:
    pid_t pid_ = -1;
    int master_ = -1;
    std::string out_;
    std::optional<int> status_;
};

// On a terminal the view takes the alternate screen with the cursor hidden,
// draws each refresh over the last from the top left corner, and gives the
// terminal back when Ctrl-C ends it, then ends as Ctrl-C ends a program.
TEST(BoardsimCli, View_OnATerminal_RedrawnInPlaceAndGivenBackOnCtrlC) {
    Boardsim board("b");
    TerminalView view(board, 40, 120);
    ASSERT_TRUE(view.started()) << strerror(errno);
    const std::string header =
        "Ctrl-C ends    BOARDSIM_SOCKET=" + board.socket() + "    every 0.1 s";
    const std::string again = "\033[J\033[H" + header;
    view.read_until([&] { return view.out().find(again) != std::string::npos; }, 5s);
    const std::string &out = view.out();
    ASSERT_NE(out.find(again), std::string::npos) << "no second screen over the first: " << out;
    EXPECT_TRUE(out.starts_with("\033[?1049h\033[?25l\033[?7l\033[H\033[2J" + header)) << out;
    EXPECT_NE(out.find("\033[K\r\n  sensor   temp  warn   (* the fan curves use it)\033[K\r\n"),
              std::string::npos)
        << out;

    int status = view.ctrl_c();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
    EXPECT_TRUE(view.out().ends_with("\033[?7h\033[?25h\033[?1049l"))
        << "terminal not given back: " << view.out();
}

// The view fits the terminal's height: on 80x24 its first line (Ctrl-C, the
// socket) stays on the top row, the least important lines (the health
// report's lists, the lowest first) give way, and no line end on the bottom
// row scrolls the screen; with rows to spare the log named by --log fills
// them with its last lines, shown as text.
TEST(BoardsimCli, View_FitsTheTerminal_FirstLineStaysAndTheLogFillsWhatIsLeft) {
    Boardsim board("b");
    std::ofstream(board.root() + "/sys/kernel/config/platform/hw_info/health")
        << R"({ "sensor": [ { "name": "Q5", "status": "OK", "temp": "35" } ],)"
        << R"( "fan": [ { "name": "FAN1", "status": "OK", "speed": "7680" } ],)"
        << R"( "psu": [ { "name": "PSUL", "status": "OK", "voltage": "230" } ] })";
    const std::string log = board.root() + "/smartfan.log";
    std::ofstream(log) << "first\nsecond\nthird \033[31mred\n";
    const std::string header = "Ctrl-C ends    BOARDSIM_SOCKET=" + board.socket();
    // 25 lines of the view's own: the first, the board's, 7 sensors, 5 fans
    // and 2 supplies under their headings, injected faults, LEDs, and the
    // health report's heading and three lists.
    struct Case {
        unsigned short rows;
        long lines;
        std::vector<std::string> shown;
        std::vector<std::string> not_shown;
    };
    const Case cases[] = {
        {24,
         24,
         {"    sensor  Q5 35", "    fan     FAN1 7680", "  LEDs sys "},
         {"    psu     PSUL", "  log "}},
        {12, 12, {"  module 2 "}, {"  fan        pwm", "  LEDs sys ", "  health report"}},
        {40,
         29,
         {"    psu     PSUL 230", "  log " + log + ":\033[K\r\n    first\033[K",
          "    third \\x1b[31mred\033[K"},
         {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.rows);
        TerminalView view(board, c.rows, 80, {"--log", log});
        ASSERT_TRUE(view.started());
        const std::string screen = view.first_screen();
        EXPECT_TRUE(screen.starts_with(header)) << screen;
        EXPECT_EQ(std::count(screen.begin(), screen.end(), '\n'), c.lines - 1) << screen;
        for (const std::string &part : c.shown)
            EXPECT_NE(screen.find(part), std::string::npos) << part << " not in\n" << screen;
        for (const std::string &part : c.not_shown)
            EXPECT_EQ(screen.find(part), std::string::npos) << part << " in\n" << screen;
        view.ctrl_c();
    }
}

// A terminal that takes nothing in (its reader stopped) fills up and the
// view's screens wait on it; a signal still ends the view at once.
TEST(BoardsimCli, View_TerminalNotRead_SignalStillEndsIt) {
    Boardsim board("b");
    int master = -1;
    pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0) << strerror(errno);
    if (pid == 0) {
        execl(BOARDSIM_PATH, BOARDSIM_PATH, "view", "--socket", board.socket().c_str(),
              "--interval", "0.1", static_cast<char *>(nullptr));
        _exit(127);
    }
    // Some 25 KB a second: the terminal's buffer is full within a few.
    std::this_thread::sleep_for(6s);
    kill(pid, SIGTERM);
    int status = 0;
    pid_t ended = 0;
    for (int i = 0; i < 300 && ended == 0; ++i) {
        ended = waitpid(pid, &status, WNOHANG);
        if (ended == 0) std::this_thread::sleep_for(10ms);
    }
    if (ended == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    close(master);
    EXPECT_EQ(ended, pid) << "still waiting on the terminal 3 s after the signal";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
}

// Whatever is at the health file's path, the view says what is wrong with it
// and goes on refreshing: it never walks into a document it has not checked,
// waits on a FIFO or reads more than 64 KiB.
TEST(BoardsimCli, View_HealthFileHostile_NotedAndTheViewGoesOn) {
    const std::string doc = R"({ "sensor": [ ], "fan": [ ], "psu": [ ] })";
    struct Case {
        const char *what;
        std::function<void(const std::string &path)> make;
        std::string note;  // after "no health report (", the path replaced by PATH
    };
    auto write = [](const std::string &text) {
        return [text](const std::string &path) { std::ofstream(path, std::ios::binary) << text; };
    };
    const Case cases[] = {
        {"empty object", write("{}"), "not a health report: no \"sensor\" list"},
        {"numbers", write(R"({"sensor": [1, 2]})"),
         "not a health report: \"sensor\" entry 0 is not an object"},
        {"garbage after", write(doc + " x"),
         "not a health report: text after the document at byte 42"},
        {"FIFO", [](const std::string &path) { mkfifo(path.c_str(), 0600); },
         "PATH: not a regular file"},
        {"link to /dev/zero",
         [](const std::string &path) { std::filesystem::create_symlink("/dev/zero", path); },
         "PATH: not a regular file"},
        {"200 MB",
         [](const std::string &path) {
             std::ofstream(path).flush();
             std::filesystem::resize_file(path, 200'000'000);
         },
         "PATH: larger than 65536 bytes"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Boardsim board("b");
        const std::string path = board.root() + "/sys/kernel/config/platform/hw_info/health";
        c.make(path);
        std::string note = c.note;
        if (note.starts_with("PATH")) note.replace(0, 4, path);
        const std::string line = "  health report: no health report (" + note + ")\n";
        Process view({BOARDSIM_PATH, "view", "--socket", board.socket(), "--interval", "0.1"});
        // Three refreshes, each with the note.
        ASSERT_TRUE(view.wait_for(
            [&](const std::string &out, const std::string &) {
                size_t count = 0;
                for (size_t at = out.find(line); at != std::string::npos;
                     at = out.find(line, at + 1))
                    ++count;
                return count >= 3;
            },
            10s))
            << line << "not three times in\n"
            << view.out() << view.err();
        view.signal(SIGTERM);
        EXPECT_EQ(view.wait(5s), 128 + SIGTERM);
        EXPECT_EQ(view.err(), "");
    }
}

// Started without standard input, output and error, boardsim and boardctl
// put /dev/null in their place before they open anything: the board serves
// and the tools answer on what they were given.
TEST(BoardsimCli, StandardDescriptorsClosed_ServesAndAnswers) {
    char tmpl[] = "/tmp/boardsim-closed-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string socket = std::string(tmpl) + "/s.sock";
    Process serve(
        {"/bin/sh", "-c", "exec \"$0\" serve --socket \"$1\" <&- >&- 2>&-", BOARDSIM_PATH, socket});
    for (int i = 0; i < 200 && !std::filesystem::exists(socket); ++i)
        std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(std::filesystem::exists(socket)) << "the board did not start";
    for (int fd = 0; fd <= 2; ++fd)
        EXPECT_EQ(std::filesystem::read_symlink("/proc/" + std::to_string(serve.pid()) + "/fd/" +
                                                std::to_string(fd)),
                  "/dev/null")
            << fd;

    Result state = run(
        {"/bin/sh", "-c", "exec \"$0\" ctl --socket \"$1\" state <&- 2>&-", BOARDSIM_PATH, socket});
    EXPECT_EQ(state.status, 0);
    EXPECT_EQ(state.out.rfind("{", 0), 0u) << state.out;
    Result temp = run({"/bin/sh", "-c", "exec \"$0\" temp Q5 <&- 2>&-", BOARDCTL_SIM_PATH},
                      {"BOARDSIM_SOCKET=" + socket});
    EXPECT_EQ(temp.status, 0);
    EXPECT_EQ(temp.out.rfind("Q5:", 0), 0u) << temp.out;
    Result refused =
        run({"/bin/sh", "-c", "exec \"$0\" cpld read 0x20c <&- >&-", BOARDCTL_SIM_PATH},
            {"BOARDSIM_SOCKET=" + socket + ".none"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("no simulated board answers"), std::string::npos) << refused.err;

    serve.signal(SIGTERM);
    EXPECT_EQ(serve.wait(10s), 0);
    std::filesystem::remove_all(tmpl);
}

// What boardsim prints that cannot be written (a full disk, a reader gone
// with SIGPIPE ignored) ends it with the reason and status 1: a control
// command's answer, help and completion, the view's first block, and the
// board's line saying it listens (a board that cannot say so does not serve).
TEST(BoardsimCli, OutputNotWritten_Status1WithTheReason) {
    Boardsim board("b");
    ASSERT_EQ(boardctl(board, {"temp"}).status, 0);  // a log to show
    char tmpl[] = "/tmp/boardsim-unheard-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string unheard = std::string(tmpl) + "/s.sock";
    const std::vector<std::vector<std::string>> commands = {
        {"ctl", "--socket", board.socket(), "state"},
        {"ctl", "--socket", board.socket(), "log"},
        {"--help"},
        {"--version"},
        {"--completion", "bash"},
        {"view", "--socket", board.socket(), "--interval", "1"},
        {"serve", "--socket", unheard},
    };
    const std::pair<const char *, const char *> outputs[] = {
        {"exec \"$@\" > /dev/full", "No space left on device"},
        {INTO_A_CLOSED_PIPE, "Broken pipe"},
    };
    for (const auto &[script, reason] : outputs)
        for (const std::vector<std::string> &args : commands) {
            SCOPED_TRACE(args[0] + " " + args.back() + ": " + reason);
            std::vector<std::string> argv = args;
            argv.insert(argv.begin(), BOARDSIM_PATH);
            Result r = run_shell(script, argv);
            EXPECT_EQ(r.status, 1) << "-1: still running after 30 s";
            EXPECT_EQ(r.err, std::string("Error: cannot write standard output: ") + reason + "\n");
            EXPECT_FALSE(std::filesystem::exists(unheard));
        }
    std::filesystem::remove_all(tmpl);
}

}  // namespace
