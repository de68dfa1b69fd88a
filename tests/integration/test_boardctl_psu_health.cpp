// SPDX-License-Identifier: Apache-2.0
// boardctl psu and health against the simulated board: the supplies'
// readings in their units, the guarded raw word access, and the health
// document with its age as a table, one JSON line and Prometheus gauges, on
// standard output or replacing a file whole.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "process.h"

namespace {

using namespace proc_test;
using Args = std::vector<std::string>;

constexpr char DOCUMENT[] =
    "{ \"sensor\": [ { \"name\": \"Q5\", \"status\": \"WARN\", \"temp\": \"-3\" } ], "
    "\"fan\": [ { \"name\": \"FAN1\", \"status\": \"OK\", \"speed\": \"7680\" }, "
    "{ \"name\": \"FAN2\", \"status\": \"ERR\", \"speed\": \"0\" } ], "
    "\"psu\": [ { \"name\": \"PSUL\", \"status\": \"OK\", \"voltage\": \"230\" }, "
    "{ \"name\": \"PSUR\", \"status\": \"NA\", \"voltage\": \"0\" } ] }";

// A time as the gauges write it: seconds and milliseconds.
std::string stamp(const timespec &t) {
    char text[32];
    snprintf(text, sizeof text, "%lld.%03ld", static_cast<long long>(t.tv_sec),
             t.tv_nsec / 1000000);
    return text;
}

// The gauges of DOCUMENT written at written.
std::string gauges(const timespec &written) {
    return "# HELP smartfan_health_report_readable Whether the daemon's health report could be "
           "read (1) or not (0: missing, unreadable, empty or not a health report).\n"
           "# TYPE smartfan_health_report_readable gauge\n"
           "smartfan_health_report_readable 1\n"
           "# HELP smartfan_health_report_timestamp_seconds When the daemon last wrote its health "
           "report (the file's modification time), in seconds since the Unix epoch.\n"
           "# TYPE smartfan_health_report_timestamp_seconds gauge\n"
           "smartfan_health_report_timestamp_seconds " +
           stamp(written) +
           "\n"
           "# HELP smartfan_temperature_celsius Temperature of a board sensor, while its status is "
           "OK or WARN.\n"
           "# TYPE smartfan_temperature_celsius gauge\n"
           "smartfan_temperature_celsius{name=\"Q5\"} -3\n"
           "# HELP smartfan_temperature_status Status of a board sensor: 0 OK, 1 WARN (at or over "
           "its warning limit), 2 ERR, 3 NA, 4 any other word.\n"
           "# TYPE smartfan_temperature_status gauge\n"
           "smartfan_temperature_status{name=\"Q5\"} 1\n"
           "# HELP smartfan_fan_speed_rpm Speed of a fan, while its status is OK.\n"
           "# TYPE smartfan_fan_speed_rpm gauge\n"
           "smartfan_fan_speed_rpm{name=\"FAN1\"} 7680\n"
           "# HELP smartfan_fan_status Status of a fan: 0 OK, 1 WARN, 2 ERR (fault or failed "
           "read), "
           "3 NA (not installed), 4 any other word.\n"
           "# TYPE smartfan_fan_status gauge\n"
           "smartfan_fan_status{name=\"FAN1\"} 0\n"
           "smartfan_fan_status{name=\"FAN2\"} 2\n"
           "# HELP smartfan_psu_input_volts Input voltage of a power supply, while its status is "
           "OK.\n"
           "# TYPE smartfan_psu_input_volts gauge\n"
           "smartfan_psu_input_volts{name=\"PSUL\"} 230\n"
           "# HELP smartfan_psu_status Status of a power supply: 0 OK, 1 WARN, 2 ERR (failed "
           "read), 3 NA (not installed), 4 any other word.\n"
           "# TYPE smartfan_psu_status gauge\n"
           "smartfan_psu_status{name=\"PSUL\"} 0\n"
           "smartfan_psu_status{name=\"PSUR\"} 3\n";
}

constexpr char NO_REPORT_GAUGES[] =
    "# HELP smartfan_health_report_readable Whether the daemon's health report could be read (1) "
    "or not (0: missing, unreadable, empty or not a health report).\n"
    "# TYPE smartfan_health_report_readable gauge\n"
    "smartfan_health_report_readable 0\n";

// Writes text to path as written seconds_ago; that time.
timespec write_report(const std::string &path, const std::string &text, int seconds_ago) {
    std::ofstream(path, std::ios::binary) << text;
    timespec written{};
    clock_gettime(CLOCK_REALTIME, &written);
    written.tv_sec -= seconds_ago;
    const timespec times[2] = {written, written};
    EXPECT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    return written;
}

// Whether out is what make(age) gives for the report's age at the time of
// writing or one second later: boardctl may start slowly on a busy machine.
bool shows_age(const std::string &out, int age, const std::function<std::string(int)> &make) {
    return out == make(age) || out == make(age + 1);
}

TEST(BoardctlPsu, Readings_InTheirUnitsAndAsJson) {
    Boardsim board("b");
    board.ctl({"psu", "0", "vin", "230000"});
    board.ctl({"psu", "1", "absent"});

    Result table = boardctl(board, {"psu"});
    EXPECT_EQ(table.status, 0) << table.err;
    EXPECT_NE(table.out.find("0 PSUL power supply 0: present\n  vin      230.000 V\n"),
              std::string::npos)
        << table.out;
    EXPECT_NE(table.out.find("1 PSUR power supply 1: absent\nstatus"), std::string::npos)
        << table.out;
    EXPECT_NE(table.out.find("status register 0x125: 0x00"), std::string::npos) << table.out;

    Result json = boardctl(board, {"psu", "0", "--json"});
    EXPECT_EQ(json.status, 0) << json.err;
    EXPECT_NE(json.out.find("\"vin_v\":230.000,"), std::string::npos) << json.out;
}

TEST(BoardctlPsu, Raw_ServedOnlyForAFittedSupplyAtItsAddress) {
    Boardsim board("b");
    board.ctl({"psu", "0", "vin", "230000"});
    Result get = boardctl(board, {"psu", "raw", "get", "12", "0x5a", "0x88"});
    EXPECT_EQ(get.status, 0) << get.err;
    EXPECT_EQ(get.out, "0xf398\n");

    for (const Args &args : {Args{"psu", "raw", "set", "12", "0x5b", "0x3b", "0x10", "-y"},
                             Args{"psu", "raw", "set", "13", "0x5a", "0x3b", "0x10", "-y"},
                             Args{"psu", "raw", "get", "14", "0x5a", "0x88"}}) {
        Result r = boardctl(board, args);
        EXPECT_EQ(r.status, 1) << args[3] << " " << args[4];
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.rfind("Error: ", 0), 0u) << r.err;
    }
}

TEST(BoardctlHealth, FreshReport_TableJsonAndGaugesWithItsAge) {
    Boardsim board("b");
    const std::string path = ::testing::TempDir() + "boardctl_health_doc";
    const timespec written = write_report(path, DOCUMENT, 2);

    Result table = boardctl(board, {"health", path});
    EXPECT_EQ(table.status, 0) << table.err;
    EXPECT_TRUE(shows_age(table.out, 2, [](int age) {
        return "NAME     KIND   STATUS VALUE\n"
               "Q5       sensor WARN   -3 °C\n"
               "FAN1     fan    OK     7680 rpm\n"
               "FAN2     fan    ERR    0 rpm\n"
               "PSUL     psu    OK     230 V\n"
               "PSUR     psu    NA     0 V\n"
               "report written " +
               std::to_string(age) + " s ago\n";
    })) << table.out;

    // The document as json-c writes it (the daemon's own form), its age added.
    Result json = boardctl(board, {"health", path, "--json"});
    EXPECT_EQ(json.status, 0) << json.err;
    EXPECT_TRUE(shows_age(json.out, 2, [](int age) {
        return std::string(DOCUMENT, sizeof DOCUMENT - 3) +
               ", \"age_seconds\": " + std::to_string(age) + " }\n";
    })) << json.out;

    Result prom = boardctl(board, {"health", path, "--prometheus"});
    EXPECT_EQ(prom.status, 0) << prom.err;
    EXPECT_EQ(prom.out, gauges(written));
    EXPECT_EQ(prom.err, "");
}

// A report older than --max-age (15 s unless given) is still shown, with its
// age, and is an error: the daemon may not be running.
TEST(BoardctlHealth, StaleReport_ShownWithItsAgeAndStatus1) {
    Boardsim board("b");
    const std::string path = ::testing::TempDir() + "boardctl_health_stale";
    const timespec written = write_report(path, DOCUMENT, 60);
    auto stale = [&](int age) {
        return "Error: the health report in " + path + " is " + std::to_string(age) +
               " s old (more than 15 s): the daemon may not be running\n";
    };

    Result table = boardctl(board, {"health", path});
    EXPECT_EQ(table.status, 1);
    EXPECT_NE(table.out.find("PSUR     psu    NA     0 V\nreport written 6"), std::string::npos)
        << table.out;
    EXPECT_TRUE(shows_age(table.err, 60, stale)) << table.err;

    Result json = boardctl(board, {"health", path, "--json"});
    EXPECT_EQ(json.status, 1);
    EXPECT_NE(json.out.find(", \"age_seconds\": 6"), std::string::npos) << json.out;
    EXPECT_TRUE(shows_age(json.err, 60, stale)) << json.err;

    Result prom = boardctl(board, {"health", path, "--prometheus"});
    EXPECT_EQ(prom.status, 1);
    EXPECT_EQ(prom.out, gauges(written));
    EXPECT_TRUE(shows_age(prom.err, 60, stale)) << prom.err;

    Result later = boardctl(board, {"health", path, "--max-age", "30"});
    EXPECT_EQ(later.status, 1);
    EXPECT_NE(later.err.find(" s old (more than 30 s)"), std::string::npos) << later.err;
    Result lenient = boardctl(board, {"health", path, "--max-age", "0x78"});
    EXPECT_EQ(lenient.status, 0) << lenient.err;
    EXPECT_EQ(lenient.err, "");

    expect_bad_arguments(board, {{{"health", "--max-age", "-1"}, "--max-age"},
                                 {{"health", "--max-age", "1.5"}, "--max-age"},
                                 {{"health", "--max-age", "2147483648"}, "--max-age"}});
}

// Names and words from the file reach the terminal escaped: a document
// cannot clear the screen, retitle the window or forge a line.
TEST(BoardctlHealth, Table_ControlCharactersShownEscaped) {
    Boardsim board("b");
    const std::string path = ::testing::TempDir() + "boardctl_health_escapes";
    write_report(path,
                 R"({ "sensor": [ { "name": "\u001b[2J\u001b]0;owned\u0007", "status": "O\nK",)"
                 R"( "temp": "1\r\u009b31m" } ], "fan": [ ], "psu": [ ] })",
                 0);
    Result table = boardctl(board, {"health", path});
    EXPECT_EQ(table.status, 0) << table.err;
    EXPECT_TRUE(shows_age(table.out, 0, [](int age) {
        return "NAME     KIND   STATUS VALUE\n"
               "\\x1b[2J\\x1b]0;owned\\x07 sensor O\\nK   1\\r\\xc2\\x9b31m °C\n"
               "report written " +
               std::to_string(age) + " s ago\n";
    })) << table.out;
}

// --output replaces the file whole (a temporary file beside it, renamed over
// it, mode 0644); when it cannot, the file stays as it was and the reason is
// given.
TEST(BoardctlHealth, Output_ReplacesTheFileWholeOrSaysWhyNot) {
    Boardsim board("b");
    const std::string dir = ::testing::TempDir() + "boardctl_health_output";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir + "/textfile");
    const std::string report = dir + "/health";
    const timespec written = write_report(report, DOCUMENT, 1);
    const std::string prom = dir + "/textfile/smartfan.prom";
    std::ofstream(prom) << "previous\n";

    Result r = boardctl(board, {"health", report, "--prometheus", "--output", prom});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    std::ifstream in(prom);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, gauges(written));
    struct stat st {};
    ASSERT_EQ(stat(prom.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir + "/textfile"), {}), 1);

    // Without a report the gauges say so, and the file is still replaced.
    r = boardctl(board, {"health", dir + "/none", "--prometheus", "--output", prom});
    EXPECT_EQ(r.status, 1);
    std::ifstream again(prom);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(again)), {}), NO_REPORT_GAUGES);

    std::ofstream(prom) << "previous\n";
    for (const std::string &bad : {dir + "/missing/smartfan.prom", dir + "/textfile"}) {
        r = boardctl(board, {"health", report, "--prometheus", "--output", bad});
        EXPECT_EQ(r.status, 1) << bad;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "Error: cannot write " + bad + ": " +
                             (bad.ends_with(".prom") ? "No such file or directory"
                                                     : "not a regular file") +
                             "\n");
    }
    std::ifstream kept(prom);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(kept)), {}), "previous\n");
    std::filesystem::remove_all(dir);
}

// A symbolic link at --output is followed to the regular file it names,
// which is replaced whole, the link kept (the node exporter's textfile may
// be a link); a link to something else (/dev/null, a directory) is refused
// with the reason and left as it was. An empty name (a script's unset
// variable) is a bad command line, not standard output.
TEST(BoardctlHealth, Output_SymbolicLinkFollowedOrRefused_EmptyNameRefused) {
    Boardsim board("b");
    const std::string dir = ::testing::TempDir() + "boardctl_health_links";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir + "/elsewhere");
    const std::string report = dir + "/health";
    const timespec written = write_report(report, DOCUMENT, 1);
    const std::string target = dir + "/elsewhere/smartfan.prom";
    std::ofstream(target) << "previous\n";
    struct Case {
        std::string link;
        std::string to;
        std::string error;  // "" when the file the link names is replaced
    };
    const Case cases[] = {
        {dir + "/file.prom", "elsewhere/smartfan.prom", ""},
        {dir + "/null.prom", "/dev/null", "it links to /dev/null, which is not a regular file"},
        {dir + "/dir.prom", dir + "/elsewhere",
         "it links to " + dir + "/elsewhere, which is not a regular file"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.link);
        std::filesystem::create_symlink(c.to, c.link);
        Result r = boardctl(board, {"health", report, "--prometheus", "--output", c.link});
        EXPECT_EQ(r.status, c.error.empty() ? 0 : 1);
        EXPECT_EQ(r.err,
                  c.error.empty() ? "" : "Error: cannot write " + c.link + ": " + c.error + "\n");
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(std::filesystem::is_symlink(c.link));
        EXPECT_EQ(std::filesystem::read_symlink(c.link), c.to);
    }
    std::ifstream in(target);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), gauges(written));
    EXPECT_TRUE(std::filesystem::is_character_file("/dev/null"));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir + "/elsewhere"), {}), 1);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 5);

    expect_bad_arguments(board, {{{"health", report, "--output", ""}, "--output: an empty name"}});
    std::filesystem::remove_all(dir);
}

// A name up to the file system's limit works (the temporary file's name is
// cut to fit); a write past the file size limit (SIGXFSZ, set before the
// program starts) fails with the reason, the file as it was and no
// temporary file left.
TEST(BoardctlHealth, Output_LongNameWorks_FileSizeLimitLeavesTheFileAsItWas) {
    Boardsim board("b");
    const std::string dir = ::testing::TempDir() + "boardctl_health_limits";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir + "/textfile");
    const std::string report = dir + "/health";
    const timespec written = write_report(report, DOCUMENT, 1);
    const std::string longest = dir + "/textfile/" + std::string(250, 'n');
    Result r = boardctl(board, {"health", report, "--prometheus", "--output", longest});
    EXPECT_EQ(r.status, 0) << r.err;
    std::ifstream in(longest);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), gauges(written));
    std::filesystem::remove(longest);

    const std::string prom = dir + "/textfile/smartfan.prom";
    std::ofstream(prom) << "previous\n";
    // 512 bytes: the gauges are larger.
    r = run_shell("ulimit -f 1 && exec \"$@\"",
                  {BOARDCTL_SIM_PATH, "health", report, "--prometheus", "--output", prom},
                  {board.env()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: cannot write " + prom + ": File too large\n");
    std::ifstream kept(prom);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(kept)), {}), "previous\n");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir + "/textfile"), {}), 1);
    std::filesystem::remove_all(dir);
}

// The file is read again while it is empty or not a whole document, for a
// bounded time; what it never became is named.
TEST(BoardctlHealth, FileNotAWholeDocument_Status1NamingWhy) {
    Boardsim board("b");
    const std::string path = ::testing::TempDir() + "boardctl_health_bad";
    struct Case {
        const char *content;  // nullptr: no file
        std::string message;
    };
    const Case cases[] = {
        {nullptr, "Error: cannot read " + path + ": No such file or directory\n"},
        {"", "Error: " + path + " stays empty: no health report has been written\n"},
        {"{ \"sensor\": [ { \"na", "Error: the health report in " + path + " is not JSON\n"},
    };
    for (const Case &c : cases) {
        std::filesystem::remove(path);
        if (c.content != nullptr) std::ofstream(path) << c.content;
        Result r = boardctl(board, {"health", path});
        EXPECT_EQ(r.status, 1) << c.message;
        EXPECT_EQ(r.err, c.message);
        EXPECT_EQ(r.out, "");
    }
}

// Whatever a health file holds or is, boardctl reads no more than 64 KiB of
// a regular file, never waits on anything else, uses nothing of a document
// it has not checked, and says what is wrong with status 1, in each of its
// forms: nothing on standard output but the gauge that says there is no
// report.
TEST(BoardctlHealth, HostileFiles_RefusedWithTheReasonInEveryForm) {
    Boardsim board("b");
    const std::string dir = ::testing::TempDir() + "boardctl_health_hostile";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    auto file = [&](const std::string &name, const std::string &bytes) {
        std::ofstream(dir + "/" + name, std::ios::binary) << bytes;
        return dir + "/" + name;
    };
    const std::string fifo = dir + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string zero_link = dir + "/zero";
    std::filesystem::create_symlink("/dev/zero", zero_link);
    // 200 MB that take no room: refused by their size before any is read.
    const std::string huge = file("huge", "");
    std::filesystem::resize_file(huge, 200'000'000);
    const std::string doc = R"({ "sensor": [ ], "fan": [ ], "psu": [ ] })";
    const std::string not_report = "is not a health report: ";

    struct Case {
        std::string path;
        std::string error;  // after "Error: "
    };
    const Case cases[] = {
        {file("empty_object", "{}"), not_report + "no \"sensor\" list"},
        {file("number", R"({"sensor": 5})"), not_report + "\"sensor\" is not an array"},
        {file("object", R"({"sensor": {}})"), not_report + "\"sensor\" is not an array"},
        {file("numbers", R"({"sensor": [1, 2]})"),
         not_report + "\"sensor\" entry 0 is not an object"},
        {file("garbage_after", doc + " x"), not_report + "text after the document at byte 42"},
        {file("second_document", doc + doc), not_report + "text after the document at byte 41"},
        {"/dev/zero", "not a regular file"},
        {zero_link, "not a regular file"},
        {fifo, "not a regular file"},
        {dir, "not a regular file"},
        {huge, "larger than 65536 bytes"},
        {file("large", doc + std::string(70000, ' ')), "larger than 65536 bytes"},
    };
    for (const Case &c : cases) {
        const std::string message =
            "Error: " +
            (c.error.starts_with(not_report) ? c.path + " " + c.error
                                             : "cannot read " + c.path + ": " + c.error) +
            "\n";
        for (const char *form : {"", "--json", "--prometheus"}) {
            Args args{"health", c.path};
            if (*form != '\0') args.push_back(form);
            Result r = boardctl(board, args);
            EXPECT_EQ(r.status, 1) << c.path << " " << form;
            EXPECT_EQ(r.err, message) << form;
            EXPECT_EQ(r.out, std::string(form) == "--prometheus" ? NO_REPORT_GAUGES : "")
                << c.path << " " << form;
        }
    }
    std::filesystem::remove_all(dir);
}

// The platform file is opened under the board's root in the same way.
TEST(BoardctlHealth, PlatformPathNoRegularFile_Refused) {
    Boardsim board("b");
    const std::string platform = "/sys/kernel/config/platform/hw_info/health";
    const std::string path = board.root() + platform;
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    Result r = boardctl(board, {"health"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: cannot read " + platform + ": not a regular file\n");
    std::filesystem::remove(path);
    std::filesystem::create_symlink("/dev/zero", path);
    r = boardctl(board, {"health", "--prometheus"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: cannot read " + platform + ": not a regular file\n");
    EXPECT_EQ(r.out, NO_REPORT_GAUGES);
}

// A document that is not the daemon's cannot add a line to the metrics:
// label values are escaped, and an entry whose value is not a number or whose
// texts are not UTF-8 is left out (its status too when its name is not).
TEST(BoardctlHealth, Prometheus_ForeignDocument_OnlyValidSamples) {
    Boardsim board("b");
    const std::string path = ::testing::TempDir() + "boardctl_health_foreign";
    std::ofstream(path, std::ios::binary)
        << R"({ "sensor": [ { "name": "Q5\"} 1\nfake_metric 1\n# x", "status": "O\\K", "temp": "35" },)"
        << R"( { "name": "Q6", "status": "OK", "temp": "NaN" },)"
        << R"( { "name": "Q7", "status": "OK", "temp": "1e999" },)"
        << R"( { "name": "Q8", "status": "OK", "temp": "3\nfake_metric 2" },)"
        << R"( { "name": "\u0000", "status": "OK", "temp": "4" },)"
        << "{ \"name\": \"\xc0\x80\", \"status\": \"OK\", \"temp\": \"5\" } ],"
        << R"( "fan": [ { "name": "FAN1", "status": "OK", "speed": "-0.5e3" } ], "psu": [ ] })";
    Result prom = boardctl(board, {"health", path, "--prometheus"});
    ASSERT_EQ(prom.status, 0) << prom.err;
    std::string samples;
    for (size_t at = 0, end; (end = prom.out.find('\n', at)) != std::string::npos; at = end + 1)
        if (prom.out[at] != '#' && prom.out.compare(at, 22, "smartfan_health_report") != 0)
            samples += prom.out.substr(at, end - at + 1);
    EXPECT_EQ(samples,
              "smartfan_temperature_status{name=\"Q5\\\"} 1\\nfake_metric 1\\n# x\"} 4\n"
              "smartfan_temperature_status{name=\"Q6\"} 0\n"
              "smartfan_temperature_status{name=\"Q7\"} 0\n"
              "smartfan_temperature_status{name=\"Q8\"} 0\n"
              "smartfan_fan_speed_rpm{name=\"FAN1\"} -0.5e3\n"
              "smartfan_fan_status{name=\"FAN1\"} 0\n");
}

// The daemon empties the platform file before its readings: boardctl waits
// for the document that follows.
TEST(BoardctlHealth, PlatformFileEmptyThenWritten_ShowsTheDocument) {
    Boardsim board("b");
    const std::string path = board.root() + "/sys/kernel/config/platform/hw_info/health";
    std::ofstream(path).flush();
    Process health({BOARDCTL_SIM_PATH, "health"}, {board.env()});
    std::this_thread::sleep_for(300ms);
    std::ofstream(path) << "{ \"sensor\": [ ], \"fan\": [ ], \"psu\": [ { \"name\": \"PSUL\", "
                           "\"status\": \"OK\", \"voltage\": \"230\" } ] }";
    ASSERT_EQ(health.wait(5s), 0) << health.err();
    EXPECT_TRUE(
        health.out().starts_with("NAME     KIND   STATUS VALUE\n"
                                 "PSUL     psu    OK     230 V\n"
                                 "report written "))
        << health.out();
}

}  // namespace
