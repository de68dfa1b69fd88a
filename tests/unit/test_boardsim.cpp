// The simulated board itself: control commands, fault counts, handles of
// clients that vanish, and the privacy of its socket.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "board/board.h"
#include "platform.h"
#include "sim_fixture.h"

namespace {

using sim_test::SimBoardTest;

class BoardSim : public SimBoardTest {};

TEST_F(BoardSim, Control_UnknownOrMalformed_Status2AndNothingChanges) {
    board.ctl_ok("fault add cpld write 0x20a");
    const std::string before = board.ctl_ok("state");
    const char *commands[] = {
        "",
        "bogus",
        "set",
        "set cpld 0x20c",
        "set cpld 0x10000 1",
        "set cpld 0x20c 0x100",
        "set cpld zz 1",
        "set cpld 0x20c -1",
        "fault",
        "fault add cpld read",
        "fault add cpld bogus 1",
        "fault add cpld read 0x20c --count 0",
        "fault add cpld read 0x20c --count x",
        "fault add cpld read 0x1ffff",
        "log --since x",
        "set gpio core 32 1",
        "set gpio north 1 1",
        "set gpio sus 1 2",
        "set watchdog-timeout 0",
        "set watchdog-timeout soon",
        "fault add iopl 3",
    };
    for (const char *command : commands) {
        sim_test::CtlResult r = board.ctl(command);
        EXPECT_EQ(r.status, 2) << "'" << command << "'";
        EXPECT_FALSE(r.text.empty()) << "'" << command << "' gave no message";
    }
    EXPECT_EQ(board.ctl_ok("state"), before);
}

TEST_F(BoardSim, Control_Help_Status0WithUsage) {
    sim_test::CtlResult r = board.ctl("fault add --help");
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.text.find("SPEC"), std::string::npos) << r.text;
}

TEST_F(BoardSim, Fault_Count_FailsThatManyRequestsThenVanishes) {
    board.ctl_ok("fault add cpld read 0x20c --count 2");
    uint8_t value = 0;
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(read_cpld(0x20c, &value), -1);
    EXPECT_EQ(read_cpld(0x20c, &value), -1);
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(read_cpld(0x20c, &value), 0);
    EXPECT_EQ(json_object_array_length(sim_test::field(board.state().get(), "faults")), 0u);
}

TEST_F(BoardSim, Fault_Clear_RemovesEveryRule) {
    board.ctl_ok("fault add cpld missing");
    board.ctl_ok("fault add cpld read 0x20c");
    board.ctl_ok("fault clear");
    uint8_t value = 0;
    EXPECT_EQ(read_cpld(0x20c, &value), 0);
}

TEST_F(BoardSim, Handle_ClientVanishesWithoutClosing_CountedAsClosed) {
    int fd = plat_open("/dev/cpld", O_RDWR);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(board.open_handles(), 1);
    uint64_t mark = board.last_seq();
    close(fd);  // as the kernel does when a process exits
    for (int i = 0; i < 200 && board.open_handles() != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(board.open_handles(), 0);
    auto log = board.log_since(mark);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_STREQ(json_object_get_string(sim_test::field(log[0].get(), "by")), "exit");
}

TEST_F(BoardSim, Model_BR_SetsAllAirflowBits) {
    sim_test::SimBoard br(boardsim::Model::BR);
    EXPECT_EQ(br.cpld(0x20c), 0x07);
    EXPECT_EQ(board.cpld(0x20c), 0x00);
    EXPECT_EQ(board.cpld(0x234), 0x00) << "fan modules present";
    EXPECT_EQ(board.cpld(0x204), 0x00) << "power supplies present";
}

TEST_F(BoardSim, Socket_IsPrivate) {
    struct stat st {};
    ASSERT_EQ(stat(board.socket().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(BoardSimGpio, Level_OutputsDriveTheirLatch_OtherLinesReadTheOutsideWorld) {
    boardsim::GpioModel gpio;
    gpio.set_external(boardsim::GpioBlockId::Core, 1, true);
    gpio.set_external(boardsim::GpioBlockId::Core, 2, true);
    gpio.write(0x500, 4, 0x0000000F);  // lines 0 to 3 in GPIO use
    // Lines 2 and 3 become outputs; line 2 falls from the outside level to
    // its latch.
    EXPECT_EQ(gpio.write(0x504, 4, 0xFFFFFFF3).driven_changed, 0x00000004u);
    // Writing an input's level bit changes only its latch.
    boardsim::GpioChange change = gpio.write(0x508, 4, 0x00000009);
    EXPECT_EQ(gpio.read(0x508), 0x0000000Au) << "line 1 outside high, line 3 driven high";
    EXPECT_EQ(change.driven_changed, 0x00000008u) << "line 3 rose";
    EXPECT_EQ(gpio.block(boardsim::GpioBlockId::Core).latch, 0x00000009u);
    // Turning line 0 into an output drives the latch it already holds.
    gpio.write(0x504, 1, 0xF2);
    EXPECT_EQ(gpio.read(0x504), 0xFFFFFFF2u) << "a byte write changes the low byte only";
    EXPECT_EQ(gpio.read(0x508), 0x0000000Bu);
    EXPECT_EQ(gpio.read(0x588), 0u) << "the SUS block is apart";
    EXPECT_FALSE(boardsim::GpioModel::owns(0x50C));
}

TEST(BoardSimWatchdog, Countdown_ArmedByBit2Rising_ServicedByLine15_StoppedByClearing) {
    using boardsim::GpioBlockId;
    const boardsim::GpioChange wdi_edge{GpioBlockId::Core, 1u << 15, 0};
    const boardsim::GpioChange other_line{GpioBlockId::Core, 1u << 14, 0};
    const boardsim::GpioChange sus_line15{GpioBlockId::Sus, 1u << 15, 0};
    struct Step {
        enum { Control, Gpio, Check } kind;
        double at;
        uint8_t before = 0, after = 0;
        boardsim::GpioChange change{};
        bool expires = false;
    };
    struct Case {
        const char *name;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"runs out 60 s after arming",
         {{Step::Control, 0, 0x00, 0x04},
          {Step::Check, 59.9},
          {Step::Check, 60.0, 0, 0, {}, true}}},
        {"rewriting the set bit does not restart",
         {{Step::Control, 0, 0x00, 0x04},
          {Step::Control, 50, 0x04, 0x84},
          {Step::Check, 60.0, 0, 0, {}, true}}},
        {"clearing the bit stops it",
         {{Step::Control, 0, 0x00, 0x04}, {Step::Control, 30, 0x04, 0x00}, {Step::Check, 1000}}},
        {"a level change of core line 15 restarts it",
         {{Step::Control, 0, 0x00, 0x04},
          {Step::Gpio, 50, 0, 0, wdi_edge},
          {Step::Check, 109.9},
          {Step::Check, 110.0, 0, 0, {}, true}}},
        {"other lines do not service it",
         {{Step::Control, 0, 0x00, 0x04},
          {Step::Gpio, 50, 0, 0, other_line},
          {Step::Gpio, 55, 0, 0, sus_line15},
          {Step::Check, 60.0, 0, 0, {}, true}}},
        {"service before arming does not arm",
         {{Step::Gpio, 0, 0, 0, wdi_edge}, {Step::Check, 1000}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        boardsim::WatchdogModel wd;
        for (const Step &s : c.steps) {
            if (s.kind == Step::Control) wd.control_written(s.before, s.after, s.at);
            if (s.kind == Step::Gpio) wd.gpio_written(s.change, s.at);
            if (s.kind == Step::Check) {
                EXPECT_EQ(wd.take_expiry(s.at), s.expires) << s.at;
            }
        }
        // An expiry is taken once and disarms.
        EXPECT_FALSE(wd.take_expiry(1e9));
        EXPECT_FALSE(wd.armed());
    }
}

TEST(BoardSimServer, Listen_DirectoryOpenToOthers_Refused) {
    char tmpl[] = "/tmp/boardsim-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    chmod(tmpl, 0755);
    boardsim::Server server({std::string(tmpl) + "/s.sock", "", boardsim::Model::B, 0});
    std::string why;
    EXPECT_FALSE(server.listen(why));
    EXPECT_NE(why.find("not private"), std::string::npos) << why;
    std::filesystem::remove_all(tmpl);
}

}  // namespace
