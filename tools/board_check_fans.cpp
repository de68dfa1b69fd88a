// SPDX-License-Identifier: Apache-2.0
// boardctl check --fans: each fan module at a low and then a high duty, its
// speed followed until it settles, while every sensor is watched. The
// modules' duty registers are saved first and written back on every ending:
// a pass, a failure, a failed write, or SIGINT, SIGTERM, SIGHUP or SIGQUIT,
// which only raise a flag that the test looks at between its steps. The one
// ending that keeps its duties is a sensor at its warning limit: every module
// then goes to full duty and stays there.

#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <deque>
#include <optional>
#include <string>

#include "board/board.h"
#include "board_buses.h"
#include "board_check.h"
#include "board_map.h"
#include "device_error.h"
#include "duty_curves.h"
#include "health_names.h"
#include "profiles.h"

namespace board_check {

namespace {

using Clock = std::chrono::steady_clock;
using board_map::FAN_MODULES;
using std::chrono::milliseconds;

// How long one step waits for its module's speed: at least SETTLE_MIN after
// the write, so that a fan whose driver ramps slowly has begun to move; then
// until the readings of the last SETTLE_WINDOW stay within SETTLE_SPREAD_PCT
// of each other; never longer than SETTLE_LIMIT.
constexpr auto SETTLE_MIN = milliseconds(1500);
constexpr auto SETTLE_WINDOW = milliseconds(1000);
constexpr int SETTLE_SPREAD_PCT = 3;
constexpr auto SETTLE_LIMIT = milliseconds(10000);
constexpr auto POLL = milliseconds(250);

constexpr int STEPS[] = {FLOOR_DUTY, FULL_DUTY};

volatile sig_atomic_t stop_signal = 0;

void on_stop(int signum) {
    stop_signal = signum;
}

// The endings a person or a supervisor asks for become a flag while the
// test runs; a closed output does not end the process halfway (its writes
// fail instead). The dispositions before come back afterwards.
class StopSignals {
  public:
    StopSignals() {
        stop_signal = 0;
        struct sigaction flag {};
        flag.sa_handler = on_stop;
        sigemptyset(&flag.sa_mask);
        flag.sa_flags = 0;  // no restart: a pause ends at once
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        for (size_t n = 0; n < std::size(SIGNALS); ++n)
            sigaction(SIGNALS[n], SIGNALS[n] == SIGPIPE ? &ignore : &flag, &saved_[n]);
    }
    ~StopSignals() {
        for (size_t n = 0; n < std::size(SIGNALS); ++n)
            sigaction(SIGNALS[n], &saved_[n], nullptr);
    }
    StopSignals(const StopSignals &) = delete;
    StopSignals &operator=(const StopSignals &) = delete;

  private:
    static constexpr int SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE};
    struct sigaction saved_[std::size(SIGNALS)]{};
};

// Waits, in short pieces so that a stop is seen at once; false when one came.
bool pause_for(milliseconds span) {
    const Clock::time_point end = Clock::now() + span;
    while (stop_signal == 0) {
        const auto left = end - Clock::now();
        if (left <= Clock::duration::zero()) return true;
        const auto piece = std::min<Clock::duration>(left, milliseconds(50));
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(piece).count();
        timespec ts{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
        nanosleep(&ts, nullptr);
    }
    return false;
}

std::string percent(int duty) {
    return std::to_string(duty) + " %";
}

// A sensor the test can no longer trust the board with: at or over its
// warning limit, or unreadable.
struct Alarm {
    int sensor = -1;
    bool read = false;
    int temp = 0;
    int why = 0;
};

std::optional<Alarm> watch(int profile) {
    const Temperatures t = read_temperatures();
    for (int i = 0; i < board_map::SENSOR_COUNT; ++i) {
        if (!t.read[i]) return Alarm{i, false, 0, t.why[i]};
        if (t.temp[i] >= warn_limit(profile, i)) return Alarm{i, true, t.temp[i], 0};
    }
    return std::nullopt;
}

Check alarm_check(const Alarm &a, int profile, const std::string &what) {
    if (!a.read)
        return unread(sensor_name(a.sensor), "fan test",
                      what + ": it cannot be read: " + sensor_read_error(a.sensor, a.why));
    const int limit = warn_limit(profile, a.sensor);
    return judged(Verdict::Fail, sensor_name(a.sensor), "fan test",
                  reading({{"temp_c", json_object_new_int(a.temp)},
                           {"warn_limit_c", json_object_new_int(limit)}}),
                  std::to_string(a.temp) + " °C (warning limit " + std::to_string(limit) + " °C)",
                  what + ": at or above its warning limit");
}

// One module's step: its speed once it settled, or why the step ended.
struct Step {
    int duty = 0;
    int speed = 0;
    bool settled = false;
    std::string error;           // the speed could not be read
    std::optional<Alarm> alarm;  // a sensor the test must stop for
};

Step run_step(int module, int duty, int profile) {
    Step step;
    step.duty = duty;
    const Clock::time_point written = Clock::now();
    std::deque<std::pair<Clock::time_point, int>> recent;
    while (pause_for(POLL)) {
        if ((step.alarm = watch(profile))) return step;
        errno = 0;
        if (fanSpeedGet(module, &step.speed) != 0) {
            step.error = board_buses::speed_error(module, last_error());
            return step;
        }
        const Clock::time_point now = Clock::now();
        recent.emplace_back(now, step.speed);
        while (now - recent.front().first > SETTLE_WINDOW)
            recent.pop_front();
        const bool window_full = recent.size() >= 3 && now - written >= SETTLE_MIN;
        if (window_full) {
            auto [low, high] = std::minmax_element(
                recent.begin(), recent.end(), [](auto &a, auto &b) { return a.second < b.second; });
            if ((high->second - low->second) * 100 <= high->second * SETTLE_SPREAD_PCT) {
                step.settled = true;
                return step;
            }
        }
        if (now - written >= SETTLE_LIMIT) return step;
    }
    return step;
}

// Why the steps of one module do not show a healthy fan; "" when they do.
std::string judge(const Step (&steps)[2]) {
    for (const Step &s : steps) {
        if (!s.error.empty()) return "its speed cannot be read: " + s.error;
        const SpeedBounds b = module_speed_bounds(s.duty);
        const std::string at = std::to_string(s.speed) + " rpm at " + percent(s.duty);
        if (s.speed == 0) return "it stands at " + percent(s.duty);
        if (!s.settled)
            return "its speed does not settle at " + percent(s.duty) + " within " +
                   std::to_string(SETTLE_LIMIT.count() / 1000) + " s";
        if (s.speed < b.min_rpm || s.speed > b.max_rpm)
            return at + " is outside " + std::to_string(b.min_rpm) + " to " +
                   std::to_string(b.max_rpm) + " rpm, what a fan module turns at " +
                   percent(s.duty);
    }
    if (steps[1].speed * 100 < steps[0].speed * (100 + FAN_TEST_MIN_GAIN_PCT))
        return "it does not follow its duty: " + percent(steps[1].duty) + " turns it less than " +
               std::to_string(FAN_TEST_MIN_GAIN_PCT) + " % faster than " + percent(steps[0].duty);
    return "";
}

Check module_result(int module, const Step (&steps)[2]) {
    json_object *list = json_object_new_array();
    std::string shown;
    for (const Step &s : steps) {
        json_object *e = json_object_new_object();
        json_object_object_add(e, "duty_pct", json_object_new_int(s.duty));
        json_object_object_add(e, "speed_rpm",
                               s.error.empty() ? json_object_new_int(s.speed) : nullptr);
        json_object_array_add(list, e);
        if (s.error.empty())
            shown += (shown.empty() ? "" : ", ") + std::to_string(s.speed) + " rpm at " +
                     percent(s.duty);
    }
    const std::string why = judge(steps);
    return judged(why.empty() ? Verdict::Pass : Verdict::Fail, HEALTH_FAN_NAMES[module], "fan test",
                  reading({{"steps", list}}), shown, why);
}

// A module the test drives: the PWM register's byte as it found it. The
// byte itself is kept, not the percent the library reads back, which is
// truncated: written back as a percent it could end up a few steps lower.
struct Driven {
    bool fitted = false;
    bool saved = false;
    uint8_t pwm = 0;
    bool touched = false;
};

const char *signal_name(int signum) {
    switch (signum) {
        case SIGINT:
            return "SIGINT";
        case SIGTERM:
            return "SIGTERM";
        case SIGHUP:
            return "SIGHUP";
        case SIGQUIT:
            return "SIGQUIT";
        default:
            return "a signal";
    }
}

Check interrupted(int module) {
    return unread(HEALTH_FAN_NAMES[module], "fan test",
                  std::string("interrupted by ") + signal_name(stop_signal));
}

void restore(Report &report, int module, const Driven &d) {
    const board_map::Fan &at = board_map::FANS[module];
    const char *name = HEALTH_FAN_NAMES[module];
    const uint8_t reg = at.pwm_reg;
    const std::string value = device_error::hex(d.pwm);
    errno = 0;
    uint8_t back = 0;
    if (chips_write_byte(at.bus, static_cast<int8_t>(at.addr), reg, d.pwm) != 0 ||
        chips_read_byte(at.bus, static_cast<int8_t>(at.addr), reg, &back) != 0) {
        report.add(unread(
            name, "duty restored",
            "cannot put back " + value + ": " + board_buses::duty_error(module, last_error())));
        return;
    }
    json_out::Json r = reading(
        {{"duty_pct", json_object_new_int(d.pwm * 100 / 255)}, {"pwm", json_out::hex(back, 2)}});
    const std::string shown = percent(d.pwm * 100 / 255) + " (" + board_buses::duty_item(module) +
                              " " + device_error::hex(back) + ")";
    if (back != d.pwm)
        report.add(judged(Verdict::Fail, name, "duty restored", std::move(r), shown,
                          "it reads back other than the " + value + " written"));
    else
        report.add(pass(name, "duty restored", std::move(r), shown));
}

// Every fitted module to full duty, and left there.
void all_full(Report &report, const Driven (&modules)[FAN_MODULES]) {
    for (int i = 0; i < FAN_MODULES; ++i) {
        if (!modules[i].fitted) continue;
        errno = 0;
        if (fanSpeedSet(i, FULL_DUTY) != 0)
            report.add(unread(HEALTH_FAN_NAMES[i], "full duty",
                              "cannot set it to " + percent(FULL_DUTY) + ": " +
                                  board_buses::duty_error(i, last_error())));
    }
}

enum class Ending { Done, Stopped, Alarm, WriteFailed };

}  // namespace

void fan_test(Report &report, int profile) {
    StopSignals signals;
    // Nothing is lowered on a board already warm, or one whose sensors
    // cannot all be watched.
    if (std::optional<Alarm> a = watch(profile)) {
        report.add(alarm_check(*a, profile, "the fan test did not run"));
        return;
    }
    Driven modules[FAN_MODULES];
    for (int i = 0; i < FAN_MODULES; ++i) {
        const board_map::Fan &at = board_map::FANS[i];
        errno = 0;
        const int present = getFanPresent(i);
        if (present != 0) {
            // Its read-only check has said so already.
            continue;
        }
        modules[i].fitted = true;
        errno = 0;
        modules[i].saved =
            chips_read_byte(at.bus, static_cast<int8_t>(at.addr), at.pwm_reg, &modules[i].pwm) == 0;
        if (!modules[i].saved)
            report.add(unread(HEALTH_FAN_NAMES[i], "fan test",
                              "not tested, since its duty could not be put back: " +
                                  board_buses::duty_error(i, last_error())));
    }

    Ending ending = Ending::Done;
    std::optional<Alarm> alarm;
    for (int i = 0; i < FAN_MODULES && ending == Ending::Done; ++i) {
        if (!modules[i].saved) continue;
        Step steps[2];
        for (int n = 0; n < 2 && ending == Ending::Done; ++n) {
            if (stop_signal != 0) {
                report.add(interrupted(i));
                ending = Ending::Stopped;
                break;
            }
            modules[i].touched = true;
            errno = 0;
            if (fanSpeedSet(i, STEPS[n]) != 0) {
                report.add(unread(HEALTH_FAN_NAMES[i], "fan test",
                                  "cannot set it to " + percent(STEPS[n]) + ": " +
                                      board_buses::duty_error(i, last_error())));
                ending = Ending::WriteFailed;
                break;
            }
            steps[n] = run_step(i, STEPS[n], profile);
            if (steps[n].alarm) {
                alarm = steps[n].alarm;
                ending = Ending::Alarm;
            }
        }
        if (ending == Ending::Done && stop_signal != 0) {
            report.add(interrupted(i));
            ending = Ending::Stopped;
        }
        if (ending == Ending::Done) report.add(module_result(i, steps));
    }

    if (ending == Ending::Alarm) {
        all_full(report, modules);
        report.add(alarm_check(*alarm, profile,
                               "the fan test stopped with every fan module at " +
                                   percent(FULL_DUTY) + ", where it stays"));
        return;
    }
    for (int i = 0; i < FAN_MODULES; ++i)
        if (modules[i].touched) restore(report, i, modules[i]);
}

}  // namespace board_check
