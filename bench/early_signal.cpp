// SPDX-License-Identifier: Apache-2.0
// How often a stop signal sent right after the daemon starts ends it before
// it can take the signal: the program is started again and again, and each
// run gets the signal a little later (0, 0.5, 1 ... ms after it was started,
// by default 100 runs up to 49.5 ms). A run ends in one of these ways:
//
//   killed silently   the signal's default action ended the program before
//                     it said anything: it came before the program held it
//   killed later      the same after some output (should never happen)
//   ended             the program ended by itself (status 0: the daemon took
//                     the signal, or ended before it came)
//   hung              still running 10 s after the signal (then killed)
//
// A measurement, not a test: the numbers depend on the machine and its load.
//
//   early_signal [--runs N] [--step-us US] [--signal N] -- PROGRAM [ARG...]

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

namespace {

enum class Ending { KilledSilently, KilledLater, Ended, Hung };

const char *name_of(Ending e) {
    switch (e) {
        case Ending::KilledSilently:
            return "killed silently";
        case Ending::KilledLater:
            return "killed later";
        case Ending::Ended:
            return "ended";
        case Ending::Hung:
            return "hung";
    }
    return "?";
}

struct Run {
    Ending ending;
    int status;  // the exit status, or the signal that ended it
};

void sleep_until(const timespec &start, long delay_ns) {
    timespec at = start;
    at.tv_nsec += delay_ns;
    at.tv_sec += at.tv_nsec / 1000000000L;
    at.tv_nsec %= 1000000000L;
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
    }
}

// Whether the program wrote anything to the pipe.
bool said_something(int fd) {
    char buf[4096];
    bool any = false;
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;)
        any = true;
    return any;
}

// The program's standard output and error go to one pipe, read once it has ended.
Run run_once(std::vector<char *> &argv, long delay_ns, int signum) {
    int out[2];
    if (pipe2(out, O_CLOEXEC | O_NONBLOCK) < 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDERR_FILENO);
    pid_t pid = -1;
    // posix_spawn returns once the child has called execve: the delay counts
    // from the new program's start.
    int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (rc != 0) throw std::runtime_error(std::string("cannot start ") + argv[0]);
    sleep_until(start, delay_ns);
    kill(pid, signum);

    int raw = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    bool hung = false;
    while (waitpid(pid, &raw, WNOHANG) == 0) {
        if (!hung && std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            hung = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    bool said = said_something(out[0]);
    close(out[0]);
    if (hung) return {Ending::Hung, 0};
    if (WIFSIGNALED(raw))
        return {said ? Ending::KilledLater : Ending::KilledSilently, WTERMSIG(raw)};
    return {Ending::Ended, WEXITSTATUS(raw)};
}

}  // namespace

int main(int argc, char **argv) {
    CLI::App app{
        "Starts PROGRAM again and again and sends it a signal a little later each time (run k "
        "at k times the step after it started); counts the runs that the signal ended before "
        "the program said anything."};
    int runs = 100;
    long step_us = 500;
    int signum = SIGUSR1;
    std::vector<std::string> command;
    app.add_option("--runs", runs, "How many runs (default 100)")->check(CLI::Range(1, 100000));
    app.add_option("--step-us", step_us, "Microseconds more for each run (default 500)")
        ->check(CLI::Range(0L, 1000000L));
    app.add_option("--signal", signum, "The signal (default 10, SIGUSR1)")
        ->check(CLI::Range(1, 64));
    app.add_option("PROGRAM", command, "The program and its arguments (after --)")->required();
    CLI11_PARSE(app, argc, argv);

    std::vector<char *> args;
    for (std::string &word : command)
        args.push_back(word.data());
    args.push_back(nullptr);

    std::map<Ending, std::vector<double>> delays;
    std::map<int, int> statuses;
    for (int k = 0; k < runs; ++k) {
        long delay_us = k * step_us;
        Run r = run_once(args, delay_us * 1000, signum);
        delays[r.ending].push_back(delay_us / 1000.0);
        if (r.ending == Ending::Ended) ++statuses[r.status];
    }
    printf("%d runs of %s, signal %d sent 0 to %.1f ms after the start:\n", runs,
           command[0].c_str(), signum, (runs - 1) * step_us / 1000.0);
    for (Ending e : {Ending::KilledSilently, Ending::KilledLater, Ending::Ended, Ending::Hung}) {
        printf("  %-16s %5zu", name_of(e), delays[e].size());
        if (e != Ending::Ended && !delays[e].empty()) {
            printf("   at");
            for (double ms : delays[e])
                printf(" %.1f", ms);
            printf(" ms");
        }
        printf("\n");
    }
    for (const auto &[status, count] : statuses)
        printf("  ended with status %d: %d\n", status, count);
    return 0;
}
