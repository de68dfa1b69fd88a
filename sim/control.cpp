/*
 * Runs one control command, given as its words, against the simulated board and returns the exit
 * status and the text to print. Each call builds a fresh CLI11 command tree whose options bind
 * local variables, parses the words, then tests the leaf subcommands in a fixed order and applies
 * the first that parsed to the board's CPLD, GPIO, watchdog, I2C buses, power supplies, clock,
 * faults or log. ThermalControl registers and applies the thermal subcommands. Bad words and
 * rejected values return status 2 with an error message, and a group given without a command under
 * it returns that group's help.
 */
#include "control.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <sstream>

#include "cli_errors.h"
#include "control_thermal.h"
#include "number_arg.h"
#include "psu_model.h"

namespace boardsim {

namespace {

// The exit status for every usage error, whether it comes from parsing or from a value the board
// turns away.
constexpr int STATUS_USAGE = 2;

// Renders doc as pretty-printed JSON with a trailing newline, then releases it, so the caller
// gives up doc with this call.
std::string to_text(json_object *doc) {
    std::string text = json_object_to_json_string_ext(doc, JSON_C_TO_STRING_PRETTY);
    json_object_put(doc);
    return text + "\n";
}

// Handles 'psu N': the CLI range check keeps index at 0 or 1, and it picks the supply's device at
// its fixed bus and address. Presence lives in a CPLD register, not in the supply: "absent" sets
// this supply's bit and "present" clears it, and the other supply's bit stays as it was.
ControlResult psu_command(Board &board, int index, const std::string &what,
                          const std::string &value) {
    I2cDevice &psu = *board.i2c.device(PSU_PLACES[index].bus, PSU_PLACES[index].addr);
    if (what == "present" || what == "absent") {
        if (!value.empty()) return {STATUS_USAGE, "Error: '" + what + "' takes no value\n"};
        uint8_t reg = board.cpld.get(REG_PSU_PRESENCE);
        reg = what == "absent" ? reg | PSU_PRESENCE_BIT[index] : reg & ~PSU_PRESENCE_BIT[index];
        board.cpld.set(REG_PSU_PRESENCE, reg);
        return {};
    }
    if (what == "fail" || what == "ok") {
        // 'ok' with no reading clears every failing reading at once; 'fail' or 'ok' with a reading
        // name sets or clears just that one.
        if (what == "ok" && value.empty()) {
            clear_psu_failing(psu);
            return {};
        }
        if (!set_psu_failing(psu, value, what == "fail"))
            return {STATUS_USAGE,
                    "Error: READING: '" + value + "' is none of " + PSU_FAILABLE_NAMES + "\n"};
        return {};
    }
    std::optional<PsuReading> reading = parse_psu_reading(what);
    if (!reading)
        return {STATUS_USAGE, "Error: WHAT: '" + what +
                                  "' is none of present, absent, fail, ok, vin, iin, vout, iout, "
                                  "pout, pin, temp\n"};
    // A reading is a signed number of milli-units: the sign is split off, the magnitude parsed and
    // capped at 10^12, then negated, so '-12500' becomes -12500; the cap keeps the value well
    // inside int64_t.
    bool negative = !value.empty() && value[0] == '-';
    std::optional<uint64_t> magnitude = parse_number(negative ? value.substr(1) : value);
    if (!magnitude || *magnitude > 1000000000000ull)
        return {STATUS_USAGE, "Error: VALUE: '" + value + "' is not a number of milli-units\n"};
    int64_t milli = negative ? -static_cast<int64_t>(*magnitude) : static_cast<int64_t>(*magnitude);
    set_psu_reading(psu, *reading, milli);
    return {};
}

}  // namespace

ControlResult run_control(Board &board, const std::vector<std::string> &words) {
    CLI::App app{"Control commands of the simulated board.", "boardsim ctl"};
    // Subcommands are checked after parsing, so that an unknown word is
    // reported as such rather than as a missing subcommand. One command a
    // line: a later word that names another command ('psu 0 fail fan') is an
    // argument of the first.
    app.require_subcommand(0, 1);

    CLI::App *state = app.add_subcommand("state", "Print the whole board as one JSON document");

    CLI::App *set = app.add_subcommand("set", "Set a value on the board");
    CLI::App *set_cpld = set->add_subcommand("cpld", "Set a CPLD register: set cpld REG VALUE");
    // reg and value are bound by both 'set cpld' and 'set i2c', and bus and addr by 'set i2c',
    // 'i2c add' and 'i2c remove'; whichever command parsed is the one that filled them.
    int64_t reg = 0;
    int64_t value = 0;
    // The range check runs on the number the transform produced, so the casts to uint16_t and
    // uint8_t below lose nothing.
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

    // ThermalControl adds its own subcommands under 'set' and binds their values; its apply() is
    // consulted right after 'state', and a command of its own is handled there.
    ThermalControl thermal(app, *set);

    CLI::App *set_i2c = set->add_subcommand(
        "i2c",
        "Set a register of an I2C device: set i2c BUS ADDR REG VALUE (EEPROM: REG is the "
        "offset, VALUE a byte; power supply: a PMBus command; stub chip: a word register)");
    int64_t bus = 0;
    int64_t addr = 0;
    set_i2c->add_option("BUS", bus, "Bus number")->required()->transform(number_arg());
    set_i2c->add_option("ADDR", addr, "Device address, 0 to 0x7f")
        ->required()
        ->transform(number_arg())
        ->check(CLI::Range(int64_t{0}, int64_t{0x7F}));
    // No range check here: what fits depends on the device kind, and set_register decides that
    // below.
    set_i2c->add_option("REG", reg, "Register (EEPROM: offset)")
        ->required()
        ->transform(number_arg());
    set_i2c->add_option("VALUE", value, "Register value")->required()->transform(number_arg());

    CLI::App *i2c = app.add_subcommand("i2c", "Place or remove a stub chip on an I2C bus");
    CLI::App *i2c_add = i2c->add_subcommand(
        "add",
        "Place a stub register chip (as the kernel's i2c-stub): i2c add BUS ADDR [--cover]; a "
        "bus that did not exist gets its node; --cover takes a board device at that place off "
        "the bus until the stub chip is removed");
    bool cover = false;
    i2c_add->add_flag("--cover", cover, "Cover a board device at that place");
    CLI::App *i2c_remove = i2c->add_subcommand(
        "remove", "Remove a stub chip: i2c remove BUS ADDR (a covered board device returns)");
    for (CLI::App *cmd : {i2c_add, i2c_remove}) {
        cmd->add_option("BUS", bus, "Bus number")
            ->required()
            ->transform(number_arg())
            ->check(CLI::Range(int64_t{0}, int64_t{0xFFFFF}));
        // Stub chips take only 0x03 to 0x77, a narrower range than 'set i2c', which reaches any
        // 7-bit address up to 0x7f.
        cmd->add_option("ADDR", addr, "Device address, 0x03 to 0x77")
            ->required()
            ->transform(number_arg())
            ->check(CLI::Range(int64_t{0x03}, int64_t{0x77}));
    }

    CLI::App *psu = app.add_subcommand(
        "psu",
        "Power supply N (0 or 1): psu N present|absent; psu N READING VALUE with "
        "READING vin|vout (millivolt), iin|iout (milliampere), pin|pout (milliwatt), "
        "temp (millidegree Celsius); psu N fail READING (the supply stops acknowledging "
        "that reading's command; READING may also be fan, its fan speed); psu N ok "
        "[READING] (that reading, or every one, answers again)");
    int64_t psu_index = 0;
    std::string what;
    std::string psu_value;
    psu->add_option("N", psu_index, "Power supply 0 or 1")
        ->required()
        ->transform(number_arg())
        ->check(CLI::Range(int64_t{0}, int64_t{1}));
    psu->add_option("WHAT", what, "present, absent, fail, ok, or a reading name")->required();
    psu->add_option("VALUE", psu_value,
                    "The reading, in milli-units (may be negative); after fail or ok, a "
                    "reading name");

    CLI::App *eeprom = app.add_subcommand("eeprom", "The system EEPROM (bus 0, address 0x56)");
    CLI::App *write_cycle = eeprom->add_subcommand(
        "write-cycle", "Whether the EEPROM ignores its address for 5 ms after a write: on|off");
    std::string on_off;
    write_cycle->add_option("STATE", on_off, "on or off")
        ->required()
        ->check(CLI::IsMember({"on", "off"}));

    CLI::App *clock = app.add_subcommand("clock", "Model time");
    CLI::App *clock_speed = clock->add_subcommand(
        "speed", "Run model time at X times real time (0 holds it): clock speed X");
    double speed = 1.0;
    clock_speed->add_option("X", speed, "Speed factor, 0 to 1000")
        ->required()
        ->check(CLI::Range(0.0, 1000.0));
    CLI::App *clock_advance =
        clock->add_subcommand("advance", "Move model time on: clock advance MICROSECONDS");
    uint64_t advance = 0;
    clock_advance->add_option("US", advance, "Microseconds")->required()->transform(number_arg());

    CLI::App *fault = app.add_subcommand("fault", "Inject or clear faults");
    CLI::App *fault_add = fault->add_subcommand(
        "add",
        "Add a fault: 'cpld missing', 'cpld read REG', 'cpld write REG', 'cpld slow MS' "
        "(every CPLD request answered MS milliseconds late), 'iopl' (the I/O privilege "
        "level cannot be changed), 'i2c BUS missing' (no node), 'i2c BUS ADDR nack' (no "
        "acknowledge), 'i2c BUS ADDR REG nack' (one register not acknowledged), 'i2c BUS "
        "ADDR short' (an I2C_RDWR completes one message less)");
    std::vector<std::string> spec;
    // -1 stands for no --count. It is copied into the rule's remaining count, which the option's
    // help describes as lasting until cleared.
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
        // CLI11's parse of a vector takes the arguments last first, which is why the words are
        // reversed.
        std::vector<std::string> args(words.rbegin(), words.rend());
        app.parse(args);
    } catch (const CLI::ParseError &e) {
        // A status of 0 from the error report passes through with its text, and any other status
        // becomes STATUS_USAGE.
        int status = report_parse_error(app, e, out, err);
        return {status == 0 ? 0 : STATUS_USAGE, out.str() + err.str()};
    }

    // Commands are tried in this order, and the first one that parsed is applied. 'state' and
    // 'log' return text, and the others return a default result when they succeed.
    if (state->parsed()) return {0, to_text(board.state())};
    if (std::optional<ControlResult> done = thermal.apply(board)) return *done;
    if (set_cpld->parsed()) {
        board.cpld.set(static_cast<uint16_t>(reg), static_cast<uint8_t>(value));
        return {};
    }
    if (set_gpio->parsed()) {
        // BLOCK was limited to core or sus above, so the parse is expected to yield a block.
        board.gpio.set_external(*parse_gpio_block(block), line, level != 0);
        return {};
    }
    if (set_watchdog->parsed()) {
        board.watchdog.set_timeout(timeout);
        return {};
    }
    if (set_i2c->parsed()) {
        I2cDevice *dev = board.i2c.device(static_cast<int>(bus), static_cast<uint8_t>(addr));
        if (dev == nullptr) return {STATUS_USAGE, "Error: no device at that bus and address\n"};
        // REG and VALUE are 64-bit and have no range for this command. Negatives are turned away
        // before the cast to unsigned, and set_register decides whether the register exists and
        // the value fits it, e.g. a byte for an EEPROM offset.
        if (reg < 0 || value < 0 ||
            !dev->set_register(static_cast<unsigned>(reg), static_cast<unsigned>(value)))
            return {STATUS_USAGE, std::string("Error: the ") + dev->kind() +
                                      " has no such register, or the value does not fit it\n"};
        return {};
    }
    if (i2c_add->parsed()) {
        if (!board.i2c.add_stub(static_cast<int>(bus), static_cast<uint8_t>(addr), cover))
            return {STATUS_USAGE, "Error: that address is taken\n"};
        return {};
    }
    if (i2c_remove->parsed()) {
        if (!board.i2c.remove_stub(static_cast<int>(bus), static_cast<uint8_t>(addr)))
            return {STATUS_USAGE, "Error: no stub chip at that bus and address\n"};
        return {};
    }
    if (psu->parsed()) return psu_command(board, static_cast<int>(psu_index), what, psu_value);
    if (write_cycle->parsed()) {
        board.i2c.set_write_cycle(on_off == "on");
        return {};
    }
    if (clock_speed->parsed()) {
        board.clock.set_speed(speed);
        return {};
    }
    if (clock_advance->parsed()) {
        board.clock.advance_us(advance);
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
    // Reached when a group was given without a command under it, e.g. 'fault' or 'clock' alone, or
    // when no words were given at all. The help of the group that parsed, or of the whole tree, is
    // appended.
    CLI::App *where = set->parsed()      ? set
                      : fault->parsed()  ? fault
                      : i2c->parsed()    ? i2c
                      : eeprom->parsed() ? eeprom
                      : clock->parsed()  ? clock
                                         : &app;
    return {STATUS_USAGE, "Error: a subcommand is required\n" + where->help()};
}

}  // namespace boardsim
