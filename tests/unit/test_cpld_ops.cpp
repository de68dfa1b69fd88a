// SPDX-License-Identifier: Apache-2.0
// CPLD register access against the simulated CPLD driver.

#include <fcntl.h>
#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <functional>

#include "board/board.h"
#include "board/cpld_dev.h"
#include "platform.h"
#include "sim_fixture.h"

namespace {

using sim_test::log_ops;
using sim_test::SimBoardTest;
using Ops = std::vector<std::string>;

// CpldOps adds nothing to SimBoardTest; each test uses the inherited `board` to seed CPLD
// registers, add driver faults and read the transaction log back, so any request the library makes
// shows up as a log entry.
class CpldOps : public SimBoardTest {};

TEST_F(CpldOps, ReadCpld_Works_StoresValueWithOneRequest) {
    board.ctl_ok("set cpld 0x125 0x5a");
    // The mark is taken after the ctl call, so the seeding is not among the entries compared
    // below.
    uint64_t mark = board.last_seq();
    uint8_t value = 0;
    ::testing::internal::CaptureStdout();
    // On success read_cpld returns 0, prints nothing and stores the register's byte through the
    // pointer.
    EXPECT_EQ(read_cpld(0x125, &value), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(value, 0x5a);

    auto log = board.log_since(mark);
    EXPECT_EQ(log_ops(log), (Ops{"open", "ioctl read 0x125", "close"}));
    // log[0] is the open, checked for the device path and read-write mode; log[1] is the single
    // ioctl, checked for its request code and read direction.
    EXPECT_STREQ(json_object_get_string(sim_test::field(log[0].get(), "path")), "/dev/cpld");
    EXPECT_STREQ(json_object_get_string(sim_test::field(log[0].get(), "mode")), "rw");
    EXPECT_STREQ(json_object_get_string(sim_test::field(log[1].get(), "request")), "0x80048905");
    EXPECT_EQ(json_object_get_int(sim_test::field(log[1].get(), "dir")), CPLD_DIR_READ);
}

TEST_F(CpldOps, ReadCpld_RequestRefused_PrintsErrorLineAndLeavesByteAlone) {
    // With no --count the fault stays in place, so every read of 0x234 is refused for the rest of
    // this test.
    board.ctl_ok("fault add cpld read 0x234");
    uint8_t value = 0xAA;
    ::testing::internal::CaptureStdout();
    errno = 0;
    EXPECT_EQ(read_cpld(0x234, &value), -1);
    // errno is cleared first, so EIO can only come from the refused request, and it must survive
    // both the close and the printed line.
    EXPECT_EQ(errno, EIO) << "the driver's reason, kept across the close and the error line";
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "\r  read_cpld error  85\n");
    // A failed read leaves the destination untouched, so the 0xAA put there beforehand is still
    // there.
    EXPECT_EQ(value, 0xAA);
}

TEST_F(CpldOps, WriteCpld_RequestRefused_PrintsErrorLineAndRegisterKeepsValue) {
    board.ctl_ok("set cpld 0x20a 0x05");
    // --count 1 refuses only the next write of 0x20a, which lets the second write_cpld below go
    // through.
    board.ctl_ok("fault add cpld write 0x20a --count 1");
    ::testing::internal::CaptureStdout();
    errno = 0;
    EXPECT_EQ(write_cpld(0x20a, 0xC5), -1);
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "\r  write_cpld error  108\n");
    // The refused write changed nothing, so the register still holds the seeded 0x05.
    EXPECT_EQ(board.cpld(0x20a), 0x05);
    // The fault was good for one request only.
    EXPECT_EQ(write_cpld(0x20a, 0xC5), 0);
    EXPECT_EQ(board.cpld(0x20a), 0xC5);
}

// Only the low 16 bits of the register and the low 8 bits of the value reach the driver: 0x10204
// becomes 0x204 and 0x1FF becomes 0xFF.
TEST_F(CpldOps, WriteCpld_WideArguments_DriverSeesLow16BitRegisterAndLow8BitValue) {
    uint64_t mark = board.last_seq();
    EXPECT_EQ(write_cpld(0x10204, 0x1FF), 0);
    EXPECT_EQ(board.cpld(0x204), 0xFF);
    auto log = board.log_since(mark);
    EXPECT_EQ(log_ops(log), (Ops{"open", "ioctl write 0x204", "close"}));
    EXPECT_STREQ(json_object_get_string(sim_test::field(log[1].get(), "request")), "0x40048908");
    EXPECT_EQ(json_object_get_int(sim_test::field(log[1].get(), "dir")), CPLD_DIR_WRITE);
}

TEST_F(CpldOps, AllOperations_DeviceMissing_FailSilentlyWithoutRequest) {
    // A missing device makes the open fail with ENOENT, so unlike a refused request nothing is
    // printed and no request is made.
    board.ctl_ok("fault add cpld missing");
    uint64_t mark = board.last_seq();
    uint8_t value = 0x11;
    std::array<uint8_t, 2> buf{0x22, 0x33};
    ::testing::internal::CaptureStdout();
    for (const auto &op : std::vector<std::function<int()>>{
             [&] { return read_cpld(0x20c, &value); },
             [&] { return write_cpld(0x20c, 1); },
             [&] { return cpldRegRead(0x20c, buf.data(), 2); },
             [&] { return cpldRegWrite(0x20c, buf.data(), 2); },
         }) {
        // Clearing errno before each call makes ENOENT come from that call's own failed open.
        errno = 0;
        EXPECT_EQ(op(), -1);
        EXPECT_EQ(errno, ENOENT);
    }
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(value, 0x11);
    EXPECT_EQ(buf, (std::array<uint8_t, 2>{0x22, 0x33}));
    // Each of the four operations leaves exactly one failed open and no close, because nothing was
    // opened.
    EXPECT_EQ(log_ops(board.log_since(mark)),
              (Ops{"open ENOENT", "open ENOENT", "open ENOENT", "open ENOENT"}));
}

TEST_F(CpldOps, CpldRegRead_ThirdRequestRefused_ReturnsTwoAndFillsOnlyThose) {
    board.ctl_ok("set cpld 0x300 0x10");
    board.ctl_ok("set cpld 0x301 0x11");
    board.ctl_ok("fault add cpld read 0x302");
    uint64_t mark = board.last_seq();
    std::array<uint8_t, 4> buf{0xEE, 0xEE, 0xEE, 0xEE};
    ::testing::internal::CaptureStdout();
    errno = 0;
    // A run stops at the first refused request and returns the number of bytes done, not -1: 0x300
    // and 0x301 fill buf[0] and buf[1], 0x302 fails, so the result is 2 and buf[2..3] keep 0xEE.
    EXPECT_EQ(cpldRegRead(0x300, buf.data(), 4), 2);
    EXPECT_EQ(errno, EIO) << "the refused request's reason, kept across the close";
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "") << "runs print nothing";
    EXPECT_EQ(buf, (std::array<uint8_t, 4>{0x10, 0x11, 0xEE, 0xEE}));
    // After the refused request the device is still closed and no read past 0x302 is tried.
    EXPECT_EQ(log_ops(board.log_since(mark)), (Ops{"open", "ioctl read 0x300", "ioctl read 0x301",
                                                   "ioctl read 0x302 EIO", "close"}));
}

TEST_F(CpldOps, CpldRegWrite_FromLastRegister_WrapsToRegisterZero) {
    uint64_t mark = board.last_seq();
    const std::array<uint8_t, 2> data{0xA1, 0xA2};
    // The register address is 16 bits, so the second byte goes to 0xFFFF + 1, which wraps to
    // 0x0000, and both bytes count.
    EXPECT_EQ(cpldRegWrite(0xFFFF, data.data(), 2), 2);
    EXPECT_EQ(log_ops(board.log_since(mark)),
              (Ops{"open", "ioctl write 0xffff", "ioctl write 0x000", "close"}));
    EXPECT_EQ(board.cpld(0xFFFF), 0xA1);
    EXPECT_EQ(board.cpld(0x0000), 0xA2);
}

TEST_F(CpldOps, CpldRegWrite_RequestRefused_StopsThereWithCount) {
    board.ctl_ok("fault add cpld write 0x206");
    const std::array<uint8_t, 3> data{0x02, 0x02, 0x02};
    // With 0x206 refused, only 0x205 is written, so the count returned is 1.
    EXPECT_EQ(cpldRegWrite(0x205, data.data(), 3), 1);
    EXPECT_EQ(board.cpld(0x205), 0x02);
    EXPECT_EQ(board.cpld(0x207), 0x00) << "nothing written past the refused request";
}

TEST_F(CpldOps, Runs_CountZeroOrNegative_OpenAndCloseWithoutRequest) {
    uint8_t buf[1] = {0x5A};
    for (int count : {0, -3}) {
        uint64_t mark = board.last_seq();
        // A count of zero or less returns 0 and still opens and closes the device once, with no
        // request in between.
        EXPECT_EQ(cpldRegRead(0x20c, buf, count), 0);
        EXPECT_EQ(cpldRegWrite(0x20c, buf, count), 0);
        EXPECT_EQ(log_ops(board.log_since(mark)), (Ops{"open", "close", "open", "close"}));
    }
    EXPECT_EQ(buf[0], 0x5A);
}

TEST_F(CpldOps, Driver_UnknownRequestCode_RefusedLikeTheKernel) {
    // The library never sends one; this pins the simulated driver to the
    // kernel's answer so that a wrong code in the library would show.
    int fd = plat_open("/dev/cpld", O_RDWR);
    ASSERT_GE(fd, 0);
    cpld_request req{0x20c, 0, 0};
    errno = 0;
    EXPECT_EQ(plat_ioctl(fd, _IOWR(CPLD_IOC_MAGIC, 5, cpld_request), &req), -1);
    EXPECT_EQ(errno, ENOTTY);
    // The close still succeeds after the refused request, so the handle is given back.
    EXPECT_EQ(plat_close(fd), 0);
}

}  // namespace
