// SPDX-License-Identifier: Apache-2.0
// The daemon as a process on the simulated board: what an operator and the
// supervisor see.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <json-c/json.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <sstream>

#include "process.h"

namespace {

using namespace proc_test;

constexpr char FSC_BANNER[] = "Fan Control Algorithm thread will start event loop\n";
constexpr char HEALTH_BANNER[] = "System Health Status thread will start event loop\n";
constexpr char CRITICAL[] = "\r!!! main Critical error to get switch model!!!\n";

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

std::string pid_line(pid_t pid) {
    return "PID " + std::to_string(pid) + "\n";
}

TEST(Daemon, Running_HeartbeatsOnScheduleThenSignal10EndsAllThreeThreads) {
    Boardsim board("b");
    HeartbeatReceiver supervisor;
    ASSERT_TRUE(supervisor.bound()) << supervisor.why();
    Clock::time_point start = Clock::now();
    Process daemon({SMARTFAN_SIM_PATH}, {board.env()});

    // Standard output and standard error are two pipes, each read by a
    // thread of its own: the banners may be read before the PID line that
    // was written first, so the wait is for both.
    ASSERT_TRUE(daemon.wait_for(
        [](const std::string &out, const std::string &err) {
            return out.find('\n') != std::string::npos &&
                   err.find(FSC_BANNER) != std::string::npos &&
                   err.find(HEALTH_BANNER) != std::string::npos;
        },
        10s))
        << daemon.out() << daemon.err();
    EXPECT_EQ(daemon.out(), pid_line(daemon.pid()));

    // First heartbeat about 1 s after start, then one every 5 s: 16 bytes,
    // the printed PID, then 12 zero bytes.
    std::vector<Clock::time_point> arrivals;
    for (int i = 0; i < 3; ++i) {
        std::optional<HeartbeatReceiver::Datagram> hb = supervisor.receive(8s);
        ASSERT_TRUE(hb) << "heartbeat " << i << " did not arrive";
        ASSERT_EQ(hb->bytes.size(), 16u);
        int32_t pid = 0;
        std::memcpy(&pid, hb->bytes.data(), sizeof pid);
        EXPECT_EQ(pid, daemon.pid());
        EXPECT_EQ(hb->bytes.substr(4), std::string(12, '\0'));
        arrivals.push_back(hb->at);
    }
    EXPECT_GT(seconds(arrivals[0] - start), 0.8);
    EXPECT_LT(seconds(arrivals[0] - start), 2.5);
    for (int i = 1; i < 3; ++i)
        EXPECT_NEAR(seconds(arrivals[i] - arrivals[i - 1]), 5.0, 0.4);

    daemon.signal(SIGUSR1);
    EXPECT_EQ(daemon.wait(10s), 0);
    EXPECT_EQ(daemon.out(), pid_line(daemon.pid()) +
                                "Signal received: 10\n"
                                "Signal received: 10\n"
                                "Signal received: 10\n");
    // Both banners, once each and whole, in either order; nothing else.
    std::string err = daemon.err();
    EXPECT_TRUE(err == std::string(FSC_BANNER) + HEALTH_BANNER ||
                err == std::string(HEALTH_BANNER) + FSC_BANNER)
        << err;
    EXPECT_EQ(board.open_handles(), 0);
}

TEST(Daemon, AirflowUnreadable_CriticalErrorThenStatus0WithoutLoops) {
    struct Case {
        std::vector<std::string> fault;
        const char *library_line;  // what the CPLD layer prints for it
    };
    const Case cases[] = {
        {{"fault", "add", "cpld", "read", "0x20c"}, "\r  read_cpld error  85\n"},
        {{"fault", "add", "cpld", "missing"}, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fault.back());
        Boardsim board("br");
        board.ctl(c.fault);

        Process daemon({SMARTFAN_SIM_PATH}, {board.env()});
        EXPECT_EQ(daemon.wait(10s), 0);
        EXPECT_EQ(daemon.out(), pid_line(daemon.pid()) + c.library_line + CRITICAL);
        EXPECT_EQ(daemon.err(), "") << "no banner: no thread was started";
        EXPECT_EQ(board.open_handles(), 0);
    }
}

// Signal 10 ends the daemon in the same way whenever it comes, once or
// again: start-up runs to its end, each of the three threads says so once,
// and the status is 0.
TEST(Daemon, Signal10AtAnyMoment_StartUpEndsThenThreeLinesAndStatus0) {
    struct Case {
        const char *moment;
        std::vector<std::string> board_fault;
        bool after_start_up;  // wait for both banners before signalling
        int signals;
        std::chrono::milliseconds gap;  // between two signals
    };
    const Case cases[] = {
        {"right after the PID line", {}, false, 1, 0ms},
        {"twice right after the PID line", {}, false, 2, 1ms},
        {"during a slow first CPLD read",
         {"fault", "add", "cpld", "slow", "500", "--count", "1"},
         false,
         1,
         0ms},
        {"twice during a slow first CPLD read",
         {"fault", "add", "cpld", "slow", "500", "--count", "1"},
         false,
         2,
         20ms},
        {"twice at once after start-up", {}, true, 2, 0ms},
        {"twice 1 ms apart after start-up", {}, true, 2, 1ms},
        {"twice 3 ms apart after start-up", {}, true, 2, 3ms},
    };
    constexpr int RUNS = 3;
    for (const Case &c : cases) {
        for (int run = 0; run < RUNS; ++run) {
            SCOPED_TRACE(std::string(c.moment) + ", run " + std::to_string(run));
            Boardsim board;
            if (!c.board_fault.empty()) board.ctl(c.board_fault);
            Process daemon({SMARTFAN_SIM_PATH}, {board.env()});
            ASSERT_TRUE(daemon.wait_for(
                [&](const std::string &out, const std::string &err) {
                    if (!c.after_start_up) return out.find('\n') != std::string::npos;
                    return err.find(FSC_BANNER) != std::string::npos &&
                           err.find(HEALTH_BANNER) != std::string::npos;
                },
                10s))
                << daemon.out() << daemon.err();
            for (int i = 0; i < c.signals; ++i) {
                if (i > 0) std::this_thread::sleep_for(c.gap);
                daemon.signal(SIGUSR1);
            }
            std::optional<int> status = daemon.wait(10s);
#ifdef __SANITIZE_THREAD__
            // ThreadSanitizer's runtime takes every signal first and hands
            // it on to the program later; now and then, under load, a
            // signal 10 never reaches the event library's handler (the
            // daemon was found idle, all watchers armed, nothing pending or
            // held). Then one more signal stands in for the lost one; the
            // builds without it check that none is ever lost.
            if (!status && daemon.out() == pid_line(daemon.pid())) {
                fprintf(stderr,
                        "note: a signal 10 lost by ThreadSanitizer's runtime: sent again\n");
                daemon.signal(SIGUSR1);
                status = daemon.wait(10s);
            }
#endif
            EXPECT_EQ(status, 0);
            EXPECT_EQ(daemon.out(), pid_line(daemon.pid()) +
                                        "Signal received: 10\n"
                                        "Signal received: 10\n"
                                        "Signal received: 10\n");
            std::string err = daemon.err();
            EXPECT_NE(err.find(FSC_BANNER), std::string::npos) << "start-up did not end";
            EXPECT_NE(err.find(HEALTH_BANNER), std::string::npos) << "start-up did not end";
            EXPECT_EQ(board.open_handles(), 0);
        }
    }
}

// Started with any of standard input, output and error closed, the daemon
// puts /dev/null in their place before it opens anything: it runs, beats
// and ends on signal 10 as always, and what it says on the descriptors it
// was given arrives there.
TEST(Daemon, StartedWithStandardDescriptorsClosed_RunsOnDevNullAndSignal10EndsAllThreeThreads) {
    struct Case {
        const char *redirections;  // for the shell that starts the daemon
        bool given[3];             // descriptors 0, 1 and 2 left open
    };
    const Case cases[] = {
        {"<&-", {false, true, true}},
        {">&-", {true, false, true}},
        {"2>&-", {true, true, false}},
        {">&- 2>&-", {true, false, false}},
        {"<&- >&- 2>&-", {false, false, false}},
    };
    // Standard input is /dev/zero, output and error are pipes to the test.
    const char *given_target[3] = {"/dev/zero", "pipe:", "pipe:"};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.redirections);
        Boardsim board;
        HeartbeatReceiver supervisor;
        ASSERT_TRUE(supervisor.bound()) << supervisor.why();
        Process daemon(
            {"/bin/sh", "-c", std::string("exec \"$0\" ") + c.redirections, SMARTFAN_SIM_PATH},
            {board.env()}, "/dev/zero");
        ASSERT_TRUE(supervisor.receive(8s)) << "no heartbeat";
        for (int fd = 0; fd <= 2; ++fd) {
            std::error_code error;
            std::string target =
                std::filesystem::read_symlink(
                    "/proc/" + std::to_string(daemon.pid()) + "/fd/" + std::to_string(fd), error)
                    .string();
            EXPECT_EQ(target.rfind(c.given[fd] ? given_target[fd] : "/dev/null", 0), 0u)
                << "descriptor " << fd << " is " << target;
        }

        daemon.signal(SIGUSR1);
        EXPECT_EQ(daemon.wait(10s), 0) << "not all three threads ended";
        EXPECT_EQ(daemon.out(), c.given[1] ? pid_line(daemon.pid()) +
                                                 "Signal received: 10\n"
                                                 "Signal received: 10\n"
                                                 "Signal received: 10\n"
                                           : "");
        std::string err = daemon.err();
        std::string banners = std::string(FSC_BANNER) + HEALTH_BANNER;
        EXPECT_EQ(err.size(), c.given[2] ? banners.size() : 0u) << err;
        EXPECT_EQ(board.open_handles(), 0);
    }
}

constexpr char LOCK_FILE[] = "/run/smartfan/smartfan.lock";

bool started(const std::string &, const std::string &err) {
    return err.find(FSC_BANNER) != std::string::npos &&
           err.find(HEALTH_BANNER) != std::string::npos;
}

std::string file_text(const std::string &path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The client PIDs in the board's log after seq.
std::set<pid_t> log_pids(Boardsim &board, uint64_t seq) {
    std::set<pid_t> pids;
    std::istringstream lines(board.ctl({"log", "--since", std::to_string(seq)}));
    for (std::string line; std::getline(lines, line);) {
        json_object *e = json_tokener_parse(line.c_str());
        json_object *pid = nullptr;
        if (json_object_object_get_ex(e, "pid", &pid)) pids.insert(json_object_get_int(pid));
        json_object_put(e);
    }
    return pids;
}

// Heartbeats that carry pid, counted until want arrived or the time is up;
// other daemons of this host may send to the port as well.
int heartbeats_of(HeartbeatReceiver &supervisor, pid_t pid, int want, std::chrono::seconds within) {
    int seen = 0;
    for (Clock::time_point end = Clock::now() + within; seen < want && Clock::now() < end;) {
        std::optional<HeartbeatReceiver::Datagram> hb = supervisor.receive(1s);
        int32_t from = 0;
        if (hb && hb->bytes.size() == 16) std::memcpy(&from, hb->bytes.data(), sizeof from);
        seen += hb && from == pid;
    }
    return seen;
}

// A second smartfan beside the one that runs ends at once with status 1,
// naming the first, before it reaches any device; the first goes on, and
// boardctl warns that it will write the duty again.
TEST(Daemon, SecondInstance_RefusedNamingTheFirstWhichRunsOn) {
    Boardsim board;
    HeartbeatReceiver supervisor;
    ASSERT_TRUE(supervisor.bound()) << supervisor.why();
    Process first({SMARTFAN_SIM_PATH}, {board.env()});
    ASSERT_TRUE(first.wait_for(started, 10s)) << first.err();
    EXPECT_EQ(file_text(board.root() + LOCK_FILE), std::to_string(first.pid()) + "\n");

    uint64_t seq = board.log_seq();
    Process second({SMARTFAN_SIM_PATH, "--help"}, {board.env()});
    EXPECT_EQ(second.wait(10s), 1);
    EXPECT_EQ(second.out(), pid_line(second.pid()));
    EXPECT_EQ(second.err(), "smartfan: another smartfan is running (PID " +
                                std::to_string(first.pid()) + "): this one ends\n");
    EXPECT_EQ(log_pids(board, seq).count(second.pid()), 0u) << "the second reached a device";

    Result set = boardctl(board, {"fan", "set", "0", "50", "-y"});
    EXPECT_EQ(set.status, 0) << set.err;
    EXPECT_NE(set.err.find("Warning: smartfan (PID " + std::to_string(first.pid()) +
                           ") is running: it writes the fan modules' duty again"),
              std::string::npos)
        << set.err;

    EXPECT_EQ(heartbeats_of(supervisor, first.pid(), 2, 12s), 2) << "the first stopped beating";
    first.signal(SIGUSR1);
    EXPECT_EQ(first.wait(10s), 0);
    EXPECT_TRUE(started("", first.err()) &&
                first.err().size() == sizeof FSC_BANNER - 1 + sizeof HEALTH_BANNER - 1)
        << first.err();
    EXPECT_EQ(board.open_handles(), 0);
}

// The kernel lets go of a killed daemon's lock: the file it leaves behind
// does not keep the next one from starting.
TEST(Daemon, LockOfAKilledDaemon_NextOneRuns) {
    Boardsim board;
    Process killed({SMARTFAN_SIM_PATH}, {board.env()});
    ASSERT_TRUE(killed.wait_for(started, 10s)) << killed.err();
    killed.signal(SIGKILL);
    EXPECT_EQ(killed.wait(10s), 128 + SIGKILL);
    EXPECT_EQ(file_text(board.root() + LOCK_FILE), std::to_string(killed.pid()) + "\n");

    Process next({SMARTFAN_SIM_PATH}, {board.env()});
    ASSERT_TRUE(next.wait_for(started, 10s)) << next.err();
    EXPECT_EQ(file_text(board.root() + LOCK_FILE), std::to_string(next.pid()) + "\n");
    EXPECT_EQ(boardctl(board, {"fan", "set", "3", "50", "-y"}).err, "")
        << "no warning for a supply's fan, which the daemon does not drive";
    next.signal(SIGUSR1);
    EXPECT_EQ(next.wait(10s), 0);
    EXPECT_EQ(next.err().size(), sizeof FSC_BANNER - 1 + sizeof HEALTH_BANNER - 1) << next.err();
}

// Where no lock can be made (no writable /run, or something at the lock's
// path that is not a regular file) the daemon says so once and controls the
// fans all the same; boardctl's look at the lock never waits on what stands
// there: fan set and fan init end at once, as with no daemon to warn of.
TEST(Daemon, NoLockCanBeMade_SaysSoOnceRunsOnAndBoardctlNeverWaits) {
    struct Case {
        const char *what;
        std::function<void(const std::string &root)> make;
        const char *reason;
    };
    const std::string lock = LOCK_FILE;
    const Case cases[] = {
        {"/run is a file",
         [](const std::string &root) {
             std::filesystem::remove_all(root + "/run");
             std::ofstream(root + "/run") << "not a directory";
         },
         "Not a directory"},
        {"a FIFO at the lock's path",
         [&](const std::string &root) { ASSERT_EQ(mkfifo((root + lock).c_str(), 0600), 0); },
         "Not a regular file"},
        {"a directory at the lock's path",
         [&](const std::string &root) { std::filesystem::create_directory(root + lock); },
         "Is a directory"},
        {"a link at the lock's path",
         [&](const std::string &root) {
             std::ofstream(root + "/elsewhere") << "1\n";
             std::filesystem::create_symlink(root + "/elsewhere", root + lock);
         },
         "Too many levels of symbolic links"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Boardsim board;
        std::filesystem::create_directories(board.root() + "/run/smartfan");
        c.make(board.root());
        for (const std::vector<std::string> &args :
             {std::vector<std::string>{"fan", "set", "0", "50", "-y"}, {"fan", "init", "-y"}}) {
            std::vector<std::string> argv = {BOARDCTL_SIM_PATH};
            argv.insert(argv.end(), args.begin(), args.end());
            Process set(argv, {board.env()});
            EXPECT_EQ(set.wait(10s), 0) << testing::PrintToString(args) << " waits on the lock";
            EXPECT_EQ(set.err(), "") << testing::PrintToString(args);
        }

        HeartbeatReceiver supervisor;
        ASSERT_TRUE(supervisor.bound()) << supervisor.why();
        Process daemon({SMARTFAN_SIM_PATH}, {board.env()});
        ASSERT_TRUE(daemon.wait_for(started, 10s)) << daemon.err();
        EXPECT_EQ(heartbeats_of(supervisor, daemon.pid(), 1, 8s), 1);
        daemon.signal(SIGUSR1);
        EXPECT_EQ(daemon.wait(10s), 0);
        const std::string said = "smartfan: cannot lock /run/smartfan/smartfan.lock (" +
                                 std::string(c.reason) +
                                 "): running without the guard against a second smartfan\n";
        std::string err = daemon.err();
        EXPECT_EQ(err.rfind(said, 0), 0u) << err;
        EXPECT_EQ(err.size(), said.size() + sizeof FSC_BANNER - 1 + sizeof HEALTH_BANNER - 1)
            << err;
    }
}

// Held by another process whose file names no process that runs (a daemon
// that is gone, a number beyond any PID), the lock keeps a second daemon out
// without naming a PID, and boardctl warns without one.
TEST(Daemon, LockHeldNamingNoRunningProcess_RefusedWithoutAPid) {
    pid_t gone = fork();
    if (gone == 0) _exit(0);
    waitpid(gone, nullptr, 0);
    for (const std::string &text : {std::to_string(gone) + "\n", std::string("4294967297\n")}) {
        SCOPED_TRACE(testing::PrintToString(text));
        Boardsim board;
        std::filesystem::create_directories(board.root() + "/run/smartfan");
        std::ofstream(board.root() + LOCK_FILE) << text;
        int held = open((board.root() + LOCK_FILE).c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(held, 0);
        ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);

        Process second({SMARTFAN_SIM_PATH}, {board.env()});
        EXPECT_EQ(second.wait(10s), 1);
        EXPECT_EQ(second.err(),
                  "smartfan: another smartfan holds the lock on /run/smartfan/smartfan.lock: this "
                  "one ends\n");
        Result set = boardctl(board, {"fan", "set", "0", "50", "-y"});
        EXPECT_EQ(set.status, 0) << set.err;
        EXPECT_EQ(set.err.rfind("Warning: smartfan is running: it writes the fan modules' duty "
                                "again",
                                0),
                  0u)
            << set.err;
        close(held);
    }
}

// With too few descriptors for its second event loop the daemon names what it
// could not create and ends with status 1.
TEST(Daemon, LoopCannotBeCreated_NamesItAndExits1) {
    Boardsim board;
    // The leak checker needs descriptors of its own at exit.
    Process daemon({"/usr/bin/prlimit", "--nofile=7", SMARTFAN_SIM_PATH},
                   {board.env(), "ASAN_OPTIONS=detect_leaks=0"});
    EXPECT_EQ(daemon.wait(10s), 1);
    EXPECT_EQ(daemon.err(), "smartfan: cannot create the fan-control loop: too many open files\n");
    EXPECT_EQ(daemon.out(), pid_line(daemon.pid()));
}

}  // namespace
