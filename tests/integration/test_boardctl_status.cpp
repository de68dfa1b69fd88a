// SPDX-License-Identifier: Apache-2.0
// boardctl status against a known simulated board, model time held: one
// screen of the model, sensors, fans, supplies and the health report's age;
// stale or fresh; failed entries named with their reasons; one JSON line;
// the screen again and again with --watch.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <json-c/json.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "process.h"

namespace {

using namespace proc_test;

constexpr char HEALTH_FILE[] = "/sys/kernel/config/platform/hw_info/health";

class BoardctlStatus : public ::testing::Test {
  protected:
    // Sensors pinned (Q7752 over its warning limit of 85 °C), fan module 1
    // faulted, fan module 2 held at 9000 rpm, supply 0 at 198 V, supply 1
    // pulled.
    void SetUp() override {
        board.ctl({"clock", "speed", "0"});
        for (int i = 0; i < 7; ++i)
            board.ctl({"set", "temp", std::to_string(i), std::to_string(40 + i)});
        board.ctl({"set", "temp", "Q7752", "86"});
        board.ctl({"fan", "1", "fault"});
        board.ctl({"fan", "2", "rpm", "9000"});
        board.ctl({"psu", "0", "vin", "198000"});
        board.ctl({"psu", "1", "absent"});
    }

    // A health report in the board's platform tree, written seconds_ago.
    void write_report(int seconds_ago) {
        const std::string path = board.root() + HEALTH_FILE;
        std::ofstream(path) << R"({ "sensor": [ ], "fan": [ ], "psu": [ ] })";
        timespec written{};
        clock_gettime(CLOCK_REALTIME, &written);
        written.tv_sec -= seconds_ago;
        const timespec times[2] = {written, written};
        ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    }

    Boardsim board{"b"};
};

constexpr char SCREEN[] =
    "KVR-T5210B (profile 0)\n"
    "\n"
    "SENSOR     STATE    TEMP  WARN AT\n"
    "  0 Q5     ok     +40 °C   +90 °C\n"
    "  1 Q6     ok     +41 °C   +90 °C\n"
    "  2 U7273  ok     +42 °C   +85 °C\n"
    "  3 Q7000  ok     +43 °C   +85 °C\n"
    "  4 Q7001  ok     +44 °C   +85 °C\n"
    "  5 Q7751  ok     +45 °C   +85 °C\n"
    "  6 Q7752  WARN   +86 °C   +85 °C\n"
    "\n"
    "FAN                          STATE    DUTY      SPEED\n"
    "  0 FAN1 fan module 0        ok      100 %  16016 rpm\n"
    "  1 FAN2 fan module 1        fault   100 %  16016 rpm\n"
    "  2 FAN3 fan module 2        ok      100 %   9008 rpm\n"
    "  3 FAN4 power supply 0 fan  ok       40 %   9200 rpm\n"
    "  4 FAN5 power supply 1 fan  absent      -          -\n"
    "\n"
    "SUPPLY    STATE     VIN V  IIN A  VOUT V  IOUT A  POUT W   PIN W  TEMP °C\n"
    "  0 PSUL  present  198.00   0.58   12.00   10.00  120.00  133.00       35\n"
    "  1 PSUR  absent        -      -       -       -       -       -        -\n"
    "status register 0x125: 0x00\n"
    "\n";

// The health report's line for a report seconds old, or one second older:
// boardctl may start slowly on a busy machine.
bool health_line(const std::string &line, int seconds, const std::string &suffix) {
    for (int age : {seconds, seconds + 1})
        if (line == "HEALTH REPORT  written " + std::to_string(age) + " s ago" + suffix + " (" +
                        HEALTH_FILE + ")\n")
            return true;
    return false;
}

TEST_F(BoardctlStatus, KnownBoardFreshReport_OneScreenStatus0) {
    write_report(3);
    Result r = boardctl(board, {"status"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    ASSERT_TRUE(r.out.starts_with(SCREEN)) << r.out;
    EXPECT_TRUE(health_line(r.out.substr(sizeof SCREEN - 1), 3, "")) << r.out;
    EXPECT_EQ(board.open_handles(), 0);
}

// The readings are shown as ever; the report's age makes it an error.
TEST_F(BoardctlStatus, StaleReport_ShownAndStatus1) {
    write_report(100);
    Result r = boardctl(board, {"status"});
    EXPECT_EQ(r.status, 1);
    ASSERT_TRUE(r.out.starts_with(SCREEN)) << r.out;
    EXPECT_TRUE(health_line(r.out.substr(sizeof SCREEN - 1), 100, ": STALE")) << r.out;
    EXPECT_TRUE(
        r.err.starts_with(std::string("Error: the health report in ") + HEALTH_FILE + " is 10"))
        << r.err;
    EXPECT_TRUE(r.err.ends_with(" s old (more than 15 s): the daemon may not be running\n"))
        << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;

    Result lenient = boardctl(board, {"status", "--max-age", "200"});
    EXPECT_EQ(lenient.status, 0) << lenient.err;
}

// A report dated ahead of the clock (the clock set back since, or the file
// written by something else) has no age that can be told: it is not fresh.
// A few seconds ahead pass for now.
TEST_F(BoardctlStatus, ReportDatedInTheFuture_ShownAndStatus1) {
    write_report(-3600);
    // Read a moment after it was dated, by a boardctl that may start slowly
    // on a busy machine: up to ten seconds less ahead.
    auto ahead = [](const std::string &text, const std::string &before, const std::string &after) {
        for (int seconds = 3600; seconds > 3590; --seconds)
            if (text == before + std::to_string(seconds) + after) return true;
        return false;
    };
    Result r = boardctl(board, {"status"});
    EXPECT_EQ(r.status, 1);
    ASSERT_TRUE(r.out.starts_with(SCREEN)) << r.out;
    EXPECT_TRUE(ahead(r.out.substr(sizeof SCREEN - 1), "HEALTH REPORT  dated ",
                      std::string(" s in the future: STALE (") + HEALTH_FILE + ")\n"))
        << r.out;
    EXPECT_TRUE(ahead(r.err,
                      std::string("Error: the health report in ") + HEALTH_FILE + " is dated ",
                      " s in the future (more than 5 s ahead of the clock): its age is unknown\n"))
        << r.err;

    Result json = boardctl(board, {"status", "--json", "--max-age", "86400"});
    EXPECT_EQ(json.status, 1);
    json_object *doc = strict_line(json.out);
    ASSERT_NE(doc, nullptr) << json.out;
    json_object *health = json_object_object_get(doc, "health");
    EXPECT_TRUE(json_object_object_get_ex(health, "age_seconds", nullptr));
    EXPECT_EQ(json_object_object_get(health, "age_seconds"), nullptr);
    EXPECT_TRUE(json_object_get_boolean(json_object_object_get(health, "stale")));
    json_object_put(doc);

    write_report(-2);
    Result soon = boardctl(board, {"status"});
    EXPECT_EQ(soon.status, 0) << soon.err;
    EXPECT_TRUE(health_line(soon.out.substr(sizeof SCREEN - 1), 0, "")) << soon.out;
}

// Supply words at the ends of their formats: the status table shows each
// true value (no int on the way to text saturates it), and every table of
// the screen stays aligned whatever its values, each row as wide as its
// heading.
TEST_F(BoardctlStatus, ExtremeValues_TrueValuesAndEveryRowAsWideAsItsHeading) {
    write_report(0);
    board.ctl({"psu", "1", "present"});
    board.ctl({"set", "temp", "Q5", "-55"});
    board.ctl({"fan", "2", "rpm", "100000"});
    for (const char *command : {"0x88", "0x89", "0x8c", "0x96", "0x97", "0x8d"}) {
        board.ctl({"set", "i2c", "12", "0x5a", command, "0x7c00"});  // -1024 x 2^15
        board.ctl({"set", "i2c", "13", "0x5b", command, "0x7bff"});  // 1023 x 2^15
    }
    board.ctl({"set", "i2c", "12", "0x5a", "0x8b", "0xffff"});
    Result r = boardctl(board, {"status"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("  0 Q5     ok     -55 °C   +90 °C\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  0 PSUL  present  -33554432.00  -33554432.00  127.99  -33554432.00  "
                         "-33554432.00  -33554432.00  -33554432\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("  1 PSUR  present   33521664.00   33521664.00   12.00   33521664.00  "
                         " 33521664.00   33521664.00   33521664\n"),
              std::string::npos)
        << r.out;
    // Each table: its heading, then rows indented by two.
    std::vector<std::vector<std::string>> tables;
    for (size_t at = 0, end; (end = r.out.find('\n', at)) != std::string::npos; at = end + 1) {
        const std::string line = r.out.substr(at, end - at);
        if (line.starts_with("SENSOR") || line.starts_with("FAN") || line.starts_with("SUPPLY"))
            tables.push_back({line});
        else if (line.starts_with("  ") && !tables.empty())
            tables.back().push_back(line);
    }
    ASSERT_EQ(tables.size(), 3u) << r.out;
    auto columns = [](const std::string &text) {
        return std::count_if(text.begin(), text.end(), [](char c) { return (c & 0xC0) != 0x80; });
    };
    for (const std::vector<std::string> &table : tables)
        for (const std::string &row : table)
            EXPECT_EQ(columns(row), columns(table[0])) << row << "\nagainst\n" << table[0];
}

// Every entry that could not be read is named on standard error with the
// system's reason, and shown as not available; the others as ever.
TEST_F(BoardctlStatus, FailedEntries_EachNamedWithWhy) {
    write_report(0);
    board.ctl({"fault", "add", "i2c", "11", "0x1a", "nack"});
    board.ctl({"psu", "0", "fail", "vin"});
    Result r = boardctl(board, {"status"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("  1 Q6     ok     +41 °C   +90 °C\n  2 U7273  ?         N/A   +85 °C\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(
        r.out.find("  0 PSUL  present    N/A    N/A     N/A     N/A     N/A    N/A      N/A\n"),
        std::string::npos)
        << r.out;
    std::vector<std::string> named;
    for (size_t at = 0, end; (end = r.err.find('\n', at)) != std::string::npos; at = end + 1)
        named.push_back(r.err.substr(at, r.err.find(": ", at + 7) + 2 - at));
    EXPECT_EQ(named, (std::vector<std::string>{
                         "Error: sensor 2 U7273: ", "Error: sensor 3 Q7000: ",
                         "Error: sensor 4 Q7001: ", "Error: sensor 5 Q7751: ",
                         "Error: sensor 6 Q7752: ", "Error: supply 0 PSUL readings: "}))
        << r.err;
    EXPECT_EQ(r.err.find(": \n"), std::string::npos) << "a failure without its reason: " << r.err;
    EXPECT_EQ(board.open_handles(), 0);
}

TEST_F(BoardctlStatus, Json_OneStrictDocumentOnOneLine) {
    write_report(100);
    Result r = boardctl(board, {"status", "--json"});
    EXPECT_EQ(r.status, 1);
    ASSERT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
    json_object *doc = strict_line(r.out);
    ASSERT_NE(doc, nullptr) << r.out;
    auto at = [](json_object *o, std::initializer_list<const char *> path) {
        for (const char *key : path)
            o = *key >= '0' && *key <= '9' ? json_object_array_get_idx(o, std::stoul(key))
                                           : json_object_object_get(o, key);
        return json_object_to_json_string_ext(o, JSON_C_TO_STRING_PLAIN);
    };
    EXPECT_STREQ(at(doc, {"model", "name"}), "\"KVR-T5210B\"");
    EXPECT_STREQ(at(doc, {"sensors", "6"}),
                 R"({"index":6,"name":"Q7752","temp_c":86,"warn_limit_c":85})");
    EXPECT_STREQ(at(doc, {"fans", "1"}),
                 R"({"index":1,"name":"FAN2","what":"fan module 1","present":true,)"
                 R"("fault":true,"duty_pct":100,"speed_rpm":16016})");
    EXPECT_STREQ(at(doc, {"fans", "4", "present"}), "false");
    EXPECT_STREQ(at(doc, {"psus", "0"}),
                 R"({"index":0,"name":"PSUL","present":true,"vin_v":198.00,"iin_a":0.58,)"
                 R"("vout_v":12.00,"iout_a":10.00,"pout_w":120.00,"pin_w":133.00,"temp_c":35})");
    EXPECT_STREQ(at(doc, {"psus", "1", "present"}), "false");
    EXPECT_STREQ(at(doc, {"psu_status"}), "\"0x00\"");
    EXPECT_STREQ(at(doc, {"health", "stale"}), "true");
    EXPECT_EQ(json_object_array_length(json_object_object_get(doc, "errors")), 1u);
    json_object_put(doc);
}

// The library's own line for a refused CPLD request goes to standard error:
// standard output keeps one document.
TEST_F(BoardctlStatus, CpldRefused_JsonStillOneDocument) {
    write_report(0);
    board.ctl({"fault", "add", "cpld", "read", "0x20c"});
    Result r = boardctl(board, {"status", "--json"});
    EXPECT_EQ(r.status, 1);
    ASSERT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
    json_object *doc = strict_line(r.out);
    ASSERT_NE(doc, nullptr) << r.out;
    EXPECT_EQ(json_object_object_get(doc, "model"), nullptr);
    json_object_put(doc);
    EXPECT_NE(r.err.find("\r  read_cpld error  85\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Error: model: cannot read the airflow register 0x20c: "),
              std::string::npos)
        << r.err;
}

// Into a pipe, one screen after another, until interrupted.
TEST_F(BoardctlStatus, WatchIntoAPipe_ScreenAfterScreenUntilInterrupted) {
    write_report(0);
    Process watch({BOARDCTL_SIM_PATH, "status", "--watch", "1", "--max-age", "1000"},
                  {board.env()});
    ASSERT_TRUE(watch.wait_for(
        [](const std::string &out, const std::string &) {
            size_t first = out.find("HEALTH REPORT");
            return first != std::string::npos &&
                   out.find("HEALTH REPORT", first + 1) != std::string::npos;
        },
        10s))
        << watch.out();
    watch.signal(SIGINT);
    EXPECT_EQ(watch.wait(5s), 128 + SIGINT);
    EXPECT_TRUE(watch.out().starts_with(SCREEN)) << watch.out();
    EXPECT_EQ(watch.out().find('\033'), std::string::npos) << "terminal codes into a pipe";
}

// On a terminal each screen is drawn over the last, as watch(1) does.
TEST_F(BoardctlStatus, WatchOnATerminal_RedrawnInPlace) {
    write_report(0);
    const std::string command = "BOARDSIM_SOCKET=" + board.socket() + " " + BOARDCTL_SIM_PATH +
                                " status --watch 1 --max-age 1000";
    Result r =
        run({"/usr/bin/timeout", "-s", "INT", "5", "script", "-qfec", command, "/dev/null"});
    EXPECT_NE(r.out.find("\033[H\033[2JEvery 1 s: boardctl status "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\033[J\033[HEvery 1 s: boardctl status "), std::string::npos)
        << "no second screen over the first: " << r.out;
    EXPECT_NE(r.out.find("  6 Q7752  WARN   +86 °C   +85 °C\033[K\r\n"), std::string::npos)
        << r.out;
}

// A screen that cannot be written ends the watch at once with the reason
// and status 1, in either form: it never runs on unseen.
TEST_F(BoardctlStatus, WatchOutputNotWritten_EndsAtTheFirstScreenWithTheReason) {
    write_report(0);
    const std::pair<const char *, const char *> outputs[] = {
        {"exec \"$@\" > /dev/full", "No space left on device"},
        {INTO_A_CLOSED_PIPE, "Broken pipe"},
    };
    for (const auto &[script, reason] : outputs)
        for (const char *form : {"--max-age", "--json"}) {
            SCOPED_TRACE(std::string(reason) + " " + form);
            std::vector<std::string> argv{BOARDCTL_SIM_PATH, "status", "--watch", "1",
                                          "--max-age",       "1000"};
            if (std::string(form) == "--json") argv.push_back(form);
            Result r = run_shell(script, argv, {board.env()});
            EXPECT_EQ(r.status, 1) << "-1: still running after 30 s";
            EXPECT_EQ(r.err, std::string("Error: cannot write standard output: ") + reason + "\n");
        }
}

// On a terminal shorter than the screen, the screen is cut to fit (it never
// scrolls), its last line saying how many lines did not.
TEST_F(BoardctlStatus, WatchOnAShortTerminal_CutToFitAndSaysSo) {
    write_report(0);
    const std::string command = "stty rows 12 cols 100; BOARDSIM_SOCKET=" + board.socket() + " " +
                                BOARDCTL_SIM_PATH + " status --watch 1 --max-age 1000";
    Result r = run({"/usr/bin/timeout", "-s", "INT", "3", "script", "-qfec", command, "/dev/null"});
    const size_t first = r.out.find("\033[H\033[2J");
    ASSERT_NE(first, std::string::npos) << r.out;
    const std::string screen = r.out.substr(first, r.out.find("\033[J", first) - first);
    // 11 rows: the cursor rests on the twelfth.
    size_t lines = 0;
    for (size_t at = 0; (at = screen.find("\033[K\r\n", at)) != std::string::npos; ++at)
        ++lines;
    EXPECT_EQ(lines, 11u) << screen;
    EXPECT_TRUE(screen.starts_with("\033[H\033[2JEvery 1 s: boardctl status ")) << screen;
    EXPECT_NE(screen.find(" more lines do not fit the terminal)\033[K\r\n"), std::string::npos)
        << screen;
}

TEST_F(BoardctlStatus, BadArguments_RefusedBeforeAnyDevice) {
    expect_bad_arguments(board, {{{"status", "--watch", "0"}, "--watch"},
                                 {{"status", "--watch", "86401"}, "--watch"},
                                 {{"status", "--watch", "x"}, "--watch"},
                                 {{"status", "--max-age", "-5"}, "--max-age"},
                                 {{"status", "extra"}, "extra"}});
}

}  // namespace
