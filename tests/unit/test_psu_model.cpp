// SPDX-License-Identifier: Apache-2.0
// The two PMBus power supplies: readings set in physical units come out as
// the LINEAR11 / LINEAR16 words, presence follows CPLD register 0x204, the
// fan command is taken with or without PEC and the fan follows it, and a
// reading made to fail is not acknowledged while the others still answer.

#include <gtest/gtest.h>

#include <string>

#include "i2c_node.h"
#include "sim_fixture.h"

namespace {

using sim_test::field;
using sim_test::SimBoardTest;
using sim_test::Xfer;

class Psu : public SimBoardTest {
  protected:
    Xfer read_word(int bus, int addr, uint8_t command, uint16_t &word, bool pec = false) {
        board::FdGuard fd = sim_test::open_node(bus, addr);
        sim_test::set_pec(fd.get(), pec);
        i2c_smbus_data d{};
        Xfer x = sim_test::smbus(fd.get(), I2C_SMBUS_READ, command, I2C_SMBUS_WORD_DATA, &d);
        if (x.result == 0) word = d.word;
        return x;
    }
    Xfer write_word(int bus, int addr, uint8_t command, uint16_t word, bool pec) {
        board::FdGuard fd = sim_test::open_node(bus, addr);
        sim_test::set_pec(fd.get(), pec);
        i2c_smbus_data d{};
        d.word = word;
        return sim_test::smbus(fd.get(), I2C_SMBUS_WRITE, command, I2C_SMBUS_WORD_DATA, &d);
    }
};

TEST_F(Psu, Readings_EncodedAsPmbusWords) {
    struct Case {
        const char *command;
        int bus, addr;
        uint8_t reg;
        uint16_t word;
    };
    const Case cases[] = {
        {"psu 0 vin 230000", 12, 0x5a, 0x88, 0xF398},  // 920 x 2^-2 V
        {"psu 1 vin 230000", 13, 0x5b, 0x88, 0xF398},
        {"psu 0 iin 580", 12, 0x5a, 0x89, 0xB252},     // 594 x 2^-10 A
        {"psu 0 vout 12000", 12, 0x5a, 0x8B, 0x1800},  // LINEAR16, 6144 / 512 V
        {"psu 1 vout 3300", 13, 0x5b, 0x8B, 0x069A},
        {"psu 0 iout -500000", 12, 0x5a, 0x8C, 0xFC18},     // -1000 x 2^-1 A
        {"psu 0 pout 2048000000", 12, 0x5a, 0x96, 0x5BE8},  // 1000 x 2^11 W
        {"psu 0 pin 133000", 12, 0x5a, 0x97, 0xF214},
        {"psu 0 temp 35000", 12, 0x5a, 0x8D, 0xE230},  // 560 x 2^-4 degrees
    };
    for (const Case &c : cases) {
        board.ctl_ok(c.command);
        uint16_t word = 0;
        EXPECT_EQ(read_word(c.bus, c.addr, c.reg, word).err, 0) << c.command;
        EXPECT_EQ(word, c.word) << c.command;
    }
}

TEST_F(Psu, Absent_DoesNotAnswer) {
    board.ctl_ok("psu 1 absent");
    EXPECT_EQ(board.cpld(0x204), 0x10);
    uint16_t word = 0;
    EXPECT_EQ(read_word(13, 0x5b, 0x88, word).err, ENXIO);
    EXPECT_EQ(read_word(12, 0x5a, 0x88, word).err, 0) << "supply 0 still fitted";
    board.ctl_ok("psu 0 absent");
    board.ctl_ok("psu 1 present");
    EXPECT_EQ(board.cpld(0x204), 0x01);
    EXPECT_EQ(read_word(13, 0x5b, 0x88, word).err, 0);
    EXPECT_EQ(read_word(12, 0x5a, 0x88, word).err, ENXIO);
}

TEST_F(Psu, FanCommand_TakenWithOrWithoutPec_FanFollows) {
    board.ctl_ok("clock speed 0");
    for (bool pec : {true, false}) {
        ASSERT_EQ(write_word(12, 0x5a, 0x3B, 55, pec).err, 0);
        board.ctl_ok("clock advance 60000000");  // the fan spins up
        sim_test::Json state = board.state();
        EXPECT_EQ(json_object_get_boolean(
                      field(state.get(), "i2c.buses.12.devices.0x5a.fan_command_pec")),
                  pec);
        uint16_t word = 0;
        EXPECT_EQ(read_word(12, 0x5a, 0x3B, word, pec).err, 0);
        EXPECT_EQ(word, 55);
        EXPECT_EQ(read_word(12, 0x5a, 0x90, word, pec).err, 0);
        EXPECT_EQ(word, 0x2317) << "791 x 2^4 rpm for 55 %";
    }
}

TEST_F(Psu, UnknownOrReadOnlyCommand_NotAcknowledged) {
    {
        // A read before any command: the bus floats high.
        board::FdGuard fd = sim_test::open_node(12, 0x5a);
        i2c_smbus_data d{};
        EXPECT_EQ(sim_test::smbus(fd.get(), I2C_SMBUS_READ, 0, I2C_SMBUS_BYTE, &d).err, 0);
        EXPECT_EQ(d.byte, 0xFF);
    }
    uint16_t word = 0;
    EXPECT_EQ(read_word(12, 0x5a, 0x01, word).err, ENXIO);
    EXPECT_EQ(write_word(12, 0x5a, 0x88, 0x1234, true).err, ENXIO);
    board.ctl_ok("set i2c 12 0x5a 0x88 0x1234");
    EXPECT_EQ(read_word(12, 0x5a, 0x88, word).err, 0);
    EXPECT_EQ(word, 0x1234);
}

// FAN_CONFIG_1_2 (0x3A) is the supply's writable fan configuration byte;
// 0x38 (IOUT_CAL_GAIN) is no command of these supplies.
TEST_F(Psu, FanConfig_ByteAt3A_Writable_38Unknown) {
    board::FdGuard fd = sim_test::open_node(12, 0x5a);
    struct Case {
        uint8_t rw;
        uint8_t command;
        uint8_t byte;
        int err;
    };
    const Case cases[] = {
        {I2C_SMBUS_READ, 0x3A, 0x90, 0},  // fan 1 fitted, commanded in percent
        {I2C_SMBUS_WRITE, 0x3A, 0x98, 0},
        {I2C_SMBUS_READ, 0x3A, 0x98, 0},
        {I2C_SMBUS_WRITE, 0x38, 0x33, ENXIO},
        {I2C_SMBUS_READ, 0x38, 0, ENXIO},
    };
    for (const Case &c : cases) {
        i2c_smbus_data d{};
        d.byte = c.rw == I2C_SMBUS_WRITE ? c.byte : 0;
        EXPECT_EQ(sim_test::smbus(fd.get(), c.rw, c.command, I2C_SMBUS_BYTE_DATA, &d).err, c.err)
            << int{c.rw} << " " << int{c.command};
        if (c.rw == I2C_SMBUS_READ && c.err == 0) {
            EXPECT_EQ(d.byte, c.byte) << int{c.command};
        }
    }
}

// Each reading the control side can make fail: its command goes
// unacknowledged on that supply alone, the state names it, and 'ok' (for
// the one reading, or for all) brings it back.
TEST_F(Psu, FailReading_NotAcknowledgedUntilOk) {
    struct Case {
        const char *reading;
        uint8_t command;
        const char *ok;
    };
    const Case cases[] = {
        {"vin", 0x88, "psu 1 ok vin"},   {"iin", 0x89, "psu 1 ok iin"},
        {"vout", 0x8B, "psu 1 ok"},      {"iout", 0x8C, "psu 1 ok iout"},
        {"pout", 0x96, "psu 1 ok pout"}, {"pin", 0x97, "psu 1 ok"},
        {"temp", 0x8D, "psu 1 ok temp"}, {"fan", 0x90, "psu 1 ok fan"},
    };
    for (const Case &c : cases) {
        board.ctl_ok(std::string("psu 1 fail ") + c.reading);
        uint16_t word = 0;
        EXPECT_EQ(read_word(13, 0x5b, c.command, word).err, ENXIO) << c.reading;
        EXPECT_EQ(read_word(12, 0x5a, c.command, word).err, 0) << c.reading << " of supply 0";
        EXPECT_EQ(read_word(13, 0x5b, c.command == 0x88 ? 0x89 : 0x88, word).err, 0)
            << "another reading while " << c.reading << " fails";
        sim_test::Json state = board.state();
        EXPECT_STREQ(json_object_to_json_string(field(state.get(), "psus.1.failing")),
                     ("[ \"" + std::string(c.reading) + "\" ]").c_str());
        EXPECT_EQ(json_object_array_length(field(state.get(), "psus.0.failing")), 0u);

        board.ctl_ok(c.ok);
        EXPECT_EQ(read_word(13, 0x5b, c.command, word).err, 0) << c.ok;
        EXPECT_EQ(json_object_array_length(field(board.state().get(), "psus.1.failing")), 0u);
    }
}

// The supplies in the board's state: presence and the readings decoded from
// their registers in milli-units, as the control side sets them.
TEST_F(Psu, State_PresenceAndReadingsInMilliUnits) {
    board.ctl_ok("psu 0 vin 198000");
    board.ctl_ok("psu 1 absent");
    sim_test::Json state = board.state();
    EXPECT_TRUE(json_object_get_boolean(field(state.get(), "psus.0.present")));
    EXPECT_FALSE(json_object_get_boolean(field(state.get(), "psus.1.present")));
    EXPECT_STREQ(json_object_get_string(field(state.get(), "psus.1.addr")), "0x5b");
    EXPECT_EQ(json_object_to_json_string(field(state.get(), "psus.0.readings")),
              std::string("{ \"vin\": 198000, \"iin\": 580, \"vout\": 12000, \"iout\": 10000, "
                          "\"pout\": 120000, \"pin\": 133000, \"temp\": 35000 }"));
}

// A malformed fail or ok changes nothing: the same readings fail afterwards.
TEST_F(Psu, FailOrOk_BadWords_Status2NothingChanged) {
    board.ctl_ok("psu 0 fail pin");
    sim_test::Json before = board.state();
    sim_test::expect_refused(
        board, {"psu 0 fail", "psu 0 fail watts", "psu 0 ok watts", "psu 0 fail present",
                "psu 2 fail pin", "psu 0 fail pin vin", "psu 0 failing pin", "psu 0 FAIL pin"});
    sim_test::Json after = board.state();
    for (const char *path : {"psus.0.failing", "psus.1.failing"})
        EXPECT_STREQ(json_object_to_json_string(field(after.get(), path)),
                     json_object_to_json_string(field(before.get(), path)))
            << path;
}

}  // namespace
