// SPDX-License-Identifier: Apache-2.0
// The system EEPROM on bus 0 at 0x56: its identification image, address
// pointer, page wrap and write cycle, driven through i2c-dev as the library
// drives it.

#include <gtest/gtest.h>
#include <zlib.h>

#include <map>
#include <string>
#include <vector>

#include "i2c_node.h"
#include "sim_fixture.h"

namespace {

using sim_test::SimBoard;
using sim_test::SimBoardTest;

constexpr int BUS = 0;
constexpr uint16_t ADDR = 0x56;

// A random read: the 16-bit offset written, then count bytes read with a
// repeated start.
std::vector<uint8_t> read_at(int fd, uint16_t offset, size_t count, int *err = nullptr) {
    uint8_t where[2] = {static_cast<uint8_t>(offset >> 8), static_cast<uint8_t>(offset)};
    std::vector<uint8_t> got(count);
    std::vector<i2c_msg> msgs{{ADDR, 0, 2, where},
                              {ADDR, I2C_M_RD, static_cast<uint16_t>(count), got.data()}};
    sim_test::Xfer x = sim_test::rdwr(fd, msgs);
    if (err != nullptr) *err = x.err;
    return x.result == 2 ? got : std::vector<uint8_t>{};
}

int write_at(int fd, uint16_t offset, std::vector<uint8_t> data) {
    data.insert(data.begin(), {static_cast<uint8_t>(offset >> 8), static_cast<uint8_t>(offset)});
    std::vector<i2c_msg> msgs{{ADDR, 0, static_cast<uint16_t>(data.size()), data.data()}};
    return sim_test::rdwr(fd, msgs).err;
}

class Eeprom : public SimBoardTest {};

// The TlvInfo header, TLVs in type-length-value form, and a CRC-32 over
// everything before its value that matches zlib's.
TEST_F(Eeprom, Image_IsValidTlvInfoNamingTheModel) {
    for (boardsim::Model model : {boardsim::Model::B, boardsim::Model::BR}) {
        SimBoard sim(model);
        board::FdGuard fd = sim_test::open_node(BUS);
        std::vector<uint8_t> image = read_at(fd.get(), 0, 512);
        ASSERT_EQ(image.size(), 512u);
        EXPECT_EQ(std::string(image.begin(), image.begin() + 8), std::string("TlvInfo\0", 8));
        EXPECT_EQ(image[8], 0x01);
        const size_t total = image[9] << 8 | image[10];
        ASSERT_LT(11 + total, image.size());

        std::map<uint8_t, std::string> tlvs;
        size_t at = 11;
        while (at < 11 + total) {
            uint8_t type = image[at], len = image[at + 1];
            tlvs[type] = std::string(image.begin() + at + 2, image.begin() + at + 2 + len);
            if (type == 0xFE) {
                EXPECT_EQ(len, 4);
                uint32_t crc = static_cast<uint32_t>(crc32(0, image.data(), at + 2));
                uint32_t stored = static_cast<uint32_t>(image[at + 2] << 24 | image[at + 3] << 16 |
                                                        image[at + 4] << 8 | image[at + 5]);
                EXPECT_EQ(stored, crc);
                EXPECT_EQ(at + 6, 11 + total) << "the CRC is the last TLV";
            }
            at += 2 + len;
        }
        EXPECT_EQ(tlvs[0x21], model == boardsim::Model::BR ? "KVR-T5210BR" : "KVR-T5210B");
        EXPECT_FALSE(tlvs[0x23].empty()) << "serial number";
        EXPECT_EQ(tlvs[0x24].size(), 6u) << "base MAC";
        EXPECT_FALSE(tlvs[0x25].empty()) << "manufacture date";
        EXPECT_FALSE(tlvs[0x2B].empty()) << "manufacturer";
        EXPECT_EQ(tlvs.count(0xFE), 1u);
    }
}

// The library's byte read: the offset set by a byte-data write (offset high
// byte as the command), then receive bytes from the pointer on.
TEST_F(Eeprom, Pointer_SetByTwoAddressBytes_AdvancedByEachRead) {
    board::FdGuard fd = sim_test::open_node(BUS, ADDR);
    i2c_smbus_data d{};
    d.byte = 0x08;  // offset 0x0008: the version byte
    ASSERT_EQ(sim_test::smbus(fd.get(), I2C_SMBUS_WRITE, 0x00, I2C_SMBUS_BYTE_DATA, &d).err, 0);
    std::vector<uint8_t> got;
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(sim_test::smbus(fd.get(), I2C_SMBUS_READ, 0, I2C_SMBUS_BYTE, &d).err, 0);
        got.push_back(d.byte);
    }
    std::vector<uint8_t> image = read_at(fd.get(), 0x0008, 2);
    EXPECT_EQ(image[0], 0x01);
    EXPECT_EQ(got, image);
    EXPECT_EQ(read_at(fd.get(), 0x2000, 4), read_at(fd.get(), 0x0000, 4))
        << "offsets wrap at the 8 KiB of the part";
}

// The library's byte write: a word-data write of offset high byte
// (command), offset low byte and value.
TEST_F(Eeprom, WordWrite_StoresValueAtOffset) {
    board.ctl_ok("eeprom write-cycle off");
    board::FdGuard fd = sim_test::open_node(BUS, ADDR);
    i2c_smbus_data d{};
    d.word = 0x5A23;
    ASSERT_EQ(sim_test::smbus(fd.get(), I2C_SMBUS_WRITE, 0x01, I2C_SMBUS_WORD_DATA, &d).err, 0);
    EXPECT_EQ(read_at(fd.get(), 0x0122, 3), (std::vector<uint8_t>{0xFF, 0x5A, 0xFF}));
}

TEST_F(Eeprom, PageWrite_WrapsInsideIts32BytePage) {
    board.ctl_ok("eeprom write-cycle off");
    board::FdGuard fd = sim_test::open_node(BUS);
    ASSERT_EQ(write_at(fd.get(), 0x013E, {1, 2, 3, 4}), 0);
    EXPECT_EQ(read_at(fd.get(), 0x013E, 3), (std::vector<uint8_t>{1, 2, 0xFF}));
    EXPECT_EQ(read_at(fd.get(), 0x0120, 3), (std::vector<uint8_t>{3, 4, 0xFF}));
}

// After a data write the part ignores its address for 5 ms of model time;
// setting the pointer alone starts no write cycle.
TEST_F(Eeprom, WriteCycle_NoAcknowledgeFor5ms) {
    board.ctl_ok("clock speed 0");
    board::FdGuard fd = sim_test::open_node(BUS);
    int err = 0;
    read_at(fd.get(), 0x0100, 1, &err);
    read_at(fd.get(), 0x0100, 1, &err);
    EXPECT_EQ(err, 0) << "a read starts no write cycle";
    ASSERT_EQ(write_at(fd.get(), 0x0100, {0x42}), 0);
    read_at(fd.get(), 0x0100, 1, &err);
    EXPECT_EQ(err, ENXIO);
    EXPECT_EQ(write_at(fd.get(), 0x0101, {0x43}), ENXIO) << "and the write is lost";
    board.ctl_ok("clock advance 4999");
    read_at(fd.get(), 0x0100, 1, &err);
    EXPECT_EQ(err, ENXIO);
    board.ctl_ok("clock advance 1");
    EXPECT_EQ(read_at(fd.get(), 0x0100, 2, &err), (std::vector<uint8_t>{0x42, 0xFF}));

    board.ctl_ok("eeprom write-cycle off");
    ASSERT_EQ(write_at(fd.get(), 0x0100, {0x44}), 0);
    EXPECT_EQ(read_at(fd.get(), 0x0100, 1, &err), std::vector<uint8_t>{0x44});
}

// The part knows no PEC: what the controller takes for the PEC byte is its
// next data byte, so a read with PEC fails the check.
TEST_F(Eeprom, ReadWithPec_BadPec) {
    board::FdGuard fd = sim_test::open_node(BUS, ADDR);
    sim_test::set_pec(fd.get(), true);
    i2c_smbus_data d{};
    EXPECT_EQ(sim_test::smbus(fd.get(), I2C_SMBUS_READ, 0x00, I2C_SMBUS_BYTE_DATA, &d).err,
              EBADMSG);
}

}  // namespace
