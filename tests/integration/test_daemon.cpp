// The daemon as a process on the simulated board: what an operator and the
// supervisor see.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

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

    ASSERT_TRUE(daemon.wait_for(
        [](const std::string &, const std::string &err) {
            return err.find(FSC_BANNER) != std::string::npos &&
                   err.find(HEALTH_BANNER) != std::string::npos;
        },
        10s))
        << daemon.err();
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
            EXPECT_EQ(daemon.wait(10s), 0);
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
