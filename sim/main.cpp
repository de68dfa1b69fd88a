// SPDX-License-Identifier: Apache-2.0
// boardsim: the simulated board. 'serve' runs it; 'ctl' sends it one control
// command; 'view' shows what the board sees, refreshed every fan control
// cycle; 'record' writes a run down and 'plot' draws a recorded run.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <optional>
#include <sstream>
#include <string_view>

#include "board_state.h"
#include "checked_output.h"
#include "command_line.h"
#include "completion.h"
#include "control.h"
#include "control_thermal.h"
#include "live_view.h"
#include "number_arg.h"
#include "picture_arg.h"
#include "run_record.h"
#include "scenario_runner.h"
#include "server.h"
#include "standard_fds.h"
#include "terminal_text.h"
#include "wire.h"

namespace {

using namespace boardsim;

constexpr int STATUS_FAILED = 1;

// errno tells why.
int no_answer(const std::string &path) {
    report_unreachable(path, errno);
    return STATUS_FAILED;
}

int serve(ServerOptions options, const std::string &root) {
    if (!root.empty()) {
        char resolved[PATH_MAX];
        if (realpath(root.c_str(), resolved) == nullptr) {
            fprintf(stderr, "Error: --root %s: %s\n", root.c_str(), strerror(errno));
            return STATUS_FAILED;
        }
        options.root = resolved;
        // A running system has /run, where the daemon keeps the lock that
        // lets one smartfan run at a time: the board's file tree has it too.
        mkdir((options.root + "/run").c_str(), 0755);
    }
    Server server(options);
    std::string why;
    if (!server.listen(why)) {
        fprintf(stderr, "Error: %s\n", why.c_str());
        return STATUS_FAILED;
    }
    printf("boardsim: model %s listening on %s\n", model_name(options.model),
           options.socket.c_str());
    // Whoever started the board waits for this line: a board that cannot say
    // it listens ends (main says why) rather than serve unannounced.
    if (!checked_output::flush()) return STATUS_FAILED;
    server.run(true);
    return 0;
}

// One control command; its output goes to standard output, or to standard
// error when the command was refused, as an error of this command line.
int ctl(const std::string &path, const std::vector<std::string> &words) {
    std::optional<Reply> reply = control(path, words);
    if (!reply) return no_answer(path);
    if (reply->result != 0) {
        if (!reply->data.starts_with("Error:")) fputs("Error: ", stderr);
        fputs(reply->data.c_str(), stderr);
    } else {
        checked_output::write(reply->data.c_str());
    }
    return reply->result;
}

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

// On a terminal the view takes the terminal's alternate screen, as top does,
// with the cursor hidden and lines cut at the right edge rather than
// wrapped; these give the terminal back as it was.
constexpr char SCREEN_TAKEN[] = "\033[?1049h\033[?25l\033[?7l";
constexpr char SCREEN_GIVEN_BACK[] = "\033[?7h\033[?25h\033[?1049l";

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

// The signal that ends a view on a terminal, once one has come. Its handler
// only notes it: the view then gives the terminal back and ends as that
// signal would have ended it. The ending signals are blocked but while the
// view waits (for the next refresh, or for the terminal to take in more of
// a screen), so a signal never comes unseen between a check and a wait, and
// a terminal that stops taking text in never holds the view.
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

[[noreturn]] void give_back_and_end() {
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

// All of text on the terminal, as the terminal has room for it; false when
// a signal comes first or the terminal is gone.
bool write_all(std::string_view text) {
    while (!text.empty()) {
        if (!wait_for(screen, POLLOUT, nullptr)) return false;
        ssize_t n = write(screen, text.data(), text.size());
        if (n < 0 && errno != EINTR && errno != EAGAIN) return false;
        if (n > 0) text.remove_prefix(static_cast<size_t>(n));
    }
    return true;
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
    write_all(SCREEN_TAKEN);
}

// Sleeps for seconds, or until a signal ends the view.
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

int view(const std::string &path, double interval, const std::string &log) {
    // On a terminal each refresh is drawn over the last; elsewhere the
    // blocks follow one another.
    const bool terminal = isatty(STDOUT_FILENO) != 0;
    sigprocmask(SIG_BLOCK, nullptr, &waiting_mask);
    if (terminal) take_screen();
    HealthShown health;
    for (bool first = true;; first = false) {
        std::optional<Reply> reply = control(path, {"state"});
        if (!reply) {
            int err = errno;
            if (terminal) write_all(SCREEN_GIVEN_BACK);
            errno = err;
            return no_answer(path);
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
            if (!write_all(terminal_text::drawn_over(screen_of(lines, log), first))) {
                if (ending_signal != 0) give_back_and_end();
                // The terminal is gone: nothing to give back.
                checked_output::failed(errno);
                return STATUS_FAILED;
            }
        } else {
            printf("%s\n", text_of(lines).c_str());
            if (!checked_output::flush()) return STATUS_FAILED;
        }
        pause_for(interval);
        if (ending_signal != 0) give_back_and_end();
    }
}

// What the command line chose: each command's options and the command
// itself.
struct Commands {
    std::string socket = socket_path();
    std::string socket_help =
        "Unix socket (default: $BOARDSIM_SOCKET, else " + default_socket_path() + ")";

    CLI::App *serve = nullptr;
    ServerOptions options;
    std::string root;
    std::string model = "b";
    std::vector<std::pair<std::string, std::string>> adapters;
    bool no_write_cycle = false;
    std::string scenario;

    CLI::App *ctl = nullptr;

    CLI::App *view = nullptr;
    double interval = 2.0;
    std::string log;

    CLI::App *record = nullptr;
    std::string record_file;
    double duration = 0;

    CLI::App *plot = nullptr;
    std::string picture;
};

void add_serve(CLI::App &app, Commands &c) {
    c.serve = app.add_subcommand("serve", "Run the simulated board");
    CLI::App *cmd = c.serve;
    cmd->add_option("--socket", c.socket, c.socket_help)->option_text("PATH");
    cmd->add_option("--root", c.root,
                    "Platform file tree (default: none, so no platform file exists)")
        ->option_text("DIR");
    cmd->add_option("--model", c.model, "Switch model: b (KVR-T5210B) or br (KVR-T5210BR)")
        ->check(CLI::IsMember({"b", "br"}));
    cmd->add_option("--heartbeat", c.options.heartbeat_port,
                    "Receive the daemon's heartbeats on this UDP port of 127.0.0.1 (0: off)")
        ->option_text("PORT")
        ->check(CLI::Range(0, 65535));
    cmd->add_option("--watchdog-timeout", c.options.watchdog_timeout,
                    "Seconds of model time the watchdog waits for service (default 60)")
        ->option_text("SECONDS")
        ->transform(real_arg(WatchdogModel::MIN_TIMEOUT, WatchdogModel::MAX_TIMEOUT));
    cmd->add_option(
        "--adapter", c.adapters,
        "The controller of one of the board's I2C buses (0, 3, 11, 12, 13, 23): --adapter BUS "
        "smbus|i2c, as often as needed. smbus: a chipset SMBus controller (every SMBus "
        "transfer, no raw I2C_RDWR); i2c: an I2C controller (I2C_RDWR, and every SMBus transfer "
        "through i2c-core's emulation). Default: i2c on every bus");
    cmd->add_flag("--no-eeprom-write-cycle", c.no_write_cycle,
                  "The system EEPROM acknowledges right after a write instead of "
                  "ignoring its address for 5 ms (for tests of transaction shape)");
    cmd->add_option("--scenario", c.scenario,
                    "Run the timed commands of this file (see sim/scenarios/): a regular file of "
                    "at most 1 MiB")
        ->option_text("FILE")
        ->check(CLI::ExistingFile);
    cmd->add_option("--speed", c.options.speed,
                    "Model seconds per real second for the thermal model, the watchdog, the "
                    "EEPROM and scenarios (default 1; 10 runs the board ten times faster; 0 "
                    "stops model time but for 'ctl clock advance'). The daemon's 2 s and 5 s "
                    "timers stay in real time, so a high speed samples the physics more "
                    "coarsely")
        ->option_text("X")
        ->transform(real_arg(0, ModelClock::MAX_SPEED));
}

// The control commands as 'ctl --help' lists them (the bash completion
// takes them from there too), the thermal model's between the two parts.
// clang-format off
constexpr const char *CTL_COMMANDS =
    "Commands:\n"
    "  state                        the whole board as JSON\n"
    "  set cpld REG VALUE           set a CPLD register\n"
    "  set gpio core|sus LINE 0|1   the level the outside world puts on a GPIO line\n"
    "  set watchdog-timeout S       the watchdog's timeout in model seconds\n"
    "  set i2c BUS ADDR REG VALUE   set a register of an I2C device (EEPROM: offset and\n"
    "                               byte; power supply: PMBus command and word; stub\n"
    "                               chip: word register)\n"
    "  i2c add BUS ADDR [--cover]   place a stub register chip (as i2c-stub); a new bus\n"
    "                               gets its node /dev/i2c-BUS; --cover takes a board\n"
    "                               device at that place off the bus meanwhile\n"
    "  i2c remove BUS ADDR          remove a stub chip (a covered device returns)\n"
    "  i2c adapter BUS smbus|i2c    the controller of a board bus: smbus (a chipset\n"
    "                               SMBus controller, no I2C_RDWR) or i2c\n"
    "  i2c claim BUS ADDR           a kernel driver holds the address: I2C_SLAVE fails\n"
    "                               with EBUSY, I2C_SLAVE_FORCE still selects it\n"
    "  i2c unclaim BUS ADDR         the driver lets it go\n"
    "  psu N present|absent         power supply 0 or 1 (CPLD register 0x204)\n"
    "  psu N READING VALUE          vin|vout MILLIVOLT, iin|iout MILLIAMP,\n"
    "                               pin|pout MILLIWATT, temp MILLIDEGREE\n"
    "  psu N fail READING           the supply stops acknowledging that reading's\n"
    "                               command (ENXIO); READING: vin, iin, vout, iout,\n"
    "                               pout, pin, temp or fan (its fan speed)\n"
    "  psu N ok [READING]           that reading answers again; without one, all\n"
    "  eeprom write-cycle on|off    the EEPROM's 5 ms busy time after a write\n"
    "  clock speed X                model time at X times real time (0 holds it)\n"
    "  clock advance US             move model time on (at most a year at once)\n";
constexpr const char *CTL_FAULTS =
    "  fault add SPEC [--count N]   SPEC: cpld missing | cpld read REG | cpld write REG |\n"
    "                               cpld slow MS | iopl | i2c BUS missing |\n"
    "                               i2c BUS ADDR nack | i2c BUS ADDR REG nack |\n"
    "                               i2c BUS ADDR TRANSFER nack | i2c BUS ADDR short\n"
    "                               TRANSFER: quick, send, receive, write-byte,\n"
    "                               read-byte, write-word, read-word, process-call,\n"
    "                               block-write, block-read, block-process-call,\n"
    "                               i2c-block-write, i2c-block-read, rdwr\n"
    "  fault clear                  remove every fault\n"
    "  log [--since SEQ]            the transaction log as JSON lines\n"
    "'boardsim ctl COMMAND --help' describes one command.";
// clang-format on

std::string ctl_footer() {
    return std::string(CTL_COMMANDS) + ThermalControl::HELP + CTL_FAULTS;
}

void add_ctl(CLI::App &app, Commands &c) {
    c.ctl = app.add_subcommand("ctl", "Send one control command to the simulated board");
    c.ctl->add_option("--socket", c.socket, c.socket_help)->option_text("PATH");
    // Everything from the command's first word on goes to the board as it
    // stands, options and --help included.
    c.ctl->prefix_command();
    c.ctl->footer(ctl_footer());
}

void add_view(CLI::App &app, Commands &c) {
    c.view = app.add_subcommand(
        "view",
        "Show what the board sees: each sensor against its warning limit (* marks the two the "
        "fan curves use), each fan's duty, speed and last write, the power supplies' presence "
        "and readings (FAIL: a read the supply does not answer), load, ambient, airflow, "
        "heartbeats, the injected faults and the daemon's last health report (STALE when older "
        "than three health cycles, 15 s); refreshed every fan control cycle. On a terminal the "
        "view is redrawn in place, its first line saying how to reach the board and that "
        "Ctrl-C ends it; on a short terminal the health report's lists go first, then its "
        "heading, the LEDs and the column headings, and that line stays. Into a pipe or a "
        "file, one block follows another");
    c.view->add_option("--socket", c.socket, c.socket_help)->option_text("PATH");
    c.view->add_option("--interval", c.interval, "Seconds between refreshes (default 2)")
        ->option_text("SECONDS")
        ->transform(real_arg(0.1, 3600));
    c.view
        ->add_option("--log", c.log,
                     "On a terminal, below the view, as many of this file's last lines as there "
                     "is room for (scripts/run.sh names the daemon's log)")
        ->option_text("FILE");
}

void add_record(CLI::App &app, Commands &c) {
    c.record = app.add_subcommand(
        "record",
        "Write a run of the board down, one tab-separated line per second of model time: "
        "time, load, ambient, each sensor's temperature, each fan's duty, speed and state "
        "(ok, or absent/stall/fault joined by '+'), and the injected faults in force; see "
        "boardsim(1), RECORDS, for the columns. A write that fails ends the record with status 1, the "
        "file ending with its last whole line");
    c.record->add_option("--socket", c.socket, c.socket_help)->option_text("PATH");
    c.record->add_option("FILE", c.record_file, "The record to write")->required();
    c.record
        ->add_option("--duration", c.duration,
                     "Stop after this many seconds of model time (default: record until the "
                     "board goes away or the recorder is stopped)")
        ->option_text("SECONDS")
        ->transform(real_arg(0, 1e9));
}

void add_plot(CLI::App &app, Commands &c) {
    c.plot = app.add_subcommand(
        "plot",
        "Draw a recorded run with gnuplot: temperatures with the warning limits of the sensors "
        "that drive the fans, the duty written to the fan modules with the load, and the fans' "
        "speeds against model time, each series in a style of its own, each fault shaded and "
        "labelled");
    // A record that cannot be read is a failure (status 1), said by the reader.
    c.plot
        ->add_option("FILE", c.record_file,
                     "A record written by 'boardsim record': a regular file of at most 32 MiB")
        ->required();
    c.plot
        ->add_option("--out", c.picture,
                     "The picture to write (.png or .svg): a regular file, or a new one, replaced "
                     "whole or left as it was; a symbolic link is followed to the file it names")
        ->option_text("PICTURE")
        ->required()
        ->check(picture_arg());
}

// Runs the board with the options given, once the ones CLI11 cannot check
// are checked: the adapters and the scenario file.
int run_serve(Commands &c) {
    for (const auto &[bus_word, kind_word] : c.adapters) {
        std::optional<uint64_t> bus = parse_number(bus_word);
        std::optional<Adapter> kind = parse_adapter(kind_word);
        if (!bus || *bus > INT_MAX || !I2cDevEmul::board_bus(static_cast<int>(*bus)) || !kind) {
            fprintf(stderr,
                    "Error: --adapter %s %s: BUS is one of the board's buses 0, 3, 11, 12, 13 "
                    "and 23, KIND smbus or i2c\n",
                    bus_word.c_str(), kind_word.c_str());
            return STATUS_USAGE;
        }
        c.options.adapters.emplace_back(static_cast<int>(*bus), *kind);
    }
    c.options.socket = c.socket;
    c.options.model = *parse_model(c.model);
    c.options.eeprom_write_cycle = !c.no_write_cycle;
    if (!c.scenario.empty()) {
        std::string why;
        std::optional<Scenario> steps = load_scenario(c.scenario, c.options.model, why);
        if (!steps) {
            fprintf(stderr, "Error: --scenario %s\n", why.c_str());
            return STATUS_USAGE;
        }
        c.options.scenario = std::move(*steps);
    }
    return serve(c.options, c.root);
}

// The command line's command, run; its exit status.
int run(int argc, char **argv) {
    CLI::App app{
        "The simulated switch board: emulates the CPLD device, the i2c-dev buses with the "
        "temperature monitors, the fan controller, the system EEPROM and the power supplies, "
        "the GPIO blocks and the watchdog, with a thermal model, scenarios, fault injection "
        "and a transaction log."};
    std::string completion_shell;
    command_line::set_up(app, command_line::program_name(argv[0]), SMARTFAN_VERSION,
                         completion_shell);
    Commands c;
    add_serve(app, c);
    add_ctl(app, c);
    add_view(app, c);
    add_record(app, c);
    add_plot(app, c);

    // The completion offers the control commands as the board parses them.
    const auto completion = [&] {
        std::string script;
        with_control_commands(
            [&](const CLI::App &control) { script = completion::bash(app, &control, "ctl"); });
        return script;
    };
    if (std::optional<int> answered =
            command_line::parse(app, argc, argv, completion_shell, completion))
        return *answered;
    if (c.serve->parsed()) return run_serve(c);
    if (c.ctl->parsed()) {
        std::vector<std::string> words = c.ctl->remaining();
        if (words.empty()) {
            std::cerr << "Error: a command is required\n" << c.ctl->help();
            return STATUS_USAGE;
        }
        return ctl(c.socket, words);
    }
    if (c.view->parsed()) return view(c.socket, c.interval, c.log);
    if (c.record->parsed()) return record_run(c.socket, c.record_file, c.duration);
    if (c.plot->parsed()) return plot_run(c.record_file, c.picture);
    std::cerr << "Error: a subcommand is required\n" << app.help();
    return STATUS_USAGE;
}

}  // namespace

// Every result, help and completion included, reaches standard output or
// the status says it did not.
int main(int argc, char **argv) {
    standard_fds::open_missing_or_end();
    checked_output::begin();
    return checked_output::finish(run(argc, argv));
}
