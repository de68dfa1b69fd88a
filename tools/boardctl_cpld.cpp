// SPDX-License-Identifier: Apache-2.0
// boardctl cpld read|write|dump: CPLD registers, one, a run or a grid.

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <vector>

#include "board/board.h"
#include "board_map.h"
#include "boardctl.h"
#include "confirm.h"
#include "device_error.h"
#include "json_out.h"
#include "number_arg.h"
#include "profiles.h"
#include "register_grid.h"

namespace boardctl {

// Builds the failure message for an unreadable fan airflow register from the saved errno value and
// returns what fail returns; both the model and curves commands use it when
// GetSwitchModelFromFanAirflow returns a negative index.
int model_unreadable(int why) {
    return fail("cannot read the fan airflow bits: " +
                device_error::cpld(board_map::CPLD_REG_FAN_AIRFLOW, why));
}

void add_model_command(CLI::App &app, Action &action) {
    CLI::App *model = app.add_subcommand(
        "model", "Show the profile the daemon would select from the airflow bits");
    // The flag lives on the heap because add_json binds to it and the callback below captures the
    // pointer by value, so the bool outlives this function.
    auto json = std::make_shared<bool>(false);
    add_json(model, *json);
    model->footer("Example: boardctl model\n         boardctl model --json");
    // The callback does no work itself; it only stores the action. The caller runs that action
    // after parsing, and `action` must outlive the parse because it is captured by reference.
    model->callback([&action, json] {
        action = [json] {
            int index = GetSwitchModelFromFanAirflow();
            // errno is passed on at once, before any other call can change it.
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

namespace {

// One past the highest register number. Write uses it as the limit on values, and dump uses it as
// the end that FIRST + COUNT may not pass.
constexpr size_t MAX_RUN = 0x10000;  // every register once

// The registers the board defines (from the watchdog's, the lowest, to the
// system LED's, the highest) lie in this window; cpld dump shows it when not
// told otherwise.
constexpr int WINDOW_FIRST = 0x100;
constexpr int WINDOW_COUNT = 0x300;
// Fails the build if the board map moves the watchdog or system LED register outside the default
// dump window.
static_assert(WINDOW_FIRST <= board_map::CPLD_REG_WATCHDOG &&
              board_map::CPLD_REG_SYS_LED < WINDOW_FIRST + WINDOW_COUNT);
// With FIRST given and no COUNT, the dump shows this many registers, or fewer when fewer remain
// below 0x10000.
constexpr int PAGE = 0x100;  // the registers a dump from FIRST shows

std::string reg_text(int reg) {
    // The mask wraps numbers past 0xffff, so reg + i for a run near the top prints as a 16-bit
    // register, padded to four hex digits.
    return device_error::hex(static_cast<unsigned>(reg & 0xFFFF), 4);
}

// run selects the layout rather than count. A single read prints a bare value or a "value" key,
// and a run prints one line per register or a "values" array holding count entries.
void print_values(int reg, const uint8_t *values, int count, bool run, bool json) {
    if (json) {
        json_out::Json doc = json_out::object();
        json_object_object_add(doc.get(), "reg", json_out::hex(static_cast<unsigned>(reg), 4));
        if (!run) {
            json_object_object_add(doc.get(), "value", json_out::hex(values[0], 2));
        } else {
            json_object *list = json_object_new_array();
            for (int i = 0; i < count; ++i)
                json_object_array_add(list, json_out::hex(values[i], 2));
            json_object_object_add(doc.get(), "values", list);
        }
        json_out::print(doc);
    } else if (!run) {
        printf("0x%02x\n", values[0]);
    } else {
        for (int i = 0; i < count; ++i)
            printf("%s: 0x%02x\n", reg_text(reg + i).c_str(), values[i]);
    }
}

// run is true only when COUNT was typed, so "read 0x204 1" still prints in run form. Single reads
// use read_cpld; runs use cpldRegRead, which returns how many registers it read or a negative
// value.
int cpld_read(int reg, int count, bool run, bool json) {
    if (!run) {
        uint8_t value = 0;
        if (read_cpld(reg, &value) < 0)
            return fail("cannot read " + device_error::cpld(reg, errno));
        print_values(reg, &value, 1, false, json);
        return 0;
    }
    std::vector<uint8_t> values(static_cast<size_t>(count));
    int done = cpldRegRead(reg, values.data(), count);
    // errno is saved before print_values, whose output calls may change it.
    int why = errno;
    if (done < 0) return fail("cannot read " + device_error::cpld(reg, why));
    // What was read is shown; the register where the run stopped is named.
    print_values(reg, values.data(), done, true, json);
    // A short run still prints what was read, then names the first register not read. For example,
    // reg 0x204, count 4 and done 2 prints 0x204 and 0x205, then names 0x206.
    if (done < count)
        return fail("the run stopped: cannot read " +
                    device_error::cpld((reg + done) & 0xFFFF, why));
    return 0;
}

// The text the confirmation prompt shows. One value names a single register; several name a range
// ending at reg + size - 1, so three values from 0x205 give 0x205 to 0x207.
std::string describe_write(int reg, const std::vector<int> &values) {
    if (values.size() == 1)
        return "write " + device_error::hex(static_cast<unsigned>(values[0])) +
               " to CPLD register " + device_error::hex(static_cast<unsigned>(reg), 3);
    return "write " + std::to_string(values.size()) + " values to CPLD registers " + reg_text(reg) +
           " to " + reg_text(reg + static_cast<int>(values.size()) - 1);
}

int cpld_write(int reg, const std::vector<int> &values, bool yes) {
    // Declining returns before any register is touched, with its own status rather than fail's.
    if (!confirm_write(describe_write(reg, values), yes)) return STATUS_NOT_CONFIRMED;
    if (values.size() == 1)
        return write_cpld(reg, values[0]) < 0
                   ? fail("cannot write " + device_error::cpld(reg, errno))
                   : 0;
    std::vector<uint8_t> bytes(values.begin(), values.end());
    int count = static_cast<int>(bytes.size());
    int done = cpldRegWrite(reg, bytes.data(), count);
    // Saved at once, before the message strings are built.
    int why = errno;
    if (done < 0) return fail("cannot write " + device_error::cpld(reg, why));
    // A partial write reports how far it got. Four values from 0x205 with done 1 report 1 of 4 and
    // name 0x206, the register that did not take its value.
    if (done < count)
        return fail("the run stopped after " + std::to_string(done) + " of " +
                    std::to_string(count) + " registers: cannot write " +
                    device_error::cpld((reg + done) & 0xFFFF, why));
    return 0;
}

// Reads first to first + count - 1 in runs: where a run stops, that
// register stays empty and the next run starts after it. why holds the
// reason of the last register that did not read.
bool read_window(int first, int count, std::vector<register_grid::Cell> &cells, int &why) {
    // Every cell starts empty, so a register that never reads stays nullopt and shows as XX.
    cells.assign(static_cast<size_t>(count), std::nullopt);
    std::vector<uint8_t> values(static_cast<size_t>(count));
    for (int at = 0; at < count;) {
        // Each run asks for the rest of the window, starting at the register after the last
        // failure.
        int done = cpldRegRead(first + at, &values[static_cast<size_t>(at)], count - at);
        // A negative return abandons the whole window rather than marking one cell.
        if (done < 0) {
            why = errno;
            return false;
        }
        for (int i = at; i < at + done; ++i)
            cells[static_cast<size_t>(i)] = values[static_cast<size_t>(i)];
        // A short run means register first + at + done failed; its errno overwrites any earlier
        // reason.
        if (at + done < count) why = errno;
        // The +1 steps over the failed register. With count 8 and a first run of done 3, cells 0
        // to 2 are filled, cell 3 stays empty and the next run starts at 4. A full run pushes at
        // past count and ends the loop.
        at += done + 1;
    }
    return true;
}

// As i2cdump: a register that does not read shows XX and the others still
// show; a window of which nothing reads is a failure.
int cpld_dump(int first, int count, bool json) {
    std::vector<register_grid::Cell> cells;
    int why = 0;
    if (!read_window(first, count, cells, why))
        return fail("cannot read " + device_error::cpld(first, why));
    // Some cells read but not all is still success; only a window with no readable register fails,
    // and it reports the last failure's reason.
    if (!register_grid::any_read(cells))
        return fail("cannot read CPLD registers " + reg_text(first) + " to " +
                    reg_text(first + count - 1) + ": " + device_error::cpld_reason(why));
    if (!json) {
        fputs(register_grid::bytes(static_cast<unsigned>(first), cells, 4).c_str(), stdout);
        return 0;
    }
    json_out::Json doc = json_out::object();
    json_object_object_add(doc.get(), "reg", json_out::hex(static_cast<unsigned>(first), 4));
    json_object *list = json_object_new_array();
    for (const register_grid::Cell &cell : cells)
        json_object_array_add(list, cell ? json_out::hex(*cell, 2) : nullptr);
    json_object_object_add(doc.get(), "values", list);
    json_out::print(doc);
    return 0;
}

void add_cpld_dump(CLI::App *cpld, Action &action) {
    struct Args {
        int first = WINDOW_FIRST;
        int count = WINDOW_COUNT;
        bool json = false;
    };
    // Shared because the options bind to its fields and the callback runs after this function
    // returns.
    auto args = std::make_shared<Args>();
    CLI::App *dump = cpld->add_subcommand(
        "dump", "Show COUNT registers from FIRST on as a grid, as i2cdump (reads only)");
    // The option pointers are kept so the callback can tell whether FIRST and COUNT were given or
    // left at their defaults.
    CLI::Option *first_opt =
        dump->add_option("FIRST", args->first, "First register, 0 to 0xffff (default 0x100)")
            ->transform(number_arg(0, 0xFFFF));
    CLI::Option *count_opt =
        dump->add_option("COUNT", args->count,
                         "Number of registers, 1 to 65536 (default 0x300 without FIRST, else "
                         "0x100 or up to 0xffff)")
            ->transform(number_arg(1, 0x10000));
    add_json(dump, args->json);
    dump->footer(
        "Without FIRST, the board's registers 0x100 to 0x3ff; FIRST alone shows 256\n"
        "registers (fewer where they would run past 0xffff). XX marks a register that\n"
        "does not read.\n"
        "Example: boardctl cpld dump\n         boardctl cpld dump 0x200 0x40");
    dump->callback([&action, args, first_opt, count_opt] {
        // FIRST alone shows a page, clipped at the top of the register space. For example, FIRST
        // 0xffc0 gives COUNT 0x40.
        if (first_opt->count() > 0 && count_opt->count() == 0)
            args->count = std::min(PAGE, static_cast<int>(MAX_RUN) - args->first);
        // Catches an explicit COUNT that runs off the end. For example, 0xff00 with 0x200 reaches
        // 0x10100, which is past 0x10000.
        if (args->first + args->count > static_cast<int>(MAX_RUN))
            throw CLI::ValidationError("COUNT", "the registers run past 0xffff");
        action = [args] { return cpld_dump(args->first, args->count, args->json); };
    });
}

}  // namespace

void add_cpld_commands(CLI::App &app, Action &action) {
    CLI::App *cpld = app.add_subcommand("cpld", "Read, write or dump CPLD registers");

    struct Args {
        int reg = 0;
        int count = 1;
        std::vector<int> values;
        bool json = false;
        bool yes = false;
    };
    // One Args holds the fields for both read and write; each subcommand binds only the ones it
    // uses.
    auto args = std::make_shared<Args>();

    CLI::App *read = cpld->add_subcommand("read", "Read REG, or COUNT registers from REG on");
    read->add_option("REG", args->reg, "Register number, 0 to 0xffff")
        ->required()
        ->transform(number_arg(0, 0xFFFF));
    CLI::Option *count_opt =
        read->add_option("COUNT", args->count, "Number of registers, 1 to 65536")
            ->transform(number_arg(1, 0x10000));
    add_json(read, args->json);
    read->footer(
        "Example: boardctl cpld read 0x20c\n         boardctl cpld read 0x204 4\n"
        "         boardctl cpld read 0x204 4 --json");
    read->callback([&action, args, count_opt] {
        // Whether COUNT was given is captured when the callback runs, so the run form depends on
        // its presence, not its value.
        action = [args, run = count_opt->count() > 0] {
            return cpld_read(args->reg, args->count, run, args->json);
        };
    });

    CLI::App *write =
        cpld->add_subcommand("write", "Write VALUE to REG, or several VALUEs from REG on");
    write->add_option("REG", args->reg, "Register number, 0 to 0xffff")
        ->required()
        ->transform(number_arg(0, 0xFFFF));
    write->add_option("VALUE", args->values, "Register values, 0 to 0xff; at most 65536")
        ->required()
        ->transform(number_arg(0, 0xFF));
    write->add_flag("-y,--yes", args->yes, "Write without asking for confirmation");
    write->footer(
        "Asks before writing unless -y.\n"
        "Example: boardctl cpld write 0x20a 0xc0 -y\n         boardctl cpld write 0x205 2 0 2");
    write->callback([&action, args] {
        // One value per register: more would wrap round over registers
        // this very run has written.
        if (args->values.size() > MAX_RUN)
            throw CLI::ValidationError(
                "VALUE", "at most " + std::to_string(MAX_RUN) + " values, one per register");
        action = [args] { return cpld_write(args->reg, args->values, args->yes); };
    });

    // Dump keeps its own Args with defaults different from read's.
    add_cpld_dump(cpld, action);
}

}  // namespace boardctl
