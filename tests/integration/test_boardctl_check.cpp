// SPDX-License-Identifier: Apache-2.0
// boardctl-sim check on the simulated board: a whole board passes in both
// models; each injected fault fails (or warns) naming its part; the fan test
// leaves every duty as it found it, whatever ends it, but a sensor at its
// warning limit, which leaves the fans at full duty.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <json-c/json.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "process.h"

namespace {

using namespace proc_test;
using Args = std::vector<std::string>;

// Model time runs fast, so that the fans reach each speed the fan test
// asks for within its real-time bounds.
const Args FAST = {"--speed", "20"};

// The fan modules' PWM bytes, as the board holds them.
std::array<int, 3> pwm_bytes(Boardsim &board) {
    // Parses the simulator's state document and takes the "pwm" field of the first three entries
    // of its fans array, in array order.
    json_object *doc = json_tokener_parse(board.ctl({"state"}).c_str());
    json_object *fans = json_object_object_get(doc, "fans");
    std::array<int, 3> bytes{};
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] =
            json_object_get_int(json_object_object_get(json_object_array_get_idx(fans, i), "pwm"));
    json_object_put(doc);
    return bytes;
}

// Sums the "writes" counters of the same three fans. Comparing the sum before and after shows
// whether any duty was written, even one that wrote back the value already there.
uint64_t pwm_writes(Boardsim &board) {
    json_object *doc = json_tokener_parse(board.ctl({"state"}).c_str());
    json_object *fans = json_object_object_get(doc, "fans");
    uint64_t n = 0;
    for (size_t i = 0; i < 3; ++i)
        n += json_object_get_uint64(
            json_object_object_get(json_object_array_get_idx(fans, i), "writes"));
    json_object_put(doc);
    return n;
}

// One row of check's text output. verdict is its first four characters, such as PASS, WARN or
// FAIL.
struct Line {
    std::string verdict;
    std::string part;
    std::string check;
    std::string detail;
};

// The check lines of the text output, the summary left out.
std::vector<Line> lines_of(const std::string &out) {
    std::vector<Line> lines;
    std::istringstream in(out);
    for (std::string text; std::getline(in, text);) {
        // The summary is skipped by its prefix, so only check rows are returned and they can be
        // counted against WHOLE_BOARD.
        if (text.rfind("summary: ", 0) == 0) continue;
        Line l;
        l.verdict = text.substr(0, 4);
        // Columns: verdict, two spaces, part in 26, a space, check in 14, a space.
        auto field = [&text](size_t at, size_t width) {
            std::string f =
                text.substr(at, std::min(width, text.size() > at ? text.size() - at : 0));
            while (!f.empty() && f.back() == ' ')
                f.pop_back();
            return f;
        };
        // The offsets follow the column layout. 4 verdict characters plus 2 spaces put part at 6.
        // 6 + 26 + 1 puts check at 33. 33 + 14 + 1 puts the detail at 48.
        l.part = field(6, 26);
        l.check = field(33, 14);
        // The detail is the rest of the line, left untrimmed.
        l.detail = text.size() > 48 ? text.substr(48) : "";
        lines.push_back(l);
    }
    return lines;
}

// Returns the first row matching both part and check, or nullptr. Callers ASSERT on the result
// before using it.
const Line *find(const std::vector<Line> &lines, const std::string &part,
                 const std::string &check) {
    for (const Line &l : lines)
        if (l.part == part && l.check == check) return &l;
    return nullptr;
}

std::string summary_of(const std::string &out) {
    // rfind takes the last "summary: ", so the summary is compared whole, newline included.
    size_t at = out.rfind("summary: ");
    return at == std::string::npos ? "" : out.substr(at);
}

// Every check of a whole board, in order.
const std::vector<std::pair<std::string, std::string>> WHOLE_BOARD = {
    {"CPLD", "model"},
    {"CPLD", "supply status"},
    {"bus 0", "functions"},
    {"bus 3", "functions"},
    {"bus 11", "functions"},
    {"bus 12", "functions"},
    {"bus 13", "functions"},
    {"bus 23", "functions"},
    {"temperature monitor bus 3", "answers"},
    {"temperature monitor bus 11", "answers"},
    {"fan controller", "answers"},
    {"Q5", "temperature"},
    {"Q6", "temperature"},
    {"U7273", "temperature"},
    {"Q7000", "temperature"},
    {"Q7001", "temperature"},
    {"Q7751", "temperature"},
    {"Q7752", "temperature"},
    {"FAN1", "module"},
    {"FAN1", "speed"},
    {"FAN2", "module"},
    {"FAN2", "speed"},
    {"FAN3", "module"},
    {"FAN3", "speed"},
    {"PSUL", "presence"},
    {"PSUL", "pmbus"},
    {"PSUL", "input voltage"},
    {"PSUL", "output voltage"},
    {"FAN4", "speed"},
    {"PSUR", "presence"},
    {"PSUR", "pmbus"},
    {"PSUR", "input voltage"},
    {"PSUR", "output voltage"},
    {"FAN5", "speed"},
    {"system EEPROM", "answers"},
    {"system EEPROM", "tlvinfo"},
    {"system EEPROM", "crc"},
    {"system EEPROM", "fields"},
};

// Both models must pass every check, in WHOLE_BOARD's order, with nothing on standard error.
TEST(BoardctlCheck, WholeBoard_EveryCheckPassesInBothModels) {
    for (const char *model : {"b", "br"}) {
        SCOPED_TRACE(model);
        Boardsim board(model, FAST);
        // The write count taken before the check shows that the plain check writes no duty.
        const uint64_t writes = pwm_writes(board);
        Result r = boardctl(board, {"check"});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(r.err, "");
        std::vector<Line> lines = lines_of(r.out);
        ASSERT_EQ(lines.size(), WHOLE_BOARD.size()) << r.out;
        for (size_t i = 0; i < lines.size(); ++i) {
            EXPECT_EQ(lines[i].verdict, "PASS") << r.out;
            EXPECT_EQ(lines[i].part, WHOLE_BOARD[i].first) << r.out;
            EXPECT_EQ(lines[i].check, WHOLE_BOARD[i].second) << r.out;
        }
        // Every row must count as PASS. WHOLE_BOARD's 38 rows give "summary: 38 PASS, 0 WARN, 0
        // FAIL\n".
        EXPECT_EQ(summary_of(r.out),
                  "summary: " + std::to_string(WHOLE_BOARD.size()) + " PASS, 0 WARN, 0 FAIL\n");
        // The CPLD model row names the profile and airflow: foa for b, roa for br.
        const std::string name = std::string(model) == "br" ? "KVR-T5210BR (profile 1), airflow roa"
                                                            : "KVR-T5210B (profile 0), airflow foa";
        EXPECT_EQ(find(lines, "CPLD", "model")->detail, name);
        EXPECT_EQ(pwm_writes(board), writes) << "a read-only check wrote a duty";
        EXPECT_EQ(board.open_handles(), 0);
    }
}

// One injected fault: the board set-up, the arguments after "check", and the
// line that must name the part, with a text its detail holds.
struct Fault {
    // Simulator commands run through ctl, in order, before check starts.
    std::vector<Args> set_up;
    Args args;
    // The expected exit status: 1 wherever a FAIL is expected, 0 where the fault only warns.
    int status;
    std::string verdict;
    std::string part;
    std::string check;
    // The detail only has to contain this text, so the numbers around it may vary.
    std::string detail;
};

// Each fault on a board of its own: the part's line has the verdict and
// the text, the status is the verdict's, and the other parts still answer
// for themselves.
void expect_faults(const std::vector<Fault> &faults) {
    // Each fault gets a fresh board, so one fault's state cannot carry into the next.
    for (const Fault &f : faults) {
        SCOPED_TRACE(testing::PrintToString(f.set_up) + " " + f.part + " " + f.check);
        Boardsim board("b", FAST);
        for (const Args &words : f.set_up)
            board.ctl(words);
        Args args{"check"};
        // The arguments become "check" followed by the fault's own extras, e.g. "check --supplies
        // 2".
        args.insert(args.end(), f.args.begin(), f.args.end());
        Result r = boardctl(board, args);
        EXPECT_EQ(r.status, f.status) << r.out << r.err;
        std::vector<Line> lines = lines_of(r.out);
        const Line *l = find(lines, f.part, f.check);
        ASSERT_NE(l, nullptr) << r.out;
        EXPECT_EQ(l->verdict, f.verdict) << r.out;
        EXPECT_NE(l->detail.find(f.detail), std::string::npos) << l->detail;
        // The system EEPROM answers row, late in the run, must still appear, so the run does not
        // stop at the fault.
        EXPECT_NE(find(lines, "system EEPROM", "answers"), nullptr) << r.out;
        EXPECT_EQ(board.open_handles(), 0);
    }
}

// The nack on bus 3 address 0x1a is injected twice on separate boards. One run checks the
// monitor's own row (register 0x01), the other Q6's temperature row (register 0x02). 90 °C over an
// 85 °C limit only warns and keeps status 0. 127 is outside what the sensor reads and fails.
TEST(BoardctlCheck, InjectedFaults_MonitorsAndSensors) {
    expect_faults({
        {{{"fault", "add", "i2c", "3", "0x1a", "nack"}},
         {},
         1,
         "FAIL",
         "temperature monitor bus 3",
         "answers",
         "bus 3 address 0x1a register 0x01: no acknowledge"},
        {{{"fault", "add", "i2c", "3", "0x1a", "nack"}},
         {},
         1,
         "FAIL",
         "Q6",
         "temperature",
         "bus 3 address 0x1a register 0x02: no acknowledge"},
        {{{"set", "temp", "Q7001", "90"}},
         {},
         0,
         "WARN",
         "Q7001",
         "temperature",
         "90 °C (warning limit 85 °C): at or above its warning limit"},
        {{{"set", "temp", "Q7752", "127"}},
         {},
         1,
         "FAIL",
         "Q7752",
         "temperature",
         "outside what the sensor can read"},
    });
}

// The fan command takes a zero-based index, while rows number modules from 1: index 1 is FAN2, 2
// is FAN3 and 0 is FAN1. 30000 rpm falls outside the accepted speed.
TEST(BoardctlCheck, InjectedFaults_FanModules) {
    expect_faults({
        {{{"fan", "1", "absent"}}, {}, 1, "FAIL", "FAN2", "module", "absent"},
        {{{"fan", "1", "fault"}}, {}, 1, "FAIL", "FAN2", "module", "flags a stalled rotor"},
        {{{"fan", "2", "stall"}}, {}, 1, "FAIL", "FAN3", "speed", "it stands"},
        {{{"fan", "0", "rpm", "30000"}}, {}, 1, "FAIL", "FAN1", "speed", "outside"},
    });
}

TEST(BoardctlCheck, InjectedFaults_Supplies) {
    expect_faults({
        {{{"psu", "1", "absent"}}, {}, 0, "WARN", "PSUR", "presence", "no spare supply"},
        {{{"psu", "1", "absent"}},
         {"--supplies", "2"},
         1,
         "FAIL",
         "PSUR",
         "presence",
         "must have 2 supplies fitted"},
        {{{"psu", "0", "vin", "80000"}},
         {},
         1,
         "FAIL",
         "PSUL",
         "input voltage",
         "80.00 V: below 90.00 V"},
        {{{"psu", "1", "vout", "10000"}},
         {},
         1,
         "FAIL",
         "PSUR",
         "output voltage",
         "10.00 V: below 10.80 V"},
        {{{"psu", "0", "fail", "pin"}}, {}, 1, "FAIL", "PSUL", "pmbus", "no acknowledge"},
        {{{"set", "cpld", "0x125", "0x12"}},
         {},
         0,
         "WARN",
         "CPLD",
         "supply status",
         "bits 1, 4 set"},
    });
}

// A byte changed at EEPROM offset 0x10 breaks the CRC. A nack is reported on the eleven-byte
// header read. An SMBus-only bus 0 lacks I2C. A missing bus 23 names its device node. Setting CPLD
// 0x20c to 0x03 sets bits 0 and 1, so FAN1 and FAN2 read roa and FAN3 foa.
TEST(BoardctlCheck, InjectedFaults_CpldBusesEeprom) {
    expect_faults({
        {{{"set", "i2c", "0", "0x56", "0x0010", "0xff"}},
         {},
         1,
         "FAIL",
         "system EEPROM",
         "crc",
         "TlvInfo CRC-32 mismatch"},
        {{{"fault", "add", "i2c", "0", "0x56", "nack"}},
         {},
         1,
         "FAIL",
         "system EEPROM",
         "answers",
         "bus 0 address 0x56 offsets 0x0000 to 0x000a: no acknowledge"},
        {{{"i2c", "adapter", "0", "smbus"}},
         {},
         1,
         "FAIL",
         "bus 0",
         "functions",
         "lacks what the board's devices need: I2C"},
        {{{"fault", "add", "i2c", "23", "missing"}},
         {},
         1,
         "FAIL",
         "bus 23",
         "functions",
         "/dev/i2c-23: No such file or directory"},
        {{{"fault", "add", "cpld", "read", "0x20c"}},
         {},
         1,
         "FAIL",
         "CPLD",
         "model",
         "CPLD register 0x20c: Input/output error"},
        {{{"set", "cpld", "0x20c", "0x03"}},
         {},
         1,
         "FAIL",
         "CPLD",
         "model",
         "FAN1 roa, FAN2 roa, FAN3 foa: the fan modules blow different ways"},
    });
}

// One absent supply warns and Q7001 at -128 fails, so the run exits 1 with exactly one WARN and
// one FAIL.
TEST(BoardctlCheck, Json_OneLineOfTheDocumentedShape) {
    Boardsim board("b", FAST);
    board.ctl({"psu", "1", "absent"});
    board.ctl({"set", "temp", "Q7001", "-128"});
    Result r = boardctl(board, {"check", "--json"});
    EXPECT_EQ(r.status, 1) << r.err;
    json_object *doc = strict_line(r.out);
    ASSERT_NE(doc, nullptr) << r.out;
    json_object *checks = json_object_object_get(doc, "checks");
    ASSERT_TRUE(json_object_is_type(checks, json_type_array));
    int counts[3] = {};
    const char *words[3] = {"PASS", "WARN", "FAIL"};
    for (size_t i = 0; i < json_object_array_length(checks); ++i) {
        json_object *c = json_object_array_get_idx(checks, i);
        int keys = 0;
        // Each check object must have exactly five keys, each one a word from "part check result
        // reading reason".
        json_object_object_foreach(c, key, value) {
            (void)value;
            EXPECT_TRUE(std::string("part check result reading reason").find(key) !=
                        std::string::npos)
                << key;
            ++keys;
        }
        EXPECT_EQ(keys, 5);
        const std::string result = json_object_get_string(json_object_object_get(c, "result"));
        for (int v = 0; v < 3; ++v)
            counts[v] += result == words[v];
        // reason is null on a PASS and a string on a WARN or FAIL.
        EXPECT_EQ(json_object_get_type(json_object_object_get(c, "reason")),
                  result == "PASS" ? json_type_null : json_type_string);
    }
    json_object *summary = json_object_object_get(doc, "summary");
    // The summary's counts must equal the rows tallied above.
    EXPECT_EQ(json_object_get_int(json_object_object_get(summary, "pass")), counts[0]);
    EXPECT_EQ(json_object_get_int(json_object_object_get(summary, "warn")), counts[1]);
    EXPECT_EQ(json_object_get_int(json_object_object_get(summary, "fail")), counts[2]);
    EXPECT_EQ(counts[1], 1);  // PSUR absent
    EXPECT_EQ(counts[2], 1);  // Q7001 out of what it can read

    // Readings carry the quantities under their keys, numbers as numbers.
    auto reading_of = [checks](const char *part, const char *check) -> json_object * {
        for (size_t i = 0; i < json_object_array_length(checks); ++i) {
            json_object *c = json_object_array_get_idx(checks, i);
            if (std::string(json_object_get_string(json_object_object_get(c, "part"))) == part &&
                std::string(json_object_get_string(json_object_object_get(c, "check"))) == check)
                return json_object_object_get(c, "reading");
        }
        return nullptr;
    };
    // JSON_C_TO_STRING_PLAIN prints with no spaces, so key order, integer temperatures and
    // two-decimal voltages compare as exact text.
    EXPECT_STREQ(
        json_object_to_json_string_ext(reading_of("Q7001", "temperature"), JSON_C_TO_STRING_PLAIN),
        R"({"temp_c":-128,"warn_limit_c":85})");
    EXPECT_STREQ(
        json_object_to_json_string_ext(reading_of("PSUL", "input voltage"), JSON_C_TO_STRING_PLAIN),
        R"({"vin_v":230.00,"min_v":90.00,"max_v":264.00})");
    json_object *fan = reading_of("FAN1", "speed");
    ASSERT_NE(fan, nullptr);
    // FAN1 is still at its power-on duty of 100, and its speed must be an integer.
    EXPECT_EQ(json_object_get_int(json_object_object_get(fan, "duty_pct")), 100);
    EXPECT_TRUE(json_object_is_type(json_object_object_get(fan, "speed_rpm"), json_type_int));
    EXPECT_STREQ(
        json_object_to_json_string_ext(reading_of("PSUR", "presence"), JSON_C_TO_STRING_PLAIN),
        R"({"present":false})");
    json_object_put(doc);
}

// A whole board whose verdict cannot be written is no pass.
TEST(BoardctlCheck, OutputLost_Status1) {
    Boardsim board("b", FAST);
    // The shell sends standard output to /dev/full, where writes fail with ENOSPC. Even a
    // whole-board run must then exit 1 and report that errno text.
    Result r = run({"/bin/sh", "-c", std::string(BOARDCTL_SIM_PATH) + " check --json >/dev/full"},
                   {board.env()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: cannot write standard output: No space left on device\n");
}

TEST(BoardctlCheck, BadArguments_Status2NothingOpened) {
    Boardsim board;
    // --supplies refuses 3, 0 and a word, while 2 is accepted in the supply faults above. A bare
    // --fan and a stray word are named as the user gave them.
    expect_bad_arguments(board, {{{"check", "--supplies", "3"}, "--supplies"},
                                 {{"check", "--supplies", "0"}, "--supplies"},
                                 {{"check", "--supplies", "two"}, "--supplies"},
                                 {{"check", "--fan"}, "--fan"},
                                 {{"check", "extra"}, "extra"}});
}

// ------------------------------------------------------------ the fan test

// Duties other than the power-on 100 %, one with a byte that the library's
// percent does not give back (140 reads as 54 %, which writes 137).
void set_duties(Boardsim &board) {
    // Writes the three duty bytes straight into the chip at bus 23 address 0x4d, at registers
    // 0x60, 0x40 and 0x30, without going through boardctl.
    board.ctl({"set", "i2c", "23", "0x4d", "0x60", "140"});
    board.ctl({"set", "i2c", "23", "0x4d", "0x40", "102"});
    board.ctl({"set", "i2c", "23", "0x4d", "0x30", "179"});
}

// On model br, each of FAN1 to FAN3 must get a passing fan test row measured at 40 %, plus a
// passing duty restored row.
TEST(BoardctlCheck, FanTest_WholeBoardPassesAndEveryDutyGoesBack) {
    Boardsim board("br", FAST);
    set_duties(board);
    const std::array<int, 3> before = pwm_bytes(board);
    Result r = boardctl(board, {"check", "--fans", "-y"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    std::vector<Line> lines = lines_of(r.out);
    for (const char *fan : {"FAN1", "FAN2", "FAN3"}) {
        const Line *test = find(lines, fan, "fan test");
        ASSERT_NE(test, nullptr) << r.out;
        EXPECT_EQ(test->verdict, "PASS") << r.out;
        EXPECT_NE(test->detail.find(" rpm at 40 %, "), std::string::npos) << test->detail;
        const Line *back = find(lines, fan, "duty restored");
        ASSERT_NE(back, nullptr) << r.out;
        EXPECT_EQ(back->verdict, "PASS") << r.out;
    }
    // The exact bytes must come back, so 140 returns as 140 and not as a value produced by
    // converting it to a percent and back.
    EXPECT_EQ(pwm_bytes(board), before);
    EXPECT_EQ(board.open_handles(), 0);
}

TEST(BoardctlCheck, FanTest_StalledModuleFailsNamedAndDutiesGoBack) {
    Boardsim board("b", FAST);
    set_duties(board);
    // Index 1 stalls FAN2, so only FAN2 is expected to fail, standing at 40 %.
    board.ctl({"fan", "1", "stall"});
    const std::array<int, 3> before = pwm_bytes(board);
    Result r = boardctl(board, {"check", "--fans", "-y", "--json"});
    EXPECT_EQ(r.status, 1) << r.err;
    json_object *doc = strict_line(r.out);
    ASSERT_NE(doc, nullptr) << r.out;
    json_object *checks = json_object_object_get(doc, "checks");
    std::vector<std::string> tests;
    for (size_t i = 0; i < json_object_array_length(checks); ++i) {
        json_object *c = json_object_array_get_idx(checks, i);
        if (std::string(json_object_get_string(json_object_object_get(c, "check"))) != "fan test")
            continue;
        json_object *reason = json_object_object_get(c, "reason");
        // Each fan test row is flattened to "part result reason", with the reason empty when null,
        // so the three rows compare in one EXPECT.
        tests.push_back(std::string(json_object_get_string(json_object_object_get(c, "part"))) +
                        " " + json_object_get_string(json_object_object_get(c, "result")) + " " +
                        (reason ? json_object_get_string(reason) : ""));
    }
    json_object_put(doc);
    EXPECT_EQ(tests, (std::vector<std::string>{"FAN1 PASS ", "FAN2 FAIL it stands at 40 %",
                                               "FAN3 PASS "}));
    // The duties must come back even after a module fails.
    EXPECT_EQ(pwm_bytes(board), before);
}

// A fan test under way: the check runs until a module's duty has changed.
bool under_way(Boardsim &board, const std::array<int, 3> &before) {
    // Polls the duties every 50 ms for up to 20 s. It returns false on timeout, so the caller's
    // ASSERT fails instead of the test hanging.
    for (Clock::time_point end = Clock::now() + 20s; Clock::now() < end;) {
        if (pwm_bytes(board) != before) return true;
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

TEST(BoardctlCheck, FanTest_SignalInItsMiddle_DutiesGoBackStatus1) {
    for (int signum : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(signum));
        Boardsim board("b", FAST);
        set_duties(board);
        const std::array<int, 3> before = pwm_bytes(board);
        Process check({BOARDCTL_SIM_PATH, "check", "--fans", "-y"}, {board.env()});
        // The signal must land after the first duty change, while the fan test is under way.
        ASSERT_TRUE(under_way(board, before)) << check.out() << check.err();
        check.signal(signum);
        // The check must catch the signal, restore the duties and exit 1, naming the signal in its
        // output.
        EXPECT_EQ(check.wait(30s), 1) << check.out() << check.err();
        const std::string name = signum == SIGINT    ? "SIGINT"
                                 : signum == SIGTERM ? "SIGTERM"
                                                     : "SIGHUP";
        EXPECT_NE(check.out().find("interrupted by " + name), std::string::npos) << check.out();
        EXPECT_EQ(pwm_bytes(board), before) << check.out();
        EXPECT_EQ(board.open_handles(), 0);
    }
}

TEST(BoardctlCheck, FanTest_SensorAtItsWarningLimit_StopsWithEveryModuleAtFullDuty) {
    Boardsim board("b", FAST);
    set_duties(board);
    const std::array<int, 3> before = pwm_bytes(board);
    Process check({BOARDCTL_SIM_PATH, "check", "--fans", "-y"}, {board.env()});
    ASSERT_TRUE(under_way(board, before)) << check.out() << check.err();
    // The test expects 85 to be Q7751's warning limit, so a reading at the limit, not above it,
    // must stop the fan test.
    board.ctl({"set", "temp", "Q7751", "85"});
    EXPECT_EQ(check.wait(30s), 1) << check.out() << check.err();
    const std::vector<Line> lines = lines_of(check.out());
    const Line *stop = find(lines, "Q7751", "fan test");
    ASSERT_NE(stop, nullptr) << check.out();
    EXPECT_EQ(stop->verdict, "FAIL");
    EXPECT_NE(stop->detail.find("every fan module at 100 %"), std::string::npos) << stop->detail;
    // 255 in every module's byte means full duty, left in place instead of the saved duties.
    EXPECT_EQ(pwm_bytes(board), (std::array<int, 3>{255, 255, 255}));
}

TEST(BoardctlCheck, FanTest_NotRunOnAWarmBoard) {
    Boardsim board("b", FAST);
    // Q5 at 95 makes the board warm enough that the fan test refuses to start, and no duty is
    // written.
    board.ctl({"set", "temp", "Q5", "95"});
    const uint64_t writes = pwm_writes(board);
    Result r = boardctl(board, {"check", "--fans", "-y"});
    EXPECT_EQ(r.status, 1);
    const std::vector<Line> lines = lines_of(r.out);
    const Line *l = find(lines, "Q5", "fan test");
    ASSERT_NE(l, nullptr) << r.out;
    EXPECT_NE(l->detail.find("the fan test did not run"), std::string::npos) << l->detail;
    EXPECT_EQ(pwm_writes(board), writes);
}

// The daemon's lock held as the daemon holds it, with its PID in the file.
class HeldLock {
  public:
    // Creates run/smartfan under the board's root, writes this process's PID into the lock file
    // and takes an exclusive flock. boardctl then finds the lock held and reads the test's own PID
    // from it.
    explicit HeldLock(const std::string &root) {
        std::filesystem::create_directories(root + "/run/smartfan");
        fd_ = open((root + "/run/smartfan/smartfan.lock").c_str(), O_RDWR | O_CREAT, 0644);
        const std::string pid = std::to_string(getpid()) + "\n";
        EXPECT_EQ(write(fd_, pid.data(), pid.size()), static_cast<ssize_t>(pid.size()));
        EXPECT_EQ(flock(fd_, LOCK_EX), 0);
    }
    // Closing the descriptor drops the flock.
    ~HeldLock() { close(fd_); }

  private:
    int fd_ = -1;
};

TEST(BoardctlCheck, FanTest_RefusedWhileSmartfanRunsOrNotConfirmed) {
    Boardsim board;
    const uint64_t writes = pwm_writes(board);
    {
        // The lock lives only in this block, so the later unconfirmed run sees no daemon.
        HeldLock daemon(board.root());
        const uint64_t before = board.log_seq();
        Result r = boardctl(board, {"check", "--fans", "-y"});
        // An unchanged log_seq shows the refusal came before any device access.
        EXPECT_EQ(board.log_seq(), before) << "a device was reached before the refusal";
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        // The PID in the message is getpid(), the one HeldLock wrote into the lock file.
        EXPECT_EQ(r.err, "Error: smartfan (PID " + std::to_string(getpid()) +
                             ") is running: the fan test would fight its fan control; stop it "
                             "first (systemctl stop smartfan)\n");
    }
    // Answering n on standard input must abort the run before any duty is written.
    Result r = boardctl(board, {"check", "--fans"}, "n\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("Continue? [y/N] Aborted: nothing was written."), std::string::npos)
        << r.err;
    EXPECT_EQ(pwm_writes(board), writes);
}

}  // namespace
