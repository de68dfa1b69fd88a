// SPDX-License-Identifier: Apache-2.0
// boardsim: the simulated board. 'serve' runs it; 'ctl' sends it one control
// command; 'view' shows what the board sees, refreshed every fan control
// cycle; 'record' writes a run down and 'plot' draws a recorded run. This
// is their command line; the board and what shows it are in serve/ and show/.

#include <sys/stat.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>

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
#include "wire.h"

namespace {

using namespace boardsim;

// The exit status of a command that did not get its result; command-line mistakes end with
// STATUS_USAGE instead.
constexpr int STATUS_FAILED = 1;

// errno tells why.
int no_answer(const std::string &path) {
    // Called straight after the failed exchange, so errno still holds the reason that is reported.
    report_unreachable(path, errno);
    return STATUS_FAILED;
}

// Resolves --root with realpath, so the server gets an absolute path with symbolic links resolved;
// a root that cannot be resolved ends the command with status 1 before any socket is opened.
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
    // listen fills why when it fails; the reason is printed and the board never runs.
    if (!server.listen(why)) {
        fprintf(stderr, "Error: %s\n", why.c_str());
        return STATUS_FAILED;
    }
    printf("boardsim: model %s listening on %s\n", model_name(options.model),
           options.socket.c_str());
    // Whoever started the board waits for this line: a board that cannot say
    // it listens ends (main says why) rather than serve unannounced.
    if (!checked_output::flush()) return STATUS_FAILED;
    // The board serves here until run returns, and only then does serve return 0.
    server.run(true);
    return 0;
}

// One control command; its output goes to standard output, or to standard
// error when the command was refused, as an error of this command line.
int ctl(const std::string &path, const std::vector<std::string> &words) {
    // No reply means the board could not be reached, and errno says why.
    std::optional<Reply> reply = control(path, words);
    if (!reply) return no_answer(path);
    // A refused command's reply goes to standard error with 'Error: ' in front unless the reply
    // already starts with it, so the prefix never appears twice; the reply's result becomes the
    // exit status whether or not it was refused.
    if (reply->result != 0) {
        if (!reply->data.starts_with("Error:")) fputs("Error: ", stderr);
        fputs(reply->data.c_str(), stderr);
    } else {
        checked_output::write(reply->data.c_str());
    }
    return reply->result;
}

// What the command line chose: each command's options and the command
// itself.
struct Commands {
    // One socket path for every subcommand: each subcommand's --socket option writes the same
    // field, and the default is read once, when Commands is built.
    std::string socket = socket_path();
    std::string socket_help =
        "Unix socket (default: $BOARDSIM_SOCKET, else " + default_socket_path() + ")";

    // Each subcommand pointer is set by its add_ function and tested with parsed() in run, so all
    // five must be added before the command line is parsed.
    CLI::App *serve = nullptr;
    ServerOptions options;
    std::string root;
    // The word as given; CLI11 limits it to b or br, and run_serve converts it into
    // ServerOptions::model.
    std::string model = "b";
    // Each --adapter use adds one BUS KIND pair of words; the pairs are checked and converted only
    // in run_serve.
    std::vector<std::pair<std::string, std::string>> adapters;
    // Stored as given; run_serve turns it around into eeprom_write_cycle.
    bool no_write_cycle = false;
    std::string scenario;

    CLI::App *ctl = nullptr;

    CLI::App *view = nullptr;
    double interval = 2.0;
    std::string log;

    CLI::App *record = nullptr;
    std::string record_file;
    // 0 records with no model-time limit.
    double duration = 0;

    CLI::App *plot = nullptr;
    std::string picture;
};

// Options that CLI11 can check on its own (the heartbeat port range, the watchdog timeout and
// speed bounds, the model word, the scenario file's existence) are checked during parsing; the
// adapters and the scenario's contents wait for run_serve.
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
    // Bound to a vector of pairs, so each use takes exactly two words and the option may repeat.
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
// Placed after the thermal model's help in the footer, so the fault and log commands come last in
// 'ctl --help'.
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
    // Joined at run time because ThermalControl::HELP is kept apart from these two literals.
    return std::string(CTL_COMMANDS) + ThermalControl::HELP + CTL_FAULTS;
}

void add_ctl(CLI::App &app, Commands &c) {
    c.ctl = app.add_subcommand("ctl", "Send one control command to the simulated board");
    // The same option as the other subcommands, writing the shared socket field.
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
    // Bounded to 0.1 through 3600 seconds while it is parsed, so view_run never gets a zero or
    // negative interval.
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
    // Required: 'record' with no file name fails to parse.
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
    // Every --adapter pair is checked before the board starts. The bus must parse as a number no
    // larger than INT_MAX, so the cast to int keeps its value, and it must be one of the board's
    // buses; '--adapter 12 smbus' passes, while '--adapter 5 smbus' or a kind such as 'pci' ends
    // with a usage error that lists what is accepted.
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
    // Dereferenced without a test because the IsMember check on --model has already limited the
    // word to b or br.
    c.options.model = *parse_model(c.model);
    c.options.eeprom_write_cycle = !c.no_write_cycle;
    // The scenario is loaded for the chosen model, so the model must be set first; a file that
    // does not load ends with the loader's reason as a usage error before any socket is opened.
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
    // When parse returns a status, the run ends with it and no subcommand runs.
    if (std::optional<int> answered =
            command_line::parse(app, argc, argv, completion_shell, completion))
        return *answered;
    // The first subcommand found parsed, tested in this order, is the one run; if none was parsed,
    // the general help follows a usage error.
    if (c.serve->parsed()) return run_serve(c);
    if (c.ctl->parsed()) {
        // remaining() holds every word after 'ctl' that the prefix command left unparsed, --help
        // included; with no words there is nothing to send, so ctl's own help follows a usage
        // error.
        std::vector<std::string> words = c.ctl->remaining();
        if (words.empty()) {
            std::cerr << "Error: a command is required\n" << c.ctl->help();
            return STATUS_USAGE;
        }
        return ctl(c.socket, words);
    }
    if (c.view->parsed()) return view_run(c.socket, c.interval, c.log);
    if (c.record->parsed()) return record_run(c.socket, c.record_file, c.duration);
    if (c.plot->parsed()) return plot_run(c.record_file, c.picture);
    std::cerr << "Error: a subcommand is required\n" << app.help();
    return STATUS_USAGE;
}

}  // namespace

// Every result, help and completion included, reaches standard output or
// the status says it did not.
int main(int argc, char **argv) {
    // Runs before any output is written or any file is opened, so the standard descriptors are
    // settled before anything can use them.
    standard_fds::open_missing_or_end();
    checked_output::begin();
    // The status from run passes through finish, which gets the last word on the exit status.
    return checked_output::finish(run(argc, argv));
}
