// SPDX-License-Identifier: Apache-2.0
// Programs under test run as processes: their standard output and error are
// collected from pipes while they run.
#ifndef TESTS_PROCESS_H
#define TESTS_PROCESS_H

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

struct json_object;

namespace proc_test {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class Process {
  public:
    // Starts argv[0] with the test's environment plus extra "NAME=value"s,
    // reading its standard input from stdin_path.
    explicit Process(const std::vector<std::string> &argv, const std::vector<std::string> &env = {},
                     const std::string &stdin_path = "/dev/null");
    ~Process();
    Process(const Process &) = delete;
    Process &operator=(const Process &) = delete;

    pid_t pid() const { return pid_; }
    void signal(int signum);

    // The exit status; 128 + the signal for a process killed by a signal;
    // nothing when it still runs after the timeout.
    std::optional<int> wait(std::chrono::milliseconds timeout);

    std::string out();
    std::string err();

    // Waits until the collected output satisfies the predicate.
    bool wait_for(const std::function<bool(const std::string &out, const std::string &err)> &ready,
                  std::chrono::milliseconds timeout);

  private:
    void collect(int fd, std::string &into);

    pid_t pid_ = -1;
    std::optional<int> status_;
    std::mutex mutex_;
    std::string out_;
    std::string err_;
    std::thread out_reader_;
    std::thread err_reader_;
};

// Runs a program to its end, with input (if any) on its standard input:
// status, standard output and standard error.
struct Result {
    int status;
    std::string out;
    std::string err;
};
Result run(const std::vector<std::string> &argv, const std::vector<std::string> &env = {},
           const std::string &input = {});

// A boardsim process on a socket in a private temporary directory, with a
// platform file tree.
class Boardsim {
  public:
    explicit Boardsim(const std::string &model = "b",
                      const std::vector<std::string> &serve_options = {});
    ~Boardsim();

    const std::string &socket() const { return socket_; }
    std::string env() const { return "BOARDSIM_SOCKET=" + socket_; }
    // The board's platform file tree (--root).
    std::string root() const { return dir_ + "/root"; }

    // One control command through 'boardsim ctl'; it must succeed.
    std::string ctl(const std::vector<std::string> &words);
    int open_handles();
    uint64_t log_seq();

  private:
    std::string dir_;
    std::string socket_;
    std::optional<Process> process_;
};

// Runs argv through bash, as the script names it "$@": e.g. 'exec "$@" >
// /dev/full' (a full disk), 'ulimit -f 1; exec "$@"'. Status, standard
// output and standard error.
Result run_shell(const std::string &script, const std::vector<std::string> &argv,
                 const std::vector<std::string> &env = {});

// The script for run_shell that runs "$@" with its standard output on a
// pipe whose reader has gone, SIGPIPE ignored: every write fails with EPIPE.
extern const char *const INTO_A_CLOSED_PIPE;

// boardctl-sim run against the board, with input (if any) on its standard input.
Result boardctl(const Boardsim &board, std::vector<std::string> args,
                const std::string &input = {});

// A boardctl command line with a bad argument, and the text its error
// message must hold (the argument's name, usually).
struct BadArguments {
    std::vector<std::string> args;
    std::string named;
};
// Each command line ends with status 2, its message naming the argument on
// standard error and nothing on standard output, and reaches no device.
void expect_bad_arguments(Boardsim &board, const std::vector<BadArguments> &cases);

// A program's output that is one line holding one JSON document and nothing
// else, taken by json-c's strict parser; null otherwise. The caller puts it.
json_object *strict_line(const std::string &out);

// Stands in for the daemon's supervisor on 127.0.0.1 port 11000.
class HeartbeatReceiver {
  public:
    HeartbeatReceiver();
    ~HeartbeatReceiver();
    HeartbeatReceiver(const HeartbeatReceiver &) = delete;
    HeartbeatReceiver &operator=(const HeartbeatReceiver &) = delete;

    // False, with the reason in why(), when the port could not be had.
    bool bound() const { return why_.empty(); }
    const std::string &why() const { return why_; }

    struct Datagram {
        Clock::time_point at;
        std::string bytes;
    };
    // The next datagram, or nothing within timeout.
    std::optional<Datagram> receive(std::chrono::milliseconds timeout);

  private:
    int fd_ = -1;
    std::string why_;
};

}  // namespace proc_test

#endif
