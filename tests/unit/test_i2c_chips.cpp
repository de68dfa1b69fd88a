// SPDX-License-Identifier: Apache-2.0
// Chip access, EEPROM bytes, PMBus formats and the power-supply primitives,
// against the simulated board.

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>

#include "board/board.h"
#include "i2c_fixture.h"
#include "sim_fixture.h"

namespace {

using sim_test::log_ops;
using sim_test::SimBoardTest;
using Ops = std::vector<std::string>;
using i2c_test::EEPROM;
using i2c_test::EEPROM_BUS;
using i2c_test::I2cTest;
using i2c_test::Lines;
using i2c_test::STUB;
using i2c_test::STUB_BUS;

// Narrowed copies of the fixture addresses for the calls that take the chip as int8_t; the logs
// show them selecting 0x20 and 0x56, both within 7 bits, so nothing is lost.
constexpr int8_t STUB_CHIP = static_cast<int8_t>(STUB);
constexpr int8_t EEPROM_CHIP = static_cast<int8_t>(EEPROM);

class Chips : public I2cTest {};

// SMBus sends a word low byte first, so the stub's 0xABCD crosses the wire as [0xcd 0xab] and the
// read puts it back together as 0xABCD. Each call opens, selects and closes its own descriptor.
TEST_F(Chips, ReadWord_DeviceSendsCDThenAB_Gives0xABCD) {
    set_stub(0x10, 0xABCD);
    uint16_t word = 0;
    EXPECT_EQ(chips_read_word(STUB_BUS, STUB_CHIP, 0x10, &word), 0);
    EXPECT_EQ(word, 0xABCD);
    EXPECT_EQ(log(),
              (Lines{"open /dev/i2c-5", "slave 0x20", "read word_data 0x10 [0xcd 0xab]", "close"}));
}

// chips_write_word puts the high byte on the wire first, and only the low 16 bits: 0x12ABCD goes
// out exactly as 0xABCD does. chips_write_word_pec turns PEC on and sends low byte first, so only
// its word reads back unchanged.
TEST_F(Chips, WriteWord_HighByteFirst_WritePecLowByteFirstWithPec) {
    EXPECT_EQ(chips_write_word(STUB_BUS, STUB_CHIP, 0x20, 0xABCD), 0);
    EXPECT_EQ(chips_write_word(STUB_BUS, STUB_CHIP, 0x21, 0x12ABCD), 0);
    EXPECT_EQ(chips_write_word_pec(STUB_BUS, STUB_CHIP, 0x22, 0xABCD, 1), 0);
    EXPECT_EQ(log(), (Lines{"open /dev/i2c-5", "slave 0x20", "write word_data 0x20 [0xab 0xcd]",
                            "close", "open /dev/i2c-5", "slave 0x20",
                            "write word_data 0x21 [0xab 0xcd]", "close", "open /dev/i2c-5",
                            "slave 0x20", "pec on", "write word_data 0x22 [0xcd 0xab]", "close"}));
    // Read back in SMBus order, the plain write arrives byte-swapped.
    EXPECT_EQ(stub_word(0x20), 0xCDAB);
    EXPECT_EQ(stub_word(0x22), 0xABCD);
}

// The 33-byte block holds 1..33, and only the first 32 go out. The block write turns PEC on by
// itself; the byte write does not.
TEST_F(Chips, ByteAndBlockWrites_OneTransactionEach_BlockCutTo32) {
    uint8_t block[33];
    for (uint8_t i = 0; i < sizeof block; ++i)
        block[i] = static_cast<uint8_t>(i + 1);
    EXPECT_EQ(chips_write_byte(STUB_BUS, STUB_CHIP, 0x30, 0x7F), 0);
    EXPECT_EQ(chips_write_block(STUB_BUS, STUB_CHIP, 0x31, 33, block), 0);
    EXPECT_EQ(log(),
              (Lines{"open /dev/i2c-5", "slave 0x20", "write byte_data 0x30 [0x7f]", "close",
                     "open /dev/i2c-5", "slave 0x20", "pec on",
                     "write block_data 0x31 len 32 " + i2c_test::byte_list(block, 32), "close"}));
    uint8_t byte = 0;
    EXPECT_EQ(chips_read_byte(STUB_BUS, STUB_CHIP, 0x30, &byte), 0);
    EXPECT_EQ(byte, 0x7F);
}

// Under a NACK fault every transfer fails with ENXIO. Each call returns -1 and leaves its
// out-parameter holding the caller's sentinel, so callers must check the result before they use
// the value.
TEST_F(Chips, DeviceNacks_ReadsFailAndLeaveOutValues) {
    board.ctl_ok("fault add i2c 5 0x20 nack");
    uint8_t byte = 0xAA;
    uint16_t word = 0xBEEF;
    uint16_t reading = 0xCAFE;
    EXPECT_EQ(chips_read_byte(STUB_BUS, STUB_CHIP, 0x10, &byte), -1);
    EXPECT_EQ(chips_read_word(STUB_BUS, STUB_CHIP, 0x10, &word), -1);
    EXPECT_EQ(rk5_read_psu(STUB_BUS, STUB, 0x88, &reading), -1);
    EXPECT_EQ(byte, 0xAA);
    EXPECT_EQ(word, 0xBEEF);
    EXPECT_EQ(reading, 0xCAFE);
    EXPECT_EQ(log(),
              (Lines{"open /dev/i2c-5", "slave 0x20", "read byte_data 0x10 ENXIO", "close",
                     "open /dev/i2c-5", "slave 0x20", "read word_data 0x10 ENXIO", "close",
                     "open /dev/i2c-5", "slave 0x20", "read word_data 0x88 ENXIO", "close"}));
}

class EepromBytes : public I2cTest {};

// A two-byte EEPROM offset: 0x0123 sets the pointer as a byte_data write, command 0x01 (high) and
// data 0x23 (low). The byte then comes from a plain receive on a second descriptor.
TEST_F(EepromBytes, Read_At0123_AddressWriteThenReceiveByteOnFreshDescriptor) {
    set_eeprom(0x0123, 0x9C);
    uint8_t value = 0;
    EXPECT_EQ(eeprom_read_byte(EEPROM_BUS, EEPROM_CHIP, 0x0123, &value), 0);
    EXPECT_EQ(value, 0x9C);
    EXPECT_EQ(log(), (Lines{"open /dev/i2c-0", "slave 0x56", "write byte_data 0x01 [0x23]", "close",
                            "open /dev/i2c-0", "slave 0x56", "read byte [0x9c]", "close"}));
}

// When the pointer write fails, the function returns at once: no second open, no receive.
TEST_F(EepromBytes, Read_AddressWriteFails_ReturnsItWithoutSecondTransaction) {
    board.ctl_ok("fault add i2c 0 0x56 nack --count 1");
    uint8_t value = 0xAA;
    EXPECT_EQ(eeprom_read_byte(EEPROM_BUS, EEPROM_CHIP, 0x0123, &value), -1);
    EXPECT_EQ(value, 0xAA);
    EXPECT_EQ(log(), (Lines{"open /dev/i2c-0", "slave 0x56", "write byte_data 0x01 [0x23] ENXIO",
                            "close"}));
}

// The pointer is set, but the receive byte on the fresh descriptor fails:
// -1 with the caller's byte untouched, both descriptors closed.
TEST_F(EepromBytes, Read_ReceiveFails_MinusOneByteUntouched) {
    board.ctl_ok("fault add i2c 0 0x56 receive nack --count 1");
    uint8_t value = 0xAA;
    EXPECT_EQ(eeprom_read_byte(EEPROM_BUS, EEPROM_CHIP, 0x0123, &value), -1);
    EXPECT_EQ(value, 0xAA);
    EXPECT_EQ(log(), (Lines{"open /dev/i2c-0", "slave 0x56", "write byte_data 0x01 [0x23]", "close",
                            "open /dev/i2c-0", "slave 0x56", "read byte ENXIO", "close"}));
}

// The offset and value go out as one word_data write: command is the offset's high byte, then its
// low byte, then the value. 0x10123 logs the same as 0x0123, and 0x15A is sent as 0x5A. The
// neighbours at 0x0122 and 0x0124 stay 0xFF.
TEST_F(EepromBytes, Write_OffsetHighLowThenValue_Low16BitsOfOffset) {
    write_cycle(false);
    for (int offset : {0x0123, 0x10123}) {
        EXPECT_EQ(eeprom_write_byte(EEPROM_BUS, EEPROM_CHIP, offset, 0x15A), 0);
        EXPECT_EQ(log(), (Lines{"open /dev/i2c-0", "slave 0x56", "write word_data 0x01 [0x23 0x5a]",
                                "close"}))
            << std::hex << offset;
    }
    EXPECT_EQ(eeprom_bytes(0x0122, 3), (std::vector<uint8_t>{0xFF, 0x5A, 0xFF}));
}

class PsuWords : public I2cTest {};

// The word is LINEAR11: 5-bit signed exponent N over an 11-bit signed mantissa Y. 0xE8C8 is N -3,
// Y 200, giving 25. 0xD32C is 812/64 = 12.6875, giving 12. 0xEFFF is -0.125, giving 0. 0xFC18 is N
// -1, Y -1000, giving -500, stored in the uint16_t as two's complement.
TEST_F(PsuWords, Rk5ReadPsu_WholeUnitsTowardZero) {
    struct Case {
        uint16_t word;
        uint16_t value;
    };
    const Case cases[] = {
        {0xE8C8, 25},
        {0xD32C, 12},
        {0xEFFF, 0},
        {0xFC18, static_cast<uint16_t>(-500)},
    };
    for (const Case &c : cases) {
        set_stub(0x88, c.word);
        uint16_t value = 0xCAFE;
        EXPECT_EQ(rk5_read_psu(STUB_BUS, STUB, 0x88, &value), 0);
        EXPECT_EQ(value, c.value) << std::hex << c.word;
    }
}

// Bus 12, address 0x5a: the word 0x1234 goes low byte first, [0x34 0x12], and PEC is added after
// the data.
TEST_F(PsuWords, Rk5WritePsu_LowByteFirstWithPec) {
    EXPECT_EQ(rk5_write_psu(12, 0x5a, 0x3B, 0x1234), 0);
    EXPECT_EQ(log(), (Lines{"open /dev/i2c-12", "slave 0x5a", "pec on",
                            "write word_data 0x3b [0x34 0x12] pec", "close"}));
}

// Pure conversions: no board needed.

struct LinearCase {
    // The raw PMBus word and the value expected from it in hundredths; the convert_vol test below
    // uses it too.
    uint16_t word;
    int hundredths;
};

// Y times 2^N times 100, truncated toward zero and clamped to the int range. 0x7A90 is N 15, Y
// 656: 656 × 32768 × 100 = 2149580800, which is above INT_MAX, so the result is INT_MAX. Y 655
// gives 2146304000, which still fits.
TEST(PmbusFormats, ConvertLinear_EveryExponentAndSign_TruncatesTowardZeroAndSaturates) {
    const LinearCase cases[] = {
        {0xD32C, 1268},         // N -6, Y 812: 12.6875
        {0xE8C8, 2500},         // N -3, Y 200
        {0xF398, 23000},        // N -2, Y 920
        {0x1200, 204800},       // N 2, Y 512
        {0x0001, 100},          // N 0
        {0x03FF, 102300},       // largest mantissa
        {0xE801, 12},           // 0.125
        {0xEFFF, -12},          // -0.125: toward zero, not -13
        {0x07FF, -100},         // N 0, Y -1
        {0xFC18, -50000},       // N -1, Y -1000
        {0xF800, 0},            // N -1, Y 0
        {0x8400, -1},           // N -16, Y -1024: -1/64
        {0x8001, 0},            // N -16, Y 1: 1/65536
        {0x87FF, 0},            // N -16, Y -1: -1/65536 toward zero
        {0x7A8F, 2146304000},   // N 15, Y 655: the largest that fits
        {0x7A90, INT_MAX},      // N 15, Y 656: 2149580800 saturates
        {0x7BFF, INT_MAX},      // N 15, Y 1023
        {0x7D71, -2146304000},  // N 15, Y -655
        {0x7D70, INT_MIN},      // N 15, Y -656
        {0x7C00, INT_MIN},      // N 15, Y -1024
    };
    for (const LinearCase &c : cases) {
        uint16_t word = c.word;
        EXPECT_EQ(convert_linear(&word), c.hundredths) << std::hex << "word 0x" << c.word;
    }
}

// Here the whole word is an unsigned mantissa scaled by 2^-9, with hundredths rounded down. 0x1A66
// is 6758/512 = 13.199…, giving 1319. 0x8000 is 64.00, not negative. 0xFFFF is 127.998…, giving
// 12799.
TEST(PmbusFormats, ConvertVol_UnsignedMantissaExponentMinus9_RoundsDown) {
    const LinearCase cases[] = {
        {0x1800, 1200}, {0x1A66, 1319}, {0x0005, 0}, {0x8000, 6400}, {0xFFFF, 12799},
    };
    for (const LinearCase &c : cases) {
        uint16_t word = c.word;
        EXPECT_EQ(convert_vol(&word), c.hundredths) << std::hex << "word 0x" << c.word;
    }
}

class PsuPresence : public SimBoardTest {};

// In CPLD register 0x204, bit 0 gives supply 0 and bit 4 gives supply 1, and a set bit means
// present. 0xEE has bit 0 clear, so supply 0 reads 0. An index other than 0 or 1 gives -1, but
// only after the register has been read.
TEST_F(PsuPresence, GetRk5PsuPresent_RegisterBits_PerSupplyAndBadIndexAfterRead) {
    struct Case {
        int reg;
        int index;
        int expected;
    };
    const Case cases[] = {
        {0x10, 0, 0}, {0x10, 1, 1},  {0x01, 0, 1},   {0x01, 1, 0},
        {0xEE, 0, 0}, {0x11, 2, -1}, {0x11, -1, -1},
    };
    for (const Case &c : cases) {
        board.ctl_ok("set cpld 0x204 " + std::to_string(c.reg));
        uint64_t mark = board.last_seq();
        EXPECT_EQ(getRk5PsuPresent(c.index), c.expected) << c.reg << " index " << c.index;
        EXPECT_EQ(log_ops(board.log_since(mark)), (Ops{"open", "ioctl read 0x204", "close"}))
            << "the register is read for every index";
    }
}

// When the CPLD read fails, even a valid index gives -1, and the fixed message appears on stdout
// each time.
TEST_F(PsuPresence, GetRk5PsuPresent_CpldRefuses_MinusOneForEveryIndex) {
    board.ctl_ok("fault add cpld read 0x204");
    for (int index : {0, 1, 2}) {
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(getRk5PsuPresent(index), -1) << index;
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "\r  read_cpld error  85\n");
    }
}

}  // namespace
