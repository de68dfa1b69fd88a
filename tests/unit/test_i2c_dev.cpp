// SPDX-License-Identifier: Apache-2.0
// SMBus and raw I2C transfers over the simulated i2c-dev: each operation's
// transactions as the transaction log records them, compared whole.

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "board/board.h"
#include "i2c_fixture.h"

namespace {

using i2c_test::EEPROM;
using i2c_test::EEPROM_BUS;
using i2c_test::I2cTest;
using i2c_test::Lines;
using i2c_test::STUB;
using i2c_test::STUB_BUS;

// Multi-register SMBus runs, each done on one open descriptor.
class SmbusRuns : public I2cTest {};

// Flag 0 means one byte_data read per register. The register number is a byte, so 0xFE, 0xFF are
// followed by 0x00. Exactly count bytes are stored: the fourth stays 0xEE.
TEST_F(SmbusRuns, ByteRead_ThreeFromFE_WrapsToRegister00) {
    set_stub(0xFE, 0x11);
    set_stub(0xFF, 0x22);
    set_stub(0x00, 0x33);
    std::array<uint8_t, 4> buf{0xEE, 0xEE, 0xEE, 0xEE};
    EXPECT_EQ(i2_smbus_read(STUB_BUS, STUB, 0xFE, 0, 3, buf.data()), 0);
    EXPECT_EQ(buf, (std::array<uint8_t, 4>{0x11, 0x22, 0x33, 0xEE}));
    EXPECT_EQ(log(), (Lines{"open /dev/i2c-5", "slave 0x20", "read byte_data 0xfe [0x11]",
                            "read byte_data 0xff [0x22]", "read byte_data 0x00 [0x33]", "close"}));
}

// Flag 1 reads a word per register and stores its bytes in wire order, low first. The write sends
// buffer bytes in that same order, one register per word (0x40, 0x41). So 0x1234 read at 0xFF
// lands unchanged at 0x40.
TEST_F(SmbusRuns, WordRun_ReadThenWrittenBack_KeepsBusOrderBothWays) {
    set_stub(0xFF, 0x1234);
    set_stub(0x00, 0xABCD);
    std::array<uint8_t, 4> buf{};
    EXPECT_EQ(i2_smbus_read(STUB_BUS, STUB, 0xFF, 1, 2, buf.data()), 0);
    EXPECT_EQ(buf, (std::array<uint8_t, 4>{0x34, 0x12, 0xCD, 0xAB}));
    EXPECT_EQ(i2c_smbus_write(STUB_BUS, STUB, 0x40, 1, 2, buf.data()), 0);
    EXPECT_EQ(log(), (Lines{"open /dev/i2c-5", "slave 0x20", "read word_data 0xff [0x34 0x12]",
                            "read word_data 0x00 [0xcd 0xab]", "close", "open /dev/i2c-5",
                            "slave 0x20", "write word_data 0x40 [0x34 0x12]",
                            "write word_data 0x41 [0xcd 0xab]", "close"}));
    EXPECT_EQ(stub_word(0x40), 0x1234);
    EXPECT_EQ(stub_word(0x41), 0xABCD);
}

// With a count of zero or below, no transfer happens and the result is the address selection's
// alone. 0x20 gives 0; 0x80 is refused with EINVAL, giving -1. The buffer is never touched.
TEST_F(SmbusRuns, CountZeroOrLess_OnlySelects_SelectionDecides) {
    uint8_t buf[2] = {0x5A, 0x5A};
    struct Case {
        uint16_t addr;
        int expected;
        Lines log;
    };
    const Case cases[] = {
        {STUB, 0, {"open /dev/i2c-5", "slave 0x20", "close"}},
        {0x80, -1, {"open /dev/i2c-5", "slave 0x80 EINVAL", "close"}},
    };
    for (const Case &c : cases) {
        for (int count : {0, -2}) {
            EXPECT_EQ(i2_smbus_read(STUB_BUS, c.addr, 0x10, 0, count, buf), c.expected);
            EXPECT_EQ(log(), c.log) << "read, count " << count;
            EXPECT_EQ(i2c_smbus_write(STUB_BUS, c.addr, 0x10, 1, count, buf), c.expected);
            EXPECT_EQ(log(), c.log) << "write, count " << count;
        }
    }
    EXPECT_EQ(buf[0], 0x5A);
}

// A fault on register 0x11 only. The write stores 0x10, fails at 0x11 and goes no further, so 0x12
// stays 0. The read likewise fills only the bytes before the failing register.
TEST_F(SmbusRuns, SecondRegisterNacks_RunStopsThereEarlierDone) {
    board.ctl_ok("fault add i2c 5 0x20 0x11 nack");
    const uint8_t out[3] = {0xA0, 0xA1, 0xA2};
    errno = 0;
    EXPECT_EQ(i2c_smbus_write(STUB_BUS, STUB, 0x10, 0, 3, out), -1);
    EXPECT_EQ(errno, ENXIO) << "the refused request's reason, kept across the close";
    EXPECT_EQ(log(), (Lines{"open /dev/i2c-5", "slave 0x20", "write byte_data 0x10 [0xa0]",
                            "write byte_data 0x11 [0xa1] ENXIO", "close"}));
    EXPECT_EQ(stub_word(0x10) & 0xFF, 0xA0);
    EXPECT_EQ(stub_word(0x12), 0) << "nothing written past the failing register";

    std::array<uint8_t, 3> in{0xEE, 0xEE, 0xEE};
    EXPECT_EQ(i2_smbus_read(STUB_BUS, STUB, 0x10, 0, 3, in.data()), -1);
    EXPECT_EQ(in, (std::array<uint8_t, 3>{0xA0, 0xEE, 0xEE}));
    EXPECT_EQ(log(), (Lines{"open /dev/i2c-5", "slave 0x20", "read byte_data 0x10 [0xa0]",
                            "read byte_data 0x11 ENXIO", "close"}));
}

// A kernel driver holds the address: the selection fails with EBUSY and
// every SMBus operation ends there, -1, with no transfer and the node closed.
TEST_F(SmbusRuns, ClaimedAddress_EveryOperationFailsAtSelection) {
    board.ctl_ok("i2c claim 5 0x20");
    std::array<uint8_t, 4> buf{0xEE, 0xEE, 0xEE, 0xEE};
    // Word and byte runs, a zero-count run, a PEC write and a block write: each must stop at the
    // refused selection.
    const std::function<int()> ops[] = {
        [&] { return i2_smbus_read(STUB_BUS, STUB, 0x10, 1, 2, buf.data()); },
        [&] { return i2_smbus_read(STUB_BUS, STUB, 0x10, 0, 0, buf.data()); },
        [&] { return i2c_smbus_write(STUB_BUS, STUB, 0x10, 0, 2, buf.data()); },
        [&] { return i2c_smbus_write_pec(STUB_BUS, STUB, 0x10, 1, 1, buf.data()); },
        [&] { return i2c_smbus_write_block_data(STUB_BUS, STUB, 0x10, 4, buf.data()); },
    };
    for (const auto &op : ops) {
        EXPECT_EQ(op(), -1);
        EXPECT_EQ(log(), (Lines{"open /dev/i2c-5", "slave 0x20 EBUSY", "close"}));
    }
    EXPECT_EQ(buf, (std::array<uint8_t, 4>{0xEE, 0xEE, 0xEE, 0xEE}));
    board.ctl_ok("i2c unclaim 5 0x20");
    EXPECT_EQ(stub_word(0x10), 0) << "nothing written";
}

class SmbusSingle : public I2cTest {};

// On a board bus the PEC byte goes over the wire to the supply; a chip of
// the i2c-stub kind takes none, whatever the switch says.
TEST_F(SmbusSingle, WritePec_GoesWithPecOnlyWhenAsked) {
    const uint8_t word[2] = {0x34, 0x12};
    // Bus 12 with PEC off sends a plain word; with PEC on, a PEC byte follows the data. On the
    // stub, flag 0 sends one byte_data, and the log shows no PEC byte even with PEC switched on.
    EXPECT_EQ(i2c_smbus_write_pec(12, 0x5a, 0x3B, 1, 0, word), 0);
    EXPECT_EQ(i2c_smbus_write_pec(12, 0x5a, 0x3B, 1, 1, word), 0);
    EXPECT_EQ(i2c_smbus_write_pec(STUB_BUS, STUB, 0x3D, 0, 1, word), 0);
    EXPECT_EQ(log(),
              (Lines{"open /dev/i2c-12", "slave 0x5a", "pec off",
                     "write word_data 0x3b [0x34 0x12]", "close", "open /dev/i2c-12", "slave 0x5a",
                     "pec on", "write word_data 0x3b [0x34 0x12] pec", "close", "open /dev/i2c-5",
                     "slave 0x20", "pec on", "write byte_data 0x3d [0x34]", "close"}));
}

// Forty bytes are cut to a 32-byte block, and PEC is turned on with no flag to ask for it.
TEST_F(SmbusSingle, BlockWrite_ClippedTo32AndAlwaysWithPec) {
    std::array<uint8_t, 40> data{};
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i);
    EXPECT_EQ(i2c_smbus_write_block_data(STUB_BUS, STUB, 0x20, 40, data.data()), 0);
    EXPECT_EQ(log(), (Lines{"open /dev/i2c-5", "slave 0x20", "pec on",
                            "write block_data 0x20 len 32 " + i2c_test::byte_list(data.data(), 32),
                            "close"}));

    // An empty block goes out as asked; i2c-core refuses it.
    EXPECT_EQ(i2c_smbus_write_block_data(STUB_BUS, STUB, 0x21, 0, data.data()), -1);
    EXPECT_EQ(log(), (Lines{"open /dev/i2c-5", "slave 0x20", "pec on",
                            "write block_data 0x21 len 0 [] EINVAL", "close"}));
}

// Runs at 16-bit offsets, built from raw I2C messages.
class RawRuns : public I2cTest {};

// Each byte is one combined message: write the offset high byte first, then read one byte. The
// next offset is computed as a full 16-bit number, so 0x00FF carries into 0x0100.
TEST_F(RawRuns, Read16reg_TwoFrom00FF_OffsetHighByteFirstAndCarries) {
    set_eeprom(0x00FF, 0xAB);
    set_eeprom(0x0100, 0xCD);
    std::array<uint8_t, 2> buf{};
    EXPECT_EQ(i2c_smbus_read_16reg(EEPROM_BUS, EEPROM, 0x00FF, 2, buf.data()), 0);
    EXPECT_EQ(buf, (std::array<uint8_t, 2>{0xAB, 0xCD}));
    EXPECT_EQ(log(),
              (Lines{"open /dev/i2c-0", "slave 0x56", "rdwr w 0x56 [0x00 0xff] r 0x56 [0xab]",
                     "rdwr w 0x56 [0x01 0x00] r 0x56 [0xcd]", "close"}));
}

// 0xFFFF is followed by 0x0000. Only the prefix of the first transfer is compared, because its
// byte at 0xFFFF is not set by the test.
TEST_F(RawRuns, Read16reg_FromFFFF_WrapsToOffset0000) {
    std::array<uint8_t, 2> buf{};
    EXPECT_EQ(i2c_smbus_read_16reg(EEPROM_BUS, EEPROM, 0xFFFF, 2, buf.data()), 0);
    EXPECT_EQ(buf[1], 'T') << "offset 0 holds the identification image";
    Lines lines = log();
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[2].substr(0, 25), "rdwr w 0x56 [0xff 0xff] r");
    EXPECT_EQ(lines[3], "rdwr w 0x56 [0x00 0x00] r 0x56 [0x54]");
}

// One message per byte, each carrying the high offset, the low offset and the data byte.
TEST_F(RawRuns, Write16reg_FourBytes_FourTransfersWithoutPause) {
    write_cycle(false);
    const uint8_t data[4] = {0xA1, 0xA2, 0xA3, 0xA4};
    EXPECT_EQ(i2c_smbus_write_16reg(EEPROM_BUS, EEPROM, 0x1000, 4, data), 0);
    EXPECT_EQ(log(), (Lines{"open /dev/i2c-0", "slave 0x56", "rdwr w 0x56 [0x10 0x00 0xa1]",
                            "rdwr w 0x56 [0x10 0x01 0xa2]", "rdwr w 0x56 [0x10 0x02 0xa3]",
                            "rdwr w 0x56 [0x10 0x03 0xa4]", "close"}));
    EXPECT_EQ(eeprom_bytes(0x1000, 4), (std::vector<uint8_t>{0xA1, 0xA2, 0xA3, 0xA4}));
}

TEST_F(RawRuns, Write16reg_EepromBusyAfterFirstByte_StopsWithFirstWritten) {
    // The library makes no pause: the part's write cycle refuses the second.
    // Model time stands still, so the cycle cannot end in between.
    board.ctl_ok("clock speed 0");
    const uint8_t data[2] = {0xB1, 0xB2};
    EXPECT_EQ(i2c_smbus_write_16reg(EEPROM_BUS, EEPROM, 0x1000, 2, data), -1);
    EXPECT_EQ(log(), (Lines{"open /dev/i2c-0", "slave 0x56", "rdwr w 0x56 [0x10 0x00 0xb1]",
                            "rdwr w 0x56 [0x10 0x01 0xb2] ENXIO", "close"}));
    // Advances model time so the first byte's write cycle can finish before the read-back; the
    // refused second byte stays erased.
    board.ctl_ok("clock advance 5000");
    EXPECT_EQ(eeprom_bytes(0x1000, 2), (std::vector<uint8_t>{0xB1, 0xFF}));
}

// Only whole 8-byte pages are written, each message carrying the offset and eight bytes. Count 9
// rounds up to two pages, at 0x0043 and 0x004B. Zero or negative counts give -1 with no transfer.
// This function never selects an address, so the log has no slave line.
TEST_F(RawRuns, PageWrite_Counts_WholePagesOf8FromTheBuffer) {
    write_cycle(false);
    std::array<uint8_t, 16> data{};
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(0xC0 + i);
    const std::string page0 = "[0x00 0x43 0xc0 0xc1 0xc2 0xc3 0xc4 0xc5 0xc6 0xc7]";
    const std::string page1 = "[0x00 0x4b 0xc8 0xc9 0xca 0xcb 0xcc 0xcd 0xce 0xcf]";
    struct Case {
        int count;
        int expected;
        Lines log;
    };
    const Case cases[] = {
        {8, 0, {"open /dev/i2c-0", "rdwr w 0x56 " + page0, "close"}},
        {9, 0, {"open /dev/i2c-0", "rdwr w 0x56 " + page0, "rdwr w 0x56 " + page1, "close"}},
        {0, -1, {"open /dev/i2c-0", "close"}},
        {-8, -1, {"open /dev/i2c-0", "close"}},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(i2c_smbus_write_16reg_8byte(EEPROM_BUS, EEPROM, 0x0043, c.count, data.data()),
                  c.expected)
            << c.count;
        EXPECT_EQ(log(), c.log) << c.count;
    }
    EXPECT_EQ(eeprom_bytes(0x0043, 16), std::vector<uint8_t>(data.begin(), data.end()));
}

// Count 0 for the read and -1 for the write: each call selects and closes, returning the
// selection's 0.
TEST_F(RawRuns, CountZero_SelectionResultWithoutTransfer) {
    uint8_t buf[1] = {0x5A};
    EXPECT_EQ(i2c_smbus_read_16reg(EEPROM_BUS, EEPROM, 0, 0, buf), 0);
    EXPECT_EQ(i2c_smbus_write_16reg(EEPROM_BUS, EEPROM, 0, -1, buf), 0);
    EXPECT_EQ(log(), (Lines{"open /dev/i2c-0", "slave 0x56", "close", "open /dev/i2c-0",
                            "slave 0x56", "close"}));
    EXPECT_EQ(buf[0], 0x5A);
}

// The short fault completes fewer messages than were sent. Since no call failed, errno is set to
// EIO, and the caller's bytes stay as they were.
TEST_F(RawRuns, ShortTransfer_FailsAndLeavesCallersByte) {
    board.ctl_ok("fault add i2c 0 0x56 short --count 1");
    std::array<uint8_t, 2> buf{0xEE, 0xEE};
    errno = 0;
    EXPECT_EQ(i2c_smbus_read_16reg(EEPROM_BUS, EEPROM, 0x0000, 2, buf.data()), -1);
    EXPECT_EQ(errno, EIO) << "no call failed: the layer names it an I/O error";
    EXPECT_EQ(buf, (std::array<uint8_t, 2>{0xEE, 0xEE}));
    EXPECT_EQ(log(), (Lines{"open /dev/i2c-0", "slave 0x56",
                            "rdwr w 0x56 [0x00 0x00] r 0x56 short 1", "close"}));
}

// Unlike the SMBus runs, where 0x80 is opened and then refused at selection, these calls reject
// any address above 0x7F before opening. That holds even for a zero-count read, so the log stays
// empty.
TEST_F(RawRuns, AddressAbove7F_RefusedBeforeAnythingOpens) {
    std::array<uint8_t, 8> buf{};
    for (uint16_t addr : {0x80, 0xD6, 0x1FF}) {
        for (const auto &op : std::vector<std::function<int()>>{
                 [&] { return i2c_smbus_read_16reg(EEPROM_BUS, addr, 0, 1, buf.data()); },
                 [&] { return i2c_smbus_read_16reg(EEPROM_BUS, addr, 0, 0, buf.data()); },
                 [&] { return i2c_smbus_write_16reg(EEPROM_BUS, addr, 0, 1, buf.data()); },
                 [&] { return i2c_smbus_write_16reg_8byte(EEPROM_BUS, addr, 0, 8, buf.data()); },
             }) {
            errno = 0;
            EXPECT_EQ(op(), -1);
            EXPECT_EQ(errno, EINVAL);
        }
    }
    EXPECT_EQ(log(), Lines{});
}

// The 16-bit-offset operations need raw I2C messages: on an I2C controller
// they run, on an SMBus-only controller each fails at its first transfer
// with the request's result, leaving the caller's buffer and the EEPROM as
// they were and the node closed.
TEST_F(RawRuns, EachController_RunsOrFailsCleanly) {
    write_cycle(false);
    set_eeprom(0x0100, 0x11);
    const uint8_t page[8] = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7};
    struct Case {
        const char *adapter;
        int expected;
        Lines log;
    };
    const Case cases[] = {
        {"smbus",
         -1,
         {"open /dev/i2c-0", "slave 0x56", "rdwr w 0x56 [0x01 0x00] r 0x56 EOPNOTSUPP", "close",
          "open /dev/i2c-0", "slave 0x56", "rdwr w 0x56 [0x02 0x00 0xa0] EOPNOTSUPP", "close",
          "open /dev/i2c-0",
          "rdwr w 0x56 [0x03 0x00 0xa0 0xa1 0xa2 0xa3 0xa4 0xa5 0xa6 0xa7] EOPNOTSUPP", "close"}},
        {"i2c",
         0,
         {"open /dev/i2c-0", "slave 0x56", "rdwr w 0x56 [0x01 0x00] r 0x56 [0x11]", "close",
          "open /dev/i2c-0", "slave 0x56", "rdwr w 0x56 [0x02 0x00 0xa0]", "close",
          "open /dev/i2c-0", "rdwr w 0x56 [0x03 0x00 0xa0 0xa1 0xa2 0xa3 0xa4 0xa5 0xa6 0xa7]",
          "close"}},
    };
    for (const Case &c : cases) {
        board.ctl_ok(std::string("i2c adapter 0 ") + c.adapter);
        // Drops log lines recorded so far, so the comparison below holds only this case's calls.
        log();
        uint8_t byte = 0xEE;
        EXPECT_EQ(i2c_smbus_read_16reg(EEPROM_BUS, EEPROM, 0x0100, 1, &byte), c.expected);
        EXPECT_EQ(byte, c.expected == 0 ? 0x11 : 0xEE) << c.adapter;
        EXPECT_EQ(i2c_smbus_write_16reg(EEPROM_BUS, EEPROM, 0x0200, 1, page), c.expected);
        EXPECT_EQ(i2c_smbus_write_16reg_8byte(EEPROM_BUS, EEPROM, 0x0300, 8, page), c.expected);
        EXPECT_EQ(log(), c.log) << c.adapter;
        board.ctl_ok("i2c adapter 0 i2c");  // to read the EEPROM back
        const bool written = c.expected == 0;
        EXPECT_EQ(eeprom_bytes(0x0200, 1)[0], written ? 0xA0 : 0xFF) << c.adapter;
        EXPECT_EQ(eeprom_bytes(0x0300, 8),
                  written ? std::vector<uint8_t>(page, page + 8) : std::vector<uint8_t>(8, 0xFF))
            << c.adapter;
    }
}

// A kernel driver (at24) holds the EEPROM's address: the selection fails, but
// the runs' messages carry the address themselves, so they go on; a run of
// no bytes gives the selection's result.
TEST_F(RawRuns, ClaimedAddress_SelectionRefused_RunsGoOn) {
    write_cycle(false);
    set_eeprom(0x0100, 0x11);
    board.ctl_ok("i2c claim 0 0x56");
    // Drops the claim command's log lines before the calls under test.
    log();
    uint8_t byte = 0xEE;
    const uint8_t value = 0x5C;
    EXPECT_EQ(i2c_smbus_read_16reg(EEPROM_BUS, EEPROM, 0x0100, 1, &byte), 0);
    EXPECT_EQ(byte, 0x11);
    EXPECT_EQ(i2c_smbus_write_16reg(EEPROM_BUS, EEPROM, 0x0101, 1, &value), 0);
    // With nothing to transfer, the refused selection decides the result: -1.
    EXPECT_EQ(i2c_smbus_read_16reg(EEPROM_BUS, EEPROM, 0x0100, 0, &byte), -1);
    EXPECT_EQ(i2c_smbus_write_16reg(EEPROM_BUS, EEPROM, 0x0100, 0, &value), -1);
    EXPECT_EQ(log(),
              (Lines{"open /dev/i2c-0", "slave 0x56 EBUSY", "rdwr w 0x56 [0x01 0x00] r 0x56 [0x11]",
                     "close", "open /dev/i2c-0", "slave 0x56 EBUSY", "rdwr w 0x56 [0x01 0x01 0x5c]",
                     "close", "open /dev/i2c-0", "slave 0x56 EBUSY", "close", "open /dev/i2c-0",
                     "slave 0x56 EBUSY", "close"}));
    EXPECT_EQ(eeprom_bytes(0x0101, 1)[0], 0x5C);
}

// Failures of the bus node itself.
class BusNode : public I2cTest {};

// Every operation of the layer, on one bus.
const std::vector<std::function<int(int bus)>> &every_operation() {
    // One static buffer serves every lambda; 8 bytes is enough for the page write, the largest
    // user.
    static std::array<uint8_t, 8> buf{};
    static const std::vector<std::function<int(int)>> ops = {
        [](int bus) { return i2_smbus_read(bus, STUB, 0, 0, 1, buf.data()); },
        [](int bus) { return i2c_smbus_write(bus, STUB, 0, 0, 1, buf.data()); },
        [](int bus) { return i2c_smbus_write_pec(bus, STUB, 0, 1, 1, buf.data()); },
        [](int bus) { return i2c_smbus_write_block_data(bus, STUB, 0, 2, buf.data()); },
        [](int bus) { return i2c_smbus_read_16reg(bus, EEPROM, 0, 1, buf.data()); },
        [](int bus) { return i2c_smbus_write_16reg(bus, EEPROM, 0, 1, buf.data()); },
        [](int bus) { return i2c_smbus_write_16reg_8byte(bus, EEPROM, 0, 8, buf.data()); },
    };
    return ops;
}

TEST_F(BusNode, Missing_EveryOperationFailsAtOpen) {
    // Bus 0 is faulted as missing, and bus 7 has no node on the simulated board. Each operation
    // fails at open with ENOENT, and the log shows no close.
    board.ctl_ok("fault add i2c 0 missing");
    for (int bus : {0, 7}) {
        for (const auto &op : every_operation()) {
            errno = 0;
            EXPECT_EQ(op(bus), -1);
            EXPECT_EQ(errno, ENOENT);
            EXPECT_EQ(log(), Lines{"open /dev/i2c-" + std::to_string(bus) + " ENOENT"});
        }
    }
}

TEST_F(BusNode, NegativeBus_FailsBeforeAnythingOpens) {
    // Negative bus numbers, INT_MIN included, are refused with EINVAL before any device node is
    // opened.
    for (int bus : {-1, -2147483647 - 1}) {
        for (const auto &op : every_operation()) {
            errno = 0;
            EXPECT_EQ(op(bus), -1);
            EXPECT_EQ(errno, EINVAL);
        }
    }
    EXPECT_EQ(log(), Lines{});
}

}  // namespace
