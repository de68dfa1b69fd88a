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
    board.ctl_ok("clock speed 0");  // model time held: the state compares whole
    board.ctl_ok("fault add cpld write 0x20a");
    const std::string before = board.ctl_ok("state");
    sim_test::expect_refused(board, {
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
                                    });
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
