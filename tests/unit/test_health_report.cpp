// SPDX-License-Identifier: Apache-2.0
// The health report: the document's exact bytes for a board showing every
// status word, an empty sensor list, and the cycles that write no document
// (no platform directory, a profile without duty curves) but still send the
// heartbeat.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "profile_fixture.h"
#include "sim_fixture.h"
#include "smartfan.h"
#include "udp_receiver.h"

namespace {

// Profile 0 selected, a health loop with the heartbeat pointed at a receiver
// of the test's own, and a board whose clock stands still.
class HealthReport : public profile_test::SelectedProfile<0> {
  protected:
    // The base fixture is set up first and the profile saved right after, so TearDown can undo
    // whatever a test changes in current_profile().
    void SetUp() override {
        SelectedProfile::SetUp();
        saved_profile_ = current_profile();
        uint16_t port = 0;
        // Port 0 asks for any free loopback port; the call writes the port it bound back into
        // port.
        receiver_ = sim_test::bind_loopback_receiver(port);
        ASSERT_GE(receiver_, 0);

        ASSERT_EQ(uv_loop_init(&loop_), 0);
        heartbeat_sender_config = {};
        heartbeat_sender_config.pid = 4321;
        ASSERT_EQ(heartbeat_setup(&loop_), 0);
        // The port is written after heartbeat_setup has run, so the heartbeat goes to this test's
        // receiver.
        heartbeat_sender_config.destination.sin_port = port;
        board_.ctl_ok("clock speed 0");
    }

    void TearDown() override {
        // The handle is closed and the loop run to the end so its close finishes; uv_loop_close
        // fails while any handle is still open.
        uv_close(reinterpret_cast<uv_handle_t *>(&heartbeat_sender_config.handle), nullptr);
        uv_run(&loop_, UV_RUN_DEFAULT);
        EXPECT_EQ(uv_loop_close(&loop_), 0);
        close(receiver_);
        // The profile is put back only after the loop is closed, and the leak check runs before
        // the base fixture tears down the board.
        current_profile() = saved_profile_;
        EXPECT_EQ(board_.open_handles(), 0) << "a device handle leaked";
        SelectedProfile::TearDown();
    }

    // One health cycle, its send completed; the heartbeats that arrived.
    int cycle() {
        heartbeat_health_update(nullptr);
        // Running the loop until nothing is left active lets the heartbeat's send complete before
        // the receiver is read.
        uv_run(&loop_, UV_RUN_DEFAULT);
        std::array<uint8_t, 64> data{};
        int count = 0;
        // Counting stops at the first recv that fails. A datagram over 64 bytes would be cut to 64
        // and fail the size check.
        for (ssize_t len; (len = recv(receiver_, data.data(), data.size(), 0)) >= 0; ++count)
            EXPECT_EQ(len, HEARTBEAT_SIZE);
        return count;
    }

    std::string health_path() const { return board_.root() + HEALTH_FILE; }

    std::string health_text() const {
        // Read as binary in one piece, so tests compare the file's exact bytes.
        std::ifstream in(health_path(), std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    void set_temps(std::initializer_list<int32_t> temps) {
        // Temperatures go to the profile's nodes in order, so {40} sets only the first node.
        int i = 0;
        for (int32_t t : temps)
            set_node_temp(current_profile().nodes[i++], t);
    }

    sim_test::SimBoard board_;
    uv_loop_t loop_{};
    int receiver_ = -1;
    thermal_profile saved_profile_{};
};

TEST_F(HealthReport, EveryStatusWord_ExactDocument) {
    // 90 gives WARN and 89 gives OK, so the warn limit counts as reached at 90 itself.
    set_temps({90, 89, -5, 30, 31, 32, 33});  // Q5 at its warn limit of 90
    // Fan and supply numbers here start at 0 and the report names start at 1: fan 0 is FAN1. Fan 4
    // is left unset and shows as NA.
    board_.ctl_ok("fan 0 fault");
    board_.ctl_ok("fan 1 rpm 7680");
    // The high byte fails, so FAN2 is ERR with speed 0 even though 7680 rpm was set.
    board_.ctl_ok("fault add i2c 23 0x4d 0x4e nack");  // fan 1's tachometer high byte
    board_.ctl_ok("fan 2 absent");
    board_.ctl_ok("fan 3 rpm 8000");
    // A vin of 230000 appears as "230" in the report.
    board_.ctl_ok("psu 0 vin 230000");
    board_.ctl_ok("psu 1 absent");

    // Exactly one heartbeat per cycle.
    EXPECT_EQ(cycle(), 1);
    EXPECT_EQ(health_text(),
              "{ \"sensor\": [ "
              "{ \"name\": \"Q5\", \"status\": \"WARN\", \"temp\": \"90\" }, "
              "{ \"name\": \"Q6\", \"status\": \"OK\", \"temp\": \"89\" }, "
              "{ \"name\": \"U7273\", \"status\": \"OK\", \"temp\": \"-5\" }, "
              "{ \"name\": \"Q7000\", \"status\": \"OK\", \"temp\": \"30\" }, "
              "{ \"name\": \"Q7001\", \"status\": \"OK\", \"temp\": \"31\" }, "
              "{ \"name\": \"Q7751\", \"status\": \"OK\", \"temp\": \"32\" }, "
              "{ \"name\": \"Q7752\", \"status\": \"OK\", \"temp\": \"33\" } ], "
              "\"fan\": [ "
              "{ \"name\": \"FAN1\", \"status\": \"ERR\", \"speed\": \"0\" }, "
              "{ \"name\": \"FAN2\", \"status\": \"ERR\", \"speed\": \"0\" }, "
              "{ \"name\": \"FAN3\", \"status\": \"NA\", \"speed\": \"0\" }, "
              "{ \"name\": \"FAN4\", \"status\": \"OK\", \"speed\": \"8000\" }, "
              "{ \"name\": \"FAN5\", \"status\": \"NA\", \"speed\": \"0\" } ], "
              "\"psu\": [ "
              "{ \"name\": \"PSUL\", \"status\": \"OK\", \"voltage\": \"230\" }, "
              "{ \"name\": \"PSUR\", \"status\": \"NA\", \"voltage\": \"0\" } ] }");
}

TEST_F(HealthReport, FanSpeedLowByteReadFails_Err) {
    board_.ctl_ok("fan 1 rpm 7680");
    // Only the status is checked, not what speed is shown.
    board_.ctl_ok("fault add i2c 23 0x4d 0x4f nack");  // fan 1's tachometer low byte
    EXPECT_EQ(cycle(), 1);
    const std::string text = health_text();
    EXPECT_NE(text.find("{ \"name\": \"FAN2\", \"status\": \"ERR\", \"speed\": \""),
              std::string::npos)
        << text;
}

// The supplies' presence register unreadable: no fan and no supply is taken
// for absent, so each is asked on; supply 1, which is out, then fails its
// reads.
TEST_F(HealthReport, SupplyPresenceUnreadable_AskedOn) {
    board_.ctl_ok("fan 3 rpm 8000");
    board_.ctl_ok("psu 0 vin 230000");
    board_.ctl_ok("psu 1 absent");
    // Compared with EveryStatusWord, FAN5 and PSUR turn from NA to ERR, because nothing is known
    // to be absent.
    board_.ctl_ok("fault add cpld read 0x204");
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(cycle(), 1);
    EXPECT_NE(::testing::internal::GetCapturedStdout().find("\r  read_cpld error  85\n"),
              std::string::npos);
    const std::string text = health_text();
    for (const char *element : {"{ \"name\": \"FAN4\", \"status\": \"OK\", \"speed\": \"8000\" }",
                                "{ \"name\": \"FAN5\", \"status\": \"ERR\", \"speed\": \"0\" }",
                                "{ \"name\": \"PSUL\", \"status\": \"OK\", \"voltage\": \"230\" }",
                                "{ \"name\": \"PSUR\", \"status\": \"ERR\", \"voltage\": \"0\" }"})
        EXPECT_NE(text.find(element), std::string::npos) << element << " in " << text;
}

TEST_F(HealthReport, NoSensors_EmptyArray) {
    // With no sensors the document must start with an empty sensor list followed directly by FAN1.
    current_profile().sensor_count = 0;
    EXPECT_EQ(cycle(), 1);
    EXPECT_EQ(health_text().rfind("{ \"sensor\": [ ], \"fan\": [ { \"name\": \"FAN1\"", 0), 0u)
        << health_text();
}

TEST_F(HealthReport, EachCycle_ReplacesTheDocument) {
    // 5000 bytes are more than the document, so a first document that ends in '}' shows no old
    // bytes are left behind it.
    std::ofstream(health_path()) << std::string(5000, 'x');
    set_temps({40});
    EXPECT_EQ(cycle(), 1);
    const std::string first = health_text();
    set_temps({41});
    EXPECT_EQ(cycle(), 1);
    const std::string second = health_text();
    EXPECT_EQ(first.front(), '{');
    EXPECT_EQ(first.back(), '}');
    EXPECT_NE(first.find("\"temp\": \"40\""), std::string::npos);
    EXPECT_NE(second.find("\"temp\": \"41\""), std::string::npos);
    // The second cycle replaces the first document and does not add to it.
    EXPECT_EQ(second.find("\"temp\": \"40\""), std::string::npos);
}

// Neither case may open the file or touch the hardware; the heartbeat goes out.
TEST_F(HealthReport, NoPlatformDirectoryOrNoCurveSet_NoDocumentNoHardwareHeartbeatSent) {
    struct Case {
        const char *what;
        bool remove_dir;
        int32_t curve_set;
    };
    // The first case keeps the curve set and removes only the directory; the second keeps the
    // directory and changes only the curve set, so each condition is shown to stop the document
    // alone.
    const Case cases[] = {{"platform directory missing", true, current_profile().curve_set},
                          {"curve set 2", false, 2}};
    for (const Case &c : cases) {
        std::filesystem::remove(health_path());
        if (c.remove_dir) std::filesystem::remove_all(board_.root() + "/sys");
        current_profile().curve_set = c.curve_set;
        // Board log entries after this mark would mean the hardware was touched during the cycle.
        uint64_t mark = board_.last_seq();
        EXPECT_EQ(cycle(), 1) << c.what;
        EXPECT_FALSE(std::filesystem::exists(health_path())) << c.what;
        EXPECT_TRUE(board_.log_since(mark).empty()) << c.what;
        current_profile().curve_set = saved_profile_.curve_set;
        // The platform directory is made again, so the next case runs with it in place.
        std::filesystem::create_directories(board_.root() + "/sys/kernel/config/platform/hw_info");
    }
}

}  // namespace
