// SPDX-License-Identifier: Apache-2.0
// The daemon's lock as the daemon takes it and boardctl looks at it, on the
// simulated board's file tree: the PID it names, and what stands at its path
// when that is not a lock.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>

#include "instance_lock.h"
#include "sim_fixture.h"

namespace {

class InstanceLock : public sim_test::SimBoardTest {
  protected:
    void SetUp() override {
        std::filesystem::create_directories(board.root() + instance_lock::DIR);
    }
    std::string lock_path() const { return board.root() + instance_lock::PATH; }
};

// A PID that ran and has ended.
pid_t ended_pid() {
    pid_t child = fork();
    if (child == 0) _exit(0);
    waitpid(child, nullptr, 0);
    return child;
}

// While another process holds the lock, the daemon and boardctl name the
// PID in the file only when it is a decimal of a process that runs; any
// other text, a number beyond pid_t (4294967297 is not PID 1) or a process
// that has ended names nobody. Free, the lock names nobody whatever it says.
TEST_F(InstanceLock, HeldByAnother_NamesOnlyARunningPid) {
    const std::string self = std::to_string(getpid());
    struct Case {
        std::string text;
        pid_t named;
    };
    const Case cases[] = {
        {self + "\n", getpid()},
        {self, getpid()},
        {"1\n", 1},  // init, another user's on a developer's machine: kill says EPERM
        {std::to_string(ended_pid()) + "\n", 0},
        {"4294967297\n", 0},
        {"2147483648\n", 0},
        {"-1\n", 0},
        {"0\n", 0},
        {"12abc\n", 0},
        {"", 0},
        {"\n", 0},
        {" " + self + "\n", 0},
        {"+" + self + "\n", 0},
        {self + "\n\n", 0},
        {self + " \n", 0},
        {"0x1\n", 0},
        {self + "\n" + std::string(40, 'x'), 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("file holds " + testing::PrintToString(c.text));
        std::ofstream(lock_path(), std::ios::trunc) << c.text;
        int held = open(lock_path().c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(held, 0);
        ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);

        std::optional<pid_t> looked = instance_lock::holder();
        ASSERT_TRUE(looked) << "the lock is held";
        EXPECT_EQ(*looked, c.named);
        instance_lock::Taken taken = instance_lock::take(getpid());
        EXPECT_EQ(taken.outcome, instance_lock::Outcome::Busy);
        EXPECT_EQ(taken.holder, c.named);

        close(held);
        EXPECT_EQ(instance_lock::holder(), std::nullopt) << "nobody holds it";
    }
}

// What is not a regular file at the lock's path is no lock: boardctl's look
// ends at once finding no daemon, and the daemon cannot make its lock there
// (it runs without the guard). Neither waits on a FIFO nor follows a link,
// even one to a lock that is held.
TEST_F(InstanceLock, NotARegularFile_NeverWaitsNorFollowsNoLock) {
    const std::string elsewhere = board.root() + "/elsewhere.lock";
    std::ofstream(elsewhere) << getpid() << "\n";
    int held = open(elsewhere.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
    struct Case {
        const char *what;
        std::function<void(const std::string &)> make;
        std::string why;
    };
    const Case cases[] = {
        {"FIFO", [](const std::string &p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); },
         "Not a regular file"},
        {"directory", [](const std::string &p) { std::filesystem::create_directory(p); },
         "Is a directory"},
        {"link to a held lock",
         [&](const std::string &p) { std::filesystem::create_symlink(elsewhere, p); },
         "Too many levels of symbolic links"},
        {"dangling link",
         [&](const std::string &p) { std::filesystem::create_symlink(elsewhere + ".none", p); },
         "Too many levels of symbolic links"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(lock_path());
        c.make(lock_path());
        std::future<std::optional<pid_t>> looked =
            std::async(std::launch::async, [] { return instance_lock::holder(); });
        if (looked.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
            ADD_FAILURE() << "the look waits on the " << c.what;
            // A writer lets the waiting open through.
            close(open(lock_path().c_str(), O_WRONLY | O_NONBLOCK));
        }
        EXPECT_EQ(looked.get(), std::nullopt);

        instance_lock::Taken taken = instance_lock::take(getpid());
        EXPECT_EQ(taken.outcome, instance_lock::Outcome::Unavailable);
        EXPECT_EQ(taken.why, c.why);
        EXPECT_FALSE(std::filesystem::exists(elsewhere + ".none")) << "made through the link";
        EXPECT_TRUE(std::filesystem::is_symlink(lock_path()) ||
                    !std::filesystem::is_regular_file(lock_path()))
            << "replaced";
    }
    close(held);
}

}  // namespace
