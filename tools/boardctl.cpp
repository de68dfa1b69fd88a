// SPDX-License-Identifier: Apache-2.0
// boardctl: the board library's operations from the command line.
//
// Every argument is checked before any device is touched: a bad argument
// gives a message naming it and exit status 2; a failed operation gives
// "Error: ..." on standard error and exit status 1. Results go to standard
// output.

#include "boardctl.h"

#include <optional>

#include "checked_output.h"
#include "command_line.h"
#include "standard_fds.h"

namespace {

// The command line's command, run; its exit status.
int run(int argc, char **argv) {
    using namespace boardctl;
    CLI::App app{"Board access from the command line. Numbers are decimal or 0x-prefixed hex."};
    std::string completion_shell;
    command_line::set_up(app, command_line::program_name(argv[0]), SMARTFAN_VERSION,
                         completion_shell);
    // Subcommands are checked after parsing, so that an unknown word is
    // reported as such rather than as a missing subcommand.
    Action action;
    add_model_command(app, action);
    add_cpld_commands(app, action);
    add_buses_command(app, action);
    add_bus_commands(app, action);
    add_scan_commands(*app.get_subcommand("smbus"), action);
    add_control_commands(app, action);
    add_sensor_commands(app, action);
    add_health_command(app, action);
    add_status_command(app, action);
    add_curves_command(app, action);
    add_check_command(app, action);

    if (std::optional<int> answered = command_line::parse(app, argc, argv, completion_shell))
        return *answered;
    if (action) return action();

    // A group was named without one of its commands.
    const CLI::App *where = &app;
    for (const CLI::App *sub : app.get_subcommands())
        where = sub;
    fprintf(stderr, "Error: a subcommand is required\n%s", where->help().c_str());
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
