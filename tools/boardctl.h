// SPDX-License-Identifier: Apache-2.0
// boardctl's command groups. Each group adds its subcommands to the
// application; the subcommand that the command line chooses stores what it
// runs in the action, which main runs once every argument has been checked,
// so a bad argument never reaches a device.
#ifndef TOOLS_BOARDCTL_H
#define TOOLS_BOARDCTL_H

#include <CLI/CLI.hpp>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "command_line.h"

namespace boardctl {

inline constexpr int STATUS_FAILED = 1;
inline constexpr int STATUS_USAGE = command_line::STATUS_USAGE;

using Action = std::function<int()>;

// "Error: what" on standard error; the status of a failed operation.
inline int fail(const std::string &what) {
    fprintf(stderr, "Error: %s\n", what.c_str());
    return STATUS_FAILED;
}

// Adds --json, for the commands that read.
inline CLI::Option *add_json(CLI::App *cmd, bool &json) {
    return cmd->add_flag("--json", json, "Print the result as one line of JSON");
}

void add_model_command(CLI::App &app, Action &action);
void add_cpld_commands(CLI::App &app, Action &action);
void add_bus_commands(CLI::App &app, Action &action);
void add_buses_command(CLI::App &app, Action &action);
// scan and dump, in the smbus group that add_bus_commands made.
void add_scan_commands(CLI::App &smbus, Action &action);
void add_control_commands(CLI::App &app, Action &action);
void add_sensor_commands(CLI::App &app, Action &action);
void add_health_command(CLI::App &app, Action &action);
void add_status_command(CLI::App &app, Action &action);

// --max-age SECONDS: the age past which health and status call the daemon's
// report stale.
CLI::Option *add_max_age_option(CLI::App *command, int64_t &max_age);
void add_curves_command(CLI::App &app, Action &action);
void add_check_command(CLI::App &app, Action &action);

// A bus number argument: the completion offers the board's buses, while any
// bus (the N of /dev/i2c-N) is taken.
CLI::Validator board_bus_offers();

// "Error: cannot read the fan airflow bits: ..." for errno why.
int model_unreadable(int why);

}  // namespace boardctl

#endif
