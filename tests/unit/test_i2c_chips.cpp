// Chip access, EEPROM bytes, PMBus formats and the power-supply primitives,
// against the simulated board.

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>

#include "board/board.h"
#include "sim_fixture.h"

namespace {

using sim_test::log_ops;
using sim_test::SimBoardTest;
using Ops = std::vector<std::string>;

// Pure conversions: no board needed.

struct LinearCase {
    uint16_t word;
    int hundredths;
};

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

TEST_F(PsuPresence, GetRk5PsuPresent_CpldRefuses_MinusOneForEveryIndex) {
    board.ctl_ok("fault add cpld read 0x204");
    for (int index : {0, 1, 2}) {
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(getRk5PsuPresent(index), -1) << index;
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "\r  read_cpld error  85\n");
    }
}

}  // namespace
