// SPDX-License-Identifier: Apache-2.0
// boardctl led, eeprom-ctl, biosflash, phy, watchdog and gpio: the board
// controls on the CPLD, the chipset's GPIO lines and the hardware watchdog.

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <string>

#include "board/board.h"
#include "board_map.h"
#include "boardctl.h"
#include "confirm.h"
#include "device_error.h"
#include "json_out.h"
#include "number_arg.h"
#include "platform.h"

namespace boardctl {

namespace {

// The privilege level that hold_io_privilege asks plat_iopl for before any port access.
constexpr int IO_PRIVILEGE_PORTS = 3;

// One Args per command group, shared by its subcommands. Only the chosen subcommand's options fill
// it.
struct Args {
    bool yes = false;
    bool json = false;
    std::string state;  // on|off, green|red, in|out
    int number = 0;     // fan module, EEPROM selector or GPIO line
    int level = 0;
};
using ArgsPtr = std::shared_ptr<Args>;

// The GPIO primitives and the free-running toggle run with the privilege
// their caller holds, so boardctl takes it first, and a refusal ends it as
// the library's own operations end.
void hold_io_privilege() {
    // A refusal prints the reason and exits with STATUS_FAILED, so callers never see a failure and
    // need no error path.
    if (plat_iopl(IO_PRIVILEGE_PORTS) < 0) {
        perror("iopl");
        exit(STATUS_FAILED);
    }
}

// A change to a CPLD register: asked for unless -y, then done; a failure
// is named in the words of the question, with the reason the failed call
// left in errno.
int change(const std::string &what, bool yes, int (*op)(int), int arg) {
    // Declining returns STATUS_NOT_CONFIRMED without touching the CPLD. A negative result from op
    // becomes an error in the same words as the question, e.g. "could not switch the system LED on
    // (CPLD register ...)".
    if (!confirm_write(what, yes)) return STATUS_NOT_CONFIRMED;
    if (op(arg) < 0) return fail("could not " + what + ": " + device_error::cpld_reason(errno));
    return 0;
}

// A subcommand that writes: -y answers its confirmation.
CLI::App *add_write(CLI::App *parent, const char *name, const std::string &help,
                    const ArgsPtr &args) {
    // Every writing subcommand gets its own -y, and all of them are bound to the one yes field of
    // the group's Args.
    CLI::App *cmd = parent->add_subcommand(name, help);
    cmd->add_flag("-y,--yes", args->yes, "Do not ask for confirmation");
    return cmd;
}

void add_state(CLI::App *cmd, const ArgsPtr &args, const char *name,
               std::vector<std::string> words) {
    // The option name doubles as its help text, and words lists the only values accepted.
    cmd->add_option(name, args->state, name)->required()->check(CLI::IsMember(std::move(words)));
}

void add_line(CLI::App *cmd, const ArgsPtr &args) {
    cmd->add_option("LINE", args->number, "GPIO line, 0 to 31")
        ->required()
        ->transform(number_arg(0, 31));
}

// Sets the action that main runs once every argument is checked.
void on_parsed(CLI::App *cmd, Action &action, std::function<int()> run) {
    // run is moved into the callback once. Each time the subcommand is parsed, its callback copies
    // run into action.
    cmd->callback([&action, run = std::move(run)] { action = run; });
}

using board_map::CPLD_REG_BIOSFLASH;
using board_map::CPLD_REG_EEPROM_ENABLE_0;
using board_map::CPLD_REG_EEPROM_ENABLE_OTHER;
using board_map::CPLD_REG_FAN_LED_0;
using board_map::CPLD_REG_PHY;
using board_map::CPLD_REG_PSU_LED;
using board_map::CPLD_REG_SYS_LED;
using board_map::CPLD_REG_WATCHDOG;
using board_map::FAN_MODULES;

// "0x20a": a CPLD register as the questions and the help write it.
std::string reg_hex(int reg) {
    // Three hex digits through device_error::hex, e.g. 0x20a.
    return device_error::hex(static_cast<unsigned>(reg), 3);
}
std::string cpld_reg(int reg) {
    return "CPLD register " + reg_hex(reg);
}

void add_led_commands(CLI::App &app, Action &action) {
    CLI::App *led = app.add_subcommand("led", "Switch the system, power-supply or fan LEDs");
    auto args = std::make_shared<Args>();

    // One LED with a single register and a setter for each state. The setters take an int they
    // ignore, so they fit change's op.
    struct Switch {
        const char *name;
        const char *label;
        int reg;
        int (*on)(int);
        int (*off)(int);
    };
    // static constexpr keeps the array alive after this function returns, so the &sw captured
    // below is still valid when action runs. Captureless lambdas convert to the function pointers
    // these fields hold.
    static constexpr Switch SWITCHES[] = {
        {"sys", "system", CPLD_REG_SYS_LED, [](int) { return setSysLedOn(); },
         [](int) { return setSysLedOff(); }},
        {"psu", "power-supply", CPLD_REG_PSU_LED, [](int) { return setPsuLedOn(); },
         [](int) { return setPsuLedOff(); }},
    };
    for (const Switch &sw : SWITCHES) {
        CLI::App *cmd = add_write(
            led, sw.name,
            std::string("Switch the ") + sw.label + " LED on or off (" + cpld_reg(sw.reg) + ")",
            args);
        add_state(cmd, args, "STATE", {"on", "off"});
        on_parsed(cmd, action, [args, &sw] {
            // STATE decides at run time which setter runs, and it names the state in the question.
            bool on = args->state == "on";
            return change(std::string("switch the ") + sw.label + " LED " + args->state + " (" +
                              cpld_reg(sw.reg) + ")",
                          args->yes, on ? sw.on : sw.off, 0);
        });
    }

    CLI::App *fan =
        add_write(led, "fan",
                  "A fan module's LED green or red (CPLD registers " + reg_hex(CPLD_REG_FAN_LED_0) +
                      " to " + reg_hex(CPLD_REG_FAN_LED_0 + FAN_MODULES - 1) + ")",
                  args);
    // N is limited to 0 to 2 at parse time. The register named is CPLD_REG_FAN_LED_0 plus N, so
    // module 1 names the second register.
    fan->add_option("N", args->number, "Fan module, 0 to 2")
        ->required()
        ->transform(number_arg(0, 2));
    add_state(fan, args, "COLOUR", {"green", "red"});
    fan->footer("Example: boardctl led fan 1 red");
    on_parsed(fan, action, [args] {
        std::string what = "set fan module " + std::to_string(args->number) + "'s LED " +
                           args->state + " (" + cpld_reg(CPLD_REG_FAN_LED_0 + args->number) + ")";
        // The module number goes to the setter as its argument.
        return change(what, args->yes, args->state == "red" ? setFanLedRed : setFanLedGreen,
                      args->number);
    });
}

void add_enable_commands(CLI::App &app, Action &action) {
    auto args = std::make_shared<Args>();

    CLI::App *eeprom = app.add_subcommand("eeprom-ctl", "Open or close an EEPROM for writing");
    for (const char *verb : {"enable", "disable"}) {
        // enable and disable are built by one loop, and the first letter tells them apart.
        bool enable = verb[0] == 'e';
        CLI::App *cmd =
            add_write(eeprom, verb,
                      std::string(enable ? "Enable" : "Disable") + " writes: selector 0 uses " +
                          cpld_reg(CPLD_REG_EEPROM_ENABLE_0) + ", any other " +
                          reg_hex(CPLD_REG_EEPROM_ENABLE_OTHER),
                      args);
        cmd->add_option("SELECTOR", args->number,
                        "EEPROM selector; only its low byte counts (0x100 is selector 0)")
            ->required()
            ->transform(number_arg(0, INT_MAX));
        on_parsed(cmd, action, [args, enable] {
            // Only the low byte chooses the register. Selectors 0x100 and 0 both name
            // CPLD_REG_EEPROM_ENABLE_0, and 5 names CPLD_REG_EEPROM_ENABLE_OTHER. The full number
            // still goes to eeprom_enable or eeprom_disable.
            const int reg = (args->number & 0xFF) != 0 ? CPLD_REG_EEPROM_ENABLE_OTHER
                                                       : CPLD_REG_EEPROM_ENABLE_0;
            std::string what = std::string(enable ? "enable" : "disable") +
                               " EEPROM writes for selector " + std::to_string(args->number) +
                               " (" + cpld_reg(reg) + ")";
            return change(what, args->yes, enable ? eeprom_enable : eeprom_disable, args->number);
        });
    }

    CLI::App *bios = app.add_subcommand("biosflash", "Open or close the BIOS flash for writing");
    for (const char *verb : {"enable", "disable"}) {
        bool enable = verb[0] == 'e';
        CLI::App *cmd = add_write(bios, verb,
                                  std::string(enable ? "Enable" : "Disable") + " writes (" +
                                      cpld_reg(CPLD_REG_BIOSFLASH) + " bits 2, 3)",
                                  args);
        // The two lambdas have distinct closure types. The unary + turns the second into a
        // function pointer, so both arms of ?: share that type.
        int (*op)(int) = enable ? [](int) { return biosflash_enable(); }
                                : +[](int) { return biosflash_disable(); };
        on_parsed(cmd, action, [args, enable, op] {
            return change(std::string(enable ? "enable" : "disable") + " BIOS flash writes (" +
                              cpld_reg(CPLD_REG_BIOSFLASH) + ")",
                          args->yes, op, 0);
        });
    }

    CLI::App *phy = app.add_subcommand("phy", "Set up the PHYs");
    CLI::App *init = add_write(phy, "init", "Write 0x1f to " + cpld_reg(CPLD_REG_PHY), args);
    on_parsed(init, action, [args] {
        return change(
            "set up the PHYs (write 0x1f to " + cpld_reg(CPLD_REG_PHY) + ")", args->yes,
            [](int) { return H4417_PHYInit(); }, 0);
    });
}

void add_watchdog_commands(CLI::App &app, Action &action) {
    auto args = std::make_shared<Args>();
    CLI::App *wd =
        app.add_subcommand("watchdog", "The hardware watchdog: " + cpld_reg(CPLD_REG_WATCHDOG) +
                                           " bit 2, serviced on core GPIO line 15");

    // One watchdog subcommand: its name, its help, the question it asks and the operation it runs.
    struct Command {
        const char *name;
        const char *help;
        std::string what;
        int (*op)(int);
    };
    // A local array, so each callback below copies its Command, question string included, because
    // the array ends with this function.
    const Command commands[] = {
        {"enable", "Give one service pulse, then switch the watchdog on",
         "switch the hardware watchdog on (" + cpld_reg(CPLD_REG_WATCHDOG) +
             " bit 2); it must then be serviced, or the board resets",
         [](int) { return watchdog_enable(); }},
        {"disable", "Switch the watchdog off", "switch the hardware watchdog off",
         [](int) { return watchdog_disable(); }},
        {"kick", "Service the watchdog: a 10 ms low pulse on core GPIO line 15",
         "service the hardware watchdog (a 10 ms low pulse on core GPIO line 15)",
         [](int) { return watchdog_service(); }},
    };
    for (const Command &c : commands) {
        CLI::App *cmd = add_write(wd, c.name, c.help, args);
        on_parsed(cmd, action, [args, c] { return change(c.what, args->yes, c.op, 0); });
    }

    CLI::App *toggle = add_write(
        wd, "toggle", "Invert core GPIO line 15 every 30 s until interrupted (Ctrl-C)", args);
    toggle->footer("Prints \"set gpio val=N\" with each new level.");
    on_parsed(toggle, action, [args] {
        // Asks before anything else, then takes the I/O privilege that the toggle runs with, then
        // calls wdi_enable.
        if (!confirm_write("invert core GPIO line 15 every 30 s until interrupted", args->yes))
            return STATUS_NOT_CONFIRMED;
        hold_io_privilege();
        wdi_enable();
    });
}

// One GPIO block as a table of its primitives: take a line into use, set its direction, read it
// and write it.
struct Block {
    const char *name;
    const char *label;  // in sentences
    void (*init)(int);
    void (*set_dir)(int, int);
    uint8_t (*get)(int);
    void (*set)(int, uint8_t);
};

// constexpr at namespace scope, so the Block references captured by the callbacks stay valid after
// registration.
constexpr Block BLOCKS[] = {
    {"core", "core", gpio_core_init, gpio_core_set_dir, gpio_core_get_value, gpio_core_set_value},
    {"sus", "SUS", gpio_sus_init, gpio_sus_set_dir, gpio_sus_get_value, gpio_sus_set_value},
};

// Runs a GPIO change with the I/O privilege that it needs.
int gpio_change(const std::string &what, bool yes, const std::function<void()> &op) {
    // The question comes first, so a declined change never takes I/O privilege. op reports
    // nothing, so a change that passes the question returns 0.
    if (!confirm_write(what, yes)) return STATUS_NOT_CONFIRMED;
    hold_io_privilege();
    op();
    return 0;
}

void add_gpio_block(CLI::App *gpio, const Block &block, Action &action) {
    auto args = std::make_shared<Args>();
    // The SUS block is recognised by its set primitive. Only that block gets the warning that
    // setting one line drives the others low.
    bool sus = block.set == gpio_sus_set_value;
    CLI::App *group =
        gpio->add_subcommand(block.name, std::string("Lines of the ") + block.label + " block");
    auto line_name = [&block, args] {
        return std::string(block.label) + " GPIO line " + std::to_string(args->number);
    };

    CLI::App *init = add_write(group, "init", "Take LINE into GPIO use", args);
    add_line(init, args);
    on_parsed(init, action, [args, &block, line_name] {
        // The inner lambda captures by reference, which holds because gpio_change runs it while
        // the callback's locals still exist.
        return gpio_change("take " + line_name() + " into GPIO use", args->yes,
                           [&] { block.init(args->number); });
    });

    CLI::App *dir = add_write(group, "dir", "Make LINE an input or an output", args);
    add_line(dir, args);
    add_state(dir, args, "DIRECTION", {"in", "out"});
    on_parsed(dir, action, [args, &block, line_name] {
        bool out = args->state == "out";
        return gpio_change("make " + line_name() + (out ? " an output" : " an input"), args->yes,
                           [&] { block.set_dir(args->number, out ? 1 : 0); });
    });

    // get only reads, so it has no -y and asks no question, but it still takes the I/O privilege
    // before reading.
    CLI::App *get = group->add_subcommand("get", "Print LINE's level, 0 or 1");
    add_line(get, args);
    add_json(get, args->json);
    on_parsed(get, action, [args, &block] {
        hold_io_privilege();
        int level = block.get(args->number);
        if (!args->json) {
            printf("%d\n", level);
            return 0;
        }
        json_out::Json doc = json_out::object();
        json_object_object_add(doc.get(), "block", json_out::text(block.name));
        json_object_object_add(doc.get(), "line", json_object_new_int(args->number));
        json_object_object_add(doc.get(), "level", json_object_new_int(level));
        json_out::print(doc);
        return 0;
    });

    std::string set_help = "Set LINE's level";
    if (sus)
        set_help +=
            "; the SUS level register is written whole from the library's record of the "
            "levels it set, which starts all low, so every other SUS line is driven low";
    CLI::App *set = add_write(group, "set", set_help, args);
    add_line(set, args);
    // LEVEL accepts only 0 or 1, and the question says high or low accordingly.
    set->add_option("LEVEL", args->level, "0 low, 1 high")
        ->required()
        ->check(CLI::IsMember({0, 1}));
    on_parsed(set, action, [args, &block, line_name, sus] {
        std::string what = "drive " + line_name() + (args->level != 0 ? " high" : " low");
        if (sus) what += " and every other SUS GPIO line low";
        return gpio_change(what, args->yes,
                           [&] { block.set(args->number, static_cast<uint8_t>(args->level)); });
    });
}

void add_gpio_commands(CLI::App &app, Action &action) {
    CLI::App *gpio = app.add_subcommand("gpio", "The chipset's GPIO lines (I/O ports)");
    for (const Block &block : BLOCKS)
        add_gpio_block(gpio, block, action);

    auto args = std::make_shared<Args>();
    CLI::App *sus_read =
        add_write(gpio, "sus-read",
                  "Take SUS lines 0 and 7 into GPIO use as inputs and print their levels", args);
    on_parsed(sus_read, action, [args] {
        // Asks first, because taking the lines into GPIO use as inputs changes their setup.
        // getGpioVal then prints the levels.
        if (!confirm_write("take SUS GPIO lines 0 and 7 into GPIO use as inputs", args->yes))
            return STATUS_NOT_CONFIRMED;
        getGpioVal();
        return 0;
    });
}

}  // namespace

// Registers the led, eeprom-ctl, biosflash, phy, watchdog and gpio groups on app.
void add_control_commands(CLI::App &app, Action &action) {
    add_led_commands(app, action);
    add_enable_commands(app, action);
    add_watchdog_commands(app, action);
    add_gpio_commands(app, action);
}

}  // namespace boardctl
