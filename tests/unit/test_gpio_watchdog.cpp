// SPDX-License-Identifier: Apache-2.0
// GPIO port primitives and the hardware watchdog against the simulated board:
// every port access with its delay write, the SUS level shadow, the service
// pulse, the watchdog's CPLD bit, and what a refused I/O privilege does.

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "board/board.h"
#include "platform.h"
#include "sim_fixture.h"

namespace {

using namespace std::chrono_literals;
using sim_test::field;
using sim_test::log_ops;
using Ops = std::vector<std::string>;

// Port bases of the two GPIO blocks. Each register is a base plus one of the offsets below; preset
// splits a port back into base and offset with & 0xFF80 and & 0xF.
constexpr uint16_t CORE = 0x500;
constexpr uint16_t SUS = 0x580;
constexpr uint16_t USE_SELECT = 0x0;
constexpr uint16_t IO_SELECT = 0x4;
constexpr uint16_t LEVEL = 0x8;

// Formats a 32-bit value as eight hex digits, the form the board log uses.
std::string hex32(uint32_t v) {
    char text[16];
    snprintf(text, sizeof text, "0x%08x", v);
    return text;
}

// Keeps only the low byte: 0x12345678 gives "0x78".
std::string hex8(uint32_t v) {
    char text[8];
    snprintf(text, sizeof text, "0x%02x", v & 0xFF);
    return text;
}

// The log of one register access: the access, then the delay write with the
// low byte of its value.
Ops access(const char *op, uint16_t port, uint32_t value) {
    // Three hex digits, so port 0x508 gives "0x508" and the delay port gives "0x080".
    char port_text[8];
    snprintf(port_text, sizeof port_text, "0x%03x", port);
    return {std::string(op) + " " + port_text + " " + hex32(value), "outb 0x080 " + hex8(value)};
}

// A read followed by a write of the same port, each with its delay write: four log lines in all.
Ops read_modify_write(uint16_t port, uint32_t before, uint32_t after) {
    Ops ops = access("inl", port, before);
    Ops write = access("outl", port, after);
    ops.insert(ops.end(), write.begin(), write.end());
    return ops;
}

Ops concat(std::initializer_list<Ops> parts) {
    Ops all;
    for (const Ops &p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

// Each test starts with a cleared SUS shadow and with the I/O privilege raised, so its own preset
// port writes are allowed.
class GpioWatchdog : public sim_test::SimBoardTest {
  protected:
    void SetUp() override {
        in_sus_val = 0;  // a fresh library
        ASSERT_EQ(plat_iopl(3), 0);
    }
    // Puts a value in a block register; a level is driven by making every
    // line an output.
    static void preset(uint16_t base, uint16_t reg, uint32_t value) {
        // Writing a level only sticks on outputs, so every line is first put in use (all ones) and
        // made an output (IO select 0).
        if (reg == LEVEL) {
            plat_outl(0xFFFFFFFFu, base + USE_SELECT);
            plat_outl(0, base + IO_SELECT);
        }
        plat_outl(value, base + reg);
    }
    json_object *watchdog(const sim_test::Json &state) { return field(state.get(), "watchdog"); }
};

TEST_F(GpioWatchdog, Primitives_EachAccessFollowedByItsDelayWrite) {
    struct Case {
        const char *name;
        uint16_t port;
        uint32_t before;
        void (*call)();
        uint32_t after;
    };
    const Case cases[] = {
        {"core init 4", CORE + USE_SELECT, 0x80000001, [] { gpio_core_init(4); }, 0x80000011},
        {"sus init 31", SUS + USE_SELECT, 0x00000001, [] { gpio_sus_init(31); }, 0x80000001},
        {"core dir 2 in", CORE + IO_SELECT, 0x00000000, [] { gpio_core_set_dir(2, 0); },
         0x00000004},
        {"core dir 2 out", CORE + IO_SELECT, 0xFFFFFFFF, [] { gpio_core_set_dir(2, 5); },
         0xFFFFFFFB},
        {"sus dir 8 in", SUS + IO_SELECT, 0x12345600, [] { gpio_sus_set_dir(8, 0); }, 0x12345700},
        {"sus dir 0 out", SUS + IO_SELECT, 0x000000FF, [] { gpio_sus_set_dir(0, 1); }, 0x000000FE},
        {"core set 3 high", CORE + LEVEL, 0xA5A50000, [] { gpio_core_set_value(3, 1); },
         0xA5A50008},
        {"core set 31 low", CORE + LEVEL, 0xFFFFFFFF, [] { gpio_core_set_value(31, 0); },
         0x7FFFFFFF},
        {"core set 0 high by 0x80", CORE + LEVEL, 0x00000000, [] { gpio_core_set_value(0, 0x80); },
         0x00000001},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // E.g. 0x584 splits into base 0x580 and offset 0x4.
        preset(c.port & 0xFF80, c.port & 0xF, c.before);
        uint64_t mark = board.last_seq();
        c.call();
        EXPECT_EQ(log_ops(board.log_since(mark)), read_modify_write(c.port, c.before, c.after));
    }
}

TEST_F(GpioWatchdog, GetValue_OneOrZeroNeverTheBitWeight_OneReadWithItsDelay) {
    for (uint32_t level : {0xFFFFFFFFu, 0x5A5A5A5Au, 0u}) {
        for (auto [base, get] :
             {std::pair{CORE, &gpio_core_get_value}, {SUS, &gpio_sus_get_value}}) {
            preset(base, LEVEL, level);
            for (int line : {0, 1, 7, 15, 31}) {
                SCOPED_TRACE(hex32(level) + " line " + std::to_string(line));
                uint64_t mark = board.last_seq();
                EXPECT_EQ(get(line), (level >> line) & 1u);
                EXPECT_EQ(log_ops(board.log_since(mark)), access("inl", base + LEVEL, level));
            }
        }
    }
}

// The 0xFFFF0000 put on the port never shows up in the writes, because the value written is built
// from in_sus_val alone.
TEST_F(GpioWatchdog, SusSetValue_WritesTheShadowWithoutReadingThePort) {
    preset(SUS, LEVEL, 0xFFFF0000);
    struct Step {
        int line;
        uint8_t value;
        uint32_t written;
    };
    const Step steps[] = {{3, 1, 0x00000008},  {3, 0, 0x00000000}, {5, 1, 0x00000020},
                          {31, 7, 0x80000020}, {3, 1, 0x80000028}, {5, 0, 0x80000008}};
    for (const Step &s : steps) {
        SCOPED_TRACE(s.line);
        uint64_t mark = board.last_seq();
        gpio_sus_set_value(s.line, s.value);
        EXPECT_EQ(log_ops(board.log_since(mark)), access("outl", SUS + LEVEL, s.written));
        EXPECT_EQ(in_sus_val, s.written);
    }
}

// Lines below 0 or above 31 touch no port and leave the 0x11 shadow alone, and both gets return 0.
TEST_F(GpioWatchdog, LineOutside0To31_NoPortAccessAndGetsGiveZero) {
    preset(CORE, LEVEL, 0xFFFFFFFF);
    preset(SUS, LEVEL, 0xFFFFFFFF);
    in_sus_val = 0x11;
    uint64_t mark = board.last_seq();
    for (int line : {-1, 32, 100, -32}) {
        gpio_core_init(line);
        gpio_sus_init(line);
        gpio_core_set_dir(line, 0);
        gpio_sus_set_dir(line, 1);
        gpio_core_set_value(line, 1);
        gpio_sus_set_value(line, 1);
        EXPECT_EQ(gpio_core_get_value(line), 0) << line;
        EXPECT_EQ(gpio_sus_get_value(line), 0) << line;
    }
    EXPECT_EQ(board.log_since(mark).size(), 0u);
    EXPECT_EQ(in_sus_val, 0x11u);
}

TEST_F(GpioWatchdog, Service_PulsesLine15LowFor10msKeepingOtherLevels) {
    preset(CORE, LEVEL, 0x0000A001);
    uint64_t mark = board.last_seq();
    EXPECT_EQ(watchdog_service(), 0);
    // The privilege is raised, bit 15 is cleared (0xA001 → 0x2001) and then put back, and the
    // privilege is dropped; the other level bits are kept.
    EXPECT_EQ(log_ops(board.log_since(mark)),
              concat({{"iopl 3"},
                      read_modify_write(CORE + LEVEL, 0x0000A001, 0x00002001),
                      read_modify_write(CORE + LEVEL, 0x00002001, 0x0000A001),
                      {"iopl 0"}}));
    sim_test::Json state = board.state();
    EXPECT_GE(json_object_get_double(field(watchdog(state), "last_low_pulse_ms")), 10.0);
}

TEST_F(GpioWatchdog, Enable_ConfiguresLine15_OnePulse_ThenSetsBit2KeepingOthers) {
    board.ctl_ok("set cpld 0x102 0x81");
    uint64_t mark = board.last_seq();
    EXPECT_EQ(watchdog_enable(), 0);
    // From power-on: line 15 not in use and an input, latch low.
    EXPECT_EQ(log_ops(board.log_since(mark)),
              concat({{"iopl 3"},
                      read_modify_write(CORE + USE_SELECT, 0, 0x00008000),
                      read_modify_write(CORE + IO_SELECT, 0xFFFFFFFF, 0xFFFF7FFF),
                      {"iopl 0", "open", "ioctl read 0x102", "close", "iopl 3"},
                      read_modify_write(CORE + LEVEL, 0, 0),
                      read_modify_write(CORE + LEVEL, 0, 0x8000),
                      {"iopl 0", "open", "ioctl write 0x102", "close"}}));
    // Bit 2 is ORed into the CPLD control byte: 0x81 | 0x04 = 0x85. The privilege is dropped
    // around each CPLD access and raised again for the ports.
    EXPECT_EQ(board.cpld(0x102), 0x85);
    sim_test::Json state = board.state();
    EXPECT_TRUE(json_object_get_boolean(field(watchdog(state), "armed")));
}

// Disable only does a CPLD read and write; there is no iopl and no port access.
TEST_F(GpioWatchdog, Disable_ClearsBit2KeepingOthersWithoutPortAccess) {
    board.ctl_ok("set cpld 0x102 0xFF");
    uint64_t mark = board.last_seq();
    EXPECT_EQ(watchdog_disable(), 0);
    EXPECT_EQ(log_ops(board.log_since(mark)),
              (Ops{"open", "ioctl read 0x102", "close", "open", "ioctl write 0x102", "close"}));
    // 0xFF with bit 2 cleared is 0xFB.
    EXPECT_EQ(board.cpld(0x102), 0xFB);
}

TEST_F(GpioWatchdog, ControlUnreadable_EnableAndDisableFailWritingNothingAndNoPulse) {
    board.ctl_ok("set cpld 0x102 0x04");
    board.ctl_ok("fault add cpld read 0x102");
    for (auto [name, op] :
         {std::pair{"enable", &watchdog_enable}, {"disable", &watchdog_disable}}) {
        SCOPED_TRACE(name);
        uint64_t mark = board.last_seq();
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(op(), -1);
        // Each failure prints read_cpld's error line and returns -1 before any pulse or write.
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "\r  read_cpld error  85\n");
        // No log line may be a CPLD write or touch port 0x508, the core level register, so the
        // pulse never happened.
        for (const std::string &op_text : log_ops(board.log_since(mark))) {
            EXPECT_EQ(op_text.find("ioctl write"), std::string::npos) << op_text;
            EXPECT_EQ(op_text.find("0x508"), std::string::npos) << op_text;
        }
        EXPECT_EQ(board.cpld(0x102), 0x04);
    }
}

TEST_F(GpioWatchdog, GetGpioVal_PrintsSus0ThenSus7AndReturnsSus7) {
    for (auto [sus0, sus7] : {std::pair{1, 0}, {0, 1}}) {
        board.ctl_ok("set gpio sus 0 " + std::to_string(sus0));
        board.ctl_ok("set gpio sus 7 " + std::to_string(sus7));
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(getGpioVal(), sus7);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(),
                  "GPIO_SUS0 val=" + std::to_string(sus0) +
                      "\nGPIO_SUS7 val=" + std::to_string(sus7) + "\n");
    }
    sim_test::Json state = board.state();
    EXPECT_STREQ(json_object_get_string(field(state.get(), "gpio.sus.use_select")), "0x00000081");
    EXPECT_STREQ(json_object_get_string(field(state.get(), "gpio.sus.io_select")), "0xffffffff");
    // The privilege stays raised: the last change of it was the raise.
    Ops ops = log_ops(board.log_since(0));
    // Searched from the end, so this is the last change of privilege in the whole log.
    auto last_iopl = std::find_if(ops.rbegin(), ops.rend(),
                                  [](const std::string &op) { return op.starts_with("iopl"); });
    ASSERT_NE(last_iopl, ops.rend());
    EXPECT_EQ(*last_iopl, "iopl 3");
}

// Does nothing; the signal is only there to cut Sleep short.
void on_signal(int) {}

// Sleep returns 0 when the full wait passes, including 0, and -1 for a negative argument. The 30 s
// bound shows the long wait really ended at the signal.
TEST_F(GpioWatchdog, Sleep_FullTimeZero_SignalCutsShortMinusOne) {
    EXPECT_EQ(Sleep(0), 0);
    EXPECT_EQ(Sleep(20), 0);
    EXPECT_EQ(Sleep(-1), -1);

    struct sigaction sa {};
    struct sigaction old {};
    sa.sa_handler = on_signal;  // no SA_RESTART: the wait ends early
    // The old action is kept and put back at the end, so later tests see SIGUSR2 as before.
    sigaction(SIGUSR2, &sa, &old);
    pthread_t self = pthread_self();
    // Sends the signal to the test thread after 50 ms, while it is inside Sleep(60000).
    std::thread interrupter([self] {
        std::this_thread::sleep_for(50ms);
        pthread_kill(self, SIGUSR2);
    });
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Sleep(60000), -1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
    interrupter.join();
    sigaction(SIGUSR2, &old, nullptr);
}

// A refused privilege ends the process, so each case runs in a child.
TEST_F(GpioWatchdog, PrivilegeRefused_ServiceEnableAndGetGpioValEndWithStatus1) {
    // Threadsafe style runs each death statement in a newly started child instead of a plain fork
    // of this process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // From here plat_iopl fails. Each call that needs the privilege must print exactly that error
    // line to stderr and exit with status 1.
    board.ctl_ok("fault add iopl");
    EXPECT_EXIT(watchdog_service(), testing::ExitedWithCode(1),
                "^iopl: Operation not permitted\n$");
    EXPECT_EXIT(watchdog_enable(), testing::ExitedWithCode(1), "^iopl: Operation not permitted\n$");
    EXPECT_EXIT(getGpioVal(), testing::ExitedWithCode(1), "^iopl: Operation not permitted\n$");
    // Disabling touches no port and so needs no privilege.
    board.ctl_ok("set cpld 0x102 0x04");
    // Clearing bit 2 takes 0x04 to 0x00 even with the fault in place.
    EXPECT_EQ(watchdog_disable(), 0);
    EXPECT_EQ(board.cpld(0x102), 0x00);
}

// Waits until the board has counted a reset, or gives up after the limit.
bool reset_seen(sim_test::SimBoard &board, std::chrono::milliseconds limit) {
    // Polls the board state every 20 ms until a reset is counted or the limit runs out.
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        sim_test::Json state = board.state();
        if (json_object_get_int(field(state.get(), "watchdog.resets")) > 0) return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

TEST_F(GpioWatchdog, Board_NotServiced_ResetsToPowerOnAndDisarms) {
    board.ctl_ok("set watchdog-timeout 0.3");
    board.ctl_ok("set cpld 0x102 0x80");
    // A SUS level set before arming, so the reset is shown to return it to power-on.
    preset(SUS, LEVEL, 0x12345678);
    ASSERT_EQ(watchdog_enable(), 0);
    ASSERT_TRUE(reset_seen(board, 10s));

    sim_test::Json state = board.state();
    EXPECT_EQ(json_object_get_int(field(state.get(), "watchdog.resets")), 1);
    EXPECT_FALSE(json_object_get_boolean(field(state.get(), "watchdog.armed")));
    // The reset clears the CPLD control byte. Both blocks go back to no lines in use, all inputs
    // and latch 0.
    EXPECT_EQ(board.cpld(0x102), 0x00);
    for (const char *block : {"gpio.core", "gpio.sus"}) {
        json_object *b = field(state.get(), block);
        EXPECT_STREQ(json_object_get_string(field(b, "use_select")), "0x00000000") << block;
        EXPECT_STREQ(json_object_get_string(field(b, "io_select")), "0xffffffff") << block;
        EXPECT_STREQ(json_object_get_string(field(b, "latch")), "0x00000000") << block;
    }
    Ops ops = log_ops(board.log_since(0));
    // Exactly one reset entry in the whole log.
    EXPECT_EQ(std::count(ops.begin(), ops.end(), "reset watchdog"), 1);
    // Disarmed: no second reset follows.
    std::this_thread::sleep_for(600ms);
    // 600 ms is twice the 0.3 timeout, long enough for a second reset had the watchdog stayed
    // armed.
    EXPECT_EQ(json_object_get_int(field(board.state().get(), "watchdog.resets")), 1);
}

TEST_F(GpioWatchdog, Board_ServicedInTime_NeverResets) {
    board.ctl_ok("set watchdog-timeout 1");
    ASSERT_EQ(watchdog_enable(), 0);
    // Servicing about every 50 ms for 2.5 s, well inside the 1 s timeout, should keep it armed
    // with no reset.
    auto end = std::chrono::steady_clock::now() + 2500ms;
    while (std::chrono::steady_clock::now() < end) {
        watchdog_service();
        std::this_thread::sleep_for(50ms);
    }
    sim_test::Json state = board.state();
    EXPECT_EQ(json_object_get_int(field(state.get(), "watchdog.resets")), 0);
    EXPECT_TRUE(json_object_get_boolean(field(state.get(), "watchdog.armed")));
}

}  // namespace
