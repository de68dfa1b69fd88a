// SPDX-License-Identifier: Apache-2.0
// The heartbeat sender: the datagram, and the one send request that must
// never be submitted twice.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <filesystem>

#include "sim_fixture.h"
#include "smartfan.h"
#include "udp_receiver.h"

namespace {

// A health loop with the heartbeat set up and pointed at a receiver of the
// test's own on an ephemeral port of 127.0.0.1. The board has no platform
// directory, so the health cycles send heartbeats only.
class Heartbeat : public ::testing::Test {
  protected:
    void SetUp() override {
        std::filesystem::remove_all(board_.root() + "/sys");
        uint16_t port = 0;
        receiver_ = sim_test::bind_loopback_receiver(port);
        ASSERT_GE(receiver_, 0);

        ASSERT_EQ(uv_loop_init(&loop_), 0);
        heartbeat_sender_config = {};
        heartbeat_sender_config.pid = 0x12345678;
        ASSERT_EQ(heartbeat_setup(&loop_), 0);
        heartbeat_sender_config.destination.sin_port = port;
    }

    void TearDown() override {
        uv_close(reinterpret_cast<uv_handle_t *>(&heartbeat_sender_config.handle), nullptr);
        uv_run(&loop_, UV_RUN_DEFAULT);
        EXPECT_EQ(uv_loop_close(&loop_), 0);
        close(receiver_);
    }

    // Datagrams waiting at the receiver; each must be a whole heartbeat.
    int drain() {
        std::array<uint8_t, 64> data{};
        int count = 0;
        for (ssize_t len; (len = recv(receiver_, data.data(), data.size(), 0)) >= 0; ++count)
            EXPECT_EQ(len, HEARTBEAT_SIZE);
        return count;
    }

    sim_test::SimBoard board_;
    uv_loop_t loop_{};
    int receiver_ = -1;
};

TEST_F(Heartbeat, MakeHeartbeatMsg_Pid_FourPidBytesThenTwelveZeros) {
    std::memset(msg, 0xFF, sizeof msg);
    uv_buf_t buf = make_heartbeat_msg();
    EXPECT_EQ(buf.base, reinterpret_cast<char *>(msg));
    EXPECT_EQ(buf.len, 16u);
    int32_t pid = 0;
    std::memcpy(&pid, msg, sizeof pid);
    EXPECT_EQ(pid, 0x12345678);
    for (int i = 4; i < HEARTBEAT_SIZE; ++i)
        EXPECT_EQ(msg[i], 0) << "byte " << i;
}

TEST_F(Heartbeat, HealthUpdate_PreviousSendPending_SkipsInsteadOfResubmitting) {
    heartbeat_health_update(nullptr);
    EXPECT_TRUE(heartbeat_sender_config.in_flight);
    heartbeat_health_update(nullptr);  // falls due before the completion has run
    uv_run(&loop_, UV_RUN_NOWAIT);
    EXPECT_FALSE(heartbeat_sender_config.in_flight);

    EXPECT_EQ(drain(), 1);

    // With the request free again the next cycle sends.
    heartbeat_health_update(nullptr);
    uv_run(&loop_, UV_RUN_NOWAIT);
    EXPECT_EQ(drain(), 1);
}

TEST_F(Heartbeat, HealthUpdate_SendRefusedAtOnce_ReportsAndFreesRequest) {
    // An address family the event library refuses before sending.
    heartbeat_sender_config.destination.sin_family = AF_APPLETALK;
    ::testing::internal::CaptureStderr();
    heartbeat_health_update(nullptr);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Send error!\n");
    EXPECT_FALSE(heartbeat_sender_config.in_flight);
}

TEST_F(Heartbeat, OnSend_Status_ReportsOnlyFailures) {
    for (int status : {0, static_cast<int>(UV_ECONNREFUSED)}) {
        heartbeat_sender_config.in_flight = true;
        ::testing::internal::CaptureStderr();
        on_send(&heartbeat_sender_config.req, status);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), status < 0 ? "Send error!\n" : "");
        EXPECT_FALSE(heartbeat_sender_config.in_flight);
    }
}

}  // namespace
