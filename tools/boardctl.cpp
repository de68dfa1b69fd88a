// SPDX-License-Identifier: Apache-2.0
// boardctl: the board library's operations from the command line.
//
// Every argument is checked before any device is touched: a bad argument
// gives a message naming it and exit status 2; a failed operation gives
// "Error: ..." on standard error and exit status 1. Results go to standard
// output.

#include "boardctl.h"

#include <cerrno>
#include <memory>
#include <sstream>

#include "board/board.h"
#include "checked_output.h"
#include "board_buses.h"
#include "cli_errors.h"
#include "command_line.h"
#include "completion.h"
#include "device_error.h"
#include "json_out.h"
#include "profiles.h"
#include "standard_fds.h"

namespace boardctl {

CLI::Validator board_bus_offers() {
    std::vector<std::string> numbers;
    for (const board_buses::Bus &bus : board_buses::BUSES)
        numbers.push_back(std::to_string(bus.number));
    return completion::offers(numbers);
}

int model_unreadable(int why) {
    return fail("cannot read the fan airflow bits: " + device_error::cpld(0x20c, why));
}

void add_model_command(CLI::App &app, Action &action) {
    CLI::App *model = app.add_subcommand(
        "model", "Show the profile the daemon would select from the airflow bits");
    auto json = std::make_shared<bool>(false);
    add_json(model, *json);
    model->footer("Example: boardctl model\n         boardctl model --json");
    model->callback([&action, json] {
        action = [json] {
            int index = GetSwitchModelFromFanAirflow();
            if (index < 0) return model_unreadable(errno);
            const char *name = switch_thermal_threshold[index].model_name;
            if (*json) {
                json_out::Json doc = json_out::object();
                json_object_object_add(doc.get(), "profile", json_object_new_int(index));
                json_object_object_add(doc.get(), "model", json_out::text(name));
                json_out::print(doc);
            } else {
                printf("profile %d: %s\n", index, name);
            }
            return 0;
        };
    });
}

}  // namespace boardctl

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

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        // Help and the version go out whole, so that a failure to write them
        // keeps its reason (CLI11 ends them with a flush of its own).
        std::ostringstream out;
        int status = report_parse_error(app, e, out);
        checked_output::write(out.str());
        return status == 0 ? 0 : STATUS_USAGE;
    }
    if (!completion_shell.empty()) {
        checked_output::write(completion::bash(app));
        return 0;
    }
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
    standard_fds::open_missing();
    checked_output::begin();
    return checked_output::finish(run(argc, argv));
}
