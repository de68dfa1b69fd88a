// SPDX-License-Identifier: Apache-2.0
// boardctl-sim's board control, GPIO and watchdog commands as an engineer
// runs them against the simulated board.

#include <gtest/gtest.h>
#include <json-c/json.h>
#include <signal.h>

#include <sstream>
#include <thread>

#include "process.h"

namespace {

using namespace proc_test;
using Args = std::vector<std::string>;

// A value of the board's state by path ("watchdog.resets"), as text.
std::string state_at(Boardsim &board, const std::string &path) {
    // Each call parses a fresh "state" snapshot, so a value read right after a command reflects
    // that command; nothing is kept between calls.
    json_object *doc = json_tokener_parse(board.ctl({"state"}).c_str());
    json_object *v = doc;
    std::istringstream parts(path);
    // The walk follows object keys only, with no array indexes, so a path like "watchdog.resets"
    // names nested objects; the loop stops as soon as a key is absent.
    for (std::string key; v != nullptr && std::getline(parts, key, '.');)
        v = json_object_object_get(v, key.c_str());
    // json_object_get_string gives the text form of any JSON type, so numbers and booleans compare
    // as strings such as "60.0" and "false"; an absent key yields "(missing)", which no
    // expectation here matches, so a renamed state field fails visibly.
    std::string text = v != nullptr ? json_object_get_string(v) : "(missing)";
    // The value is copied into text before doc is released, because the string
    // json_object_get_string returns belongs to doc.
    json_object_put(doc);
    return text;
}

// The log entries after seq that are not CPLD requests or device handles.
std::vector<std::string> port_ops_since(Boardsim &board, uint64_t seq) {
    std::vector<std::string> ops;
    // The board's log comes back as one JSON object per line, holding only entries after the
    // sequence number taken before the command ran.
    std::istringstream lines(board.ctl({"log", "--since", std::to_string(seq)}));
    for (std::string line; std::getline(lines, line);) {
        json_object *e = json_tokener_parse(line.c_str());
        std::string op = json_object_get_string(json_object_object_get(e, "op"));
        // Dropping open, ioctl and close leaves only the port-level operations; the privilege test
        // expects exactly {"iopl"} from this list.
        if (op != "open" && op != "ioctl" && op != "close") ops.push_back(op);
        json_object_put(e);
    }
    return ops;
}

TEST(BoardctlControls, BadArguments_Status2NamingTheArgumentWithoutDeviceAccess) {
    Boardsim board;
    // Each case pairs a command line with the word its usage error must name: capitalised
    // placeholders such as STATE or LINE for bad values, or the unknown word itself, such as
    // "disco" or "north".
    expect_bad_arguments(board, {
                                    {{"led", "sys", "dim"}, "STATE"},
                                    {{"led", "psu"}, "STATE"},
                                    {{"led", "fan", "3", "red"}, "N"},
                                    {{"led", "fan", "1", "blue"}, "COLOUR"},
                                    {{"led", "disco"}, "disco"},
                                    {{"eeprom-ctl", "enable"}, "SELECTOR"},
                                    {{"eeprom-ctl", "disable", "-1"}, "SELECTOR"},
                                    {{"eeprom-ctl", "disable", "x"}, "SELECTOR"},
                                    {{"biosflash", "erase"}, "erase"},
                                    {{"phy", "reset"}, "reset"},
                                    {{"watchdog", "bark"}, "bark"},
                                    {{"gpio", "core", "init", "32"}, "LINE"},
                                    {{"gpio", "sus", "dir", "1", "sideways"}, "DIRECTION"},
                                    {{"gpio", "core", "get"}, "LINE"},
                                    {{"gpio", "core", "set", "1", "2"}, "LEVEL"},
                                    {{"gpio", "north", "get", "1"}, "north"},
                                    {{"gpio"}, "subcommand"},
                                    {{"watchdog"}, "subcommand"},
                                });
}

TEST(BoardctlControls, Help_EveryCommand_Status0) {
    Boardsim board;
    const Args commands[] = {
        {"led"},       {"led", "sys"},          {"led", "fan"},       {"eeprom-ctl", "enable"},
        {"biosflash"}, {"phy", "init"},         {"watchdog"},         {"watchdog", "toggle"},
        {"gpio"},      {"gpio", "core", "dir"}, {"gpio", "sus-read"},
    };
    // args is a copy, so appending "--help" leaves the table unchanged.
    for (Args args : commands) {
        args.push_back("--help");
        Result r = boardctl(board, args);
        EXPECT_EQ(r.status, 0) << testing::PrintToString(args);
        EXPECT_NE(r.out.find("Usage"), std::string::npos) << r.out;
    }
    // sus set gets its own check because its help must warn that driving one SUS line drives all
    // the others low, the same effect the confirmation question below spells out.
    Result sus_set = boardctl(board, {"gpio", "sus", "set", "--help"});
    EXPECT_NE(sus_set.out.find("every other SUS line is driven low"), std::string::npos)
        << sus_set.out;
}

TEST(BoardctlControls, Write_NotConfirmed_NothingWritten) {
    Boardsim board;
    struct Case {
        Args args;
        std::string input;
        const char *question;
    };
    const Case cases[] = {
        {{"led", "fan", "1", "red"}, "", "set fan module 1's LED red (CPLD register 0x206)"},
        {{"gpio", "sus", "set", "3", "1"},
         "n\n",
         "drive SUS GPIO line 3 high and every other SUS GPIO line low"},
        {{"gpio", "sus-read"}, "no\n", "take SUS GPIO lines 0 and 7 into GPIO use as inputs"},
        {{"watchdog", "enable"}, "\n", "switch the hardware watchdog on"},
        {{"watchdog", "toggle"}, "", "invert core GPIO line 15 every 30 s until interrupted"},
    };
    // One mark covers all five refusals: empty input, "n", "no" and a bare newline must each
    // refuse, and none of them may add a log entry.
    uint64_t before = board.log_seq();
    for (const Case &c : cases) {
        Result r = boardctl(board, c.args, c.input);
        EXPECT_EQ(r.status, 1) << testing::PrintToString(c.args);
        // The question names the exact change, and for CPLD controls its register, so the user
        // sees what would be written before answering.
        EXPECT_NE(r.err.find(std::string("boardctl will ") + c.question), std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find("Aborted: nothing was written."), std::string::npos) << r.err;
    }
    EXPECT_EQ(board.log_seq(), before);

    // A "y" typed on standard input confirms just as -y does; the state then shows fan module 1's
    // LED red.
    Result yes = boardctl(board, {"led", "fan", "1", "red"}, "y\n");
    EXPECT_EQ(yes.status, 0) << yes.err;
    EXPECT_EQ(state_at(board, "controls.fan1_led.state"), "red");
}

TEST(BoardctlControls, Controls_ChangeTheirRegistersAsTheBoardShowsThem) {
    Boardsim board;
    struct Case {
        Args args;
        const char *reg;
        const char *before;
        const char *control;
        const char *after;  // the register's value, then its meaning
        const char *meaning;
    };
    const Case cases[] = {
        {{"led", "sys", "off"}, "0x303", "0x02", "sys_led", "0x13", "off"},
        {{"led", "sys", "on"}, "0x303", "0x13", "sys_led", "0x10", "on"},
        {{"led", "psu", "on"}, "0x20a", "0x05", "psu_led", "0xc5", "on"},
        {{"led", "fan", "2", "red"}, "0x207", "0x00", "fan2_led", "0x02", "red"},
        {{"led", "fan", "0", "green"}, "0x205", "0x02", "fan0_led", "0x00", "green"},
        {{"eeprom-ctl", "disable", "0x100"}, "0x103", "0x80", "eeprom_0_write", "0x81", "disabled"},
        {{"eeprom-ctl", "enable", "1"}, "0x20e", "0x01", "eeprom_write", "0x00", "enabled"},
        {{"biosflash", "disable"}, "0x123", "0x01", "biosflash_write", "0x0d", "disabled"},
        {{"phy", "init"}, "0x222", "0x00", "phy", "0x1f", "set up"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        // Presetting the register makes the expected after value show which bits the command
        // changes and which it keeps; for example psu on takes 0x20a from 0x05 to 0xc5, leaving
        // the low bits as they were.
        board.ctl({"set", "cpld", c.reg, c.before});
        Args args = c.args;
        args.push_back("-y");
        Result r = boardctl(board, args);
        EXPECT_EQ(r.status, 0) << r.err;
        // A control that succeeds prints nothing on standard output.
        EXPECT_EQ(r.out, "");
        std::string control = std::string("controls.") + c.control;
        EXPECT_EQ(state_at(board, control + ".value"), c.after);
        EXPECT_EQ(state_at(board, control + ".state"), c.meaning);
    }
    EXPECT_EQ(board.open_handles(), 0);
}

TEST(BoardctlControls, Control_CpldRefuses_Status1NamingTheChange) {
    Boardsim board;
    // The fault is on reading 0x303, yet the switch must fail, so the LED command reads the
    // register before it writes and must report the change it could not make.
    board.ctl({"fault", "add", "cpld", "read", "0x303"});
    Result r = boardctl(board, {"led", "sys", "on", "-y"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Error: could not switch the system LED on"), std::string::npos) << r.err;
}

TEST(BoardctlControls, Gpio_LinesConfiguredDrivenAndRead) {
    Boardsim board;
    for (const Args &args :
         {Args{"gpio", "core", "init", "5", "-y"}, Args{"gpio", "core", "dir", "5", "out", "-y"},
          Args{"gpio", "core", "set", "5", "1", "-y"}}) {
        Result r = boardctl(board, args);
        EXPECT_EQ(r.status, 0) << testing::PrintToString(args) << r.err;
    }
    EXPECT_EQ(boardctl(board, {"gpio", "core", "get", "5"}).out, "1\n");
    EXPECT_EQ(state_at(board, "gpio.core.use_select"), "0x00000020");
    EXPECT_EQ(state_at(board, "gpio.core.io_select"), "0xffffffdf");

    // An input reads the outside world.
    board.ctl({"set", "gpio", "sus", "4", "1"});
    EXPECT_EQ(boardctl(board, {"gpio", "sus", "get", "4"}).out, "1\n");
    EXPECT_EQ(boardctl(board, {"gpio", "sus", "get", "5"}).out, "0\n");

    // Each run starts from the library's all-low SUS record.
    EXPECT_EQ(boardctl(board, {"gpio", "sus", "set", "2", "1", "-y"}).status, 0);
    EXPECT_EQ(boardctl(board, {"gpio", "sus", "set", "6", "1", "-y"}).status, 0);
    EXPECT_EQ(state_at(board, "gpio.sus.latch"), "0x00000040");

    board.ctl({"set", "gpio", "sus", "0", "1"});
    Result read = boardctl(board, {"gpio", "sus-read", "-y"});
    EXPECT_EQ(read.status, 0) << read.err;
    EXPECT_EQ(read.out, "GPIO_SUS0 val=1\nGPIO_SUS7 val=0\n");
}

TEST(BoardctlControls, PrivilegeRefused_IoplMessageStatus1AndNoPortAccess) {
    Boardsim board;
    board.ctl({"fault", "add", "iopl"});
    const Args commands[] = {
        {"gpio", "core", "get", "1"},        {"gpio", "sus", "set", "1", "1", "-y"},
        {"gpio", "core", "init", "1", "-y"}, {"gpio", "sus-read", "-y"},
        {"watchdog", "kick", "-y"},          {"watchdog", "enable", "-y"},
        {"watchdog", "toggle", "-y"},
    };
    for (const Args &args : commands) {
        uint64_t mark = board.log_seq();
        Result r = boardctl(board, args);
        EXPECT_EQ(r.status, 1) << testing::PrintToString(args);
        // With iopl refused, the message is the system's reason alone and the only port operation
        // logged is the iopl attempt itself.
        EXPECT_EQ(r.err, "iopl: Operation not permitted\n") << testing::PrintToString(args);
        EXPECT_EQ(port_ops_since(board, mark), std::vector<std::string>{"iopl"})
            << testing::PrintToString(args);
    }
    // Switching the watchdog off needs no port.
    board.ctl({"set", "cpld", "0x102", "0x04"});
    EXPECT_EQ(boardctl(board, {"watchdog", "disable", "-y"}).status, 0);
    EXPECT_EQ(state_at(board, "controls.watchdog.value"), "0x00");
}

TEST(BoardctlControls, WatchdogEnabled_NotServiced_BoardResetsInModelTime) {
    // The default timeout is 60 model seconds: 0.6 s at speed 100.
    Boardsim board("b", {"--speed", "100"});
    EXPECT_EQ(state_at(board, "watchdog.timeout_s"), "60.0");
    Result r = boardctl(board, {"watchdog", "enable", "-y"});
    ASSERT_EQ(r.status, 0) << r.err;
    bool reset = false;
    // Polls up to 500 times at 20 ms, about 10 s, far beyond the 0.6 s expected, so a slow host
    // does not fail the test.
    for (int i = 0; i < 500 && !reset; ++i) {
        reset = state_at(board, "watchdog.resets") == "1";
        if (!reset) std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(reset);
    // The reset returns the board to power-on: watchdog disarmed, its register 0x00 and no core
    // GPIO line in GPIO use.
    EXPECT_EQ(state_at(board, "watchdog.armed"), "false");
    EXPECT_EQ(state_at(board, "controls.watchdog.value"), "0x00");
    EXPECT_EQ(state_at(board, "gpio.core.use_select"), "0x00000000");
}

TEST(BoardctlControls, WatchdogTimeoutOption_KicksInTimeKeepItArmed) {
    Boardsim board("b", {"--watchdog-timeout", "1.5"});
    ASSERT_EQ(boardctl(board, {"watchdog", "enable", "-y"}).status, 0);
    // Kicking every 100 ms for 3 s, twice the 1.5 s timeout, means that without the kicks the
    // watchdog would have fired at least once.
    auto end = Clock::now() + 3s;
    while (Clock::now() < end) {
        EXPECT_EQ(boardctl(board, {"watchdog", "kick", "-y"}).status, 0);
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_EQ(state_at(board, "watchdog.resets"), "0");
    EXPECT_EQ(state_at(board, "watchdog.armed"), "true");
}

TEST(BoardctlControls, WatchdogToggle_InvertsLine15AndRunsUntilInterrupted) {
    Boardsim board;
    board.ctl({"set", "cpld", "0x102", "0x04"});  // armed, so the toggle's change services it
    Process toggle({BOARDCTL_SIM_PATH, "watchdog", "toggle", "-y"}, {board.env()});
    // The first output appears only after the toggle's first write, so waiting for it orders the
    // state checks after that write.
    ASSERT_TRUE(toggle.wait_for(
        [](const std::string &out, const std::string &) { return !out.empty(); }, 10s));
    // From power-on line 15 is low, so the first new level is high.
    EXPECT_EQ(toggle.out(), "set gpio val=1\n");
    // After one inversion bit 15 (0x8000) is the only high line, and that single change counts as
    // one service of the armed watchdog.
    EXPECT_EQ(state_at(board, "gpio.core.level"), "0x00008000");
    EXPECT_EQ(state_at(board, "watchdog.services"), "1");
    // A 200 ms wait that times out shows the toggle keeps running on its own.
    EXPECT_FALSE(toggle.wait(200ms).has_value()) << "the toggle ended by itself";
    toggle.signal(SIGINT);
    // Interrupted, the toggle ends with status 128 plus the signal number rather than 0.
    EXPECT_EQ(toggle.wait(10s), 128 + SIGINT);
}

}  // namespace
