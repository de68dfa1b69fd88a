// SPDX-License-Identifier: Apache-2.0
// boardctl psu and health against the simulated board: the supplies'
// readings in their units, the guarded raw word access, and the health
// document with its age as a table, one JSON line and Prometheus gauges, on
// standard output or replacing a file whole.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <json-c/json.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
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
    EXPECT_NE(table.out.find("0 PSUL power supply 0: present\n  vin         230.00 V\n"),
              std::string::npos)
        << table.out;
    EXPECT_NE(table.out.find("1 PSUR power supply 1: absent\nstatus"), std::string::npos)
        << table.out;
    EXPECT_NE(table.out.find("status register 0x125: 0x00"), std::string::npos) << table.out;

    Result json = boardctl(board, {"psu", "0", "--json"});
    EXPECT_EQ(json.status, 0) << json.err;
    EXPECT_NE(json.out.find("\"vin_v\":230.00,"), std::string::npos) << json.out;
}

// What boardsim view writes of the board into a pipe, up to the end of its
// first block ("" when it writes none in time).
std::string first_view(const Boardsim &board) {
    // Into a pipe each refresh is one block, ended by an empty line.
    const std::string block_end = "\n\n";
    Process viewer({BOARDSIM_PATH, "view", "--socket", board.socket(), "--interval", "0.2"});
    viewer.wait_for([&](const std::string &out,
                        const std::string &) { return out.find(block_end) != std::string::npos; },
                    10s);
    viewer.signal(SIGTERM);
    viewer.wait(5s);
    const std::string out = viewer.out();
    const size_t end = out.find(block_end);
    return end == std::string::npos ? "" : out.substr(0, end + 1);
}

// Whitespace-separated words of text.
std::vector<std::string> words_of(const std::string &text) {
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string w; in >> w;)
        words.push_back(w);
    return words;
}

// The line of text that starts with prefix, without it; "" when none does.
std::string line_after(const std::string &text, const std::string &prefix) {
    size_t at = text.find(prefix);
    if (at == std::string::npos) return "";
    at += prefix.size();
    return text.substr(at, text.find('\n', at) - at);
}

// Supply words at the ends of their formats, LINEAR11 at exponents -16 and
// +15 with mantissas -1024, -1, 0, 1 and 1023, LINEAR16 at 0 and 0xffff: each
// shows its true value in every command, to the hundredth the decoders give
// (the temperature in whole degrees in boardctl), where the library's int
// decoders saturate.
TEST(BoardctlPsu, WordsAtTheExtremes_TrueValueInEveryCommand) {
    Boardsim board("b");
    struct Word {
        const char *command;
        const char *word[2];     // supply 0, supply 1
        const char *shown[2];    // by boardctl psu, status, --json
        const char *in_view[2];  // by boardsim view: hundredths throughout
    };
    const Word words[] = {
        {"0x88", {"0x7bff", "0x83ff"}, {"33521664.00", "0.01"}, {"33521664.00", "0.01"}},
        {"0x89", {"0x7c00", "0x8400"}, {"-33554432.00", "-0.01"}, {"-33554432.00", "-0.01"}},
        {"0x8b", {"0xffff", "0x0000"}, {"127.99", "0.00"}, {"127.99", "0.00"}},
        {"0x8c", {"0x7fff", "0x87ff"}, {"-32768.00", "0.00"}, {"-32768.00", "0.00"}},
        {"0x96", {"0x7801", "0x8001"}, {"32768.00", "0.00"}, {"32768.00", "0.00"}},
        {"0x97", {"0x7800", "0x8000"}, {"0.00", "0.00"}, {"0.00", "0.00"}},
        {"0x8d", {"0x7bff", "0x7c00"}, {"33521664", "-33554432"}, {"33521664.00", "-33554432.00"}},
    };
    const char *names[] = {"vin", "iin", "vout", "iout", "pout", "pin", "temp"};
    const char *keys[] = {"vin_v", "iin_a", "vout_v", "iout_a", "pout_w", "pin_w", "temp_c"};
    for (const Word &w : words)
        for (int k = 0; k < 2; ++k)
            board.ctl({"set", "i2c", k == 0 ? "12" : "13", k == 0 ? "0x5a" : "0x5b", w.command,
                       w.word[k]});

    Result psu = boardctl(board, {"psu"});
    EXPECT_EQ(psu.status, 0) << psu.err;
    Result psu_json = boardctl(board, {"psu", "--json"});
    Result status_json = boardctl(board, {"status", "--json", "--max-age", "86400"});
    json_object *docs[] = {strict_line(psu_json.out), strict_line(status_json.out)};
    ASSERT_NE(docs[0], nullptr) << psu_json.out;
    ASSERT_NE(docs[1], nullptr) << status_json.out;
    const std::string view = first_view(board);
    ASSERT_NE(view, "") << "boardsim view wrote no block";
    for (int k = 0; k < 2; ++k) {
        const std::string supply =
            k == 0 ? "0 PSUL power supply 0: present\n" : "1 PSUR power supply 1: present\n";
        const std::string block = psu.out.substr(psu.out.find(supply));
        std::vector<std::string> in_view;
        for (size_t r = 0; r < std::size(words); ++r) {
            SCOPED_TRACE(std::string(names[r]) + " of supply " + std::to_string(k));
            EXPECT_EQ(words_of(line_after(block, std::string("  ") + names[r] + " ")).at(0),
                      words[r].shown[k])
                << psu.out;
            for (json_object *doc : docs) {
                json_object *list = json_object_object_get(doc, doc == docs[0] ? "psu" : "psus");
                json_object *value =
                    json_object_object_get(json_object_array_get_idx(list, k), keys[r]);
                EXPECT_STREQ(json_object_to_json_string(value), words[r].shown[k]);
            }
            in_view.push_back(words[r].in_view[k]);
        }
        EXPECT_EQ(words_of(line_after(view, "\n  " + std::to_string(k) + "  ")), in_view) << view;
    }
    for (json_object *doc : docs)
        json_object_put(doc);

    Result get = boardctl(board, {"pmbus", "get", "12", "0x5a", "0x88"});
    EXPECT_EQ(get.out, "33521664.00\n");
    get = boardctl(board, {"pmbus", "get", "12", "0x5a", "0x89", "--json"});
    EXPECT_NE(get.out.find("\"value\":-33554432.00}"), std::string::npos) << get.out;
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

// Whether text holds a character a terminal would obey rather than show:
// a control (C0 but the line feed, DEL, C1) or a bidirectional control.
bool acts_on_a_terminal(const std::string &text) {
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
        if ((c < 0x20 && c != '\n') || c == 0x7F || (c == 0xC2 && next >= 0x80 && next < 0xA0))
            return true;
        for (const char *bidi : {"\xe2\x80\xaa", "\xe2\x80\xab", "\xe2\x80\xac", "\xe2\x80\xad",
                                 "\xe2\x80\xae", "\xe2\x81\xa6", "\xe2\x81\xa7", "\xe2\x81\xa8",
                                 "\xe2\x81\xa9", "\xe2\x80\x8e", "\xe2\x80\x8f", "\xd8\x9c"})
            if (text.compare(i, strlen(bidi), bidi) == 0) return true;
    }
    return false;
}

// Names and words from the file reach the terminal inert in every form: a
// document cannot clear the screen, retitle the window, reorder a line or
// pass for another. The table and the view show them escaped, --json as
// JSON escapes, and the gauges leave out an entry whose name the format
// would carry with a control in it.
TEST(BoardctlHealth, ControlsInNames_InertInEveryForm) {
    Boardsim board("b");
    struct Name {
        const char *in_document;  // and as --json writes it
        const char *shown;        // by the table and the view
    };
    const Name names[] = {
        {R"(\u001b]0;owned\u0007\u001b[2J)", R"(\x1b]0;owned\x07\x1b[2J)"},
        {R"(BEL\u0007)", R"(BEL\x07)"},
        {R"(Q5\r)", R"(Q5\r)"},
        {R"(\u009b31m)", R"(\xc2\x9b31m)"},
        {R"(Q5\u202e1TAW)", R"(Q5\u202e1TAW)"},
    };
    std::string doc = R"({ "sensor": [ )";
    for (const Name &n : names)
        doc +=
            R"({ "name": ")" + std::string(n.in_document) + R"(", "status": "OK", "temp": "1" }, )";
    doc += R"({ "name": "Q6", "status": "O\u009bK", "temp": "2\u202e3" } ], )"
           R"("fan": [ ], "psu": [ ] })";
    const std::string platform = "/sys/kernel/config/platform/hw_info/health";
    write_report(board.root() + platform, doc, 0);

    Result table = boardctl(board, {"health"});
    Result json = boardctl(board, {"health", "--json"});
    Result prom = boardctl(board, {"health", "--prometheus"});
    Result status = boardctl(board, {"status"});
    const std::string view = first_view(board);
    ASSERT_NE(view, "") << "boardsim view wrote no block";
    for (const Result *r : {&table, &json, &prom, &status}) {
        EXPECT_EQ(r->status, 0) << r->err;
        EXPECT_FALSE(acts_on_a_terminal(r->out)) << r->out;
        EXPECT_FALSE(acts_on_a_terminal(r->err)) << r->err;
    }
    EXPECT_FALSE(acts_on_a_terminal(view)) << view;
    for (const Name &n : names) {
        SCOPED_TRACE(n.shown);
        EXPECT_NE(table.out.find(std::string("\n") + n.shown), std::string::npos) << table.out;
        EXPECT_NE(view.find(std::string("  ") + n.shown + " 1"), std::string::npos) << view;
        EXPECT_NE(json.out.find(std::string("\"name\": \"") + n.in_document + "\""),
                  std::string::npos)
            << json.out;
    }
    EXPECT_NE(table.out.find(R"(
Q6       sensor O\xc2\x9bK 2\u202e3 °C
)"),
              std::string::npos)
        << table.out;
    EXPECT_NE(json.out.find(R"({ "name": "Q6", "status": "O\u009bK", "temp": "2\u202e3" })"),
              std::string::npos)
        << json.out;
    // Only Q6's name is plain: its status is written; its value is no number.
    std::string samples;
    for (size_t at = 0, end; (end = prom.out.find('\n', at)) != std::string::npos; at = end + 1)
        if (prom.out.compare(at, 21, "smartfan_temperature_") == 0)
            samples += prom.out.substr(at, end - at + 1);
    EXPECT_EQ(samples, "smartfan_temperature_status{name=\"Q6\"} 4\n");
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
        {"{ \"sensor\": [ { \"name\": \"\xc0\x80\" } ] }",  // an overlong NUL
         "Error: the health report in " + path + " is not JSON\n"},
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
    // value in a member the reader does not use (at byte 46), or as a
    // sensor's "temp" (at byte 54), which must be a string.
    auto unused = [](const std::string &value) {
        return R"({ "sensor": [ ], "fan": [ ], "psu": [ ], "x": )" + value + " }";
    };
    auto used = [](const std::string &value) {
        return R"({ "sensor": [ { "name": "Q5", "status": "OK", "temp": )" + value +
               R"( } ], "fan": [ ], "psu": [ ] })";
    };
    const std::string thirty_digits = "123456789012345678901234567890";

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
        // Values json-c takes that JSON has not got, or that it cannot hold.
        {file("nan", unused("NaN")), not_report + "NaN at byte 46 is not JSON"},
        {file("infinity", unused("Infinity")), not_report + "Infinity at byte 46 is not JSON"},
        {file("minus_infinity", unused("-Infinity")),
         not_report + "-Infinity at byte 46 is not JSON"},
        {file("thirty_digits", unused(thirty_digits)),
         not_report + "the integer at byte 46 does not fit in 64 bits"},
        {file("nan_used", used("NaN")), not_report + "NaN at byte 54 is not JSON"},
        {file("minus_infinity_used", used("-Infinity")),
         not_report + "-Infinity at byte 54 is not JSON"},
        {file("thirty_digits_used", used("-" + thirty_digits)),
         not_report + "the integer at byte 54 does not fit in 64 bits"},
        {file("huge_used", used("1e400")),
         not_report + "\"sensor\" entry 0 has no string \"temp\""},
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

// --json writes the daemon's document out again, its age added: numbers in
// members the reader does not use come out as they were written, whatever
// their size.
TEST(BoardctlHealth, Json_NumbersBesidesTheReportAsWritten) {
    Boardsim board("b");
    const std::string path = ::testing::TempDir() + "boardctl_health_numbers";
    const std::string members =
        R"("big": 18446744073709551615, "small": -9223372036854775808, )"
        R"("huge": 1e400, "tiny": -1E-400, "exact": 0.1000000000000000055511151231257827)";
    write_report(path, R"({ "sensor": [ ], "fan": [ ], "psu": [ ], )" + members + " }", 0);
    Result r = boardctl(board, {"health", path, "--json"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(shows_age(r.out, 0, [&](int age) {
        return R"({ "sensor": [ ], "fan": [ ], "psu": [ ], )" + members +
               ", \"age_seconds\": " + std::to_string(age) + " }\n";
    })) << r.out;
}

// A report dated ahead of the clock has no age that can be told: shown, but
// not fresh, in every form; a few seconds ahead pass for now.
TEST(BoardctlHealth, DatedInTheFuture_ShownAndStatus1) {
    Boardsim board("b");
    const std::string path = ::testing::TempDir() + "boardctl_health_future";
    const timespec written = write_report(path, DOCUMENT, -3600);
    // Read a moment after it was dated, by a boardctl that may start slowly
    // on a busy machine: up to ten seconds less ahead.
    auto ahead = [&](const std::string &err) {
        for (int seconds = 3600; seconds > 3590; --seconds)
            if (err == "Error: the health report in " + path + " is dated " +
                           std::to_string(seconds) +
                           " s in the future (more than 5 s ahead of the clock): its age is "
                           "unknown\n")
                return true;
        return false;
    };
    Result table = boardctl(board, {"health", path, "--max-age", "86400"});
    EXPECT_EQ(table.status, 1);
    EXPECT_NE(table.out.find("PSUR     psu    NA     0 V\nreport dated 3"), std::string::npos)
        << table.out;
    EXPECT_TRUE(table.out.ends_with(" s in the future\n")) << table.out;
    EXPECT_TRUE(ahead(table.err)) << table.err;

    Result json = boardctl(board, {"health", path, "--json"});
    EXPECT_EQ(json.status, 1);
    EXPECT_TRUE(json.out.ends_with(", \"age_seconds\": null }\n")) << json.out;
    EXPECT_TRUE(ahead(json.err)) << json.err;

    Result prom = boardctl(board, {"health", path, "--prometheus"});
    EXPECT_EQ(prom.status, 1);
    EXPECT_EQ(prom.out, gauges(written));
    EXPECT_TRUE(ahead(prom.err)) << prom.err;

    write_report(path, DOCUMENT, -2);
    Result soon = boardctl(board, {"health", path});
    EXPECT_EQ(soon.status, 0) << soon.err;
    EXPECT_TRUE(soon.out.ends_with("report written 0 s ago\n")) << soon.out;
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
// label values are escaped, and an entry whose value is not a number is left
// out (its status too when its name holds a control character, NUL here).
TEST(BoardctlHealth, Prometheus_ForeignDocument_OnlyValidSamples) {
    Boardsim board("b");
    const std::string path = ::testing::TempDir() + "boardctl_health_foreign";
    std::ofstream(path, std::ios::binary)
        << R"({ "sensor": [ { "name": "Q5\"} 1\nfake_metric 1\n# x", "status": "O\\K", "temp": "35" },)"
        << R"( { "name": "Q6", "status": "OK", "temp": "NaN" },)"
        << R"( { "name": "Q7", "status": "OK", "temp": "1e999" },)"
        << R"( { "name": "Q8", "status": "OK", "temp": "3\nfake_metric 2" },)"
        << R"( { "name": "\u0000", "status": "OK", "temp": "4" } ],)"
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
