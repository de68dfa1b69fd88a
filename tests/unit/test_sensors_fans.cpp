// SPDX-License-Identifier: Apache-2.0
// Temperature sensors and fans against the simulated board: conversions,
// index rules and the exact transfers. Model time stands still, and values
// are pinned or written straight into the devices, so that the thermal model
// moves nothing while a test reads.

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "board/board.h"
#include "i2c_fixture.h"
#include "sim_fixture.h"

namespace {

using Lines = std::vector<std::string>;

class SensorsFansOps : public sim_test::SimBoardTest {
  protected:
    void SetUp() override {
        board.ctl_ok("clock speed 0");
        mark();
    }
    void mark() { mark_ = board.last_seq(); }
    // The i2c-dev and CPLD traffic since the last mark.
    Lines log() {
        Lines lines = sim_test::i2c_log(board.log_since(mark_));
        mark();
        return lines;
    }
    // A board control command whose own traffic is not part of the log.
    void ctl(const std::string &command) {
        board.ctl_ok(command);
        mark();
    }

  private:
    uint64_t mark_ = 0;
};

// One byte transfer on a fresh handle, as the chip helpers make it.
Lines byte_op(int bus, const std::string &op) {
    return {"open /dev/i2c-" + std::to_string(bus),
            "slave 0x" + std::string(bus == 23 ? "4d" : "1a"), op, "close"};
}

Lines operator+(Lines a, const Lines &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST_F(SensorsFansOps, TsTempGet_SignedByteOnTheSensorsMonitor) {
    struct Case {
        int index;
        int degc;
        int bus;
        const char *op;
    };
    const Case cases[] = {
        {0, -10, 3, "read byte_data 0x01 [0xf6]"},   {1, 127, 3, "read byte_data 0x02 [0x7f]"},
        {2, -128, 11, "read byte_data 0x07 [0x80]"}, {3, 0, 11, "read byte_data 0x01 [0x00]"},
        {4, 37, 11, "read byte_data 0x02 [0x25]"},   {5, -1, 11, "read byte_data 0x03 [0xff]"},
        {6, 85, 11, "read byte_data 0x04 [0x55]"},
    };
    for (const Case &c : cases)
        ctl("set temp " + std::to_string(c.index) + " " + std::to_string(c.degc));
    for (const Case &c : cases) {
        int16_t temp = 999;
        EXPECT_EQ(tsTempGet(c.index, &temp), 0) << c.index;
        EXPECT_EQ(temp, c.degc) << c.index;
        EXPECT_EQ(log(), byte_op(c.bus, c.op)) << c.index;
    }
}

TEST_F(SensorsFansOps, TsOsGet_LimitWordMostSignificantByteFirstWholeDegreesTowardZero) {
    // The limit bytes as the monitor sends them, first byte first.
    struct Case {
        uint8_t first;
        uint8_t second;
        int16_t degc;
    };
    const Case cases[] = {
        {0x50, 0x80, 80}, {0xFF, 0x80, 0}, {0xFE, 0x00, -2}, {0x7F, 0xFF, 127}, {0x80, 0x00, -128}};
    for (const Case &c : cases) {
        // The chip helper sends its word high byte first.
        ASSERT_EQ(chips_write_word(11, 0x1a, 0x14, static_cast<uint16_t>(c.first << 8 | c.second)),
                  0);
        mark();
        int16_t limit = 999;
        EXPECT_EQ(tsOsGet(6, &limit), 0);
        EXPECT_EQ(limit, c.degc) << std::hex << int(c.first) << " " << int(c.second);
        EXPECT_EQ(log(), byte_op(11, "read word_data 0x14 [" + i2c_test::hex(c.first) + " " +
                                         i2c_test::hex(c.second) + "]"));
    }
    int16_t limit = 0;
    EXPECT_EQ(tsOsGet(0, &limit), 0);
    EXPECT_EQ(log(), byte_op(3, "read word_data 0x11 [0x5a 0x00]"));
    EXPECT_EQ(limit, 90);
}

TEST_F(SensorsFansOps, FailedSensorRead_MinusOneOutputUntouched) {
    ctl("fault add i2c 11 0x1a nack");
    int16_t temp = 55;
    int16_t limit = 66;
    EXPECT_EQ(tsTempGet(4, &temp), -1);
    EXPECT_EQ(tsOsGet(4, &limit), -1);
    EXPECT_EQ(temp, 55);
    EXPECT_EQ(limit, 66);
    EXPECT_EQ(log(),
              byte_op(11, "read byte_data 0x02 ENXIO") + byte_op(11, "read word_data 0x12 ENXIO"));
}

TEST_F(SensorsFansOps, IndexOutsideTable_FixedResultNoTransfer) {
    for (int index : {-1, 7, 100, INT32_MIN}) {
        int16_t temp = 55;
        EXPECT_EQ(tsTempGet(index, &temp), -1) << index;
        EXPECT_EQ(tsOsGet(index, &temp), -1) << index;
        EXPECT_EQ(temp, 55) << index;
    }
    for (int index : {-1, 5, 7, INT32_MIN}) {
        int duty = 33;
        int speed = 44;
        EXPECT_EQ(getFanPresent(index), 1) << index;
        EXPECT_EQ(getFanStatus(index), -1) << index;
        EXPECT_EQ(getFanAirflow(index), -1) << index;
        EXPECT_EQ(fanSpeedSet(index, 50), -1) << index;
        EXPECT_EQ(fanPwmGet(index, &duty), -1) << index;
        EXPECT_EQ(fanSpeedGet(index, &speed), -1) << index;
        EXPECT_EQ(duty, 0) << index;
        EXPECT_EQ(speed, 0) << index;
    }
    // The supplies' fans have no fault flag and no airflow bit here.
    EXPECT_EQ(getFanStatus(3), 0);
    EXPECT_EQ(getFanStatus(4), 0);
    EXPECT_EQ(getFanAirflow(3), 0);
    EXPECT_EQ(getFanAirflow(4), 0);
    EXPECT_EQ(log(), Lines{});
}

TEST_F(SensorsFansOps, GetFanPresent_PresenceBitsOfCpldAndSupplies) {
    struct Case {
        int presence;
        int absent[3];
    };
    const Case cases[] = {
        {0x40, {0, 1, 0}}, {0xE0, {1, 1, 1}}, {0xA0, {1, 0, 1}}, {0x1F, {0, 0, 0}}};
    for (const Case &c : cases) {
        ctl("set cpld 0x234 " + i2c_test::hex(static_cast<uint8_t>(c.presence)));
        for (int fan = 0; fan < 3; ++fan)
            EXPECT_EQ(getFanPresent(fan), c.absent[fan])
                << std::hex << c.presence << " fan " << fan;
    }
    EXPECT_EQ(getFanPresent(3), 0);
    ctl("psu 1 absent");
    EXPECT_EQ(getFanPresent(4), 1);
    EXPECT_EQ(getFanPresent(3), 0);
}

// A presence register that cannot be read is a failure for every fan, the
// supplies' fans too: neither present nor absent.
TEST_F(SensorsFansOps, GetFanPresent_RegisterUnreadable_Negative) {
    struct Case {
        const char *fault;
        int fan;
    };
    const Case cases[] = {{"cpld read 0x234", 0},
                          {"cpld read 0x234", 2},
                          {"cpld read 0x204", 3},
                          {"cpld read 0x204", 4}};
    for (const Case &c : cases) {
        ctl(std::string("fault add ") + c.fault + " --count 1");
        ::testing::internal::CaptureStdout();
        EXPECT_LT(getFanPresent(c.fan), 0) << c.fault << " fan " << c.fan;
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "\r  read_cpld error  85\n");
        EXPECT_EQ(getFanPresent(c.fan), 0) << "readable again: fan " << c.fan;
    }
}

TEST_F(SensorsFansOps, GetFanStatus_BitOfEachModuleInStatusRegister) {
    struct Case {
        const char *fault;  // what makes the controller flag the fan
        int flagged[3];
    };
    const Case cases[] = {{"fan 0 fault", {1, 0, 0}},
                          {"fan 1 fault", {0, 1, 0}},
                          {"fan 2 fault", {0, 0, 1}},
                          {"fan 1 ok", {0, 0, 0}}};
    for (const Case &c : cases) {
        ctl("fan 0 ok");
        ctl("fan 1 ok");
        ctl("fan 2 ok");
        ctl(c.fault);
        for (int fan = 0; fan < 3; ++fan)
            EXPECT_EQ(getFanStatus(fan), c.flagged[fan]) << c.fault << " fan " << fan;
    }
    log();
    // A failed read is not examined: no fault flagged.
    ctl("fault add i2c 23 0x4d nack");
    EXPECT_EQ(getFanStatus(2), 0);
    EXPECT_EQ(log(), byte_op(23, "read byte_data 0x25 ENXIO"));
}

TEST_F(SensorsFansOps, GetFanAirflow_LowBitsOfCpld) {
    ctl("set cpld 0x20c 0x05");
    EXPECT_EQ(getFanAirflow(0), 1);
    EXPECT_EQ(getFanAirflow(1), 0);
    EXPECT_EQ(getFanAirflow(2), 1);
    ctl("fault add cpld read 0x20c");
    EXPECT_LT(getFanAirflow(0), 0);
}

TEST_F(SensorsFansOps, FanSpeedSet_ModulePwmByteAndSupplyPecWord) {
    struct Case {
        int fan;
        int duty;
        Lines ops;
    };
    const Case cases[] = {
        {0, 40, byte_op(23, "write byte_data 0x60 [0x66]")},
        {1, 100, byte_op(23, "write byte_data 0x40 [0xff]")},
        {2, 0, byte_op(23, "write byte_data 0x30 [0x00]")},
        {2, 101, byte_op(23, "write byte_data 0x30 [0xff]")},
        {0, -1, byte_op(23, "write byte_data 0x60 [0xff]")},
        {1, 0x10028, byte_op(23, "write byte_data 0x40 [0x66]")},  // the low 16 bits: 40
        {2, 0x10000, byte_op(23, "write byte_data 0x30 [0x00]")},  // the low 16 bits: 0
        {3,
         55,
         {"open /dev/i2c-12", "slave 0x5a", "pec on", "write word_data 0x3b [0x37 0x00] pec",
          "close"}},
        {4,
         -1,
         {"open /dev/i2c-13", "slave 0x5b", "pec on", "write word_data 0x3b [0x64 0x00] pec",
          "close"}},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(fanSpeedSet(c.fan, c.duty), 0) << c.fan << " " << c.duty;
        EXPECT_EQ(log(), c.ops) << c.fan << " " << c.duty;
    }
    ctl("fault add i2c 23 0x4d nack");
    EXPECT_LT(fanSpeedSet(1, 50), 0);
}

TEST_F(SensorsFansOps, FanPwmGet_ByteToPercentThenPause) {
    struct Case {
        int pwm;
        int duty;
    };
    const Case cases[] = {{1, 0}, {102, 40}, {255, 100}, {0, 0}, {128, 50}};
    for (const Case &c : cases) {
        ctl("set i2c 23 0x4d 0x40 " + std::to_string(c.pwm));
        int duty = -5;
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(fanPwmGet(1, &duty), 0);
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
        EXPECT_EQ(duty, c.duty) << c.pwm;
        EXPECT_EQ(log(), byte_op(23, "read byte_data 0x40 [" +
                                         i2c_test::hex(static_cast<uint8_t>(c.pwm)) + "]"));
    }
    // A failed read stores 0.
    ctl("fault add i2c 23 0x4d nack --count 1");
    int duty = 77;
    EXPECT_LT(fanPwmGet(0, &duty), 0);
    EXPECT_EQ(duty, 0);

    // The supplies read back the percent last commanded, without a pause.
    ASSERT_EQ(fanSpeedSet(3, 55), 0);
    EXPECT_EQ(fanPwmGet(3, &duty), 0);
    EXPECT_EQ(duty, 55);
}

TEST_F(SensorsFansOps, FanSpeedGet_TachometerCountToRpm) {
    // count = 62914560 / rpm as the controller counts it; the library's
    // speed is 7864320 / (count / 8).
    struct Case {
        const char *rpm;  // what the fan is held at
        int speed;
    };
    const Case cases[] = {
        {"8025", 8024},    // count 7840: 0x1e 0xa0
        {"1000", 1000},    // count 62915: the slowest speed counted
        {"999", 0},        // count 62978: too slow to count
        {"0", 0},          // count 0: no pulse
        {"16000", 16016},  // count 3932, t 491
    };
    for (const Case &c : cases) {
        ctl(std::string("fan 0 rpm ") + c.rpm);
        int speed = -5;
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(fanSpeedGet(0, &speed), 0) << c.rpm;
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
        EXPECT_EQ(speed, c.speed) << c.rpm;
        Lines ops = log();
        ASSERT_EQ(ops.size(), 8u) << c.rpm;
        EXPECT_EQ(ops[2].rfind("read byte_data 0x6e [", 0), 0u) << ops[2];
        EXPECT_EQ(ops[6].rfind("read byte_data 0x6f [", 0), 0u) << ops[6];
    }
    ctl("fan 0 rpm 8025");
    int speed = 0;
    ASSERT_EQ(fanSpeedGet(0, &speed), 0);
    EXPECT_EQ(log(), byte_op(23, "read byte_data 0x6e [0x1e]") +
                         byte_op(23, "read byte_data 0x6f [0xa0]"));
}

TEST_F(SensorsFansOps, FanSpeedGet_FailedHalfOfTheCount) {
    ctl("fan 1 rpm 8025");  // count 0x1ea0
    // A failed low read leaves the count at its high byte: 0x1e00 is 8192 rpm,
    // reported with the failure.
    ctl("fault add i2c 23 0x4d 0x4f nack --count 1");
    int speed = -5;
    EXPECT_LT(fanSpeedGet(1, &speed), 0);
    EXPECT_EQ(speed, 8192);
    EXPECT_EQ(log(),
              byte_op(23, "read byte_data 0x4e [0x1e]") + byte_op(23, "read byte_data 0x4f ENXIO"));
    // Without the high byte there is no count: 0, a failure, and the low
    // read is still made after the pause.
    ctl("fault add i2c 23 0x4d 0x4e nack --count 1");
    speed = -5;
    auto start = std::chrono::steady_clock::now();
    errno = 0;
    EXPECT_EQ(fanSpeedGet(1, &speed), -1);
    EXPECT_EQ(errno, ENXIO) << "the high byte's reason, though the low byte answered";
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
    EXPECT_EQ(speed, 0);
    Lines ops = log();
    ASSERT_EQ(ops.size(), 8u);
    EXPECT_EQ(ops[2], "read byte_data 0x4e ENXIO");
    EXPECT_EQ(ops[6].rfind("read byte_data 0x4f [", 0), 0u) << ops[6];
}

TEST_F(SensorsFansOps, FanSpeedGet_SupplyReadFanSpeedNoPause) {
    ASSERT_EQ(fanSpeedSet(4, 50), 0);
    ctl("fan 4 rpm 11500");
    int speed = 0;
    EXPECT_EQ(fanSpeedGet(4, &speed), 0);
    EXPECT_NEAR(speed, 11500, 8) << "LINEAR11 steps";
    Lines ops = log();
    ASSERT_FALSE(ops.empty());
    EXPECT_EQ(ops[0], "open /dev/i2c-13");
    ctl("psu 1 absent");
    speed = 77;
    EXPECT_LT(fanSpeedGet(4, &speed), 0);
    EXPECT_EQ(speed, 77);
}

TEST_F(SensorsFansOps, FanInit_ModulesThenSupplies40Percent) {
    EXPECT_EQ(fanInit(), 0);
    Lines expected =
        byte_op(23, "write byte_data 0x3b [0x33]") + byte_op(23, "write byte_data 0x60 [0x66]") +
        byte_op(23, "write byte_data 0x39 [0x33]") + byte_op(23, "write byte_data 0x40 [0x66]") +
        byte_op(23, "write byte_data 0x38 [0x33]") + byte_op(23, "write byte_data 0x30 [0x66]") +
        Lines{"open /dev/i2c-12",
              "slave 0x5a",
              "pec on",
              "write word_data 0x3b [0x28 0x00] pec",
              "close",
              "open /dev/i2c-13",
              "slave 0x5b",
              "pec on",
              "write word_data 0x3b [0x28 0x00] pec",
              "close"};
    EXPECT_EQ(log(), expected);
}

TEST_F(SensorsFansOps, FanInit_FailedPwmWriteStopsThere) {
    ctl("fault add i2c 23 0x4d 0x40 nack");
    EXPECT_LT(fanInit(), 0);
    EXPECT_EQ(log(), byte_op(23, "write byte_data 0x3b [0x33]") +
                         byte_op(23, "write byte_data 0x60 [0x66]") +
                         byte_op(23, "write byte_data 0x39 [0x33]") +
                         byte_op(23, "write byte_data 0x40 [0x66] ENXIO"));
    // A failed set-up byte alone does not stop it.
    ctl("fault clear");
    ctl("fault add i2c 23 0x4d 0x39 nack");
    EXPECT_EQ(fanInit(), 0);
    Lines ops = log();
    EXPECT_EQ(ops.size(), 34u) << "every fan written";
}

}  // namespace
