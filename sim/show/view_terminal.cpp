// SPDX-License-Identifier: Apache-2.0
#include "view_terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <ctime>

#include "write_all.h"

namespace boardsim::view_terminal {

namespace {

// These take the terminal's alternate screen, hide the cursor and cut lines
// at the right edge, and give the terminal back as it was.
constexpr char SCREEN_TAKEN[] = "\033[?1049h\033[?25l\033[?7l";
constexpr char SCREEN_GIVEN_BACK[] = "\033[?7h\033[?25h\033[?1049l";

// The signal that ends the view, once one has come.
volatile sig_atomic_t ending_signal = 0;
sigset_t waiting_mask;  // the signal mask while the view waits
// The terminal, opened anew so as not to wait when it has no room (the
// descriptor the view was given is shared with its shell, whose mode it
// keeps); standard output where it cannot be.
int screen = STDOUT_FILENO;

void note_ending(int sig) {
    ending_signal = sig;
}

// Waits for fd to be ready for events, or until a signal ends the view
// (false); timeout as ppoll's (nullptr: no limit).
bool wait_for(int fd, short events, const timespec *timeout) {
    pollfd p{fd, events, 0};
    int n = ppoll(fd < 0 ? nullptr : &p, fd < 0 ? 0 : 1, timeout, &waiting_mask);
    return ending_signal == 0 && (n >= 0 || errno == EINTR);
}

}  // namespace

void begin() {
    sigprocmask(SIG_BLOCK, nullptr, &waiting_mask);
}

void take_screen() {
    sigset_t ending;
    sigemptyset(&ending);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        struct sigaction old {};
        sigaction(sig, nullptr, &old);
        // A signal ignored on entry (a background job's Ctrl-C) stays ignored.
        if (old.sa_handler == SIG_IGN) continue;
        struct sigaction act {};
        act.sa_handler = note_ending;
        sigemptyset(&act.sa_mask);
        sigaction(sig, &act, nullptr);
        sigaddset(&ending, sig);
    }
    sigprocmask(SIG_BLOCK, &ending, &waiting_mask);
    if (const char *name = ttyname(STDOUT_FILENO)) {
        int fd = open(name, O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) screen = fd;
    }
    draw(SCREEN_TAKEN);
}

bool draw(std::string_view text) {
    while (!text.empty()) {
        if (!wait_for(screen, POLLOUT, nullptr)) return false;
        // A write takes what the terminal has room for (it was opened
        // O_NONBLOCK); the rest waits until it has room again.
        size_t written = 0;
        const int error = write_all(screen, text, &written);
        text.remove_prefix(written);
        if (error != 0 && error != EAGAIN) return false;
    }
    return true;
}

void give_back() {
    draw(SCREEN_GIVEN_BACK);
}

void pause_for(double seconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        auto left = until - std::chrono::steady_clock::now();
        if (left <= std::chrono::nanoseconds(0)) return;
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
        const timespec timeout{static_cast<time_t>(ns / 1'000'000'000),
                               static_cast<long>(ns % 1'000'000'000)};
        if (!wait_for(-1, 0, &timeout)) return;
    }
}

bool ending() {
    return ending_signal != 0;
}

void give_back_and_end() {
    // Only when the terminal takes it in within a moment: one that has
    // stopped taking text in (its reader gone or stopped) does not keep the
    // view.
    pollfd out{screen, POLLOUT, 0};
    if (poll(&out, 1, 200) == 1 && (out.revents & POLLOUT) != 0) {
        ssize_t written = write(screen, SCREEN_GIVEN_BACK, sizeof SCREEN_GIVEN_BACK - 1);
        (void)written;
    }
    const int sig = ending_signal;
    signal(sig, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    raise(sig);
    _exit(128 + sig);
}

}  // namespace boardsim::view_terminal
