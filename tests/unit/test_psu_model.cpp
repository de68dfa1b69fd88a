// The two PMBus power supplies: readings set in physical units come out as
// the LINEAR11 / LINEAR16 words, presence follows CPLD register 0x204, the
// fan command is taken with or without PEC and the fan follows it.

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

}  // namespace
