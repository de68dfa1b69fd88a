// boardctl psu and health against the simulated board: the supplies'
// readings in their units, the guarded raw word access, and the health
// document as a table and as Prometheus gauges.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "process.h"

namespace {

using namespace proc_test;
using Args = std::vector<std::string>;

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

TEST(BoardctlHealth, Document_AsTableAndPrometheusGauges) {
    Boardsim board("b");
    const std::string path = ::testing::TempDir() + "boardctl_health_doc";
    std::ofstream(path) << "{ \"sensor\": [ { \"name\": \"Q5\", \"status\": \"WARN\", \"temp\": "
                           "\"-3\" } ], \"fan\": [ { \"name\": \"FAN1\", \"status\": \"OK\", "
                           "\"speed\": \"7680\" } ], \"psu\": [ { \"name\": \"PSUL\", \"status\": "
                           "\"OK\", \"voltage\": \"230\" } ] }";

    Result table = boardctl(board, {"health", path});
    EXPECT_EQ(table.status, 0) << table.err;
    EXPECT_EQ(table.out,
              "NAME     KIND   STATUS VALUE\n"
              "Q5       sensor WARN   -3 °C\n"
              "FAN1     fan    OK     7680 rpm\n"
              "PSUL     psu    OK     230 V\n");

    Result prom = boardctl(board, {"health", path, "--prometheus"});
    EXPECT_EQ(prom.status, 0) << prom.err;
    for (const char *line : {"# TYPE smartfan_temperature_celsius gauge\n",
                             "smartfan_temperature_celsius{name=\"Q5\",status=\"WARN\"} -3\n",
                             "smartfan_fan_speed_rpm{name=\"FAN1\",status=\"OK\"} 7680\n",
                             "smartfan_psu_input_volts{name=\"PSUL\",status=\"OK\"} 230\n"})
        EXPECT_NE(prom.out.find(line), std::string::npos) << line << prom.out;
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
// it has not checked, and says what is wrong with status 1 and nothing on
// standard output, in each of its forms.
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
            EXPECT_EQ(r.out, "") << c.path << " " << form;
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
    EXPECT_EQ(r.out, "");
}

// A document that is not the daemon's cannot add a line to the metrics:
// label values are escaped, and an entry whose value is not a number or whose
// texts are not UTF-8 is left out.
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
    EXPECT_EQ(prom.out,
              "# HELP smartfan_temperature_celsius Board temperature sensor reading.\n"
              "# TYPE smartfan_temperature_celsius gauge\n"
              "smartfan_temperature_celsius{name=\"Q5\\\"} 1\\nfake_metric 1\\n# x\","
              "status=\"O\\\\K\"} 35\n"
              "# HELP smartfan_fan_speed_rpm Fan speed.\n"
              "# TYPE smartfan_fan_speed_rpm gauge\n"
              "smartfan_fan_speed_rpm{name=\"FAN1\",status=\"OK\"} -0.5e3\n"
              "# HELP smartfan_psu_input_volts Power-supply input voltage.\n"
              "# TYPE smartfan_psu_input_volts gauge\n");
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
    EXPECT_EQ(health.out(),
              "NAME     KIND   STATUS VALUE\n"
              "PSUL     psu    OK     230 V\n");
}

}  // namespace
