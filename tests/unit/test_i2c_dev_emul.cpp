// i2c-dev on the simulated board, driven with the kernel's own structures
// through the platform boundary: which nodes exist, the request checks and
// their errno values, the copies back, the log entries and the i2c faults.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "i2c_node.h"
#include "sim_fixture.h"

namespace {

using sim_test::field;
using sim_test::Json;
using sim_test::open_node;
using sim_test::SimBoardTest;
using sim_test::Xfer;

class I2cDevEmul : public SimBoardTest {
  protected:
    // The log entries after mark, without the seq and pid stamps, as text.
    std::vector<std::string> entries_since(uint64_t mark) {
        std::vector<std::string> out;
        for (const Json &e : board.log_since(mark)) {
            json_object_object_del(e.get(), "seq");
            json_object_object_del(e.get(), "pid");
            out.push_back(json_object_to_json_string_ext(e.get(), JSON_C_TO_STRING_PLAIN));
        }
        return out;
    }
};

TEST_F(I2cDevEmul, Open_NodesOfTheBoardExist_OthersENOENT) {
    struct Case {
        const char *path;
        int err;  // 0: opens
    };
    const Case cases[] = {
        {"/dev/i2c-0", 0},      {"/dev/i2c-3", 0},       {"/dev/i2c-11", 0},
        {"/dev/i2c-12", 0},     {"/dev/i2c-13", 0},      {"/dev/i2c-23", 0},
        {"/dev/i2c-1", ENOENT}, {"/dev/i2c-24", ENOENT}, {"/dev/i2c-03", ENOENT},
        {"/dev/i2c-", ENOENT},  {"/dev/i2c-3x", ENOENT}, {"/dev/i2c-+3", ENOENT},
    };
    for (const Case &c : cases) {
        errno = 0;
        board::FdGuard fd = board::FdGuard::open(c.path, O_RDWR);
        EXPECT_EQ(fd.valid(), c.err == 0) << c.path;
        if (c.err != 0) {
            EXPECT_EQ(errno, c.err) << c.path;
        }
    }
}

TEST_F(I2cDevEmul, StubChip_PlacedOnNewBus_CreatesItsNodeUntilRemoved) {
    EXPECT_FALSE(open_node(40).valid());
    board.ctl_ok("i2c add 40 0x50");
    EXPECT_TRUE(open_node(40).valid());
    EXPECT_EQ(board.ctl("i2c add 40 0x50").status, 2) << "address taken";
    board::FdGuard kept = open_node(40, 0x50);
    board.ctl_ok("i2c remove 40 0x50");
    EXPECT_FALSE(open_node(40).valid());
    EXPECT_EQ(board.ctl("i2c remove 12 0x5a").status, 2) << "only stub chips are removed";

    // A node still open when its bus went away: the adapter is gone.
    i2c_smbus_data d{};
    unsigned long funcs = 0;
    EXPECT_EQ(sim_test::smbus(kept.get(), I2C_SMBUS_READ, 0, I2C_SMBUS_BYTE_DATA, &d).err, ENODEV);
    EXPECT_EQ(plat_ioctl(kept.get(), I2C_FUNCS, &funcs), -1);
    EXPECT_EQ(errno, ENODEV);
}

// A stub chip may cover a board device: transfers reach the stub's register
// file until it is removed, and then the device answers as before.
TEST_F(I2cDevEmul, StubChip_CoveringBoardDevice_TakesItsPlaceUntilRemoved) {
    board::FdGuard fd = open_node(12, 0x5a);
    i2c_smbus_data d{};
    ASSERT_EQ(sim_test::smbus(fd.get(), I2C_SMBUS_READ, 0x88, I2C_SMBUS_WORD_DATA, &d).err, 0);
    const uint16_t vin = d.word;
    EXPECT_EQ(board.ctl("i2c add 12 0x5a").status, 2) << "not covered without --cover";

    board.ctl_ok("i2c add 12 0x5a --cover");
    EXPECT_EQ(board.ctl("i2c add 12 0x5a --cover").status, 2) << "a stub chip is not covered";
    board.ctl_ok("set i2c 12 0x5a 0x88 0x1234");
    ASSERT_EQ(sim_test::smbus(fd.get(), I2C_SMBUS_READ, 0x88, I2C_SMBUS_WORD_DATA, &d).err, 0);
    EXPECT_EQ(d.word, 0x1234);

    board.ctl_ok("i2c remove 12 0x5a");
    ASSERT_EQ(sim_test::smbus(fd.get(), I2C_SMBUS_READ, 0x88, I2C_SMBUS_WORD_DATA, &d).err, 0);
    EXPECT_EQ(d.word, vin);
    EXPECT_EQ(board.ctl("i2c remove 12 0x5a").status, 2) << "the supply is no stub chip";
}

// The kernel's own checks and the controller's refusals, each with its errno.
TEST_F(I2cDevEmul, Requests_Malformed_KernelErrno) {
    board::FdGuard fd = open_node(12, 0x5a);
    ASSERT_TRUE(fd.valid());
    i2c_smbus_data data{};
    uint8_t buf[4] = {};
    struct Case {
        const char *what;
        std::function<int()> call;
        int err;
    };
    auto smbus = [&](uint8_t rw, uint32_t size, i2c_smbus_data *d) {
        return [&, rw, size, d] { return sim_test::smbus(fd.get(), rw, 0x88, size, d).result; };
    };
    auto rdwr = [&](std::vector<i2c_msg> msgs, bool null_msgs = false) {
        return [&, msgs, null_msgs]() mutable {
            i2c_rdwr_ioctl_data args{null_msgs ? nullptr : msgs.data(),
                                     static_cast<uint32_t>(msgs.size())};
            return plat_ioctl(fd.get(), I2C_RDWR, &args);
        };
    };
    auto block_write = [&](uint8_t len) {
        return [&, len] {
            i2c_smbus_data block{};
            block.block[0] = len;
            return sim_test::smbus(fd.get(), I2C_SMBUS_WRITE, 0x3b, I2C_SMBUS_BLOCK_DATA, &block)
                .result;
        };
    };
    const Case cases[] = {
        {"unknown size", smbus(I2C_SMBUS_READ, 9, &data), EINVAL},
        {"bad direction", smbus(2, I2C_SMBUS_BYTE_DATA, &data), EINVAL},
        {"null data", smbus(I2C_SMBUS_READ, I2C_SMBUS_WORD_DATA, nullptr), EINVAL},
        {"null argument", [&] { return plat_ioctl(fd.get(), I2C_SMBUS, nullptr); }, EFAULT},
        {"process call", smbus(I2C_SMBUS_WRITE, I2C_SMBUS_PROC_CALL, &data), EOPNOTSUPP},
        {"block process call", smbus(I2C_SMBUS_WRITE, I2C_SMBUS_BLOCK_PROC_CALL, &data),
         EOPNOTSUPP},
        {"I2C block", smbus(I2C_SMBUS_READ, I2C_SMBUS_I2C_BLOCK_DATA, &data), EOPNOTSUPP},
        {"block of 0", block_write(0), EINVAL},
        {"block of 33", block_write(33), EINVAL},
        {"no messages", rdwr({}), EINVAL},
        {"null messages", rdwr({{0x5a, 0, 1, buf}}, true), EINVAL},
        {"43 messages", rdwr(std::vector<i2c_msg>(43, {0x5a, I2C_M_RD, 1, buf})), EINVAL},
        {"message of 8193", rdwr({{0x5a, 0, 8193, buf}}), EINVAL},
        {"null buffer", rdwr({{0x5a, I2C_M_RD, 1, nullptr}}), EFAULT},
        {"address 0x80", [&] { return plat_ioctl(fd.get(), I2C_SLAVE, (void *)0x80); }, EINVAL},
        {"unknown request", [&] { return plat_ioctl(fd.get(), 0x0799, nullptr); }, ENOTTY},
    };
    for (const Case &c : cases) {
        errno = 0;
        EXPECT_EQ(c.call(), -1) << c.what;
        EXPECT_EQ(errno, c.err) << c.what << ": " << strerrorname_np(errno);
    }
}

TEST_F(I2cDevEmul, Funcs_BoardBusAndStubBus_TheirAdapters) {
    board.ctl_ok("i2c add 40 0x50");
    unsigned long board_funcs = 0, stub_funcs = 0;
    EXPECT_EQ(plat_ioctl(open_node(12).get(), I2C_FUNCS, &board_funcs), 0);
    EXPECT_EQ(plat_ioctl(open_node(40).get(), I2C_FUNCS, &stub_funcs), 0);
    EXPECT_TRUE(board_funcs & I2C_FUNC_I2C);
    EXPECT_TRUE(board_funcs & I2C_FUNC_SMBUS_PEC);
    EXPECT_TRUE(board_funcs & I2C_FUNC_SMBUS_BLOCK_DATA);
    EXPECT_FALSE(stub_funcs & I2C_FUNC_I2C) << "i2c-stub has no raw transfers";
}

TEST_F(I2cDevEmul, NoDevice_BoardBusENXIO_StubBusENODEV) {
    board.ctl_ok("i2c add 40 0x50");
    i2c_smbus_data data{};
    uint8_t buf[1] = {};
    std::vector<i2c_msg> read_one{{0x50, I2C_M_RD, 1, buf}};
    struct Case {
        int bus, addr;
        int smbus_err, rdwr_err;
    };
    const Case cases[] = {
        {3, 0x20, ENXIO, ENXIO},
        {40, 0x51, ENODEV, EOPNOTSUPP},
        {40, 0x50, 0, EOPNOTSUPP},
    };
    for (const Case &c : cases) {
        board::FdGuard fd = open_node(c.bus, c.addr);
        Xfer x = sim_test::smbus(fd.get(), I2C_SMBUS_READ, 0, I2C_SMBUS_BYTE_DATA, &data);
        EXPECT_EQ(x.err, c.smbus_err) << c.bus << " " << c.addr;
        read_one[0].addr = static_cast<uint16_t>(c.addr);
        EXPECT_EQ(sim_test::rdwr(fd.get(), read_one).err, c.rdwr_err) << c.bus << " " << c.addr;
    }
}

// As i2c-dev, the backend copies exactly the bytes a transaction size uses:
// a caller may hand over a buffer just that large, and a failed read leaves
// it alone.
TEST_F(I2cDevEmul, Smbus_CopiesOnlyTheBytesOfItsSize) {
    board.ctl_ok("i2c add 3 0x4d");
    board.ctl_ok("set i2c 3 0x4d 0x10 0xabcd");
    board::FdGuard fd = open_node(3, 0x4d);
    struct Case {
        uint32_t size;
        size_t bytes;
        std::vector<uint8_t> want;
    };
    const Case cases[] = {
        {I2C_SMBUS_BYTE_DATA, 1, {0xCD}},
        {I2C_SMBUS_WORD_DATA, 2, {0xCD, 0xAB}},
    };
    for (const Case &c : cases) {
        std::vector<uint8_t> buf(c.bytes + 4, 0xEE);
        auto *data = reinterpret_cast<i2c_smbus_data *>(buf.data());
        ASSERT_EQ(sim_test::smbus(fd.get(), I2C_SMBUS_READ, 0x10, c.size, data).err, 0);
        std::vector<uint8_t> want = c.want;
        want.resize(buf.size(), 0xEE);
        EXPECT_EQ(buf, want) << "size " << c.size;

        // Exactly sized on the heap, so that a longer copy in is caught.
        std::vector<uint8_t> exact(c.bytes, 0x11);
        EXPECT_EQ(sim_test::smbus(fd.get(), I2C_SMBUS_WRITE, 0x11, c.size,
                                  reinterpret_cast<i2c_smbus_data *>(exact.data()))
                      .err,
                  0);
    }
    board.ctl_ok("fault add i2c 3 0x4d nack");
    std::vector<uint8_t> buf(2, 0xEE);
    EXPECT_EQ(sim_test::smbus(fd.get(), I2C_SMBUS_READ, 0x10, I2C_SMBUS_WORD_DATA,
                              reinterpret_cast<i2c_smbus_data *>(buf.data()))
                  .err,
              ENXIO);
    EXPECT_EQ(buf, (std::vector<uint8_t>{0xEE, 0xEE}));
}

// Each SMBus size decoded in the log: the command, the data bytes in wire
// order (a word low byte first; a block without its count), len, pec.
TEST_F(I2cDevEmul, Log_SmbusTransactions_DecodedFields) {
    board.ctl_ok("i2c add 3 0x4d");
    board.ctl_ok("set i2c 3 0x4d 0x61 0x1234");
    board::FdGuard fd = open_node(3);
    uint64_t mark = board.last_seq();
    plat_ioctl(fd.get(), I2C_SLAVE, reinterpret_cast<void *>(0x4d));
    sim_test::set_pec(fd.get(), true);
    i2c_smbus_data d{};
    d.byte = 0x66;
    sim_test::smbus(fd.get(), I2C_SMBUS_WRITE, 0x60, I2C_SMBUS_BYTE_DATA, &d);
    sim_test::set_pec(fd.get(), false);
    sim_test::smbus(fd.get(), I2C_SMBUS_READ, 0x61, I2C_SMBUS_WORD_DATA, &d);
    sim_test::smbus(fd.get(), I2C_SMBUS_WRITE, 0x62, I2C_SMBUS_BYTE, nullptr);
    sim_test::smbus(fd.get(), I2C_SMBUS_READ, 0, I2C_SMBUS_BYTE, &d);
    sim_test::smbus(fd.get(), I2C_SMBUS_WRITE, 0, I2C_SMBUS_QUICK, nullptr);
    d.block[0] = 2;
    d.block[1] = 0xAA;
    d.block[2] = 0xBB;
    sim_test::smbus(fd.get(), I2C_SMBUS_WRITE, 0x70, I2C_SMBUS_BLOCK_DATA, &d);
    const std::string head = R"({"op":"ioctl","path":"\/dev\/i2c-3","request":)";
    const std::vector<std::string> expected = {
        head + R"("0x00000703","cmd":"slave","addr":"0x4d","result":0})",
        head + R"("0x00000708","cmd":"pec","pec":true,"result":0})",
        head + R"("0x00000720","cmd":"smbus","addr":"0x4d","rw":"write","size":"byte_data",)"
               R"("command":"0x60","data":["0x66"],"pec":true,"result":0})",
        head + R"("0x00000708","cmd":"pec","pec":false,"result":0})",
        head + R"("0x00000720","cmd":"smbus","addr":"0x4d","rw":"read","size":"word_data",)"
               R"("command":"0x61","pec":false,"data":["0x34","0x12"],"result":0})",
        head + R"("0x00000720","cmd":"smbus","addr":"0x4d","rw":"write","size":"byte",)"
               R"("command":"0x62","pec":false,"result":0})",
        head + R"("0x00000720","cmd":"smbus","addr":"0x4d","rw":"read","size":"byte",)"
               R"("pec":false,"data":["0x00"],"result":0})",
        head + R"("0x00000720","cmd":"smbus","addr":"0x4d","rw":"write","size":"quick",)"
               R"("pec":false,"result":0})",
        head + R"("0x00000720","cmd":"smbus","addr":"0x4d","rw":"write","size":"block_data",)"
               R"("command":"0x70","len":2,"data":["0xaa","0xbb"],"pec":false,"result":0})",
    };
    EXPECT_EQ(entries_since(mark), expected);
}

TEST_F(I2cDevEmul, Log_FailedRead_ErrnoAndNoData) {
    board::FdGuard fd = open_node(3, 0x20);
    uint64_t mark = board.last_seq();
    i2c_smbus_data d{};
    sim_test::smbus(fd.get(), I2C_SMBUS_READ, 0x01, I2C_SMBUS_BYTE_DATA, &d);
    EXPECT_EQ(entries_since(mark),
              std::vector<std::string>{
                  R"({"op":"ioctl","path":"\/dev\/i2c-3","request":"0x00000720","cmd":"smbus",)"
                  R"("addr":"0x20","rw":"read","size":"byte_data","command":"0x01","pec":false,)"
                  R"("result":-1,"errno":"ENXIO"})"});
}

// A transfer that completes fewer messages than it was given still copies
// back every read buffer: the completed ones with the device's bytes, the
// others as they went in.
TEST_F(I2cDevEmul, Rdwr_ShortCount_CopiesBackEveryReadBuffer) {
    board.ctl_ok("fault add i2c 0 0x56 short --count 1");
    board::FdGuard fd = open_node(0);
    uint8_t offset[2] = {0x00, 0x00};
    uint8_t first[4] = {0xAA, 0xAA, 0xAA, 0xAA};
    uint8_t second[4] = {0xAA, 0xAA, 0xAA, 0xAA};
    std::vector<i2c_msg> msgs{
        {0x56, 0, 2, offset}, {0x56, I2C_M_RD, 4, first}, {0x56, I2C_M_RD, 4, second}};
    uint64_t mark = board.last_seq();
    EXPECT_EQ(sim_test::rdwr(fd.get(), msgs).result, 2);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(first), 4), "TlvI");
    EXPECT_EQ(second[0], 0xAA);
    EXPECT_EQ(entries_since(mark),
              std::vector<std::string>{
                  R"({"op":"ioctl","path":"\/dev\/i2c-0","request":"0x00000707","cmd":"rdwr",)"
                  R"("nmsgs":3,"msgs":[{"addr":"0x56","flags":"0x0000","len":2,)"
                  R"("data":["0x00","0x00"]},{"addr":"0x56","flags":"0x0001","len":4,)"
                  R"("data":["0x54","0x6c","0x76","0x49"]},{"addr":"0x56","flags":"0x0001",)"
                  R"("len":4}],"result":2})"});

    // Whole again once the fault is used up.
    EXPECT_EQ(sim_test::rdwr(fd.get(), msgs).result, 3);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(second), 4), std::string("nfo\0", 4));
}

TEST_F(I2cDevEmul, Rdwr_Failed_ReadBufferUntouched) {
    board.ctl_ok("fault add i2c 0 0x56 nack");
    board::FdGuard fd = open_node(0);
    uint8_t offset[2] = {0x00, 0x00};
    uint8_t got[2] = {0xAA, 0xAA};
    std::vector<i2c_msg> msgs{{0x56, 0, 2, offset}, {0x56, I2C_M_RD, 2, got}};
    EXPECT_EQ(sim_test::rdwr(fd.get(), msgs).err, ENXIO);
    EXPECT_EQ(got[0], 0xAA);
}

// Fault rules in their words, each checked before the device and falling
// through for every other bus, address and register.
TEST_F(I2cDevEmul, Faults_MatchTheirBusAddressAndRegister) {
    struct Case {
        const char *fault;
        int bus, addr, reg;
        int err;
    };
    const Case cases[] = {
        {"i2c 12 0x5a nack", 12, 0x5a, 0x88, ENXIO},
        {"i2c 12 0x5a nack", 13, 0x5b, 0x88, 0},
        {"i2c 12 0x5a 0x88 nack", 12, 0x5a, 0x88, ENXIO},
        {"i2c 12 0x5a 0x88 nack", 12, 0x5a, 0x89, 0},
        {"i2c 12 0x5a short", 12, 0x5a, 0x88, 0},  // SMBus transfers are not cut short
    };
    for (const Case &c : cases) {
        board.ctl_ok(std::string("fault add ") + c.fault);
        board::FdGuard fd = open_node(c.bus, c.addr);
        i2c_smbus_data d{};
        EXPECT_EQ(sim_test::smbus(fd.get(), I2C_SMBUS_READ, static_cast<uint8_t>(c.reg),
                                  I2C_SMBUS_WORD_DATA, &d)
                      .err,
                  c.err)
            << c.fault << " on " << c.bus << " " << c.addr << " " << c.reg;
        board.ctl_ok("fault clear");
    }
}

TEST_F(I2cDevEmul, Fault_MissingNode_OpenENOENTForCount) {
    board.ctl_ok("fault add i2c 12 missing --count 1");
    errno = 0;
    EXPECT_FALSE(open_node(12).valid());
    EXPECT_EQ(errno, ENOENT);
    EXPECT_TRUE(open_node(13).valid());
    EXPECT_TRUE(open_node(12).valid());
}

TEST_F(I2cDevEmul, Control_Malformed_Status2) {
    sim_test::expect_refused(board, {
                                        "fault add i2c x missing",
                                        "fault add i2c 12 0x80 nack",
                                        "fault add i2c 12 0x5a 0x100 nack",
                                        "fault add i2c 12 0x5a bogus",
                                        "i2c add 40 0x78",
                                        "i2c add 40",
                                        "set i2c 12 0x5a 0x88",
                                        "set i2c 12 0x5a 0x01 0",
                                        "set i2c 12 0x5a 0x88 0x10000",
                                        "set i2c 12 0x50 0x88 0",
                                        "set i2c 0 0x56 0x2000 0",
                                        "psu 2 absent",
                                        "psu 0 vin",
                                        "psu 0 volts 1",
                                        "psu 0 vin 12x",
                                        "eeprom write-cycle maybe",
                                        "clock speed -1",
                                    });
}

}  // namespace
