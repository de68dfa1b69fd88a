// SPDX-License-Identifier: Apache-2.0
// The daemon's process tests beside strangers on the host's 127.0.0.1 port
// 11000: a supervisor holding the port and a daemon spraying heartbeats with
// its own PID at it, as a demonstration board or a real smartfan on the same
// machine would. This test stays on the host's loopback; the test it runs
// moves into a network namespace of its own and must pass as if alone.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "process.h"

namespace {

using namespace proc_test;

constexpr char HEARTBEAT_TEST[] =
    "Daemon.Running_HeartbeatsOnScheduleThenSignal10EndsAllThreeThreads";

// A stranger's heartbeat: 16 bytes, a PID that is not the daemon's under test.
std::string stray_heartbeat() {
    std::string bytes(16, '\0');
    const int32_t pid = getpid();
    std::memcpy(bytes.data(), &pid, sizeof pid);
    return bytes;
}

// A stranger on the host's 127.0.0.1:11000: it holds the port (unless another
// program already does) and sends its own heartbeat there every 10 ms, while
// it counts its own heartbeats arriving, until it is destroyed.
class Stranger {
  public:
    Stranger() {
        fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        thread_ = std::thread([this] { run(); });
    }
    ~Stranger() {
        stop_ = true;
        thread_.join();
        close(fd_);
    }
    const HeartbeatReceiver &receiver() const { return receiver_; }
    int sent() const { return sent_; }
    int received() const { return received_; }

  private:
    void run() {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(11000);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const std::string bytes = stray_heartbeat();
        while (!stop_) {
            if (sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr *>(&to),
                       sizeof to) == static_cast<ssize_t>(bytes.size()))
                ++sent_;
            if (!receiver_.bound()) {
                std::this_thread::sleep_for(10ms);
                continue;
            }
            // Everything that arrived, then the pause.
            for (auto d = receiver_.receive(10ms); d; d = receiver_.receive(1ms))
                if (d->bytes == bytes) ++received_;
        }
    }

    HeartbeatReceiver receiver_;
    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::atomic<int> sent_{0};
    std::atomic<int> received_{0};
    std::thread thread_;
};

TEST(Hermetic, StrangersOnHostPort11000_HeartbeatTestPassesAsIfAlone) {
    Stranger stranger;
    Process test({DAEMON_PROCESS_TESTS_PATH, std::string("--gtest_filter=") + HEARTBEAT_TEST});
    std::optional<int> status = test.wait(80s);
    EXPECT_EQ(status, 0) << test.out() << test.err();
    EXPECT_NE(test.out().find("[  PASSED  ] 1 test."), std::string::npos) << test.out();
    EXPECT_GT(stranger.sent(), 100) << "the stray heartbeats were not sent";

    if (!stranger.receiver().bound()) {
        std::printf("another program holds the host's port (%s): it got the stray heartbeats\n",
                    stranger.receiver().why().c_str());
        return;
    }
    // The stranger held the host's port and its heartbeats arrived there all
    // along, while the test bound the same address and received only its own
    // daemon's heartbeats.
    EXPECT_GT(stranger.received(), 100);
}

}  // namespace
