// SPDX-License-Identifier: Apache-2.0
#include "control.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <memory>
#include <optional>
#include <sstream>

#include "cli_errors.h"
#include "completion.h"
#include "control_thermal.h"
#include "hex_text.h"
#include "number_arg.h"
#include "psu_model.h"
#include "wire.h"

namespace boardsim {

namespace {

// The bus numbers i2c-dev nodes can have: a 20-bit minor number.
constexpr int64_t MAX_BUS = 0xFFFFF;

// The stub chips the board takes in all. The kernel's i2c-stub takes 10 on
// its adapter; 64 is that many on each of the board's six buses and more.
// With every chip full of words and blocks (some 215 KB each in the state)
// the board's state stays within 16 MiB, as the log does, so that the
// server's budget for replies holds several of either.
constexpr size_t MAX_STUB_CHIPS = 64;

// A required whole-number argument from low to high, decimal or hex.
CLI::Option *add_whole(CLI::App *cmd, const char *name, int64_t &into, const char *help,
                       int64_t low, int64_t high) {
    // Both bounds are converted to unsigned for number_arg, so they must be 0 or more, as in every
    // call here; required() makes a command that leaves the argument out fail to parse.
    return cmd->add_option(name, into, help)
        ->required()
        ->transform(number_arg(static_cast<uint64_t>(low), static_cast<uint64_t>(high)));
}

// A bus number: any that a node can have, the board's own offered.
void add_bus(CLI::App *cmd, int64_t &into, const char *help) {
    // The board's bus numbers as text, offered for completion; the range still takes any bus up to
    // MAX_BUS, as i2c add can give a new bus its node.
    std::vector<std::string> buses;
    for (int bus : I2cDevEmul::board_buses())
        buses.push_back(std::to_string(bus));
    add_whole(cmd, "BUS", into, help, 0, MAX_BUS)->check(completion::offers(buses));
}

// What follows 'psu N', as the completion offers it: presence, a reading
// and its value, or a reading that fails or answers again.
std::vector<std::string> psu_forms() {
    // Presence words first, then one 'NAME VALUE' form for each name psu_reading_names(false)
    // gives.
    std::vector<std::string> forms{"present", "absent"};
    for (const std::string &reading : psu_reading_names(false))
        forms.push_back(reading + " VALUE");
    // Then 'fail NAME' and 'ok NAME' for each name psu_reading_names(true) gives; the inner
    // parentheses make a std::string first, as two C strings cannot be joined with +.
    for (const char *change : {"fail", "ok"})
        for (const std::string &reading : psu_reading_names(true))
            forms.push_back(change + (" " + reading));
    return forms;
}

// The forms of a fault spec, with each transfer kind's name in place of
// TRANSFER.
std::vector<std::string> fault_forms() {
    const std::string transfer = "TRANSFER";
    std::vector<std::string> forms;
    // A form without TRANSFER is kept as it is; in one with it, only the first TRANSFER is
    // replaced.
    for (const std::string form : FAULT_FORMS) {
        size_t at = form.find(transfer);
        if (at == std::string::npos) {
            forms.push_back(form);
            continue;
        }
        // The names come as one comma-separated text and std::ws drops the blanks after each
        // comma, so a list "x, y" turns a form 'A TRANSFER B' into 'A x B' and 'A y B'.
        std::istringstream names(i2c_transfer_names());
        for (std::string name; std::getline(names >> std::ws, name, ',');)
            forms.push_back(form.substr(0, at) + name + form.substr(at + transfer.size()));
    }
    return forms;
}

// Takes doc over: json-c's pretty-printed text belongs to doc, so it is copied into a std::string
// before json_object_put releases doc, and a newline ends it.
std::string to_text(json_object *doc) {
    std::string text = json_object_to_json_string_ext(doc, JSON_C_TO_STRING_PRETTY);
    json_object_put(doc);
    return text + "\n";
}

// Applies one psu command to supply index; value is empty when VALUE was left out, and every
// refusal is STATUS_USAGE with a one-line message.
ControlResult psu_command(Board &board, int index, const std::string &what,
                          const std::string &value) {
    const PsuPlace &place = PSU_PLACES[index];
    // Presence is a bit of the CPLD register REG_PSU_PRESENCE, set for absent and clear for
    // present; the register's other bits are kept.
    if (what == "present" || what == "absent") {
        if (!value.empty()) return {STATUS_USAGE, "Error: '" + what + "' takes no value\n"};
        uint8_t reg = board.cpld.get(REG_PSU_PRESENCE);
        reg = what == "absent" ? reg | PSU_PRESENCE_BIT[index] : reg & ~PSU_PRESENCE_BIT[index];
        board.cpld.set(REG_PSU_PRESENCE, reg);
        return {};
    }
    // The presence bit is the CPLD's; everything else reaches the supply
    // itself, which a stub chip in its place keeps off the bus.
    if (board.i2c.covered(place.bus, place.addr) != nullptr)
        return {STATUS_USAGE, "Error: supply " + std::to_string(index) +
                                  " is covered by a stub chip at bus " + std::to_string(place.bus) +
                                  " address " + hex(place.addr, 2) + "\n"};
    I2cDevice &psu = *board.i2c.device(place.bus, place.addr);
    // A bare 'ok' makes every reading answer again; otherwise set_psu_failing marks or clears the
    // reading named, and its false is reported as a name it does not know.
    if (what == "fail" || what == "ok") {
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
    // parse_number gives an unsigned magnitude, so a leading '-' is split off and put back
    // afterwards: '-12000' gives a magnitude of 12000 and milli -12000.
    bool negative = !value.empty() && value[0] == '-';
    std::optional<uint64_t> magnitude = parse_number(negative ? value.substr(1) : value);
    // At most 10^12 milli-units either way, so the magnitude fits int64_t and its negation cannot
    // overflow.
    if (!magnitude || *magnitude > 1000000000000ull)
        return {STATUS_USAGE, "Error: VALUE: '" + value + "' is not a number of milli-units\n"};
    int64_t milli = negative ? -static_cast<int64_t>(*magnitude) : static_cast<int64_t>(*magnitude);
    set_psu_reading(psu, *reading, milli);
    return {};
}

// The command line of the control commands. Building it costs far more
// than parsing one command with it, so each thread builds it once and parses
// every command with it; before each parse, what the previous command set is
// cleared and every value an option fills goes back to its default, so that
// nothing of one command carries into the next.
class Commands {
  public:
    Commands();
    // No copies: the subcommand pointers point into app_, and a copy's would still point into the
    // original's.
    Commands(const Commands &) = delete;
    Commands &operator=(const Commands &) = delete;
    ControlResult run(Board &board, const std::vector<std::string> &words);
    // For callers that read the command line without parsing with it, such as
    // with_control_commands.
    const CLI::App &app() const { return app_; }

  private:
    // One field for each value an option fills, options of different commands sharing a field
    // where no command can give both; run resets it to these defaults before each parse.
    struct Values {
        int64_t reg = 0;
        int64_t value = 0;
        std::string block;
        int line = 0;
        int level = 0;
        double timeout = 0;
        int64_t bus = 0;
        int64_t addr = 0;
        bool cover = false;
        std::string adapter;
        int64_t psu_index = 0;
        std::string what;
        std::string psu_value;
        std::string on_off;
        double speed = 1.0;
        uint64_t advance = 0;
        std::vector<std::string> spec;
        // -1 is what a fault add without --count leaves, and run_others passes it on as the rule's
        // remaining count.
        int count = -1;
        uint64_t since = 0;
    };

    CLI::App app_{"Control commands of the simulated board.", "boardsim ctl"};
    Values v_;
    // Subcommands owned by app_; after each parse, run asks each of them whether that parse met
    // it.
    CLI::App *state_, *set_, *set_cpld_, *set_gpio_, *set_watchdog_, *set_i2c_, *i2c_, *i2c_add_,
        *i2c_remove_, *i2c_adapter_, *i2c_claim_, *i2c_unclaim_, *psu_, *eeprom_, *write_cycle_,
        *clock_, *clock_speed_, *clock_advance_, *fault_, *fault_add_, *fault_clear_, *log_;
    void add_set_commands();
    void add_i2c_commands();
    void add_psu_commands();
    void add_clock_commands();
    void add_fault_commands();
    std::optional<ControlResult> run_set(Board &board);
    std::optional<ControlResult> run_i2c(Board &board);
    std::optional<ControlResult> run_others(Board &board);
    // Built with app_ and set_, so it can only be made once set_ exists, in add_set_commands; run
    // clears its values and gives it the first chance at a command.
    std::optional<ThermalControl> thermal_;
};

Commands::Commands() {
    // Subcommands are checked after parsing, so that an unknown word is
    // reported as such rather than as a missing subcommand. One command a
    // line: a later word that names another command ('psu 0 fail fan') is an
    // argument of the first.
    app_.require_subcommand(0, 1);

    state_ = app_.add_subcommand("state", "Print the whole board as one JSON document");
    add_set_commands();
    add_i2c_commands();
    add_psu_commands();
    add_clock_commands();
    add_fault_commands();
}

void Commands::add_set_commands() {
    set_ = app_.add_subcommand("set", "Set a value on the board");
    set_cpld_ = set_->add_subcommand("cpld", "Set a CPLD register: set cpld REG VALUE");
    // REG and VALUE share v_.reg and v_.value with set i2c; only one of the two can be parsed in a
    // command.
    set_cpld_->add_option("REG", v_.reg, "Register number, 0 to 0xffff")
        ->required()
        ->transform(number_arg(0, 0xFFFF));
    set_cpld_->add_option("VALUE", v_.value, "Register value, 0 to 0xff")
        ->required()
        ->transform(number_arg(0, 0xFF));

    set_gpio_ = set_->add_subcommand(
        "gpio", "Set the level the outside world puts on a GPIO line: set gpio core|sus LINE 0|1");
    // IsMember leaves only core or sus, which run_set turns into a block with parse_gpio_block.
    set_gpio_->add_option("BLOCK", v_.block, "core or sus")
        ->required()
        ->check(CLI::IsMember({"core", "sus"}));
    set_gpio_->add_option("LINE", v_.line, "Line, 0 to 31")
        ->required()
        ->transform(number_arg(0, 31));
    // LEVEL 0 or 1 only; run_set passes it on as low or high.
    set_gpio_->add_option("LEVEL", v_.level, "0 low, 1 high")
        ->required()
        ->check(CLI::IsMember({0, 1}));
    set_gpio_->footer("An input line reads this level; an output line drives its own.");

    set_watchdog_ = set_->add_subcommand(
        "watchdog-timeout", "Set the watchdog's timeout in model seconds: set watchdog-timeout S");
    // The bounds come from WatchdogModel, so the range in the help text has to be kept in step
    // with them by hand.
    set_watchdog_->add_option("SECONDS", v_.timeout, "Model seconds, 0.001 to 1000000000")
        ->required()
        ->transform(real_arg(WatchdogModel::MIN_TIMEOUT, WatchdogModel::MAX_TIMEOUT));
    set_watchdog_->footer("A countdown already running keeps its end; the next one uses this.");

    thermal_.emplace(app_, *set_);

    set_i2c_ = set_->add_subcommand(
        "i2c",
        "Set a register of an I2C device: set i2c BUS ADDR REG VALUE (EEPROM: REG is the "
        "offset, VALUE a byte; power supply: a PMBus command; stub chip: a word register)");
    // Any bus a node can have; run_set then needs a device at BUS and ADDR.
    add_bus(set_i2c_, v_.bus, "Bus number, 0 to 0xfffff");
    add_whole(set_i2c_, "ADDR", v_.addr, "Device address, 0 to 0x7f", 0, 0x7F);
    set_i2c_->add_option("REG", v_.reg, "Register (EEPROM: offset), 0 to 0xffff")
        ->required()
        ->transform(number_arg(0, 0xFFFF));
    // VALUE is taken up to 0xffff for every kind of device; the device's set_register decides
    // whether it fits the register.
    set_i2c_->add_option("VALUE", v_.value, "Register value, 0 to 0xffff")
        ->required()
        ->transform(number_arg(0, 0xFFFF));
}

void Commands::add_psu_commands() {
    psu_ = app_.add_subcommand(
        "psu",
        "Power supply N (0 or 1): psu N present|absent; psu N READING VALUE with "
        "READING vin|vout (millivolt), iin|iout (milliampere), pin|pout (milliwatt), "
        "temp (millidegree Celsius); psu N fail READING (the supply stops acknowledging "
        "that reading's command; READING may also be fan, its fan speed); psu N ok "
        "[READING] (that reading, or every one, answers again)");
    psu_->add_option("N", v_.psu_index, "Power supply 0 or 1")
        ->required()
        ->transform(number_arg(0, 1));
    psu_->add_option("WHAT", v_.what, "present, absent, fail, ok, or a reading name")
        ->required()
        ->check(completion::offers(psu_forms()));
    // VALUE is optional and, left out, stays an empty string, which psu_command reads as no value:
    // present, absent and a bare ok need it empty.
    psu_->add_option("VALUE", v_.psu_value,
                     "The reading, in milli-units (may be negative); after fail or ok, a "
                     "reading name");

    eeprom_ = app_.add_subcommand("eeprom", "The system EEPROM (bus 0, address 0x56)");
    write_cycle_ = eeprom_->add_subcommand(
        "write-cycle", "Whether the EEPROM ignores its address for 5 ms after a write: on|off");
    write_cycle_->add_option("STATE", v_.on_off, "on or off")
        ->required()
        ->check(CLI::IsMember({"on", "off"}));
}

void Commands::add_clock_commands() {
    clock_ = app_.add_subcommand("clock", "Model time");
    clock_speed_ = clock_->add_subcommand(
        "speed", "Run model time at X times real time (0 holds it): clock speed X");
    // X runs from 0, which holds model time, to ModelClock::MAX_SPEED.
    clock_speed_->add_option("X", v_.speed, "Speed factor, 0 to 1000")
        ->required()
        ->transform(real_arg(0, ModelClock::MAX_SPEED));
    clock_advance_ = clock_->add_subcommand(
        "advance", "Move model time on: clock advance MICROSECONDS (at most a year at once)");
    // At most YEAR_US microseconds, the 31536000000000 of the help text: 365 days of 86400 seconds
    // at 10^6 microseconds each.
    clock_advance_->add_option("US", v_.advance, "Microseconds, 0 to 31536000000000")
        ->required()
        ->transform(number_arg(0, ModelClock::YEAR_US));
}

void Commands::add_fault_commands() {
    fault_ = app_.add_subcommand("fault", "Inject or clear faults");
    fault_add_ = fault_->add_subcommand(
        "add",
        "Add a fault: 'cpld missing', 'cpld read REG', 'cpld write REG', 'cpld slow MS' "
        "(every CPLD request answered MS milliseconds late), 'iopl' (the I/O privilege "
        "level cannot be changed), 'i2c BUS missing' (no node), 'i2c BUS ADDR nack' (no "
        "acknowledge), 'i2c BUS ADDR REG nack' (one register not acknowledged), 'i2c BUS ADDR "
        "TRANSFER nack' (one kind of transfer not acknowledged; TRANSFER: " +
            i2c_transfer_names() +
            "), 'i2c BUS ADDR short' (an I2C_RDWR completes one message less)");
    // SPEC is a vector, so it takes every word left after 'fault add' and its options; parse_fault
    // reads them in run_others.
    fault_add_->add_option("SPEC", v_.spec, "The fault, in words")
        ->required()
        ->check(completion::offers(fault_forms()));
    fault_add_
        ->add_option("--count", v_.count,
                     "Take effect N times, then vanish (default: until cleared)")
        ->transform(number_arg(1, INT32_MAX));
    fault_clear_ = fault_->add_subcommand("clear", "Remove every fault");

    log_ = app_.add_subcommand("log", "Print the transaction log as JSON lines");
    // number_arg() with no bounds, for any sequence number.
    log_->add_option("--since", v_.since, "Only entries after this sequence number")
        ->transform(number_arg());
}

void Commands::add_i2c_commands() {
    i2c_ = app_.add_subcommand(
        "i2c", "Stub chips, the buses' controllers and the addresses kernel drivers hold");
    i2c_add_ = i2c_->add_subcommand(
        "add",
        "Place a stub register chip (as the kernel's i2c-stub): i2c add BUS ADDR [--cover]; a "
        "bus that did not exist gets its node; --cover takes a board device at that place off "
        "the bus until the stub chip is removed; at most " +
            std::to_string(MAX_STUB_CHIPS) + " stub chips in all");
    // A flag, false unless --cover is given; run resets it to false before each parse.
    i2c_add_->add_flag("--cover", v_.cover, "Cover a board device at that place");
    i2c_remove_ = i2c_->add_subcommand(
        "remove", "Remove a stub chip: i2c remove BUS ADDR (a covered board device returns)");
    i2c_claim_ = i2c_->add_subcommand(
        "claim",
        "Mark an address as held by a kernel driver (at24, pmbus, an hwmon driver): i2c claim "
        "BUS ADDR; I2C_SLAVE on it then fails with EBUSY, I2C_SLAVE_FORCE still selects it");
    i2c_unclaim_ = i2c_->add_subcommand("unclaim", "Let an address go again: i2c unclaim BUS ADDR");
    // The four commands share the BUS and ADDR fields, as only one of them can be parsed in a
    // command; their addresses run 0x03 to 0x77, narrower than set i2c's 0 to 0x7f.
    for (CLI::App *cmd : {i2c_add_, i2c_remove_, i2c_claim_, i2c_unclaim_}) {
        add_bus(cmd, v_.bus, "Bus number");
        add_whole(cmd, "ADDR", v_.addr, "Device address, 0x03 to 0x77", 0x03, 0x77);
    }
    i2c_adapter_ = i2c_->add_subcommand(
        "adapter",
        "Give one of the board's buses (0, 3, 11, 12, 13, 23) its controller: i2c adapter BUS "
        "smbus|i2c; smbus: a chipset SMBus controller (no I2C_RDWR), i2c: an I2C controller");
    // Any bus number passes here; set_adapter refuses one that is not the board's own, which
    // run_i2c reports.
    add_bus(i2c_adapter_, v_.bus, "One of the board's buses");
    i2c_adapter_->add_option("KIND", v_.adapter, "smbus or i2c")
        ->required()
        ->check(CLI::IsMember({"smbus", "i2c"}));
}

// The i2c words; nothing when none was given.
std::optional<ControlResult> Commands::run_i2c(Board &board) {
    // Both casts keep the value: BUS is at most MAX_BUS and ADDR at most 0x77 by their transforms.
    const int bus = static_cast<int>(v_.bus);
    const auto addr = static_cast<uint8_t>(v_.addr);
    const std::string place = "bus " + std::to_string(bus) + " address " + hex(addr, 2);
    if (i2c_add_->parsed()) {
        // The cap comes first, so at MAX_STUB_CHIPS every add is refused with this message,
        // whatever the address.
        if (board.i2c.stub_chips() >= MAX_STUB_CHIPS)
            return ControlResult{STATUS_USAGE, "Error: the board holds " +
                                                   std::to_string(MAX_STUB_CHIPS) +
                                                   " stub chips, the most it takes; remove one "
                                                   "first\n"};
        if (!board.i2c.add_stub(bus, addr, v_.cover))
            return ControlResult{STATUS_USAGE, "Error: that address is taken\n"};
        return ControlResult{};
    }
    if (i2c_remove_->parsed()) {
        if (!board.i2c.remove_stub(bus, addr))
            return ControlResult{STATUS_USAGE, "Error: no stub chip at that bus and address\n"};
        return ControlResult{};
    }
    if (i2c_claim_->parsed() || i2c_unclaim_->parsed()) {
        const bool claim = i2c_claim_->parsed();
        // A missing bus gets its own message before claim or unclaim is tried; their false is then
        // reported as the address being held already or not held.
        if (!board.i2c.node_exists(bus))
            return ControlResult{STATUS_USAGE,
                                 "Error: there is no bus " + std::to_string(bus) + "\n"};
        if (claim ? !board.i2c.claim(bus, addr) : !board.i2c.unclaim(bus, addr))
            return ControlResult{
                STATUS_USAGE,
                "Error: " + place + (claim ? " is held already\n" : " is not held\n")};
        return ControlResult{};
    }
    if (i2c_adapter_->parsed()) {
        // KIND reaches here as smbus or i2c only, by the check on its option.
        if (!board.i2c.set_adapter(bus, *parse_adapter(v_.adapter)))
            return ControlResult{STATUS_USAGE,
                                 "Error: bus " + std::to_string(bus) +
                                     " is not one of the board's buses (0, 3, 11, 12, 13, 23)\n"};
        return ControlResult{};
    }
    // No i2c command was parsed; run tries the next group.
    return std::nullopt;
}

ControlResult Commands::run(Board &board, const std::vector<std::string> &words) {
    // clear() forgets which subcommands and options the previous parse met, so parsed() below
    // tells of this command only.
    app_.clear();
    v_ = Values{};
    thermal_->clear_values();

    std::ostringstream out;
    std::ostringstream err;
    try {
        // CLI11's parse of a vector takes the arguments last first, popping them from its back, so
        // the words are handed over reversed.
        std::vector<std::string> args(words.rbegin(), words.rend());
        app_.parse(args);
    } catch (const CLI::ParseError &e) {
        // report_parse_error writes the message or the help; its status 0, as for a help request,
        // is kept, any other becomes STATUS_USAGE, and both streams are joined.
        int status = report_parse_error(app_, e, out, err);
        return {status == 0 ? 0 : STATUS_USAGE, out.str() + err.str()};
    }

    // Groups are tried in turn, each returning nothing unless one of its own commands was parsed;
    // state changes nothing on the board and goes first.
    if (state_->parsed()) return {0, to_text(board.state())};
    if (std::optional<ControlResult> done = thermal_->apply(board)) return *done;
    if (std::optional<ControlResult> done = run_set(board)) return *done;
    if (std::optional<ControlResult> done = run_i2c(board)) return *done;
    if (std::optional<ControlResult> done = run_others(board)) return *done;
    // No command acted, so a group came without its subcommand or there were no words at all:
    // 'clock' alone gets the clock's help, an empty command the whole help; psu and log have no
    // subcommands and are always answered in run_others.
    CLI::App *where = set_->parsed()      ? set_
                      : fault_->parsed()  ? fault_
                      : i2c_->parsed()    ? i2c_
                      : eeprom_->parsed() ? eeprom_
                      : clock_->parsed()  ? clock_
                                          : &app_;
    return {STATUS_USAGE, "Error: a subcommand is required\n" + where->help()};
}

// The set commands of the CPLD, GPIO, watchdog and I2C registers.
std::optional<ControlResult> Commands::run_set(Board &board) {
    if (set_cpld_->parsed()) {
        // The casts keep the values: REG is at most 0xffff and VALUE at most 0xff by their
        // transforms.
        board.cpld.set(static_cast<uint16_t>(v_.reg), static_cast<uint8_t>(v_.value));
        return ControlResult{};
    }
    if (set_gpio_->parsed()) {
        board.gpio.set_external(*parse_gpio_block(v_.block), v_.line, v_.level != 0);
        return ControlResult{};
    }
    if (set_watchdog_->parsed()) {
        board.watchdog.set_timeout(v_.timeout);
        return ControlResult{};
    }
    if (set_i2c_->parsed()) {
        I2cDevice *dev = board.i2c.device(static_cast<int>(v_.bus), static_cast<uint8_t>(v_.addr));
        if (dev == nullptr)
            return ControlResult{STATUS_USAGE, "Error: no device at that bus and address\n"};
        // REG and VALUE must be 0 or more before the unsigned casts; set_register's false is
        // reported as no such register or a value that does not fit.
        if (v_.reg < 0 || v_.value < 0 ||
            !dev->set_register(static_cast<unsigned>(v_.reg), static_cast<unsigned>(v_.value)))
            return ControlResult{STATUS_USAGE,
                                 std::string("Error: the ") + dev->kind() +
                                     " has no such register, or the value does not fit it\n"};
        return ControlResult{};
    }
    return std::nullopt;
}

// The supplies, the EEPROM, the clock, faults and the log.
std::optional<ControlResult> Commands::run_others(Board &board) {
    // N is 0 or 1 by its transform, an index into PSU_PLACES.
    if (psu_->parsed())
        return psu_command(board, static_cast<int>(v_.psu_index), v_.what, v_.psu_value);
    if (write_cycle_->parsed()) {
        // Only 'on' turns the write cycle on; IsMember allows just on and off.
        board.i2c.set_write_cycle(v_.on_off == "on");
        return ControlResult{};
    }
    if (clock_speed_->parsed()) {
        board.clock.set_speed(v_.speed);
        return ControlResult{};
    }
    if (clock_advance_->parsed()) {
        board.clock.advance_us(v_.advance);
        return ControlResult{};
    }
    if (fault_add_->parsed()) {
        std::string why;
        std::optional<FaultRule> rule = parse_fault(v_.spec, why);
        if (!rule) return ControlResult{STATUS_USAGE, "Error: " + why + "\n"};
        // remaining takes -1 when --count was left out, else the count given.
        rule->remaining = v_.count;
        board.faults.add(*rule);
        return ControlResult{};
    }
    if (fault_clear_->parsed()) {
        board.faults.clear();
        return ControlResult{};
    }
    if (log_->parsed()) return ControlResult{0, board.log.since(v_.since)};
    return std::nullopt;
}

}  // namespace

ControlResult run_control(Board &board, const std::vector<std::string> &words) {
    // A command with too many words is refused before any parsing, with its word count in the
    // message.
    if (words.size() > MAX_COMMAND_WORDS)
        return {STATUS_USAGE, "Error: a command has at most " + std::to_string(MAX_COMMAND_WORDS) +
                                  " words; this one has " + std::to_string(words.size()) + "\n"};
    // CLI11 remembers every option and argument a parse meets, in the order
    // met, and clear() does not forget them: a command line parsed again and
    // again grows by a few pointers a command. Each thread builds its own
    // afresh every REBUILD_EVERY commands, which keeps a board that serves
    // commands for months at the memory of its first ones.
    constexpr unsigned REBUILD_EVERY = 1024;
    // Each thread has its own Commands, as a parse writes into its app_ and values; threads never
    // share one.
    thread_local std::unique_ptr<Commands> commands;
    thread_local unsigned parsed = 0;
    // Built on a thread's first command and again after every REBUILD_EVERY: parsed reaches 1024
    // with the 1024th command, so the 1025th builds afresh and counts as 1.
    if (!commands || parsed == REBUILD_EVERY) {
        // The old command line is freed before the new one is built, so at most one lives at a
        // time in a thread.
        commands.reset();
        commands = std::make_unique<Commands>();
        parsed = 0;
    }
    ++parsed;
    return commands->run(board, words);
}

// A command line built for this call alone and gone when it returns, so use must not keep the App
// it is given.
void with_control_commands(const std::function<void(const CLI::App &)> &use) {
    Commands commands;
    use(commands.app());
}

}  // namespace boardsim
