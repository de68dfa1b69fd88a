// SPDX-License-Identifier: Apache-2.0
// The library on the in-process board: the same device models as boardsim,
// reached without a server, with pauses that only move model time.

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <json-c/json.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "board/board.h"
#include "inproc/inproc_board.h"
#include "platform.h"

namespace inproc = boardsim::inproc;

namespace {

class InprocBoard : public ::testing::Test {
  protected:
    void SetUp() override { inproc::start(); }
    void TearDown() override { inproc::stop(); }
};

TEST_F(InprocBoard, LibraryReadsAndWritesTheModels) {
    inproc::control("set temp Q7001 -12");
    int16_t temp = 0;
    ASSERT_EQ(tsTempGet(4, &temp), 0);
    EXPECT_EQ(temp, -12);

    ASSERT_EQ(fanSpeedSet(1, 100), 0);
    int duty = 0;
    ASSERT_EQ(fanPwmGet(1, &duty), 0);
    EXPECT_EQ(duty, 100);

    ASSERT_EQ(inproc::control("fan 2 absent").status, 0);
    EXPECT_EQ(getFanPresent(2), 1);
    EXPECT_EQ(getFanPresent(0), 0);
    EXPECT_EQ(inproc::board().open_handles, 0);
}

// The tachometer's 50 ms pause moves model time by exactly that and no more:
// nothing else passes between two calls.
TEST_F(InprocBoard, PausesMoveModelTimeOnly) {
    uint64_t before = inproc::board().clock.now_us();
    int speed = -1;
    ASSERT_EQ(fanSpeedGet(0, &speed), 0);
    EXPECT_EQ(inproc::slept_us(), 50000u);
    EXPECT_EQ(inproc::board().clock.now_us() - before, 50000u);

    // A fresh board starts at model time 0; only the caller moves it on.
    inproc::start();
    EXPECT_EQ(inproc::board().clock.now_us(), 0u);
    ASSERT_EQ(fanSpeedGet(0, &speed), 0);
    inproc::advance_us(10'000'000);
    EXPECT_EQ(inproc::board().clock.now_us(), 10'050'000u);
    EXPECT_EQ(inproc::slept_us(), 50000u);
}

// The log since seq, an entry a word or two: "open", "slave", "read 0x6e",
// "close", "reset".
std::vector<std::string> ops_since(uint64_t seq) {
    std::vector<std::string> ops;
    std::istringstream lines(inproc::board().log.since(seq));
    for (std::string line; std::getline(lines, line);) {
        json_object *entry = json_tokener_parse(line.c_str());
        auto text = [&](const char *key) {
            json_object *value = json_object_object_get(entry, key);
            return value == nullptr ? std::string() : std::string(json_object_get_string(value));
        };
        std::string op = text("op");
        if (op == "ioctl")
            op = text("cmd") == "smbus" ? text("rw") + " " + text("command") : text("cmd");
        ops.push_back(op);
        json_object_put(entry);
    }
    return ops;
}

// Where the 50 ms pauses fall: between the tachometer's high byte read and
// its low byte read, and after the duty's read. A watchdog armed to run out
// 25 ms into model time marks the moment in the transaction log: the board
// resets as soon as model time passes it, and only the pause moves it.
TEST_F(InprocBoard, FanPauses_FallWhereTheModelClockSaysInTheLog) {
    struct Case {
        const char *what;
        std::function<int()> call;
        std::vector<std::string> ops;
    };
    int value = 0;
    const Case cases[] = {
        {"fanSpeedGet",
         [&] { return fanSpeedGet(0, &value); },
         {"open", "slave", "read 0x6e", "close", "reset", "open", "slave", "read 0x6f", "close"}},
        {"fanPwmGet",
         [&] { return fanPwmGet(0, &value); },
         {"open", "slave", "read 0x60", "close", "reset"}},
    };
    for (const Case &c : cases) {
        inproc::start();
        ASSERT_EQ(inproc::control("set watchdog-timeout 0.025").status, 0);
        ASSERT_EQ(inproc::control("set cpld 0x102 0x04").status, 0);  // armed at model time 0
        uint64_t seq = inproc::board().log.last_seq();
        EXPECT_EQ(c.call(), 0) << c.what;
        EXPECT_EQ(ops_since(seq), c.ops) << c.what;
        EXPECT_EQ(inproc::board().clock.now_us(), 50000u) << c.what;
    }
}

TEST_F(InprocBoard, FaultsAndStartAfresh) {
    ASSERT_EQ(inproc::control("fault add cpld read 0x234 --count 1").status, 0);
    EXPECT_LT(getFanPresent(0), 0);
    EXPECT_EQ(getFanPresent(0), 0);

    inproc::control("set temp 0 99");
    inproc::start(boardsim::Model::BR);
    int16_t temp = 0;
    ASSERT_EQ(tsTempGet(0, &temp), 0);
    EXPECT_NE(temp, 99);
    EXPECT_EQ(inproc::board().model, boardsim::Model::BR);
    EXPECT_EQ(inproc::slept_us(), 0u);
}

TEST_F(InprocBoard, HandlesAreOnlyTheBoards) {
    int fd = plat_open("/dev/cpld", 2);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(inproc::board().open_handles, 1);
    EXPECT_EQ(plat_close(fd), 0);
    EXPECT_EQ(inproc::board().open_handles, 0);

    errno = 0;
    EXPECT_EQ(plat_close(fd), -1);
    EXPECT_EQ(errno, EBADF);
    errno = 0;
    EXPECT_EQ(plat_ioctl(0, 0, nullptr), -1);
    EXPECT_EQ(errno, EBADF);
    errno = 0;
    EXPECT_EQ(plat_open("/dev/i2c-7", 2), -1);
    EXPECT_EQ(errno, ENOENT);

    // A board dropped with a handle open forgets it.
    fd = plat_open("/dev/i2c-23", 2);
    ASSERT_GE(fd, 0);
    inproc::start();
    errno = 0;
    EXPECT_EQ(plat_close(fd), -1);
    EXPECT_EQ(errno, EBADF);
}

TEST_F(InprocBoard, PlatformFilesLiveUnderTheRoot) {
    errno = 0;
    EXPECT_EQ(plat_open_file("/health", O_RDWR | O_CREAT, 0666), -1);
    EXPECT_EQ(errno, ENOENT);

    char dir[] = "/tmp/inproc-root-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    inproc::start(boardsim::Model::B, dir);
    int fd = plat_open_file("/health", O_RDWR | O_CREAT, 0666);
    ASSERT_GE(fd, 0);
    close(fd);
    EXPECT_TRUE(std::filesystem::exists(std::string(dir) + "/health"));
    std::filesystem::remove_all(dir);
}

TEST_F(InprocBoard, LogCanBeSwitchedOff) {
    boardsim::Board &board = inproc::board();
    int16_t temp = 0;
    uint64_t seq = board.log.last_seq();
    inproc::set_logging(false);
    ASSERT_EQ(tsTempGet(0, &temp), 0);
    EXPECT_EQ(board.log.since(seq), "");
    EXPECT_GT(board.log.last_seq(), seq);  // still counted

    inproc::set_logging(true);
    seq = board.log.last_seq();
    ASSERT_EQ(tsTempGet(0, &temp), 0);
    EXPECT_NE(board.log.since(seq).find(R"("path":"\/dev\/i2c-3")"), std::string::npos);
}

TEST_F(InprocBoard, ServingMarksOnlyTheBoardsTime) {
    EXPECT_FALSE(inproc::serving());
    int16_t temp = 0;
    tsTempGet(0, &temp);
    EXPECT_FALSE(inproc::serving());
}

}  // namespace
