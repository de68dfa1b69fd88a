#include "control.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <sstream>

#include "cli_errors.h"
#include "number_arg.h"

namespace boardsim {

namespace {

constexpr int STATUS_USAGE = 2;

std::string to_text(json_object *doc) {
    std::string text = json_object_to_json_string_ext(doc, JSON_C_TO_STRING_PRETTY);
    json_object_put(doc);
    return text + "\n";
}

}  // namespace

ControlResult run_control(Board &board, const std::vector<std::string> &words) {
    CLI::App app{"Control commands of the simulated board.", "boardsim ctl"};
    // Subcommands are checked after parsing, so that an unknown word is
    // reported as such rather than as a missing subcommand.

    CLI::App *state = app.add_subcommand("state", "Print the whole board as one JSON document");

    CLI::App *set = app.add_subcommand("set", "Set a value on the board");
    CLI::App *set_cpld = set->add_subcommand("cpld", "Set a CPLD register: set cpld REG VALUE");
    int64_t reg = 0;
    int64_t value = 0;
    set_cpld->add_option("REG", reg, "Register number, 0 to 0xffff")
        ->required()
        ->transform(number_arg())
        ->check(CLI::Range(int64_t{0}, int64_t{0xFFFF}));
    set_cpld->add_option("VALUE", value, "Register value, 0 to 0xff")
        ->required()
        ->transform(number_arg())
        ->check(CLI::Range(int64_t{0}, int64_t{0xFF}));

    CLI::App *set_gpio = set->add_subcommand(
        "gpio", "Set the level the outside world puts on a GPIO line: set gpio core|sus LINE 0|1");
    std::string block;
    int line = 0;
    int level = 0;
    set_gpio->add_option("BLOCK", block, "core or sus")
        ->required()
        ->check(CLI::IsMember({"core", "sus"}));
    set_gpio->add_option("LINE", line, "Line, 0 to 31")
        ->required()
        ->transform(number_arg())
        ->check(CLI::Range(0, 31));
    set_gpio->add_option("LEVEL", level, "0 low, 1 high")->required()->check(CLI::IsMember({0, 1}));
    set_gpio->footer("An input line reads this level; an output line drives its own.");

    CLI::App *set_watchdog = set->add_subcommand(
        "watchdog-timeout", "Set the watchdog's timeout in model seconds: set watchdog-timeout S");
    double timeout = 0;
    set_watchdog->add_option("SECONDS", timeout, "Model seconds, above 0")
        ->required()
        ->check(CLI::Range(0.001, 1e9));
    set_watchdog->footer("A countdown already running keeps its end; the next one uses this.");

    CLI::App *fault = app.add_subcommand("fault", "Inject or clear faults");
    CLI::App *fault_add = fault->add_subcommand(
        "add",
        "Add a fault: 'cpld missing', 'cpld read REG', 'cpld write REG', 'cpld slow MS' "
        "(every CPLD request answered MS milliseconds late) or 'iopl' (the I/O privilege "
        "level cannot be changed)");
    std::vector<std::string> spec;
    int count = -1;
    fault_add->add_option("SPEC", spec, "The fault, in words")->required();
    fault_add
        ->add_option("--count", count, "Take effect N times, then vanish (default: until cleared)")
        ->transform(number_arg())
        ->check(positive_whole_number());
    CLI::App *fault_clear = fault->add_subcommand("clear", "Remove every fault");

    CLI::App *log = app.add_subcommand("log", "Print the transaction log as JSON lines");
    uint64_t since = 0;
    log->add_option("--since", since, "Only entries after this sequence number")
        ->transform(number_arg());

    std::ostringstream out;
    std::ostringstream err;
    try {
        std::vector<std::string> args(words.rbegin(), words.rend());
        app.parse(args);
    } catch (const CLI::ParseError &e) {
        int status = report_parse_error(app, e, out, err);
        return {status == 0 ? 0 : STATUS_USAGE, out.str() + err.str()};
    }

    if (state->parsed()) return {0, to_text(board.state())};
    if (set_cpld->parsed()) {
        board.cpld.set(static_cast<uint16_t>(reg), static_cast<uint8_t>(value));
        return {};
    }
    if (set_gpio->parsed()) {
        board.gpio.set_external(*parse_gpio_block(block), line, level != 0);
        return {};
    }
    if (set_watchdog->parsed()) {
        board.watchdog.set_timeout(timeout);
        return {};
    }
    if (fault_add->parsed()) {
        std::string why;
        std::optional<FaultRule> rule = parse_fault(spec, why);
        if (!rule) return {STATUS_USAGE, "Error: " + why + "\n"};
        rule->remaining = count;
        board.faults.add(*rule);
        return {};
    }
    if (fault_clear->parsed()) {
        board.faults.clear();
        return {};
    }
    if (log->parsed()) return {0, board.log.since(since)};
    CLI::App *where = set->parsed() ? set : fault->parsed() ? fault : &app;
    return {STATUS_USAGE, "Error: a subcommand is required\n" + where->help()};
}

}  // namespace boardsim
