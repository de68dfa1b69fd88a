// SPDX-License-Identifier: Apache-2.0
// 'boardsim view': the board's state and the daemon's last health report,
// read anew every refresh and drawn on the terminal (view_terminal.h) or
// written block after block.

#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>

#include "checked_output.h"
#include "live_view.h"
#include "terminal_text.h"
#include "view_terminal.h"
#include "wire.h"

namespace boardsim {

namespace {

constexpr int STATUS_FAILED = 1;

// The daemon's health report under the board's platform file tree, which
// the board names. The view refreshes every couple of seconds, so it rereads
// a file caught being rewritten for a short while only, then shows the last
// report it had.
void read_health(const std::string &path, HealthShown &health) {
    std::optional<Reply> root = call_once(path, Writer(Op::Root).payload());
    if (!root || root->result < 0) {
        health = no_platform_tree();
        return;
    }
    const std::string file = root->data + health_reader::PATH;
    take_health(health,
                health_reader::read([&] { return open(file.c_str(), health_reader::OPEN_FLAGS); },
                                    10, std::chrono::milliseconds(50)),
                file);
}

// The screen of one refresh: the lines that fit the terminal's height (all
// when it is unknown), then, with room to spare, the last lines of the log
// (when one was named); the last line without a line end, so that a full
// screen does not scroll its first line away.
std::string screen_of(const Lines &lines, const std::string &log) {
    winsize size{};
    std::vector<std::string> shown;
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_row == 0) {
        for (const ViewLine &line : lines)
            shown.push_back(line.text);
    } else {
        const size_t rows = size.ws_row;
        shown = fit_lines(lines, rows);
        if (!log.empty() && rows >= shown.size() + 2) {
            shown.push_back("  log " + terminal_text::visible(log) + ":");
            for (const std::string &line : log_tail(log, rows - shown.size()))
                shown.push_back("    " + line);
        }
    }
    std::string text;
    for (const std::string &line : shown)
        text += (text.empty() ? "" : "\n") + line;
    return text;
}

// The view's first line: that Ctrl-C ends it and how another program
// reaches the board, the most important first since the terminal cuts what
// does not fit its width.
std::string reach_line(const std::string &path, double interval) {
    char every[32];
    snprintf(every, sizeof every, "%g", interval);
    const std::string socket = terminal_text::visible(path);
    return "Ctrl-C ends    " +
           (path == default_socket_path() ? "socket " + socket + " (the default)"
                                          : "BOARDSIM_SOCKET=" + socket) +
           "    every " + every + " s";
}

}  // namespace

int view_run(const std::string &path, double interval, const std::string &log) {
    // On a terminal each refresh is drawn over the last; elsewhere the
    // blocks follow one another.
    const bool terminal = isatty(STDOUT_FILENO) != 0;
    view_terminal::begin();
    if (terminal) view_terminal::take_screen();
    HealthShown health;
    for (bool first = true;; first = false) {
        std::optional<Reply> reply = control(path, {"state"});
        if (!reply) {
            int err = errno;
            if (terminal) view_terminal::give_back();
            report_unreachable(path, err);
            return STATUS_FAILED;
        }
        read_health(path, health);
        json_object *state = json_tokener_parse(reply->data.c_str());
        time_t now = time(nullptr);
        char stamp[16];
        strftime(stamp, sizeof stamp, "%H:%M:%S", localtime(&now));
        Lines lines = view_lines(state, health, stamp);
        json_object_put(state);
        if (terminal) {
            lines.insert(lines.begin(), {reach_line(path, interval), Rank::Reach});
            if (!view_terminal::draw(terminal_text::drawn_over(screen_of(lines, log), first))) {
                if (view_terminal::ending()) view_terminal::give_back_and_end();
                // The terminal is gone: nothing to give back.
                checked_output::failed(errno);
                return STATUS_FAILED;
            }
        } else {
            printf("%s\n", text_of(lines).c_str());
            if (!checked_output::flush()) return STATUS_FAILED;
        }
        view_terminal::pause_for(interval);
        if (view_terminal::ending()) view_terminal::give_back_and_end();
    }
}

}  // namespace boardsim
