// SPDX-License-Identifier: Apache-2.0
// The simulated board's temperature monitors, fan controller and the
// supplies' fans, seen as the library sees them: raw SMBus transactions
// through the platform boundary with the kernel's i2c-dev structures. Model
// time stands still in the fixture, so speeds and temperatures change only
// when a test moves it on ('clock advance').

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "board_state.h"
#include "fd_guard.h"
#include "i2c_node.h"
#include "platform.h"
#include "scenario_runner.h"
#include "sim_fixture.h"
#include "terminal_text.h"

namespace {

using sim_test::field;
using sim_test::SimBoard;
using sim_test::SimBoardTest;

constexpr int FAN_BUS = 23;
constexpr uint8_t FAN_ADDR = 0x4d;
constexpr uint8_t MONITOR_ADDR = 0x1a;
constexpr uint8_t STATUS_REG = 0x25;
// Each module's channel places its registers and its status bit: the high tach byte sits at 0x3E +
// 16 * channel, so fan 0 on channel 3 reads 0x6E and 0x6F, and its status bit is 1 << 3, 0x08.
constexpr int CHANNEL[] = {3, 1, 0};  // of fan modules 0, 1, 2

// One SMBus transaction on an open of its own, as the library makes it.
bool smbus_on(int bus, uint8_t addr, uint8_t rw, uint8_t command, uint32_t size,
              i2c_smbus_data &data) {
    // Each call opens the node anew; a failed open and a nonzero result both give false, which the
    // helpers below turn into -1.
    board::FdGuard fd = sim_test::open_node(bus, addr);
    return fd.valid() && sim_test::smbus(fd.get(), rw, command, size, &data).result == 0;
}

int read_byte(int bus, uint8_t addr, uint8_t reg) {
    i2c_smbus_data data{};
    // -1 lies outside 0 to 255, so a failed transaction can never pass for a register value.
    return smbus_on(bus, addr, I2C_SMBUS_READ, reg, I2C_SMBUS_BYTE_DATA, data) ? data.byte : -1;
}

int read_word(int bus, uint8_t addr, uint8_t reg) {
    i2c_smbus_data data{};
    // -1 lies outside 0 to 65535, so it cannot be taken for a real word.
    return smbus_on(bus, addr, I2C_SMBUS_READ, reg, I2C_SMBUS_WORD_DATA, data) ? data.word : -1;
}

int write_byte(int bus, uint8_t addr, uint8_t reg, uint8_t value) {
    i2c_smbus_data data{};
    data.byte = value;
    return smbus_on(bus, addr, I2C_SMBUS_WRITE, reg, I2C_SMBUS_BYTE_DATA, data) ? 0 : -1;
}

int write_word(int bus, uint8_t addr, uint8_t reg, uint16_t word) {
    i2c_smbus_data data{};
    data.word = word;
    return smbus_on(bus, addr, I2C_SMBUS_WRITE, reg, I2C_SMBUS_WORD_DATA, data) ? 0 : -1;
}

// The tachometer count of fan module fan, high byte first, as the library
// reads it.
int tach_count(int fan) {
    // The high byte is read first because that read latches the low byte, so both halves come from
    // one count.
    int high = read_byte(FAN_BUS, FAN_ADDR, static_cast<uint8_t>(0x3E + 16 * CHANNEL[fan]));
    int low = read_byte(FAN_BUS, FAN_ADDR, static_cast<uint8_t>(0x3F + 16 * CHANNEL[fan]));
    // A failed read of either half makes the whole count -1; otherwise 0xF5 and 0xC3 give 0xF5C3,
    // 62915.
    return high < 0 || low < 0 ? -1 : high << 8 | low;
}

json_object *fan_state(json_object *state, int fan) {
    // Fans 0 to 2 are the modules; the supply test reads supply 0's fan at index 3.
    return json_object_array_get_idx(field(state, "fans"), fan);
}

json_object *sensor_state(json_object *state, int sensor) {
    // The state lists sensors in the order of the PinnedTemperature cases, so Q7751 is index 5 and
    // Q7752 is index 6.
    return json_object_array_get_idx(field(state, "sensors"), sensor);
}

// Model time held, so that the board changes only when a test moves the
// clock on.
void hold_clock(SimBoard &b) {
    b.ctl_ok("clock speed 0");
}

class SensorsFans : public SimBoardTest {
  protected:
    // Every fixture test starts with model time frozen, so reads taken without a clock advance see
    // the same model.
    void SetUp() override { hold_clock(board); }
};

TEST_F(SensorsFans, PinnedTemperature_ReadAsSignedByteOnItsMonitor) {
    struct Case {
        const char *sensor;  // as the command names it
        int degc;
        int bus;
        uint8_t reg;
        uint8_t byte;
    };
    // The cases follow the state's sensor order, which the loop relies on through &c - cases.
    // Negative degrees are two's complement: -10 gives 256 - 10 = 246, 0xF6; 127 and -128 are the
    // two ends of a signed byte.
    const Case cases[] = {
        {"0", 35, 3, 0x01, 0x23},       {"Q6", -1, 3, 0x02, 0xFF},
        {"u7273", 127, 11, 0x07, 0x7F}, {"3", -128, 11, 0x01, 0x80},
        {"Q7001", -10, 11, 0x02, 0xF6}, {"5", 0, 11, 0x03, 0x00},
        {"Q7752", 85, 11, 0x04, 0x55},
    };
    for (const Case &c : cases)
        board.ctl_ok(std::string("set temp ") + c.sensor + " " + std::to_string(c.degc));
    // One snapshot taken after all the pins, so every sensor is checked while all are pinned
    // together.
    sim_test::Json state = board.state();
    for (const Case &c : cases) {
        EXPECT_EQ(read_byte(c.bus, MONITOR_ADDR, c.reg), c.byte) << c.sensor;
        json_object *s = json_object_array_get_idx(field(state.get(), "sensors"), &c - cases);
        EXPECT_EQ(json_object_get_int(field(s, "reading")), c.degc) << c.sensor;
        EXPECT_TRUE(json_object_get_boolean(field(s, "pinned"))) << c.sensor;
    }
    // A pinned sensor ignores the load; released, it shows the model again.
    board.ctl_ok("set load 1");
    // Ten minutes of model time at full load would move an unpinned sensor, so an unchanged 0x55
    // shows that the pin holds.
    board.ctl_ok("clock advance 600000000");
    EXPECT_EQ(read_byte(11, MONITOR_ADDR, 0x04), 0x55);
    board.ctl_ok("unpin Q7752");
    int modelled = json_object_get_int(field(sensor_state(board.state().get(), 6), "reading"));
    EXPECT_GT(modelled, 45) << "Q7752 at full load";
    // The modelled reading is above 45, so its signed byte equals the register's raw value.
    EXPECT_EQ(read_byte(11, MONITOR_ADDR, 0x04), modelled);
    board.ctl_ok("unpin all");
    // Releasing all hands sensor 0 back to the model, whose reading is not the pinned 35 (0x23).
    EXPECT_NE(read_byte(3, MONITOR_ADDR, 0x01), 0x23);
}

TEST_F(SensorsFans, ModelledTemperature_RisesWithLoadOnlyAsModelTimePasses) {
    int before = read_byte(11, MONITOR_ADDR, 0x03);  // Q7751
    board.ctl_ok("set load 1");
    // A new load changes only where the model heads; the reading stays until time passes.
    EXPECT_EQ(read_byte(11, MONITOR_ADDR, 0x03), before) << "model time stands still";
    board.ctl_ok("clock advance 300000000");
    EXPECT_GT(read_byte(11, MONITOR_ADDR, 0x03), before + 5);
}

TEST_F(SensorsFans, Limits_WordSentMostSignificantByteFirst) {
    // The limit register is the temperature register plus 0x10; the first
    // byte on the wire lands in the low half of the SMBus word.
    struct Case {
        boardsim::Model model;
        int bus;
        uint8_t reg;
        int degc;
    };
    const Case cases[] = {
        {boardsim::Model::B, 3, 0x11, 90},   {boardsim::Model::B, 3, 0x12, 90},
        {boardsim::Model::B, 11, 0x17, 85},  {boardsim::Model::B, 11, 0x12, 85},
        {boardsim::Model::BR, 11, 0x12, 90}, {boardsim::Model::BR, 11, 0x14, 85},
    };
    for (const Case &c : cases) {
        SimBoard b(c.model);
        hold_clock(b);
        // Each case builds a board of its own model, so B and BR defaults can differ. 90 degrees
        // is 0x5A00 sent most significant byte first: 0x5A lands in the low half and 0x00 in the
        // high half, so read_word gives 0x005A, 90.
        EXPECT_EQ(read_word(c.bus, MONITOR_ADDR, c.reg), c.degc) << std::hex << int(c.reg);
    }
    // A limit written as a word, most significant byte first, reads back so
    // and shows in the state in degrees.
    ASSERT_EQ(write_word(11, MONITOR_ADDR, 0x14, 0x80FE), 0);  // 0xFE80: -1.5 degrees
    EXPECT_EQ(read_word(11, MONITOR_ADDR, 0x14), 0x80FE);
    EXPECT_EQ(json_object_get_double(field(sensor_state(board.state().get(), 6), "limit")), -1.5);
}

TEST_F(SensorsFans, HeldSpeed_GivesTachometerCount) {
    // count = 8 * 7864320 / rpm, rounded; a rotor too slow to count, or one
    // that stands, runs the counter to its end.
    struct Case {
        int rpm;
        int count;
    };
    // count = 62914560 / rpm: 16000 gives 3932.16, rounded to 3932; 1000 gives 62914.56, rounded
    // to 62915; 960 gives 65536, one past 16 bits, so it stops at 65535, as 0 rpm does.
    const Case cases[] = {
        {16000, 3932}, {8024, 7841}, {1000, 62915}, {960, 65535}, {0, 65535},
    };
    for (const Case &c : cases) {
        for (int fan = 0; fan < 3; ++fan) {
            // Each fan is set and then read through its own channel's registers, so a wrong
            // channel shows on that fan alone.
            board.ctl_ok("fan " + std::to_string(fan) + " rpm " + std::to_string(c.rpm));
            EXPECT_EQ(tach_count(fan), c.count) << "fan " << fan << " at " << c.rpm;
        }
        sim_test::Json state = board.state();
        EXPECT_EQ(json_object_get_int(field(fan_state(state.get(), 1), "count")), c.count);
        EXPECT_EQ(json_object_get_int(field(fan_state(state.get(), 1), "rpm")), c.rpm);
    }
    board.ctl_ok("fan 0 rpm auto");
    // auto hands the speed back to the PWM duty, 255 at power-on, which gives 3932 again.
    EXPECT_EQ(tach_count(0), 3932) << "back to its duty: full speed at power-on";
}

TEST_F(SensorsFans, TachometerHighByte_LatchesTheLowByte) {
    board.ctl_ok("fan 2 rpm 1000");  // 62915: 0xF5C3
    // Fan 2 is on channel 0, so 0x3E and 0x3F are its registers; reading 0xF5 latches the low byte
    // 0xC3.
    EXPECT_EQ(read_byte(FAN_BUS, FAN_ADDR, 0x3E), 0xF5);
    board.ctl_ok("fan 2 rpm 16000");  // 3932: 0x0F5C
    // The count is now 0x0F5C, yet the low read returns the latched 0xC3 of the old count.
    EXPECT_EQ(read_byte(FAN_BUS, FAN_ADDR, 0x3F), 0xC3) << "low byte of the latched count";
    // The latch serves one low read only; after it the low byte tracks the current count.
    EXPECT_EQ(read_byte(FAN_BUS, FAN_ADDR, 0x3F), 0x5C) << "a second low read is current";
}

TEST_F(SensorsFans, PwmWrite_SpeedFollowsAfterSpinLag) {
    sim_test::Json before = board.state();
    // Power-on duty is 255 and nothing has been written yet, so last_write is absent rather than
    // zero.
    EXPECT_EQ(json_object_get_int(field(fan_state(before.get(), 0), "pwm")), 255);
    EXPECT_EQ(field(fan_state(before.get(), 0), "last_write"), nullptr);

    // Moving on 12 s first gives the write a model time that cannot be mistaken for power-on.
    board.ctl_ok("clock advance 12000000");
    double written_at = json_object_get_double(field(board.state().get(), "thermal.model_time"));
    // 102 / 255 = 0.4, and 40 % of the 16000 rpm full speed is 6400 rpm.
    ASSERT_EQ(write_byte(FAN_BUS, FAN_ADDR, 0x60, 102), 0);  // fan 0 to 40 %
    EXPECT_EQ(read_byte(FAN_BUS, FAN_ADDR, 0x60), 102);
    EXPECT_EQ(tach_count(0), 3932) << "the rotor has not slowed yet";
    board.ctl_ok("clock advance 1000000");
    int slowing = tach_count(0);
    EXPECT_GT(slowing, 3932);
    // After 1 s the rotor is between full speed (3932) and its target (9830): it slows gradually.
    EXPECT_LT(slowing, 9830);
    board.ctl_ok("clock advance 60000000");
    // 62914560 / 6400 = 9830.4, rounded to 9830.
    EXPECT_EQ(tach_count(0), 9830) << "6400 rpm";
    EXPECT_EQ(tach_count(1), 3932) << "fan 1 was not written";

    sim_test::Json after = board.state();
    json_object *f = fan_state(after.get(), 0);
    EXPECT_EQ(json_object_get_int(field(f, "pwm")), 102);
    EXPECT_EQ(json_object_get_int(field(f, "duty")), 40);
    EXPECT_EQ(json_object_get_int(field(f, "rpm")), 6400);
    EXPECT_EQ(json_object_get_int(field(f, "writes")), 1);
    // The clock was held between reading model time and writing, so last_write equals written_at
    // exactly.
    EXPECT_DOUBLE_EQ(json_object_get_double(field(f, "last_write")), written_at);
    EXPECT_GE(written_at, 12.0);
    EXPECT_EQ(json_object_get_int(field(fan_state(after.get(), 1), "writes")), 0);
}

TEST_F(SensorsFans, FaultFlags_InStatusRegisterBitOfChannel) {
    struct Case {
        const char *command;
        const char *undo;
        uint8_t status;
        int presence;  // CPLD 0x234
    };
    // The status bit is 1 << channel: 0x08 for fan 0, 0x02 for fan 1, 0x01 for fan 2. Only absence
    // also sets CPLD 0x234, bit 5 + fan: 0x20, 0x40, 0x80; fault and stall leave it at 0.
    const Case cases[] = {
        {"fan 0 fault", "fan 0 ok", 0x08, 0x00},
        {"fan 1 stall", "fan 1 ok", 0x02, 0x00},
        {"fan 2 absent", "fan 2 present", 0x01, 0x80},
        {"fan 1 absent", "fan 1 present", 0x02, 0x40},
        {"fan 0 absent", "fan 0 present", 0x08, 0x20},
    };
    for (const Case &c : cases) {
        board.ctl_ok(c.command);
        EXPECT_EQ(read_byte(FAN_BUS, FAN_ADDR, STATUS_REG), c.status) << c.command;
        EXPECT_EQ(board.cpld(0x234), c.presence) << c.command;
        // Each fault is undone and checked clear before the next case, so no case inherits a flag.
        board.ctl_ok(c.undo);
        EXPECT_EQ(read_byte(FAN_BUS, FAN_ADDR, STATUS_REG), 0) << c.undo;
        EXPECT_EQ(board.cpld(0x234), 0) << c.undo;
    }
}

TEST_F(SensorsFans, LostModule_StopsAndTheBoardWarms) {
    const char *losses[] = {"fan 1 stall", "fan 1 absent"};
    for (const char *loss : losses) {
        // A fresh board for each loss, so the stall does not carry into the absent case.
        SimBoard b;
        hold_clock(b);
        int q7751 = json_object_get_int(field(sensor_state(b.state().get(), 5), "reading"));
        b.ctl_ok(loss);
        b.ctl_ok("clock advance 600000000");
        sim_test::Json state = b.state();
        EXPECT_EQ(tach_count(1), 0xFFFF) << loss;
        EXPECT_EQ(json_object_get_int(field(fan_state(state.get(), 1), "rpm")), 0) << loss;
        // One of three module fans stopped leaves about two thirds of the airflow.
        EXPECT_NEAR(json_object_get_double(field(state.get(), "thermal.airflow")), 2.0 / 3, 0.01);
        EXPECT_GT(json_object_get_int(field(sensor_state(state.get(), 5), "reading")), q7751 + 2)
            << loss;
    }
    // 0xE0 sets the presence bits of all three modules (0x20, 0x40, 0x80), so the status reads
    // 0x08 | 0x02 | 0x01 = 0x0B.
    board.ctl_ok("set cpld 0x234 0xe0");
    EXPECT_EQ(read_byte(FAN_BUS, FAN_ADDR, STATUS_REG), 0x0B) << "absent by the CPLD register";
    EXPECT_EQ(tach_count(2), 0xFFFF) << "a removed fan's counter runs to its end at once";
}

// A LINEAR11 word's value: an 11-bit mantissa times 2 to a 5-bit exponent.
double linear11(uint16_t word) {
    // For example, 0x23EE has exponent 0x23EE >> 11 = 4 and mantissa 0x3EE = 1006, which gives
    // 1006 * 16 = 16096.
    int exponent = word >> 11;
    int mantissa = word & 0x7FF;
    // Exponent fields above 15 and mantissas above 1023 are two's complement: exponent field 31
    // means -1.
    if (exponent > 15) exponent -= 32;
    if (mantissa > 1023) mantissa -= 2048;
    return std::ldexp(mantissa, exponent);
}

TEST_F(SensorsFans, SupplyFanCommand_PecWordSetsSpeedAfterLag) {
    // Supply 0 (bus 12, 0x5a): FAN_COMMAND_1 (0x3b) takes the percent,
    // READ_FAN_SPEED_1 (0x90) reports rpm.
    double written_at = json_object_get_double(field(board.state().get(), "thermal.model_time"));
    board::FdGuard fd = sim_test::open_node(12, 0x5a);
    // PEC stays on for the write and for every read in speed below.
    ASSERT_EQ(sim_test::set_pec(fd.get(), true), 0);
    i2c_smbus_data data{};
    data.word = 70;
    ASSERT_EQ(sim_test::smbus(fd.get(), I2C_SMBUS_WRITE, 0x3B, I2C_SMBUS_WORD_DATA, &data).result,
              0);
    auto speed = [&] {
        i2c_smbus_data d{};
        EXPECT_EQ(sim_test::smbus(fd.get(), I2C_SMBUS_READ, 0x90, I2C_SMBUS_WORD_DATA, &d).result,
                  0);
        return linear11(d.word);
    };
    // 9200 is 40 % of 23000. With exponent 4 the word moves in steps of 16 rpm, so 16100 is sent
    // as 1006 * 16 = 16096; hence the tolerance of 16.
    EXPECT_NEAR(speed(), 9200, 16) << "40 % at power-on; the rotor has not sped up yet";
    board.ctl_ok("clock advance 60000000");
    EXPECT_NEAR(speed(), 16100, 16) << "70 % of 23000 rpm";

    sim_test::Json state = board.state();
    json_object *f = fan_state(state.get(), 3);
    EXPECT_EQ(json_object_get_int(field(f, "duty")), 70);
    // The state keeps the exact 16100, unlike the quantised word on the wire.
    EXPECT_EQ(json_object_get_int(field(f, "rpm")), 16100);
    EXPECT_EQ(json_object_get_int(field(f, "writes")), 1);
    EXPECT_DOUBLE_EQ(json_object_get_double(field(f, "last_write")), written_at);
    EXPECT_EQ(json_object_get_int(field(fan_state(state.get(), 4), "writes")), 0);

    // A supply pulled out takes its fan with it.
    board.ctl_ok("psu 0 absent");
    board.ctl_ok("clock advance 60000000");
    EXPECT_EQ(json_object_get_int(field(fan_state(board.state().get(), 3), "rpm")), 0);
}

TEST_F(SensorsFans, Control_MalformedCommands_Status2AndNothingChanges) {
    // The whole state text, so any partial change made by a refused command shows as a difference.
    const std::string before = board.ctl_ok("state");
    sim_test::expect_refused(
        board, {"set temp 7 30", "set temp Q99 30", "set temp 0 128", "set temp 0", "unpin 9",
                "unpin", "set load 1.5", "set load -0.1", "set ambient 100", "fan 3 absent",
                "fan 4 fault", "fan 5 ok", "fan 0 rpm", "fan 0 stall now", "fan 0 rpm fast",
                "fan 0 rpm 100001", "fan 0 spin", "fan -1 ok", "fan 1 present 3"});
    EXPECT_EQ(board.ctl_ok("state"), before);
}

TEST(Scenario, Malformed_RefusedWithItsLine) {
    struct Case {
        std::string text;
        std::string why;
    };
    const Case cases[] = {
        {"set load 0.9\n", "line 1: expected 'at TIME COMMAND'"},
        {"# fine\n\nat 30x set load 0.9\n", "line 3: '30x' is not a time"},
        {"at 10s\n", "line 1: expected"},
        {"at 10s set load 2\n", "line 1: "},
        {"at 5s bogus\n", "line 1: "},
        {"at 20s set load 0.5\nat 10s set load 0.1\n", "line 2: time 10s goes back"},
        {"at -1s set load 0.5\n", "line 1: '-1s' is not a time"},
        {"at 1s fan 7 stall\n", "line 1: "},
        // Times and numbers that are not numbers, or are beyond their range.
        {"at nan set load 0.5\n", "line 1: 'nan' is not a time from 0 to a year"},
        {"at infs set load 0.5\n", "line 1: 'infs' is not a time"},
        {"at 1e308h set load 0.5\n", "line 1: '1e308h' is not a time"},
        {"at 8761h set load 0.5\n", "line 1: '8761h' is not a time"},
        {"at 0s set load nan\n", "line 1: L: 'nan' is not a number from 0 to 1"},
        {"at 0s set ambient -inf\n", "line 1: "},
        {"at 0s clock speed 1e308\n", "line 1: X: '1e308' is not a number from 0 to 1000"},
        {"at 0s set watchdog-timeout inf\n", "line 1: SECONDS: 'inf' is not a number"},
        {"at 0s clock advance 99999999999999999999\n", "line 1: "},
        {"at 0s set i2c 4294967296 0x56 0 0x41\n",
         "line 1: BUS: '4294967296' is not a number from 0 to"},
        // A long line is quoted only in part.
        {"set load " + std::string(500, '9') + "\n",
         "line 1: expected 'at TIME COMMAND', got 'set load " + std::string(71, '9') + "...'"},
        // What the file holds is quoted inert: controls and bidirectional
        // controls escaped, so that the message cannot act on a terminal.
        {"\x1b]0;owned\x07\x1b[2J\n",
         "line 1: expected 'at TIME COMMAND', got '\\x1b]0;owned\\x07\\x1b[2J'"},
        {"set load\r\n", "line 1: expected 'at TIME COMMAND', got 'set load\\r'"},
        {"at \xc2\x9b"
         "31m set load 1\n",
         "line 1: '\\xc2\\x9b31m' is not a time"},
        {"at 1s set load \xe2\x80\xae"
         "1.0\n",
         "line 1: L: '\\u202e1.0' is not a number"},
        {"at 1s set temp \x1b[2J 30\n", "line 1: Error: SENSOR: '\\x1b[2J' is neither"},
        {"at 1s bo\\gus\n", "line 1: "},
    };
    // "set load " is 9 characters, so the long-line case quotes the first 80 characters of the
    // line and then '...'.
    for (const Case &c : cases) {
        std::string why;
        EXPECT_FALSE(boardsim::parse_scenario(c.text, boardsim::Model::B, why)) << c.text;
        // rfind(c.why, 0) is 0 only when why starts with c.why.
        EXPECT_EQ(why.rfind(c.why, 0), 0u) << c.text << " gave: " << why;
        // Even the 500-digit line must give a message shorter than 300 bytes.
        EXPECT_LT(why.size(), 300u) << why;
        EXPECT_TRUE(terminal_text::inert(why)) << why;
    }
    // The last moment a scenario may name: a year.
    std::string why;
    // 8760h is 365 * 24 hours; 8761h, one hour later, is refused above.
    EXPECT_TRUE(boardsim::parse_scenario("at 8760h set load 1\n", boardsim::Model::B, why)) << why;
}

// A scenario file is a regular file of at most 1 MiB: a device, a FIFO or a
// larger file is refused with the reason, at once.
TEST(Scenario, File_NotASmallRegularFile_RefusedWithTheReason) {
    char tmpl[] = "/tmp/scenario-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    // A FIFO with no writer: the loader has to refuse it rather than block while opening it.
    ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0600), 0);
    // One MiB of '#' plus the filler line is over the 1048576-byte limit.
    std::ofstream(dir + "/huge") << "# filler\n" << std::string(1 << 20, '#') << "\n";
    struct Case {
        std::string path;
        std::string why;
    };
    const Case cases[] = {
        {"/dev/zero", "cannot read /dev/zero: not a regular file"},
        {dir + "/fifo", "cannot read " + dir + "/fifo: not a regular file"},
        {dir + "/huge", "cannot read " + dir + "/huge: larger than 1048576 bytes"},
        {dir + "/none", "cannot read " + dir + "/none: No such file or directory"},
    };
    for (const Case &c : cases) {
        std::string why;
        EXPECT_FALSE(boardsim::load_scenario(c.path, boardsim::Model::B, why)) << c.path;
        EXPECT_EQ(why, c.why);
    }
    std::filesystem::remove_all(dir);
}

// The scenario's file name is bytes; the state shows it as valid UTF-8.
TEST(Scenario, FileNameNotUtf8_StateIsStrictJson) {
    boardsim::Board b(boardsim::Model::B, "");
    b.scenario.name = "/tmp/\xff\xfe-load.scenario";
    sim_test::Json state(b.state());
    const char *text = json_object_to_json_string(state.get());
    json_tokener *tok = json_tokener_new();
    // STRICT together with VALIDATE_UTF8 makes the parse fail on any raw 0xFF or 0xFE byte left in
    // the text.
    json_tokener_set_flags(tok, JSON_TOKENER_STRICT | JSON_TOKENER_VALIDATE_UTF8);
    json_object *doc = json_tokener_parse_ex(tok, text, static_cast<int>(strlen(text)));
    EXPECT_NE(doc, nullptr) << text;
    json_object_put(doc);
    json_tokener_free(tok);
    EXPECT_STREQ(json_object_get_string(field(state.get(), "thermal.scenario.file")),
                 "/tmp/\\xFF\\xFE-load.scenario");
}

TEST(Scenario, Steps_RunAtTheirModelTimes) {
    std::string why;
    auto scenario = boardsim::parse_scenario(
        "# a step\nat 0s set load 0.2\nat 1.5m set load 0.9\nat 2m fan 1 stall\n",
        boardsim::Model::B, why);
    ASSERT_TRUE(scenario) << why;
    ASSERT_EQ(scenario->steps.size(), 3u);
    // 1.5m is 90 s.
    EXPECT_EQ(scenario->steps[1].at_s, 90);
    EXPECT_EQ(scenario->steps[2].line, 4);

    boardsim::Board b(boardsim::Model::B, "");
    b.clock.set_speed(0);
    b.scenario = *scenario;
    struct Moment {
        double skip;
        double load;
        bool stalled;
    };
    // The skips add up to 0, 89, 90, 119.5 and 120 s: the load changes at 90 s and the stall
    // arrives at 2m, 120 s.
    const Moment moments[] = {
        {0, 0.2, false}, {89, 0.2, false}, {1, 0.9, false}, {29.5, 0.9, false}, {0.5, 0.9, true}};
    for (const Moment &m : moments) {
        // Skips are in seconds; advance_us takes microseconds.
        b.clock.advance_us(static_cast<uint64_t>(m.skip * 1e6));
        boardsim::run_until_now(b);
        EXPECT_EQ(b.thermal.load(), m.load) << "at " << b.clock.now();
        EXPECT_EQ(b.thermal.stalled(1), m.stalled) << "at " << b.clock.now();
        // run_until_now brings the thermal model's time up to the clock.
        EXPECT_DOUBLE_EQ(b.thermal.time(), b.clock.now());
    }
}

TEST(Scenario, ShippedFiles_AllParseForBothModels) {
    int files = 0;
    for (const auto &entry : std::filesystem::directory_iterator(SCENARIO_DIR)) {
        ++files;
        for (boardsim::Model model : {boardsim::Model::B, boardsim::Model::BR}) {
            std::string why;
            EXPECT_TRUE(boardsim::load_scenario(entry.path(), model, why)) << why;
        }
    }
    // At least four files are required, so an empty or wrong directory fails rather than passing
    // vacuously.
    EXPECT_GE(files, 4);
}

}  // namespace
