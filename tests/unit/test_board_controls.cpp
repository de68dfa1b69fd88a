// SPDX-License-Identifier: Apache-2.0
// Board controls on the CPLD against the simulated CPLD: which register each
// control changes, how, and what a failed read leaves behind.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "board/board.h"
#include "sim_fixture.h"

namespace {

using sim_test::log_ops;
using sim_test::SimBoardTest;
using Ops = std::vector<std::string>;

// Fixture over the simulated board: preset puts a value straight into a CPLD register through the
// simulator's own control command, so the board's state is set without going through the code
// under test, and reg_text gives a register in the lowercase three-digit form the transaction log
// uses, such as 0x20E as "0x20e".
class BoardControls : public SimBoardTest {
  protected:
    void preset(int reg, int value) {
        char command[64];
        snprintf(command, sizeof command, "set cpld 0x%x 0x%x", reg, value);
        board.ctl_ok(command);
    }
    static std::string reg_text(int reg) {
        char text[8];
        snprintf(text, sizeof text, "0x%03x", reg);
        return text;
    }
};

// One control under test; read_modify_write is true when the control must read its register first,
// to keep the bits it does not change.
struct Control {
    const char *name;
    int (*op)();
    int reg;
    bool read_modify_write;
};

// Every control once, with the register it must reach.
const Control CONTROLS[] = {
    {"eeprom_enable(1)", [] { return eeprom_enable(1); }, 0x20E, true},
    {"eeprom_disable(1)", [] { return eeprom_disable(1); }, 0x20E, true},
    {"eeprom_enable(0)", [] { return eeprom_enable(0); }, 0x103, true},
    {"eeprom_disable(0)", [] { return eeprom_disable(0); }, 0x103, true},
    {"biosflash_enable", biosflash_enable, 0x123, true},
    {"biosflash_disable", biosflash_disable, 0x123, true},
    {"setPsuLedOn", setPsuLedOn, 0x20A, true},
    {"setPsuLedOff", setPsuLedOff, 0x20A, true},
    {"setSysLedOn", setSysLedOn, 0x303, true},
    {"setSysLedOff", setSysLedOff, 0x303, true},
    {"setFanLedGreen(0)", [] { return setFanLedGreen(0); }, 0x205, false},
    {"setFanLedRed(1)", [] { return setFanLedRed(1); }, 0x206, false},
    {"H4417_PHYInit", H4417_PHYInit, 0x222, false},
};

// Each CPLD access is its own open, ioctl and close, so a plain write logs three entries and a
// read-modify-write six: the read's three, then the write's.
Ops expected_log(const Control &c, const std::string &reg) {
    Ops write{"open", "ioctl write " + reg, "close"};
    if (!c.read_modify_write) return write;
    Ops ops{"open", "ioctl read " + reg, "close"};
    ops.insert(ops.end(), write.begin(), write.end());
    return ops;
}

// Each case presets the register, runs the control and compares the whole byte. Read-modify-write
// controls change a few bits; for example, eeprom_enable(1) takes 0xFF to 0xFE. Plain writes
// replace the byte, as setFanLedGreen(0) takes 0xFF to 0x00. The table also sends 0x100 to the
// same register as 0, and 0x201 to the same one as 1.
TEST_F(BoardControls, EveryControl_ChangesItsRegisterByTheTable) {
    struct Case {
        const char *name;
        int (*op)();
        int reg;
        int before;
        int after;
    };
    const Case cases[] = {
        {"eeprom_enable(1)", [] { return eeprom_enable(1); }, 0x20E, 0xFF, 0xFE},
        {"eeprom_disable(1)", [] { return eeprom_disable(1); }, 0x20E, 0x10, 0x11},
        {"eeprom_enable(0)", [] { return eeprom_enable(0); }, 0x103, 0xA5, 0xA4},
        {"eeprom_disable(0)", [] { return eeprom_disable(0); }, 0x103, 0xA4, 0xA5},
        {"eeprom_enable(0x100)", [] { return eeprom_enable(0x100); }, 0x103, 0x81, 0x80},
        {"eeprom_disable(0x201)", [] { return eeprom_disable(0x201); }, 0x20E, 0x00, 0x01},
        {"biosflash_disable", biosflash_disable, 0x123, 0x01, 0x0D},
        {"biosflash_enable", biosflash_enable, 0x123, 0x0D, 0x01},
        {"biosflash_enable", biosflash_enable, 0x123, 0xFF, 0xF3},
        {"setPsuLedOn", setPsuLedOn, 0x20A, 0x05, 0xC5},
        {"setPsuLedOff", setPsuLedOff, 0x20A, 0xC5, 0x05},
        {"setPsuLedOff", setPsuLedOff, 0x20A, 0xFF, 0x3F},
        {"setSysLedOff", setSysLedOff, 0x303, 0x02, 0x13},
        {"setSysLedOn", setSysLedOn, 0x303, 0x13, 0x10},
        {"setSysLedOn", setSysLedOn, 0x303, 0xFF, 0xFC},
        {"setSysLedOff", setSysLedOff, 0x303, 0x00, 0x11},
        {"setFanLedGreen(0)", [] { return setFanLedGreen(0); }, 0x205, 0xFF, 0x00},
        {"setFanLedRed(1)", [] { return setFanLedRed(1); }, 0x206, 0x00, 0x02},
        {"setFanLedRed(2)", [] { return setFanLedRed(2); }, 0x207, 0xFF, 0x02},
        {"setFanLedGreen(2)", [] { return setFanLedGreen(2); }, 0x207, 0x02, 0x00},
        {"H4417_PHYInit", H4417_PHYInit, 0x222, 0x00, 0x1F},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Presetting every case makes the result depend only on that case's before value, not on
        // what earlier cases left.
        preset(c.reg, c.before);
        EXPECT_EQ(c.op(), 0);
        EXPECT_EQ(board.cpld(c.reg), c.after);
    }
}

TEST_F(BoardControls, EveryControl_ReachesOnlyItsRegister_ReadFirstWhenItKeepsOtherBits) {
    for (const Control &c : CONTROLS) {
        SCOPED_TRACE(c.name);
        // Entries after this mark are the control's own, so other registers or extra accesses
        // would show in the comparison.
        uint64_t mark = board.last_seq();
        EXPECT_EQ(c.op(), 0);
        EXPECT_EQ(log_ops(board.log_since(mark)), expected_log(c, reg_text(c.reg)));
    }
}

// Out-of-range modules, including 0x100, which would be 0 if cut to a byte, must fail before any
// access: the log since the mark stays empty.
TEST_F(BoardControls, FanLed_ModuleOutside0To2_FailsWithoutTouchingTheCpld) {
    uint64_t mark = board.last_seq();
    for (int fan : {3, -1, 0x100}) {
        EXPECT_EQ(setFanLedRed(fan), -1) << fan;
        EXPECT_EQ(setFanLedGreen(fan), -1) << fan;
    }
    EXPECT_TRUE(board.log_since(mark).empty());
}

TEST_F(BoardControls, ReadModifyWrite_ReadFails_ReturnsItAndWritesNothing) {
    for (const Control &c : CONTROLS) {
        if (!c.read_modify_write) continue;
        SCOPED_TRACE(c.name);
        const std::string reg = reg_text(c.reg);
        preset(c.reg, 0x5A);
        // A count of 1 fails only the next read, so each loop pass adds its own fault.
        board.ctl_ok("fault add cpld read " + reg + " --count 1");
        uint64_t mark = board.last_seq();
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(c.op(), -1);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "\r  read_cpld error  85\n");
        // After the failed read the handle is still closed, and no write session follows.
        EXPECT_EQ(log_ops(board.log_since(mark)),
                  (Ops{"open", "ioctl read " + reg + " EIO", "close"}));
        EXPECT_EQ(board.cpld(c.reg), 0x5A);
    }
}

TEST_F(BoardControls, Control_WriteFails_ResultIsTheWrites) {
    for (const Control &c : CONTROLS) {
        SCOPED_TRACE(c.name);
        preset(c.reg, 0x5A);
        // For read-modify-write controls the read still succeeds here, so the failure and the
        // unchanged 0x5A come from the write alone.
        board.ctl_ok("fault add cpld write " + reg_text(c.reg) + " --count 1");
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(c.op(), -1);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "\r  write_cpld error  108\n");
        EXPECT_EQ(board.cpld(c.reg), 0x5A);
    }
}

// With the CPLD device missing, each control returns -1. Unlike a failed read or write, this
// prints nothing to standard output.
TEST_F(BoardControls, CpldMissing_EveryControlFailsSilently) {
    board.ctl_ok("fault add cpld missing");
    ::testing::internal::CaptureStdout();
    for (const Control &c : CONTROLS)
        EXPECT_EQ(c.op(), -1) << c.name;
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

}  // namespace
