// boardctl psu and health against the simulated board: the supplies'
// readings in their units, the guarded raw word access, and the health
// document as a table and as Prometheus gauges.

#include <gtest/gtest.h>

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
    EXPECT_NE(table.out.find("PSU0: present\n  vin      230.000 V\n"), std::string::npos)
        << table.out;
    EXPECT_NE(table.out.find("status register 0x125: 0x00"), std::string::npos) << table.out;

    Result json = boardctl(board, {"psu", "0", "--json"});
    EXPECT_EQ(json.status, 0) << json.err;
    EXPECT_NE(json.out.find("\"vin_mv\":230000"), std::string::npos) << json.out;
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
