// SPDX-License-Identifier: Apache-2.0
// i2c-dev on the simulated board, driven with the kernel's own structures
// through the platform boundary: which nodes exist, the request checks and
// their errno values, the copies back, the log entries and the i2c faults.

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "i2c_node.h"
#include "sim_fixture.h"

namespace {

using sim_test::field;
using sim_test::Json;
using sim_test::open_node;
using sim_test::SimBoardTest;
using sim_test::Xfer;

// Fixture on the simulated board; the board member comes from SimBoardTest. The only helper it
// adds turns log entries into text that can be compared whole.
class I2cDevEmul : public SimBoardTest {
  protected:
    // The log entries after mark, without the seq and pid stamps, as text.
    std::vector<std::string> entries_since(uint64_t mark) {
        std::vector<std::string> out;
        // log_since(mark) yields only the entries written after the sequence number mark. The
        // deletes below change those returned objects in place.
        for (const Json &e : board.log_since(mark)) {
            // Dropping seq and pid leaves only fields the test itself decides, so whole entries
            // can be compared against fixed strings.
            json_object_object_del(e.get(), "seq");
            json_object_object_del(e.get(), "pid");
            // The plain json-c form has no spaces, and json-c escapes '/' as "\/". That is why the
            // expected paths read "\/dev\/i2c-N".
            out.push_back(json_object_to_json_string_ext(e.get(), JSON_C_TO_STRING_PLAIN));
        }
        return out;
    }
};

// Every node name is checked against the board's buses: 0, 3, 11, 12, 13 and 23 open, while 1 and
// 24 do not exist. The name must be the plain decimal number, so a leading zero ("03"), an empty
// number, a trailing letter or a sign each give ENOENT as well.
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
        // Cleared first, so a value left by an earlier case cannot satisfy the errno check.
        errno = 0;
        board::FdGuard fd = board::FdGuard::open(c.path, O_RDWR);
        EXPECT_EQ(fd.valid(), c.err == 0) << c.path;
        // errno is checked only for the refusals; a successful open gives no errno to compare.
        if (c.err != 0) {
            EXPECT_EQ(errno, c.err) << c.path;
        }
    }
}

TEST_F(I2cDevEmul, StubChip_PlacedOnNewBus_CreatesItsNodeUntilRemoved) {
    // Bus 40 is not a board bus, so its node appears only once a stub chip sits on it.
    EXPECT_FALSE(open_node(40).valid());
    board.ctl_ok("i2c add 40 0x50");
    EXPECT_TRUE(open_node(40).valid());
    // A second chip at an address already taken is refused with status 2, and the first chip
    // stays.
    EXPECT_EQ(board.ctl("i2c add 40 0x50").status, 2) << "address taken";
    // Held open across the removal below, to see what a descriptor does once its adapter is gone.
    board::FdGuard kept = open_node(40, 0x50);
    // The chip removed is the bus's only one, so the node goes with it.
    board.ctl_ok("i2c remove 40 0x50");
    EXPECT_FALSE(open_node(40).valid());
    // 12 0x5a is a board device and was never added as a stub, so remove refuses it.
    EXPECT_EQ(board.ctl("i2c remove 12 0x5a").status, 2) << "only stub chips are removed";

    // A node still open when its bus went away: the adapter is gone.
    i2c_smbus_data d{};
    unsigned long funcs = 0;
    // Both an SMBus transfer and the I2C_FUNCS query on the stale descriptor fail with ENODEV
    // rather than reaching any device.
    EXPECT_EQ(sim_test::smbus(kept.get(), I2C_SMBUS_READ, 0, I2C_SMBUS_BYTE_DATA, &d).err, ENODEV);
    EXPECT_EQ(plat_ioctl(kept.get(), I2C_FUNCS, &funcs), -1);
    EXPECT_EQ(errno, ENODEV);
}

// The board takes 64 stub chips in all, over any buses: one more is refused
// with status 2 and the reason, covering a board device or not, and the
// board is left as it was; a chip removed makes room again.
TEST_F(I2cDevEmul, StubChips_PastTheLimit_RefusedBoardUnchanged) {
    constexpr int LIMIT = 64;
    // i / 10 spreads the chips over buses 40..46 and i % 10 over addresses 0x20..0x29. For
    // example, i = 63 gives bus 46, address 0x23, so buses 40 to 45 hold ten chips each and bus 46
    // holds four.
    for (int i = 0; i < LIMIT; ++i)
        board.ctl_ok("i2c add " + std::to_string(40 + i / 10) + " " +
                     std::to_string(0x20 + i % 10));
    board.ctl_ok("clock speed 0");  // model time held: the state compares whole
    // Snapshot of the whole board state, compared again after the refusals.
    const std::string before = board.ctl_ok("state");
    // Three ways past the limit: a new bus (50), a new address on a used bus (40 0x30), and
    // covering a board device. All three give the same refusal text.
    for (const char *command : {"i2c add 50 0x20", "i2c add 40 0x30", "i2c add 12 0x5a --cover"}) {
        sim_test::CtlResult r = board.ctl(command);
        EXPECT_EQ(r.status, 2) << command;
        EXPECT_EQ(r.text,
                  "Error: the board holds 64 stub chips, the most it takes; remove one "
                  "first\n")
            << command;
    }
    EXPECT_EQ(board.ctl_ok("state"), before);
    EXPECT_FALSE(open_node(50).valid()) << "no node for the refused chip's bus";

    // Removing one chip frees one place. The cover then takes it, so a covering chip counts toward
    // the 64, and re-adding 40 0x20 is refused again.
    board.ctl_ok("i2c remove 40 0x20");
    board.ctl_ok("i2c add 12 0x5a --cover");
    EXPECT_EQ(board.ctl("i2c add 40 0x20").status, 2);
}

// A stub chip may cover a board device: transfers reach the stub's register
// file until it is removed, and then the device answers as before.
TEST_F(I2cDevEmul, StubChip_CoveringBoardDevice_TakesItsPlaceUntilRemoved) {
    board::FdGuard fd = open_node(12, 0x5a);
    i2c_smbus_data d{};
    // The supply's own word at register 0x88, kept to check that it returns once the cover is
    // removed.
    ASSERT_EQ(sim_test::smbus(fd.get(), I2C_SMBUS_READ, 0x88, I2C_SMBUS_WORD_DATA, &d).err, 0);
    const uint16_t vin = d.word;
    EXPECT_EQ(board.ctl("i2c add 12 0x5a").status, 2) << "not covered without --cover";

    board.ctl_ok("i2c add 12 0x5a --cover");
    // A cover works only over a board device; a second cover over the stub already there is
    // refused.
    EXPECT_EQ(board.ctl("i2c add 12 0x5a --cover").status, 2) << "a stub chip is not covered";
    board.ctl_ok("set i2c 12 0x5a 0x88 0x1234");
    // The same descriptor, opened before the cover, now reaches the stub's register file without
    // being reopened.
    ASSERT_EQ(sim_test::smbus(fd.get(), I2C_SMBUS_READ, 0x88, I2C_SMBUS_WORD_DATA, &d).err, 0);
    EXPECT_EQ(d.word, 0x1234);

    board.ctl_ok("i2c remove 12 0x5a");
    ASSERT_EQ(sim_test::smbus(fd.get(), I2C_SMBUS_READ, 0x88, I2C_SMBUS_WORD_DATA, &d).err, 0);
    EXPECT_EQ(d.word, vin);
    // After the stub goes, 12 0x5a is the board supply again, which remove does not take.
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
    // The returned closure holds rw, size and d by value and fd by reference. It reports the raw
    // return value, which every case expects to be -1.
    auto smbus = [&](uint8_t rw, uint32_t size, i2c_smbus_data *d) {
        return [&, rw, size, d] { return sim_test::smbus(fd.get(), rw, 0x88, size, d).result; };
    };
    // mutable lets msgs.data() yield the non-const i2c_msg pointer that i2c_rdwr_ioctl_data holds.
    // With null_msgs set, the count stays nonzero while the pointer is null.
    auto rdwr = [&](std::vector<i2c_msg> msgs, bool null_msgs = false) {
        return [&, msgs, null_msgs]() mutable {
            i2c_rdwr_ioctl_data args{null_msgs ? nullptr : msgs.data(),
                                     static_cast<uint32_t>(msgs.size())};
            return plat_ioctl(fd.get(), I2C_RDWR, &args);
        };
    };
    // block[0] is the block length. The kernel takes 1..32 bytes, so 0 and 33 are the two edges
    // just outside that range.
    auto block_write = [&](uint8_t len) {
        return [&, len] {
            i2c_smbus_data block{};
            block.block[0] = len;
            return sim_test::smbus(fd.get(), I2C_SMBUS_WRITE, 0x3b, I2C_SMBUS_BLOCK_DATA, &block)
                .result;
        };
    };
    // Size 9 is no SMBus size, and direction 2 is neither read (1) nor write (0). 43 is one past
    // the 42 messages i2c-dev takes per call, 8193 is one past its 8192-byte message limit, and
    // 0x80 is past the 7-bit address range. A null data pointer is EINVAL, but a null ioctl
    // argument is EFAULT, as is a null read buffer.
    const Case cases[] = {
        {"unknown size", smbus(I2C_SMBUS_READ, 9, &data), EINVAL},
        {"bad direction", smbus(2, I2C_SMBUS_BYTE_DATA, &data), EINVAL},
        {"null data", smbus(I2C_SMBUS_READ, I2C_SMBUS_WORD_DATA, nullptr), EINVAL},
        {"null argument", [&] { return plat_ioctl(fd.get(), I2C_SMBUS, nullptr); }, EFAULT},
        {"block of 0", block_write(0), EINVAL},
        {"block of 33", block_write(33), EINVAL},
        {"no messages", rdwr({}), EINVAL},
        {"null messages", rdwr({{0x5a, 0, 1, buf}}, true), EINVAL},
        {"43 messages", rdwr(std::vector<i2c_msg>(43, {0x5a, I2C_M_RD, 1, buf})), EINVAL},
        {"message of 8193", rdwr({{0x5a, 0, 8193, buf}}), EINVAL},
        {"null buffer", rdwr({{0x5a, I2C_M_RD, 1, nullptr}}), EFAULT},
        {"address 0x80", [&] { return plat_ioctl(fd.get(), I2C_SLAVE, (void *)0x80); }, EINVAL},
        {"unknown request", [&] { return plat_ioctl(fd.get(), 0x0799, nullptr); }, ENOTTY},
        {"unknown request above 32 bits",
         [&] { return plat_ioctl(fd.get(), 0x100000000ul | 0x0799, nullptr); }, ENOTTY},
    };
    for (const Case &c : cases) {
        errno = 0;
        EXPECT_EQ(c.call(), -1) << c.what;
        // strerrorname_np (glibc) puts the errno's name, such as EINVAL, into the failure message.
        EXPECT_EQ(errno, c.err) << c.what << ": " << strerrorname_np(errno);
    }
}

// The numbers i2c-dev takes: the adapter's retries, its timeout in units of
// 10 ms (at most INT_MAX / 10 of them), and the request code as the ioctl
// system call takes it, 32 bits.
TEST_F(I2cDevEmul, NumberRequests_KernelLimitsAnd32BitCodes) {
    board::FdGuard fd = open_node(12);
    struct Case {
        unsigned long request;
        uint64_t value;
        int err;
    };
    // A timeout of INT_MAX / 10 (214748364 units of 10 ms) is accepted, and one more is refused.
    // UINT64_MAX is refused too rather than wrapped, and retries take up to INT_MAX.
    const Case cases[] = {
        {I2C_TIMEOUT, INT_MAX / 10, 0},
        {I2C_TIMEOUT, INT_MAX / 10 + 1, EINVAL},
        {I2C_TIMEOUT, UINT64_MAX, EINVAL},
        {I2C_RETRIES, INT_MAX, 0},
        {I2C_RETRIES, uint64_t{INT_MAX} + 1, EINVAL},
        {0x100000000ul | I2C_SLAVE, 0x5a, 0},
        {0xFFFFFFFF00000000ul | I2C_SLAVE, 0x80, EINVAL},
    };
    for (const Case &c : cases) {
        errno = 0;
        // The value goes in the pointer-sized argument, as the kernel receives an ioctl's integer
        // argument.
        EXPECT_EQ(plat_ioctl(fd.get(), c.request, reinterpret_cast<void *>(c.value)),
                  c.err == 0 ? 0 : -1)
            << std::hex << c.request << " " << c.value;
        EXPECT_EQ(errno, c.err) << std::hex << c.request << " " << c.value;
    }
    // A transfer through a code with high bits set is the plain request.
    i2c_smbus_data d{};
    i2c_smbus_ioctl_data args{I2C_SMBUS_READ, 0x88, I2C_SMBUS_WORD_DATA, &d};
    uint64_t mark = board.last_seq();
    // Bit 32 set on I2C_SMBUS: the read goes through as the plain request.
    EXPECT_EQ(plat_ioctl(fd.get(), 0x100000000ul | I2C_SMBUS, &args), 0);
    EXPECT_EQ(d.word, 0xF398) << "READ_VIN, 230 V";
    std::vector<sim_test::Json> entries = board.log_since(mark);
    ASSERT_EQ(entries.size(), 1u);
    // The log records the request as its 32-bit code, 0x720, without the high bit that was passed.
    EXPECT_STREQ(json_object_get_string(field(entries[0].get(), "request")), "0x00000720");
}

// Each controller against each kind of transfer, as Debian's 6.1 kernel
// answers on an i801 and on i2c-stub: i2c-dev and i2c-core refuse a block of
// 0 or more than 32 bytes before any controller; the SMBus controller takes
// no raw messages; the I2C controller does everything, SMBus sizes through
// i2c-core's emulation; i2c-stub has no process calls and answers a block
// read only where a block was written. The device is the fan controller (a
// plain register chip), and a stub chip at the same address on a bus of its
// own.
TEST_F(I2cDevEmul, Adapters_EachTransferKind_ResultAndErrno) {
    // Spare registers: an SMBus block of 3 at 0x70, a block count of 0 at 0x74.
    for (const char *preset : {"0x70 3", "0x71 0xa1", "0x72 0xa2", "0x73 0xa3", "0x74 0"})
        board.ctl_ok(std::string("set i2c 23 0x4d ") + preset);
    // A stub chip at the fan controller's address, on bus 40 of its own, gives the third column of
    // results.
    board.ctl_ok("i2c add 40 0x4d");
    using Call = std::function<Xfer(int fd)>;
    // The bytes are copied into the front of the data union, so {2, 0x11, 0x22} fills a block's
    // count and contents, and {0x11, 0x22} fills the word.
    auto smbus = [](uint8_t rw, uint8_t command, uint32_t size, std::vector<uint8_t> bytes = {}) {
        return Call([=](int fd) {
            i2c_smbus_data d{};
            std::copy(bytes.begin(), bytes.end(), d.block);
            return sim_test::smbus(fd, rw, command, size, &d);
        });
    };
    // Writes register 0x70, then reads after a repeated start. With device_length set, the read
    // has I2C_M_RECV_LEN and length 33, which is buf[0] (1) plus the 32-byte block maximum, as
    // i2c-dev requires. Otherwise it is a plain 2-byte read.
    auto rdwr = [](bool device_length) {
        return Call([=](int fd) {
            uint8_t reg = 0x70;
            uint8_t buf[I2C_SMBUS_BLOCK_MAX + 1] = {1};
            const uint16_t flags = I2C_M_RD | (device_length ? I2C_M_RECV_LEN : 0);
            std::vector<i2c_msg> msgs{
                {0x4d, 0, 1, &reg}, {0x4d, flags, device_length ? uint16_t{33} : uint16_t{2}, buf}};
            return sim_test::rdwr(fd, msgs);
        });
    };
    constexpr uint8_t R = I2C_SMBUS_READ, W = I2C_SMBUS_WRITE;
    struct Case {
        const char *what;
        Call call;
        // Each case holds an expected errno per controller; the Controller's member pointer picks
        // which column applies.
        int smbus, i2c, stub;  // errno on each controller; 0: done
    };
    const Case cases[] = {
        {"quick", smbus(W, 0, I2C_SMBUS_QUICK), 0, 0, 0},
        {"send byte", smbus(W, 0x70, I2C_SMBUS_BYTE), 0, 0, 0},
        {"receive byte", smbus(R, 0, I2C_SMBUS_BYTE), 0, 0, 0},
        {"write byte", smbus(W, 0x7a, I2C_SMBUS_BYTE_DATA, {0x11}), 0, 0, 0},
        {"read byte", smbus(R, 0x70, I2C_SMBUS_BYTE_DATA), 0, 0, 0},
        {"write word", smbus(W, 0x7a, I2C_SMBUS_WORD_DATA, {0x11, 0x22}), 0, 0, 0},
        {"read word", smbus(R, 0x70, I2C_SMBUS_WORD_DATA), 0, 0, 0},
        {"process call", smbus(W, 0x7c, I2C_SMBUS_PROC_CALL, {0x11, 0x22}), 0, 0, EOPNOTSUPP},
        {"block write of 2", smbus(W, 0x78, I2C_SMBUS_BLOCK_DATA, {2, 0x11, 0x22}), 0, 0, 0},
        {"block write of 0", smbus(W, 0x78, I2C_SMBUS_BLOCK_DATA, {0}), EINVAL, EINVAL, EINVAL},
        {"block write of 33", smbus(W, 0x78, I2C_SMBUS_BLOCK_DATA, {33}), EINVAL, EINVAL, EINVAL},
        {"block read", smbus(R, 0x70, I2C_SMBUS_BLOCK_DATA), 0, 0, EOPNOTSUPP},
        {"block read, count 0", smbus(R, 0x74, I2C_SMBUS_BLOCK_DATA), EPROTO, EPROTO, EOPNOTSUPP},
        {"block process call", smbus(W, 0x7c, I2C_SMBUS_BLOCK_PROC_CALL, {2, 0x11, 0x22}), 0, 0,
         EOPNOTSUPP},
        {"block process call of 0", smbus(W, 0x7c, I2C_SMBUS_BLOCK_PROC_CALL, {0}), EINVAL, EINVAL,
         EINVAL},
        {"I2C block write", smbus(W, 0x7a, I2C_SMBUS_I2C_BLOCK_DATA, {2, 0x11, 0x22}), 0, 0, 0},
        {"I2C block read", smbus(R, 0x70, I2C_SMBUS_I2C_BLOCK_DATA, {4}), 0, 0, 0},
        {"I2C block read of 0", smbus(R, 0x70, I2C_SMBUS_I2C_BLOCK_DATA, {0}), EINVAL, EINVAL,
         EINVAL},
        {"I2C block read of 33", smbus(R, 0x70, I2C_SMBUS_I2C_BLOCK_DATA, {33}), EINVAL, EINVAL,
         EINVAL},
        {"I2C block read, old size", smbus(R, 0x70, I2C_SMBUS_I2C_BLOCK_BROKEN), 0, 0, 0},
        {"raw write, then read", rdwr(false), EOPNOTSUPP, 0, EOPNOTSUPP},
        {"raw block, length from the device", rdwr(true), EOPNOTSUPP, 0, EOPNOTSUPP},
    };
    // setup is a control command run before that controller's pass. funcs is the I2C_FUNCS mask
    // expected from it, and err picks the Case column to expect.
    struct Controller {
        const char *setup;
        int bus;
        unsigned long funcs;
        int Case::*err;
    };
    const Controller controllers[] = {
        {"i2c adapter 23 smbus", 23, 0x1fff8008, &Case::smbus},
        {"i2c adapter 23 i2c", 23, 0x0fff8009, &Case::i2c},
        {"state", 40, 0x0f7f0000, &Case::stub},
    };
    // The passes run in order on the same registers, so writes from one controller's pass are
    // still there for the next.
    for (const Controller &controller : controllers) {
        board.ctl_ok(controller.setup);
        board::FdGuard fd = open_node(controller.bus, 0x4d);
        unsigned long funcs = 0;
        EXPECT_EQ(plat_ioctl(fd.get(), I2C_FUNCS, &funcs), 0);
        EXPECT_EQ(funcs, controller.funcs) << controller.setup;
        for (const Case &c : cases) {
            Xfer x = c.call(fd.get());
            EXPECT_EQ(x.err, c.*controller.err) << controller.setup << ": " << c.what;
            // A negative result must come with an errno and a success without one, so neither can
            // be reported alone.
            EXPECT_EQ(x.result < 0, x.err != 0) << controller.setup << ": " << c.what;
        }
    }
}

// What the I2C controller brings back from the fan controller: a process
// call's answer after the repeated start, and a block whose length the
// device sends in an I2C_RDWR, as the log shows them.
TEST_F(I2cDevEmul, I2cController_ProcessCallsAndDeviceLengthBlocks) {
    for (const char *preset : {"0x70 3", "0x71 0xa1", "0x72 0xa2", "0x73 0xa3", "0x74 0"})
        board.ctl_ok(std::string("set i2c 23 0x4d ") + preset);
    board::FdGuard fd = open_node(23, 0x4d);
    uint64_t mark = board.last_seq();
    i2c_smbus_data d{};
    // On the wire the word goes low byte first, so 0x2211 is logged as data ["0x11","0x22"].
    d.word = 0x2211;
    ASSERT_EQ(sim_test::smbus(fd.get(), I2C_SMBUS_WRITE, 0x7c, I2C_SMBUS_PROC_CALL, &d).err, 0);
    EXPECT_EQ(d.word, 0x2211) << "the registers just written, read back";
    d.block[0] = 2;
    d.block[1] = 0x33;
    d.block[2] = 0x44;
    ASSERT_EQ(sim_test::smbus(fd.get(), I2C_SMBUS_WRITE, 0x7c, I2C_SMBUS_BLOCK_PROC_CALL, &d).err,
              0);
    // The reply overwrote the block with the same count and bytes; the log below shows them as
    // reply.
    EXPECT_EQ(std::vector<uint8_t>(d.block, d.block + 3), (std::vector<uint8_t>{2, 0x33, 0x44}));

    uint8_t reg = 0x70;
    uint8_t buf[34];
    std::fill(std::begin(buf), std::end(buf), 0xEE);
    // Set to 1 so that 34 meets the i2c-dev check of buf[0] plus 32.
    buf[0] = 1;  // no byte besides the block's
    std::vector<i2c_msg> msgs{{0x4d, 0, 1, &reg}, {0x4d, I2C_M_RD | I2C_M_RECV_LEN, 34, buf}};
    // The result counts messages done, here 2.
    EXPECT_EQ(sim_test::rdwr(fd.get(), msgs).result, 2);
    // The count (3) and three bytes fill buf[0..3], and buf[4] keeps its 0xEE: only as many bytes
    // as the device sent come back.
    EXPECT_EQ(std::vector<uint8_t>(buf, buf + 5),
              (std::vector<uint8_t>{3, 0xA1, 0xA2, 0xA3, 0xEE}));
    reg = 0x74;
    // The last read left buf[0] at 3, and with 3 the check would need a length of at least 35,
    // past 34, so the request would fail before reaching the device.
    buf[0] = 1;
    EXPECT_EQ(sim_test::rdwr(fd.get(), msgs).err, EPROTO) << "a count of 0";
    // buf[1] still holds 0xA1 from the earlier read, so the failed transfer wrote nothing.
    EXPECT_EQ(buf[1], 0xA1) << "a failed transfer copies nothing back";

    const std::string head =
        R"({"op":"ioctl","path":"\/dev\/i2c-23","request":"0x00000720","cmd":"smbus",)"
        R"("addr":"0x4d","rw":"write",)";
    const std::string rdwr_head =
        R"({"op":"ioctl","path":"\/dev\/i2c-23","request":"0x00000707","cmd":"rdwr","nmsgs":2,)";
    // A message that failed is logged without data; the failed entry carries result -1 and the
    // errno's name.
    EXPECT_EQ(entries_since(mark),
              (std::vector<std::string>{
                  head + R"("size":"proc_call","command":"0x7c","data":["0x11","0x22"],)"
                         R"("pec":false,"reply":["0x11","0x22"],"result":0})",
                  head + R"("size":"block_proc_call","command":"0x7c","len":2,)"
                         R"("data":["0x33","0x44"],"pec":false,"reply":["0x33","0x44"],)"
                         R"("result":0})",
                  rdwr_head + R"("msgs":[{"addr":"0x4d","flags":"0x0000","len":1,"data":["0x70"]},)"
                              R"({"addr":"0x4d","flags":"0x0401","len":34,)"
                              R"("data":["0x03","0xa1","0xa2","0xa3"]}],"result":2})",
                  rdwr_head + R"("msgs":[{"addr":"0x4d","flags":"0x0000","len":1,"data":["0x74"]},)"
                              R"({"addr":"0x4d","flags":"0x0401","len":34}],"result":-1,)"
                              R"("errno":"EPROTO"})",
              }));
}

// A kernel driver holding an address keeps I2C_SLAVE off it, and the
// descriptor keeps the address it had; I2C_SLAVE_FORCE takes it all the
// same. Letting it go frees it.
TEST_F(I2cDevEmul, ClaimedAddress_SlaveEBUSY_ForceSelects) {
    struct Case {
        bool claimed;
        unsigned long request;
        int err;
        const char *selected;  // the address a transfer then goes to
    };
    const Case cases[] = {
        {true, I2C_SLAVE, EBUSY, "0x33"},
        {true, I2C_SLAVE_FORCE, 0, "0x5a"},
        {false, I2C_SLAVE, 0, "0x5a"},
        {false, I2C_SLAVE_FORCE, 0, "0x5a"},
    };
    // Tracks the claim so the control command runs only when a case changes it: claim before the
    // first case, unclaim before the third.
    bool held = false;
    for (const Case &c : cases) {
        if (c.claimed != held)
            board.ctl_ok(std::string(c.claimed ? "i2c claim" : "i2c unclaim") + " 12 0x5a");
        held = c.claimed;
        // The state lists the addresses kernel drivers hold on each bus.
        EXPECT_EQ(json_object_array_length(field(board.state().get(), "i2c.buses.12.claimed")),
                  c.claimed ? 1u : 0u);
        // A fresh descriptor starts on 0x33 each time, so a refused I2C_SLAVE leaves that address
        // visible.
        board::FdGuard fd = open_node(12, 0x33);
        errno = 0;
        EXPECT_EQ(plat_ioctl(fd.get(), c.request, reinterpret_cast<void *>(0x5a)),
                  c.err == 0 ? 0 : -1);
        EXPECT_EQ(errno, c.err) << c.claimed << " " << c.request;
        uint64_t mark = board.last_seq();
        // A quick write carries no data, so a null pointer is enough. The one log entry shows
        // which address the descriptor is now on.
        sim_test::smbus(fd.get(), I2C_SMBUS_WRITE, 0, I2C_SMBUS_QUICK, nullptr);
        std::vector<sim_test::Json> entries = board.log_since(mark);
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_STREQ(json_object_get_string(field(entries[0].get(), "addr")), c.selected)
            << c.claimed << " " << c.request;
    }
    board.ctl_ok("i2c claim 12 0x5a");
    board.ctl_ok("i2c add 40 0x50");
    board.ctl_ok("i2c claim 40 0x50");
    // With 12 0x5a and 40 0x50 both held, claiming 12 0x5a again and switching bus 40's adapter
    // are expected to be refused.
    sim_test::expect_refused(board, {"i2c claim 12 0x5a", "i2c adapter 40 smbus"});
    // The stub adapter goes with its last chip, and what held its addresses.
    board.ctl_ok("i2c remove 40 0x50");
    // The new chip recreates bus 40 with an empty claimed list.
    board.ctl_ok("i2c add 40 0x51");
    EXPECT_EQ(json_object_array_length(field(board.state().get(), "i2c.buses.40.claimed")), 0u);
}

// The log's pec is true only when a PEC byte went over the wire with the
// transaction: not for sizes that carry none, not to a chip of the i2c-stub
// kind, not when nothing reached a device.
TEST_F(I2cDevEmul, Log_Pec_OnlyWhenAPecByteTravels) {
    board.ctl_ok("i2c add 40 0x4d");
    struct Case {
        const char *what;
        int bus, addr;
        uint8_t rw;
        uint32_t size;
        uint8_t len;  // a block's
        bool pec;
    };
    const Case cases[] = {
        {"byte write to the fan controller", 23, 0x4d, I2C_SMBUS_WRITE, I2C_SMBUS_BYTE_DATA, 0,
         true},
        {"word read from a supply", 12, 0x5a, I2C_SMBUS_READ, I2C_SMBUS_WORD_DATA, 0, true},
        {"block write to the fan controller", 23, 0x4d, I2C_SMBUS_WRITE, I2C_SMBUS_BLOCK_DATA, 2,
         true},
        {"quick", 23, 0x4d, I2C_SMBUS_WRITE, I2C_SMBUS_QUICK, 0, false},
        {"I2C block", 23, 0x4d, I2C_SMBUS_WRITE, I2C_SMBUS_I2C_BLOCK_DATA, 2, false},
        {"stub chip", 40, 0x4d, I2C_SMBUS_WRITE, I2C_SMBUS_BYTE_DATA, 0, false},
        {"nobody at the address", 3, 0x20, I2C_SMBUS_WRITE, I2C_SMBUS_BYTE_DATA, 0, false},
        {"block refused before the bus", 23, 0x4d, I2C_SMBUS_WRITE, I2C_SMBUS_BLOCK_DATA, 0, false},
    };
    for (const Case &c : cases) {
        board::FdGuard fd = open_node(c.bus, c.addr);
        // PEC is switched on for every case, so a false pec comes from the transfer, not from the
        // switch.
        sim_test::set_pec(fd.get(), true);
        i2c_smbus_data d{};
        d.block[0] = c.len;
        uint64_t mark = board.last_seq();
        // Register 0x88 for the word read from the supply, 0x7a for the rest.
        sim_test::smbus(fd.get(), c.rw, c.size == I2C_SMBUS_WORD_DATA ? 0x88 : 0x7a, c.size, &d);
        std::vector<sim_test::Json> entries = board.log_since(mark);
        // Even the block of 0, refused before the bus, writes exactly one log entry.
        ASSERT_EQ(entries.size(), 1u) << c.what;
        EXPECT_EQ(json_object_get_boolean(field(entries[0].get(), "pec")), c.pec) << c.what;
    }
}

// A transfer-kind fault fails that kind of transfer to that device only.
TEST_F(I2cDevEmul, Fault_TransferKind_FailsOnlyThatKind) {
    auto smbus = [](uint8_t rw, uint8_t command, uint32_t size) {
        return [=](int fd) {
            i2c_smbus_data d{};
            // A block length of 2 keeps block writes valid, so only the fault decides their
            // result.
            d.block[0] = 2;
            return sim_test::smbus(fd, rw, command, size, &d).err;
        };
    };
    auto rdwr = [](int fd) {
        uint8_t offset[2] = {0, 0};
        uint8_t byte = 0;
        // The two-byte offset write and one-byte read go to 0x56 in their own messages, since
        // I2C_RDWR carries its own address.
        std::vector<i2c_msg> msgs{{0x56, 0, 2, offset}, {0x56, I2C_M_RD, 1, &byte}};
        return sim_test::rdwr(fd, msgs).err;
    };
    struct Case {
        const char *fault;
        int bus, addr;
        std::function<int(int fd)> call;
        int err;
    };
    // Each fault names one kind of transfer. It fails that kind to that device, while other kinds,
    // such as send byte or a byte read, and other devices, such as 13 0x5b, succeed. The old I2C
    // block size counts as i2c-block-read, but an I2C block write is not a block-write.
    const Case cases[] = {
        {"i2c 0 0x56 receive nack", 0, 0x56, smbus(I2C_SMBUS_READ, 0, I2C_SMBUS_BYTE), ENXIO},
        {"i2c 0 0x56 receive nack", 0, 0x56, smbus(I2C_SMBUS_WRITE, 0, I2C_SMBUS_BYTE), 0},
        {"i2c 0 0x56 receive nack", 0, 0x56, rdwr, 0},
        {"i2c 0 0x56 rdwr nack", 0, 0x56, rdwr, ENXIO},
        {"i2c 0 0x56 rdwr nack", 0, 0x56, smbus(I2C_SMBUS_READ, 0, I2C_SMBUS_BYTE), 0},
        {"i2c 12 0x5a read-word nack", 12, 0x5a, smbus(I2C_SMBUS_READ, 0x88, I2C_SMBUS_WORD_DATA),
         ENXIO},
        {"i2c 12 0x5a read-word nack", 12, 0x5a, smbus(I2C_SMBUS_READ, 0x88, I2C_SMBUS_BYTE_DATA),
         0},
        {"i2c 12 0x5a read-word nack", 13, 0x5b, smbus(I2C_SMBUS_READ, 0x88, I2C_SMBUS_WORD_DATA),
         0},
        {"i2c 23 0x4d i2c-block-read nack", 23, 0x4d,
         smbus(I2C_SMBUS_READ, 0x60, I2C_SMBUS_I2C_BLOCK_BROKEN), ENXIO},
        {"i2c 23 0x4d block-write nack", 23, 0x4d,
         smbus(I2C_SMBUS_WRITE, 0x78, I2C_SMBUS_BLOCK_DATA), ENXIO},
        {"i2c 23 0x4d block-write nack", 23, 0x4d,
         smbus(I2C_SMBUS_WRITE, 0x78, I2C_SMBUS_I2C_BLOCK_DATA), 0},
    };
    for (const Case &c : cases) {
        board.ctl_ok(std::string("fault add ") + c.fault);
        // The state echoes the fault's words as given, at index 0 because the previous case
        // cleared its fault.
        EXPECT_STREQ(json_object_get_string(field(board.state().get(), "faults.0.spec")), c.fault);
        board::FdGuard fd = open_node(c.bus, c.addr);
        EXPECT_EQ(c.call(fd.get()), c.err) << c.fault << " on " << c.bus;
        // Cleared so each case sees only its own fault.
        board.ctl_ok("fault clear");
    }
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
    // Nobody at 3 0x20 gives ENXIO either way. On a stub bus an SMBus transfer to a missing chip
    // is ENODEV, and i2c-stub refuses raw messages with EOPNOTSUPP whether or not a chip answers.
    const Case cases[] = {
        {3, 0x20, ENXIO, ENXIO},
        {40, 0x51, ENODEV, EOPNOTSUPP},
        {40, 0x50, 0, EOPNOTSUPP},
    };
    for (const Case &c : cases) {
        board::FdGuard fd = open_node(c.bus, c.addr);
        Xfer x = sim_test::smbus(fd.get(), I2C_SMBUS_READ, 0, I2C_SMBUS_BYTE_DATA, &data);
        EXPECT_EQ(x.err, c.smbus_err) << c.bus << " " << c.addr;
        // The raw read is addressed in the message itself, so it follows each case's address.
        read_one[0].addr = static_cast<uint16_t>(c.addr);
        EXPECT_EQ(sim_test::rdwr(fd.get(), read_one).err, c.rdwr_err) << c.bus << " " << c.addr;
    }
}

// As i2c-dev, the backend copies exactly the bytes a transaction size uses:
// a caller may hand over a buffer just that large, and a failed read leaves
// it alone.
TEST_F(I2cDevEmul, Smbus_CopiesOnlyTheBytesOfItsSize) {
    board.ctl_ok("i2c add 3 0x4d");
    // The stub's word at 0x10 is 0xabcd, so a byte read gives 0xCD, the low byte, and a word read
    // gives 0xCD then 0xAB.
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
        // Four spare bytes of 0xEE follow the size's own bytes, and any write past the size would
        // change them.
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
    // The fault covers the whole chip, so the word read fails.
    board.ctl_ok("fault add i2c 3 0x4d nack");
    std::vector<uint8_t> buf(2, 0xEE);
    EXPECT_EQ(sim_test::smbus(fd.get(), I2C_SMBUS_READ, 0x10, I2C_SMBUS_WORD_DATA,
                              reinterpret_cast<i2c_smbus_data *>(buf.data()))
                  .err,
              ENXIO);
    // A failed read leaves both bytes at 0xEE.
    EXPECT_EQ(buf, (std::vector<uint8_t>{0xEE, 0xEE}));
}

// Each SMBus size decoded in the log: the command, the data bytes in wire
// order (a word low byte first; a block without its count), len, pec (no
// PEC byte travels to a chip of the i2c-stub kind, whatever the switch).
TEST_F(I2cDevEmul, Log_SmbusTransactions_DecodedFields) {
    board.ctl_ok("i2c add 3 0x4d");
    board.ctl_ok("set i2c 3 0x4d 0x61 0x1234");
    // Opened without an address, so the I2C_SLAVE below is the first entry logged.
    board::FdGuard fd = open_node(3);
    uint64_t mark = board.last_seq();
    plat_ioctl(fd.get(), I2C_SLAVE, reinterpret_cast<void *>(0x4d));
    sim_test::set_pec(fd.get(), true);
    i2c_smbus_data d{};
    d.byte = 0x66;
    // PEC is on, yet the log shows pec false, because the chip is a stub.
    sim_test::smbus(fd.get(), I2C_SMBUS_WRITE, 0x60, I2C_SMBUS_BYTE_DATA, &d);
    sim_test::set_pec(fd.get(), false);
    // 0x1234 is logged low byte first, as ["0x34","0x12"]. In read entries pec comes before data,
    // in write entries after it.
    sim_test::smbus(fd.get(), I2C_SMBUS_READ, 0x61, I2C_SMBUS_WORD_DATA, &d);
    // A send byte carries only its command, so no data pointer is needed.
    sim_test::smbus(fd.get(), I2C_SMBUS_WRITE, 0x62, I2C_SMBUS_BYTE, nullptr);
    sim_test::smbus(fd.get(), I2C_SMBUS_READ, 0, I2C_SMBUS_BYTE, &d);
    sim_test::smbus(fd.get(), I2C_SMBUS_WRITE, 0, I2C_SMBUS_QUICK, nullptr);
    d.block[0] = 2;
    d.block[1] = 0xAA;
    d.block[2] = 0xBB;
    // Logged with len 2 and the two bytes, without the count byte.
    sim_test::smbus(fd.get(), I2C_SMBUS_WRITE, 0x70, I2C_SMBUS_BLOCK_DATA, &d);
    const std::string head = R"({"op":"ioctl","path":"\/dev\/i2c-3","request":)";
    const std::vector<std::string> expected = {
        head + R"("0x00000703","cmd":"slave","addr":"0x4d","result":0})",
        head + R"("0x00000708","cmd":"pec","pec":true,"result":0})",
        head + R"("0x00000720","cmd":"smbus","addr":"0x4d","rw":"write","size":"byte_data",)"
               R"("command":"0x60","data":["0x66"],"pec":false,"result":0})",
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
    // Nothing answers at 3 0x20, so the read fails with ENXIO.
    board::FdGuard fd = open_node(3, 0x20);
    uint64_t mark = board.last_seq();
    i2c_smbus_data d{};
    sim_test::smbus(fd.get(), I2C_SMBUS_READ, 0x01, I2C_SMBUS_BYTE_DATA, &d);
    // A failed read is logged with result -1 and the errno's name, and has no data field.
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
    // The count of 1 limits the fault to one transfer.
    board.ctl_ok("fault add i2c 0 0x56 short --count 1");
    board::FdGuard fd = open_node(0);
    uint8_t offset[2] = {0x00, 0x00};
    uint8_t first[4] = {0xAA, 0xAA, 0xAA, 0xAA};
    uint8_t second[4] = {0xAA, 0xAA, 0xAA, 0xAA};
    std::vector<i2c_msg> msgs{
        {0x56, 0, 2, offset}, {0x56, I2C_M_RD, 4, first}, {0x56, I2C_M_RD, 4, second}};
    uint64_t mark = board.last_seq();
    // Two of the three messages completed.
    EXPECT_EQ(sim_test::rdwr(fd.get(), msgs).result, 2);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(first), 4), "TlvI");
    // The third message did not run, so second keeps the bytes it went in with; its log entry
    // below has no data.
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
    // second now holds the device's bytes too.
    EXPECT_EQ(std::string(reinterpret_cast<char *>(second), 4), std::string("nfo\0", 4));
}

TEST_F(I2cDevEmul, Rdwr_Failed_ReadBufferUntouched) {
    board.ctl_ok("fault add i2c 0 0x56 nack");
    board::FdGuard fd = open_node(0);
    uint8_t offset[2] = {0x00, 0x00};
    uint8_t got[2] = {0xAA, 0xAA};
    std::vector<i2c_msg> msgs{{0x56, 0, 2, offset}, {0x56, I2C_M_RD, 2, got}};
    // A nack on the device fails the whole transfer with ENXIO.
    EXPECT_EQ(sim_test::rdwr(fd.get(), msgs).err, ENXIO);
    // A failed transfer copies nothing back, so got keeps its 0xAA.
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
    // A rule with a register matches only that register (0x89 passes). A rule without one matches
    // every register of its device but no other device. short has no effect on an SMBus word read.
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
    // The count of 1 makes only the next open of node 12 fail.
    board.ctl_ok("fault add i2c 12 missing --count 1");
    errno = 0;
    EXPECT_FALSE(open_node(12).valid());
    EXPECT_EQ(errno, ENOENT);
    // Opening node 13 leaves the fault's count alone, so the second open of 12 is the one that
    // succeeds.
    EXPECT_TRUE(open_node(13).valid());
    EXPECT_TRUE(open_node(12).valid());
}

TEST_F(I2cDevEmul, Control_Malformed_Status2) {
    // Each command is expected to be refused. They include numbers out of range (address 0x80,
    // register 0x100, value 0x10000), a missing argument, a word the command does not know, and
    // buses or addresses the board has nothing at.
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
                                        "fault add i2c 0 0x56 reply nack",
                                        "fault add i2c 0 0x56 receive",
                                        "i2c adapter 0 i801",
                                        "i2c adapter 7 i2c",
                                        "i2c claim 7 0x50",
                                        "i2c unclaim 0 0x50",
                                        "i2c claim 0 0x78",
                                    });
}

}  // namespace
