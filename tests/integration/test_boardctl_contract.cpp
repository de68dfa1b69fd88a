// SPDX-License-Identifier: Apache-2.0
// What every boardctl command keeps to, whatever it does: a failure names the
// device and the reason the system gave; every command that changes the board
// asks first unless -y; every command that reads prints one line of strict
// JSON with --json, and fails with the reason when its output cannot be
// written. The lists of writing and reading commands are checked
// against the help tree, so a new command cannot slip past them.

#include <gtest/gtest.h>
#include <json-c/json.h>
#include <signal.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "process.h"

namespace {

using namespace proc_test;
using Args = std::vector<std::string>;

std::string joined(const Args &words) {
    std::string s;
    for (const std::string &w : words)
        s += (s.empty() ? "" : " ") + w;
    return s;
}

// For each option, every command path of the help tree ("fan", "fan set",
// ...) whose help lists it; the tree is walked once, each help read once.
using CommandsWith = std::map<std::string, std::set<std::string>>;
void walk_help(Boardsim &board, const Args &options, const Args &path, CommandsWith &found) {
    Args help = path;
    help.push_back("--help");
    std::istringstream lines(boardctl(board, help).out);
    bool subcommands = false;
    for (std::string line; std::getline(lines, line);) {
        for (const std::string &option : options)
            if (line.find("  " + option + " ") != std::string::npos ||
                line.find("," + option + " ") != std::string::npos || line.ends_with(option))
                found[option].insert(joined(path));
        if (line == "Subcommands:") {
            subcommands = true;
        } else if (subcommands && line.empty()) {
            subcommands = false;
        } else if (subcommands && line.starts_with("  ")) {
            Args sub = path;
            sub.push_back(line.substr(2, line.find(' ', 2) - 2));
            walk_help(board, options, sub, found);
        }
    }
}

CommandsWith commands_with(Boardsim &board, const Args &options) {
    CommandsWith found;
    walk_help(board, options, {}, found);
    return found;
}

// The command a command line runs: its longest leading words that name a
// command of the help tree.
std::string command_of(const Args &args, const std::set<std::string> &commands) {
    std::string found;
    for (size_t n = 1; n <= args.size(); ++n) {
        std::string path = joined(Args(args.begin(), args.begin() + static_cast<long>(n)));
        if (commands.count(path)) found = path;
    }
    return found;
}

// ---------------------------------------------------------------- errors

TEST(BoardctlContract, Failures_NameTheDeviceAndTheSystemsReason) {
    struct Case {
        std::vector<Args> board_set_up;
        Args args;
        std::string error;  // all of standard error
    };
    const Case cases[] = {
        {{},
         {"smbus", "get", "99", "0x5a", "0x88"},
         "Error: cannot read bus 99 address 0x5a register 0x88: /dev/i2c-99: No such file or "
         "directory\n"},
        {{{"fault", "add", "i2c", "12", "missing"}},
         {"pmbus", "get", "12", "0x5a", "0x88"},
         "Error: cannot read bus 12 address 0x5a command 0x88: /dev/i2c-12: No such file or "
         "directory\n"},
        {{},
         {"smbus", "set", "3", "0x50", "0", "1", "-y"},
         "Error: cannot write bus 3 address 0x50 register 0x00: no acknowledge\n"},
        {{{"fault", "add", "i2c", "12", "0x5a", "0x88", "nack"}},
         {"smbus", "get", "12", "0x5a", "0x88", "w"},
         "Error: cannot read bus 12 address 0x5a register 0x88: no acknowledge\n"},
        {{{"fault", "add", "cpld", "read", "0x20c"}},
         {"cpld", "read", "0x20c"},
         "Error: cannot read CPLD register 0x20c: Input/output error\n"},
        {{{"fault", "add", "cpld", "missing"}},
         {"model"},
         "Error: cannot read the fan airflow bits: CPLD register 0x20c: /dev/cpld: No such file "
         "or directory\n"},
        {{{"fault", "add", "cpld", "write", "0x303"}},
         {"led", "sys", "on", "-y"},
         "Error: could not switch the system LED on (CPLD register 0x303): Input/output error\n"},
        {{{"fault", "add", "i2c", "0", "0x56", "short"}},
         {"eeprom", "read", "0", "0x56", "0x10"},
         "Error: cannot read bus 0 address 0x56 offset 0x0010: I/O error (the transfer failed or "
         "stopped short)\n"},
        {{{"i2c", "add", "5", "0x20"}},
         {"eeprom", "read", "5", "0x20", "0"},
         "Error: cannot read bus 5 address 0x20 offset 0x0000: the controller cannot make this "
         "transfer\n"},
        {{{"psu", "1", "absent"}},
         {"psu", "raw", "get", "13", "0x5b", "0x88"},
         "Error: cannot read bus 13 address 0x5b command 0x88: No such device\n"},
        // Commands of several entries name each one that failed.
        {{{"fault", "add", "i2c", "11", "0x1a", "0x02", "nack"}},
         {"temp"},
         "Error: cannot read the temperature of Q7001: bus 11 address 0x1a register 0x02: no "
         "acknowledge\n"},
        {{{"fault", "add", "i2c", "3", "missing"}},
         {"temp", "--json"},
         "Error: cannot read the temperature of Q5: bus 3 address 0x1a register 0x01: "
         "/dev/i2c-3: No such file or directory\n"
         "Error: cannot read the limit of Q5: bus 3 address 0x1a register 0x11: /dev/i2c-3: No "
         "such file or directory\n"
         "Error: cannot read the temperature of Q6: bus 3 address 0x1a register 0x02: "
         "/dev/i2c-3: No such file or directory\n"
         "Error: cannot read the limit of Q6: bus 3 address 0x1a register 0x12: /dev/i2c-3: No "
         "such file or directory\n"},
        {{{"fault", "add", "i2c", "23", "0x4d", "0x4e", "nack"}},
         {"fan"},
         "Error: cannot read the speed of FAN2 (fan module 1): bus 23 address 0x4d registers "
         "0x4e and 0x4f: no acknowledge\n"},
        {{{"psu", "0", "fail", "iin"}, {"fault", "add", "cpld", "read", "0x125"}},
         {"psu"},
         "Error: cannot read the iin of PSUL (power supply 0): bus 12 address 0x5a command 0x89: "
         "no acknowledge\n"
         "Error: cannot read the supplies' status: CPLD register 0x125: Input/output error\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(joined(c.args));
        Boardsim board;
        board.ctl({"clock", "speed", "0"});
        for (const Args &words : c.board_set_up)
            board.ctl(words);
        Result r = boardctl(board, c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.error);
        EXPECT_EQ(board.open_handles(), 0);
    }
}

// Entries that could not be read keep their place in the table: the columns
// line up whether a reading is there or not.
TEST(BoardctlContract, Temp_ColumnsLineUpAroundAReadingThatFailed) {
    Boardsim board;
    board.ctl({"fault", "add", "i2c", "11", "0x1a", "0x02", "nack"});
    board.ctl({"set", "temp", "Q7751", "55"});
    Result r = boardctl(board, {"temp"});
    EXPECT_NE(r.out.find("Q7001:     N/A  (limit = +85°C)\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Q7751:   +55°C  (limit = +85°C)\n"), std::string::npos) << r.out;
}

// ---------------------------------------------------------------- writes

// Every command that changes the board, with arguments that succeed on a
// board with a stub chip at 0x20 on bus 5.
const std::vector<Args> WRITES = {
    {"cpld", "write", "0x20a", "0xc5"},
    {"smbus", "set", "23", "0x4d", "0x30", "0x80"},
    {"smbus", "block", "5", "0x20", "0x40", "1", "2"},
    {"eeprom", "write", "0", "0x56", "0x1f00", "0xde"},
    {"psu", "raw", "set", "12", "0x5a", "0x3b", "60"},
    {"fan", "set", "0", "60"},
    {"fan", "init"},
    {"led", "sys", "on"},
    {"led", "psu", "off"},
    {"led", "fan", "1", "red"},
    {"eeprom-ctl", "enable", "1"},
    {"eeprom-ctl", "disable", "1"},
    {"biosflash", "enable"},
    {"biosflash", "disable"},
    {"phy", "init"},
    {"watchdog", "enable"},
    {"watchdog", "disable"},
    {"watchdog", "kick"},
    {"watchdog", "toggle"},
    {"gpio", "core", "init", "15"},
    {"gpio", "core", "dir", "15", "out"},
    {"gpio", "core", "set", "15", "1"},
    {"gpio", "sus", "init", "3"},
    {"gpio", "sus", "dir", "3", "in"},
    {"gpio", "sus", "set", "3", "1"},
    {"gpio", "sus-read"},
    {"check", "--fans"},
};

// The commands that only read but ask all the same, as i2cdetect and
// i2cdump do, since probing can upset some chips; and what they say when
// not confirmed.
struct AskingRead {
    Args args;
    std::string aborted;
};
const std::vector<AskingRead> ASKING_READS = {
    {{"smbus", "scan", "23"}, "Aborted: nothing was probed."},
    {{"smbus", "dump", "23", "0x4d"}, "Aborted: nothing was read."},
};

TEST(BoardctlContract, Writes_EveryCommandWithYesOptionIsListed) {
    Boardsim board;
    CommandsWith with = commands_with(board, {"--help", "--yes"});
    const std::set<std::string> &commands = with["--help"];
    std::set<std::string> listed;
    for (const Args &args : WRITES)
        listed.insert(command_of(args, commands));
    for (const AskingRead &r : ASKING_READS)
        listed.insert(command_of(r.args, commands));
    EXPECT_EQ(with["--yes"], listed);
}

TEST(BoardctlContract, AskingReads_AskFirstNothingOpenedUntilYes) {
    Boardsim board;
    for (const AskingRead &r : ASKING_READS) {
        SCOPED_TRACE(joined(r.args));
        uint64_t before = board.log_seq();
        Result refused = boardctl(board, r.args, "n\n");
        EXPECT_EQ(refused.status, 1);
        EXPECT_NE(refused.err.find("Continue? [y/N] " + r.aborted), std::string::npos)
            << refused.err;
        EXPECT_EQ(board.log_seq(), before) << "a device was reached before the answer";

        Args yes = r.args;
        yes.push_back("-y");
        Result done = boardctl(board, yes);
        EXPECT_EQ(done.status, 0) << done.err;
        EXPECT_EQ(done.err.find("Continue?"), std::string::npos) << done.err;
        EXPECT_GT(board.log_seq(), before) << "-y read nothing";
        EXPECT_EQ(board.open_handles(), 0);
    }
}

TEST(BoardctlContract, Writes_AskFirstNothingOpenedUntilYes) {
    for (const Args &args : WRITES) {
        SCOPED_TRACE(joined(args));
        // The fan test waits for each fan's speed: the board's time runs
        // fast for it.
        Boardsim board("b", args[0] == "check" ? Args{"--speed", "50"} : Args{});
        board.ctl({"i2c", "add", "5", "0x20"});
        uint64_t before = board.log_seq();
        Result refused = boardctl(board, args, "n\n");
        EXPECT_EQ(refused.status, 1);
        EXPECT_NE(refused.err.find("Continue? [y/N] Aborted: nothing was written."),
                  std::string::npos)
            << refused.err;
        EXPECT_EQ(board.log_seq(), before) << "a device was reached before the answer";

        Args yes = args;
        yes.push_back("-y");
        if (args[1] == "toggle") {
            // It runs until interrupted: its first change shows it wrote.
            Process toggle({BOARDCTL_SIM_PATH, "watchdog", "toggle", "-y"}, {board.env()});
            EXPECT_TRUE(toggle.wait_for(
                [](const std::string &out, const std::string &) {
                    return out.find("set gpio val=") != std::string::npos;
                },
                10s));
            toggle.signal(SIGTERM);
            toggle.wait(10s);
        } else {
            Result done = boardctl(board, yes);
            EXPECT_EQ(done.status, 0) << done.err;
            EXPECT_EQ(done.err.find("Continue?"), std::string::npos) << done.err;
        }
        EXPECT_GT(board.log_seq(), before) << "-y wrote nothing";
        EXPECT_EQ(board.open_handles(), 0);
    }
}

// ---------------------------------------------------------------- --json

// The value at a path of keys and array indexes ("psu.0.vin_v").
json_object *at(json_object *doc, const std::string &path) {
    std::istringstream parts(path);
    json_object *v = doc;
    for (std::string key; v != nullptr && std::getline(parts, key, '.');)
        v = json_object_is_type(v, json_type_array) ? json_object_array_get_idx(v, std::stoul(key))
                                                    : json_object_object_get(v, key.c_str());
    return v;
}

// A field and what it must be: a "0x.." string for register contents and raw
// words, a number for measured quantities, else a string.
enum class Kind { Hex, Number, Text, Boolean };
struct Field {
    std::string path;
    Kind kind;
};

bool is(json_object *v, Kind kind) {
    switch (kind) {
        case Kind::Hex:
            return json_object_is_type(v, json_type_string) &&
                   std::string(json_object_get_string(v)).starts_with("0x");
        case Kind::Number:
            return json_object_is_type(v, json_type_int) ||
                   json_object_is_type(v, json_type_double);
        case Kind::Text:
            return json_object_is_type(v, json_type_string);
        case Kind::Boolean:
            return json_object_is_type(v, json_type_boolean);
    }
    return false;
}

struct Read {
    Args args;
    std::vector<Field> fields;
};
const std::vector<Read> READS = {
    {{"model"}, {{"profile", Kind::Number}, {"model", Kind::Text}}},
    {{"cpld", "read", "0x20c"}, {{"reg", Kind::Hex}, {"value", Kind::Hex}}},
    {{"cpld", "read", "0x204", "4"}, {{"values.3", Kind::Hex}}},
    {{"cpld", "dump", "0x200", "0x10"}, {{"reg", Kind::Hex}, {"values.15", Kind::Hex}}},
    {{"buses"},
     {{"buses.0.bus", Kind::Number},
      {"buses.0.node", Kind::Text},
      {"buses.0.functionality", Kind::Hex},
      {"buses.0.abilities.0", Kind::Text},
      {"buses.5.devices.0.addr", Kind::Hex},
      {"buses.5.devices.0.name", Kind::Text}}},
    {{"smbus", "scan", "23", "-y"}, {{"bus", Kind::Number}, {"answering.0", Kind::Hex}}},
    {{"smbus", "dump", "23", "0x4d", "-y"},
     {{"addr", Kind::Hex}, {"values.255", Kind::Hex}, {"mode", Kind::Text}}},
    {{"smbus", "dump", "12", "0x5a", "word", "-y"}, {{"values.136", Kind::Hex}}},
    {{"smbus", "get", "23", "0x4d", "0x60"}, {{"value", Kind::Hex}, {"bus", Kind::Number}}},
    {{"eeprom", "read", "0", "0x56", "0", "4"}, {{"data.0", Kind::Hex}}},
    {{"eeprom", "decode", "0", "0x56"},
     {{"fields.0.code", Kind::Hex}, {"crc_valid", Kind::Boolean}}},
    {{"pmbus", "get", "12", "0x5a", "0x88"}, {{"raw", Kind::Hex}, {"value", Kind::Number}}},
    {{"temp"}, {{"0.temp_c", Kind::Number}, {"6.limit_c", Kind::Number}}},
    {{"fan"},
     {{"0.duty_pct", Kind::Number},
      {"0.speed_rpm", Kind::Number},
      {"0.airflow", Kind::Text},
      {"0.name", Kind::Text},
      {"4.present", Kind::Boolean}}},
    {{"psu"},
     {{"psu.0.vin_v", Kind::Number},
      {"psu.1.temp_c", Kind::Number},
      {"psu.0.name", Kind::Text},
      {"psu_status", Kind::Hex}}},
    {{"psu", "raw", "get", "12", "0x5a", "0x88"}, {{"word", Kind::Hex}}},
    {{"curves"}, {{"sensors.0.rise_duty_pct.50", Kind::Number}, {"model", Kind::Text}}},
    {{"gpio", "core", "get", "15"}, {{"level", Kind::Number}}},
    {{"gpio", "sus", "get", "7"}, {{"line", Kind::Number}}},
    {{"check"},
     {{"checks.0.part", Kind::Text},
      {"checks.0.result", Kind::Text},
      {"checks.0.reading.airflow.0", Kind::Text},
      {"checks.1.reading.psu_status", Kind::Hex},
      {"checks.11.reading.temp_c", Kind::Number},
      {"checks.19.reading.speed_rpm", Kind::Number},
      {"checks.25.reading.vin_v", Kind::Number},
      {"summary.fail", Kind::Number}}},
};

TEST(BoardctlContract, Json_EveryReadingCommandIsListed) {
    Boardsim board;
    CommandsWith with = commands_with(board, {"--help", "--json"});
    const std::set<std::string> &commands = with["--help"];
    std::set<std::string> listed;
    for (const Read &r : READS)
        listed.insert(command_of(r.args, commands));
    std::set<std::string> with_json = with["--json"];
    // These two read the daemon's report, which this board has not got; each
    // has its strict one-line test beside its report (test_boardctl_psu_health.cpp,
    // test_boardctl_status.cpp).
    with_json.erase("health");
    with_json.erase("status");
    EXPECT_EQ(with_json, listed);
}

TEST(BoardctlContract, Json_OneStrictLineOfTheRightKinds) {
    Boardsim board;
    board.ctl({"clock", "speed", "0"});
    for (const Read &r : READS) {
        SCOPED_TRACE(joined(r.args));
        Args args = r.args;
        args.push_back("--json");
        Result res = boardctl(board, args);
        EXPECT_EQ(res.status, 0) << res.err;
        json_object *doc = strict_line(res.out);
        ASSERT_NE(doc, nullptr) << "not one line of strict JSON: " << res.out;
        for (const Field &f : r.fields)
            EXPECT_TRUE(is(at(doc, f.path), f.kind)) << f.path << " in " << res.out;
        json_object_put(doc);
    }
}

// What failed to read is null, and the document is still one strict line.
TEST(BoardctlContract, Json_UnreadValuesNull) {
    Boardsim board;
    board.ctl({"fault", "add", "i2c", "3", "missing"});
    board.ctl({"psu", "0", "fail", "vin"});
    Result temp = boardctl(board, {"temp", "--json"});
    json_object *doc = strict_line(temp.out);
    ASSERT_NE(doc, nullptr) << temp.out;
    EXPECT_EQ(at(doc, "0.temp_c"), nullptr);
    EXPECT_TRUE(is(at(doc, "2.temp_c"), Kind::Number));
    json_object_put(doc);

    Result psu = boardctl(board, {"psu", "0", "--json"});
    doc = strict_line(psu.out);
    ASSERT_NE(doc, nullptr) << psu.out;
    EXPECT_EQ(at(doc, "psu.0.vin_v"), nullptr);
    EXPECT_TRUE(is(at(doc, "psu.0.vout_v"), Kind::Number));
    json_object_put(doc);
}

// ---------------------------------------------------------------- output

// A result that cannot be written (a full disk, a reader gone with SIGPIPE
// ignored) is a failure with the reason, never status 0: every command that
// reads, in both forms, help and completion, the daemon's report in each
// form and the board on one screen.
TEST(BoardctlContract, OutputNotWritten_Status1WithTheReason) {
    Boardsim board;
    board.ctl({"clock", "speed", "0"});
    std::ofstream(board.root() + "/sys/kernel/config/platform/hw_info/health")
        << R"({ "sensor": [ ], "fan": [ ], "psu": [ ] })";
    std::vector<Args> commands = {{"--help"},
                                  {"--version"},
                                  {"--completion", "bash"},
                                  {"health", "--max-age", "1000"},
                                  {"health", "--max-age", "1000", "--json"},
                                  {"health", "--max-age", "1000", "--prometheus"},
                                  {"status", "--max-age", "1000"},
                                  {"status", "--max-age", "1000", "--json"},
                                  {"curves"}};
    for (const Read &r : READS) {
        commands.push_back(r.args);
        commands.push_back(r.args);
        commands.back().push_back("--json");
    }
    const std::pair<const char *, const char *> outputs[] = {
        {"exec \"$@\" > /dev/full", "No space left on device"},
        {INTO_A_CLOSED_PIPE, "Broken pipe"},
    };
    for (const auto &[script, reason] : outputs)
        for (const Args &args : commands) {
            SCOPED_TRACE(joined(args) + ": " + reason);
            Args argv = args;
            argv.insert(argv.begin(), BOARDCTL_SIM_PATH);
            Result r = run_shell(script, argv, {board.env()});
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, std::string("Error: cannot write standard output: ") + reason + "\n");
        }
}

// One vocabulary: the same quantity has the same key, the same unit and the
// same precision in every command; keys are lower case with underscores,
// and a measured quantity's key ends in its unit.
TEST(BoardctlContract, Json_OneVocabularyInEveryCommand) {
    Boardsim board;
    board.ctl({"clock", "speed", "0"});
    board.ctl({"psu", "0", "iin", "-250"});
    auto doc_of = [&](const Args &args) {
        Result r = boardctl(board, args);
        json_object *doc = strict_line(r.out);
        EXPECT_NE(doc, nullptr) << r.out;
        return doc;
    };
    // Each command's entries: where they are, and their keys in order.
    struct Entries {
        Args args;
        std::string list;  // path to the array; "" for the document itself
        std::vector<std::string> keys;
    };
    const std::vector<std::string> sensor = {"index", "name", "temp_c"};
    const std::vector<std::string> fan = {"index", "name", "what", "present", "fault"};
    const std::vector<std::string> supply = {"index",  "name",   "present", "vin_v", "iin_a",
                                             "vout_v", "iout_a", "pout_w",  "pin_w", "temp_c"};
    auto with = [](std::vector<std::string> keys, std::initializer_list<const char *> more) {
        keys.insert(keys.end(), more.begin(), more.end());
        return keys;
    };
    const Entries all[] = {
        {{"temp", "--json"}, "", with(sensor, {"limit_c"})},
        {{"status", "--json"}, "sensors", with(sensor, {"warn_limit_c"})},
        {{"fan", "--json"}, "", with(fan, {"airflow", "duty_pct", "speed_rpm"})},
        {{"status", "--json"}, "fans", with(fan, {"duty_pct", "speed_rpm"})},
        {{"psu", "--json"}, "psu", supply},
        {{"status", "--json"}, "psus", supply},
    };
    for (const Entries &e : all) {
        SCOPED_TRACE(joined(e.args) + " " + e.list);
        json_object *doc = doc_of(e.args);
        json_object *list = e.list.empty() ? doc : at(doc, e.list);
        ASSERT_TRUE(json_object_is_type(list, json_type_array));
        for (size_t i = 0; i < json_object_array_length(list); ++i) {
            std::vector<std::string> keys;
            json_object_object_foreach(json_object_array_get_idx(list, i), key, value) {
                (void)value;
                keys.push_back(key);
            }
            EXPECT_EQ(keys, e.keys) << i;
        }
        json_object_put(doc);
    }

    // The same readings, written alike: the supplies' with the two decimals
    // the board gives, whole degrees and percent.
    json_object *status = doc_of({"status", "--json"});
    json_object *psu = doc_of({"psu", "--json"});
    json_object *temp = doc_of({"temp", "--json"});
    json_object *fans = doc_of({"fan", "--json"});
    auto text = [](json_object *v) { return std::string(json_object_to_json_string(v)); };
    EXPECT_EQ(text(at(psu, "psu.0.iin_a")), "-0.25");
    for (const std::string k : {"0.", "1."})
        for (const char *key : {"vin_v", "iin_a", "vout_v", "iout_a", "pout_w", "pin_w", "temp_c"})
            EXPECT_EQ(text(at(status, "psus." + k + key)), text(at(psu, "psu." + k + key))) << key;
    EXPECT_EQ(text(at(status, "psu_status")), text(at(psu, "psu_status")));
    EXPECT_EQ(text(at(status, "sensors.4.temp_c")), text(at(temp, "4.temp_c")));
    EXPECT_EQ(text(at(status, "fans.3.duty_pct")), text(at(fans, "3.duty_pct")));
    for (json_object *doc : {status, psu, temp, fans})
        json_object_put(doc);
}

}  // namespace
