#include "control.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <sstream>

#include "control_thermal.h"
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

    ThermalControl thermal(app, *set);

    CLI::App *fault = app.add_subcommand("fault", "Inject or clear faults");
    CLI::App *fault_add = fault->add_subcommand(
        "add", "Add a fault: 'cpld missing', 'cpld read REG' or 'cpld write REG'");
    std::vector<std::string> spec;
    int count = -1;
    fault_add->add_option("SPEC", spec, "The fault, in words")->required();
    fault_add
        ->add_option("--count", count, "Take effect N times, then vanish (default: until cleared)")
        ->transform(number_arg())
        ->check(CLI::PositiveNumber);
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
        int status = app.exit(e, out, err);
        return {status == 0 ? 0 : STATUS_USAGE, out.str() + err.str()};
    }

    if (state->parsed()) return {0, to_text(board.state())};
    if (std::optional<ControlResult> done = thermal.apply(board)) return *done;
    if (set_cpld->parsed()) {
        board.cpld.set(static_cast<uint16_t>(reg), static_cast<uint8_t>(value));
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
