// SPDX-License-Identifier: Apache-2.0
// boardctl check's report and its read-only checks: they read the board
// through the library and write nothing to it.

#include "board_check.h"

#include "checked_output.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "board/board.h"
#include "board_buses.h"
#include "board_map.h"
#include "bus_node.h"
#include "device_error.h"
#include "health_names.h"
#include "profiles.h"
#include "tlvinfo.h"

namespace board_check {

// ------------------------------------------------------------------ report

const char *verdict_word(Verdict v) {
    // The switch names every verdict; the return after it is reached only by a value outside the
    // three, which is shown as a failure.
    switch (v) {
        case Verdict::Pass:
            return "PASS";
        case Verdict::Warn:
            return "WARN";
        case Verdict::Fail:
            return "FAIL";
    }
    return "FAIL";
}

namespace {

// Gives the lowercase keys of the JSON summary; any value that is not Pass or Warn becomes "fail".
const char *verdict_key(Verdict v) {
    return v == Verdict::Pass ? "pass" : v == Verdict::Warn ? "warn" : "fail";
}

// The widest part ("temperature monitor bus 11") and check ("output voltage").
constexpr int PART_WIDTH = 26;
constexpr int CHECK_WIDTH = 14;

// Joins the shown text and the reason with ": ", so "absent" and "the bay is empty…" give "absent:
// the bay is empty…". When shown is empty, the reason stands alone.
std::string line_of(const Check &c) {
    std::string detail = c.shown;
    if (!c.reason.empty()) detail += (detail.empty() ? "" : ": ") + c.reason;
    // "%-*s" only pads. A part or check longer than its width pushes the detail right rather than
    // being cut, and snprintf stops the head at 127 characters.
    char head[128];
    snprintf(head, sizeof head, "%s  %-*s %-*s ", verdict_word(c.verdict), PART_WIDTH,
             c.part.c_str(), CHECK_WIDTH, c.check.c_str());
    std::string line = head + detail;
    // A check with neither shown text nor reason leaves the padded head ending in spaces, which
    // are stripped here.
    while (!line.empty() && line.back() == ' ')
        line.pop_back();
    return line + "\n";
}

}  // namespace

// stdout is flushed first so that anything already buffered comes out before the report's lines,
// which go through a second stream on a duplicate of the same descriptor. If dup or fdopen fails,
// the report writes to stdout itself. Closing fd covers the case where dup worked but fdopen did
// not.
Report::Report(bool json) : json_(json) {
    fflush(stdout);
    int fd = dup(STDOUT_FILENO);
    out_ = fd >= 0 ? fdopen(fd, "w") : nullptr;
    if (out_ == nullptr) {
        if (fd >= 0) close(fd);
        out_ = stdout;
    }
}

// Only the stream over the duplicate is closed; stdout is left to the program.
Report::~Report() {
    if (out_ != stdout) fclose(out_);
}

// finish's text summary reads counts_[0], [1] and [2] as PASS, WARN and FAIL, so the verdicts'
// integer values must follow that order.
void Report::add(Check check) {
    ++counts_[static_cast<int>(check.verdict)];
    // In text mode each line is written and flushed when judged. The lines already printed stay
    // visible while a later check waits, such as a fan's rereads.
    if (!json_) {
        std::string line = line_of(check);
        fputs(line.c_str(), out_);
        fflush(out_);
    }
    // Checks are kept in both modes, but only the JSON branch of finish reads them back.
    checks_.push_back(std::move(check));
}

// JSON mode writes one object, {"checks": [...], "summary": {...}}, with every entry in the order
// it was added. Text mode adds only the summary line after the lines already written.
int Report::finish() {
    if (json_) {
        json_out::Json doc = json_out::object();
        json_object *list = json_object_new_array();
        for (Check &c : checks_) {
            json_object *e = json_object_new_object();
            json_object_object_add(e, "part", json_out::text(c.part));
            json_object_object_add(e, "check", json_out::text(c.check));
            json_object_object_add(e, "result", json_out::text(verdict_word(c.verdict)));
            // A check built by unread has a null reading, which json-c stores as a JSON null under
            // "reading".
            json_object_object_add(e, "reading", c.reading.release());
            // An empty reason is written as null rather than as "".
            json_object_object_add(e, "reason",
                                   c.reason.empty() ? nullptr : json_out::text(c.reason));
            json_object_array_add(list, e);
        }
        json_object_object_add(doc.get(), "checks", list);
        json_object *summary = json_object_new_object();
        // All three keys are always present, with 0 for a verdict no check received.
        for (Verdict v : {Verdict::Pass, Verdict::Warn, Verdict::Fail})
            json_object_object_add(summary, verdict_key(v),
                                   json_object_new_int(counts_[static_cast<int>(v)]));
        json_object_object_add(doc.get(), "summary", summary);
        // PLAIN puts the whole document on one line, and NOSLASHESCAPE leaves "/" in texts
        // unescaped.
        fprintf(out_, "%s\n",
                json_object_to_json_string_ext(
                    doc.get(), JSON_C_TO_STRING_PLAIN | JSON_C_TO_STRING_NOSLASHESCAPE));
    } else {
        fprintf(out_, "summary: %d PASS, %d WARN, %d FAIL\n", counts_[0], counts_[1], counts_[2]);
    }
    // A verdict that did not reach its reader is no pass: the end of main
    // says why, as for every command's output.
    if (fflush(out_) != 0 || ferror(out_)) {
        checked_output::failed(errno);
        return 1;
    }
    return failed() ? 1 : 0;
}

// Every Check goes through this builder, so the argument order here is the one the helpers below
// use.
Check judged(Verdict verdict, std::string part, std::string check, json_out::Json reading,
             std::string shown, std::string reason) {
    return Check{std::move(part),    std::move(check), verdict,
                 std::move(reading), std::move(shown), std::move(reason)};
}

// A pass has no reason, so its line shows only the shown text.
Check pass(std::string part, std::string check, json_out::Json reading, std::string shown) {
    return judged(Verdict::Pass, std::move(part), std::move(check), std::move(reading),
                  std::move(shown), "");
}

// A read that failed is always a Fail, with a null reading and no shown text; its line is the
// reason alone.
Check unread(std::string part, std::string check, std::string reason) {
    return judged(Verdict::Fail, std::move(part), std::move(check), nullptr, "", std::move(reason));
}

// A member's value may be nullptr, which becomes a JSON null, as check_model does for profile and
// model when the airflow is mixed.
json_out::Json reading(std::initializer_list<std::pair<const char *, json_object *>> members) {
    json_out::Json doc = json_out::object();
    for (const auto &[key, value] : members)
        json_object_object_add(doc.get(), key, value);
    return doc;
}

// ------------------------------------------------------------------ limits

SpeedBounds module_speed_bounds(int duty) {
    // The floor is half the speed the duty would give in proportion to full speed, but never below
    // TACH_FLOOR_RPM. The ceiling is 1.5 times full speed for any duty. Were full_rpm 10000, duty
    // 60 gives 10000*60/100/2 = 3000 to 15000 rpm. The multiply comes first, so the integer
    // division truncates only once.
    const int full = MODULE_SPEED.full_rpm;
    return {std::max(TACH_FLOOR_RPM, full * duty / 100 / 2), full * 3 / 2};
}

// Any speed from 1 rpm passes the floor, so only a supply fan at 0 rpm fails as standing.
SpeedBounds supply_fan_speed_bounds() {
    return {1, SUPPLY_FAN_SPEED.full_rpm * 3 / 2};
}

// Every caller clears errno before the library call. A failure that sets no errno is therefore
// reported as EIO rather than as a reason of 0.
int last_error() {
    return errno != 0 ? errno : EIO;
}

// There is no bounds check: sensor must be below board_map::SENSOR_COUNT.
const char *sensor_name(int sensor) {
    return board_map::SENSORS[sensor].name;
}

// A profile outside the table, such as -1 from an unread model, takes the lower of the two nodes
// tables' limits, so the warning comes at the earlier of them.
int warn_limit(int profile, int sensor) {
    if (profile >= 0 && profile < PROFILE_COUNT)
        return switch_thermal_threshold[profile].nodes[sensor].warn_limit;
    return std::min(t5210b_threshold_nodes[sensor].warn_limit,
                    t5210br_threshold_nodes[sensor].warn_limit);
}

// ------------------------------------------------------------- the board

namespace {

using device_error::hex;
using json_out::text;

using board_map::FAN_MODULES;
// Used as the array size of check_supplies' per-bay results.
constexpr int PSUS = board_map::SUPPLY_COUNT;

std::string degrees(int value) {
    return std::to_string(value) + " °C";
}

// "230.00" from 230000 thousandths: the supplies' readings come in
// hundredths of their unit.
std::string hundredths(int32_t milli) {
    // The value is widened before llabs, so the magnitude of INT32_MIN still fits. The sign is
    // written separately, so -500 gives "-0.50" even though -500 / 1000 is 0. The third digit is
    // dropped, not rounded: 12345 gives "12.34".
    const long long m = milli;
    char text[32];
    snprintf(text, sizeof text, "%s%lld.%02lld", m < 0 ? "-" : "", std::llabs(m) / 1000,
             std::llabs(m) % 1000 / 10);
    return text;
}

// Pairs the value in whole units (milli / 1000.0) with the two-decimal text the line shows.
json_object *quantity(int32_t milli) {
    return json_out::decimal(true, milli / 1000.0, hundredths(milli));
}

// ---- the CPLD

const char *airflow_word(int bit) {
    // Any nonzero bit gives "roa"; only zero gives "foa".
    return bit != 0 ? "roa" : "foa";
}

// The airflow bits select the daemon's profile; a model has all three fan
// modules blowing one way.
int check_model(Report &report) {
    // errno is cleared so that last_error reflects this call only.
    errno = 0;
    // A negative profile means the airflow could not be read. It is returned as is, so warn_limit
    // falls back to the lower limits.
    const int profile = GetSwitchModelFromFanAirflow();
    if (profile < 0) {
        report.add(unread("CPLD", "model",
                          device_error::cpld(board_map::CPLD_REG_FAN_AIRFLOW, last_error())));
        return profile;
    }
    int bits[FAN_MODULES];
    json_object *words = json_object_new_array();
    std::string shown;
    for (int i = 0; i < FAN_MODULES; ++i) {
        errno = 0;
        bits[i] = getFanAirflow(i);
        // A failed read frees the array, which no reading owns yet, and returns -1, so the sensor
        // checks use the fallback limits.
        if (bits[i] < 0) {
            json_object_put(words);
            report.add(unread("CPLD", "model",
                              device_error::cpld(board_map::CPLD_REG_FAN_AIRFLOW, last_error())));
            return -1;
        }
        json_object_array_add(words, text(airflow_word(bits[i])));
        shown +=
            std::string(i == 0 ? "" : ", ") + HEALTH_FAN_NAMES[i] + " " + airflow_word(bits[i]);
    }
    const char *model = switch_thermal_threshold[profile].model_name;
    // Compares the bits of the first three modules.
    const bool one_way = bits[0] == bits[1] && bits[1] == bits[2];
    // When the modules disagree, profile and model are null in the JSON, but the model still names
    // what the daemon would pick.
    json_out::Json r = reading({{"airflow", words},
                                {"profile", one_way ? json_object_new_int(profile) : nullptr},
                                {"model", one_way ? text(model) : nullptr}});
    // Mixed airflow fails, yet the profile is still returned, so the sensor limits follow the
    // profile the daemon would run.
    if (!one_way) {
        report.add(judged(Verdict::Fail, "CPLD", "model", std::move(r), "airflow " + shown,
                          std::string("the fan modules blow different ways, which no model does "
                                      "(the daemon would run ") +
                              model + ")"));
        return profile;
    }
    report.add(pass("CPLD", "model", std::move(r),
                    std::string(model) + " (profile " + std::to_string(profile) + "), airflow " +
                        airflow_word(bits[0])));
    return profile;
}

// The board does not say what the bits of the supplies' status register
// report, nor which supply each belongs to: a bit set is shown for a person
// to judge against the board's documentation, never failed.
void check_supply_status(Report &report) {
    constexpr int PSU_STATUS_REG = board_map::CPLD_REG_PSU_STATUS;
    uint8_t status = 0;
    errno = 0;
    // Any nonzero return from read_cpld counts as a failed read.
    if (read_cpld(PSU_STATUS_REG, &status) != 0) {
        report.add(
            unread("CPLD", "supply status", device_error::cpld(PSU_STATUS_REG, last_error())));
        return;
    }
    json_out::Json r = reading({{"psu_status", json_out::hex(status, 2)}});
    const std::string shown = "register " + hex(PSU_STATUS_REG, 3) + " " + hex(status);
    if (status == 0) {
        report.add(pass("CPLD", "supply status", std::move(r), shown));
        return;
    }
    // Bits are listed from low to high: status 0x05 gives "bits 0, 2 set".
    std::string bits;
    for (int b = 0; b < 8; ++b)
        if ((status >> b) & 1) bits += (bits.empty() ? "" : ", ") + std::to_string(b);
    report.add(judged(Verdict::Warn, "CPLD", "supply status", std::move(r), shown,
                      "bits " + bits + " set: the board does not document what they report"));
}

// ---- buses and devices

void check_buses(Report &report) {
    // Buses come in ascending bus number, as buses() sorts them, and each gets its own node.
    for (const board_buses::Bus &bus : board_buses::buses()) {
        const std::string part = "bus " + std::to_string(bus.number);
        const std::string node_path = bus_node::path(bus.number);
        bus_node::Node node(bus.number);
        // The node could not be opened, so functionality cannot be asked; the reason is the node's
        // own error, not errno.
        if (!node.valid()) {
            report.add(unread(part, "functions", node_path + ": " + strerror(node.error())));
            continue;
        }
        uint64_t funcs = 0;
        if (!node.functionality(funcs)) {
            report.add(
                unread(part, "functions",
                       node_path + ": functionality: " + device_error::i2c_reason(last_error())));
            continue;
        }
        // The shown word is funcs narrowed to unsigned, in 8 hex digits.
        const std::string word = hex(static_cast<unsigned>(funcs), 8);
        json_out::Json r = reading({{"functionality", text(word)}});
        const std::string shown = node_path + ", functionality " + word;
        // These are the bits the bus's devices need that the controller does not report. For
        // example, needs with I2C_FUNC_SMBUS_PEC against funcs without it leaves PEC, and the
        // check fails naming that ability.
        const uint64_t missing = bus.needs & ~funcs;
        if (missing == 0) {
            report.add(pass(part, "functions", std::move(r), shown));
            continue;
        }
        std::string lacks;
        for (const std::string &w : bus_node::abilities(missing))
            lacks += (lacks.empty() ? "" : ", ") + w;
        report.add(judged(Verdict::Fail, part, "functions", std::move(r), shown,
                          "the controller lacks what the board's devices need: " + lacks));
    }
}

// A device answers when a read it always serves succeeds: the temperature
// register of the monitor's first sensor, the fan controller's fault flags.
struct Answering {
    // part is the name the report shows; reg is a register the device answers on every read.
    std::string part;
    int bus;
    int addr;
    int reg;
};
// The first sensor listed on each monitor bus is dereferenced without an end check, so
// board_map::SENSORS must hold at least one sensor on each monitor bus.
std::vector<Answering> answering() {
    std::vector<Answering> list;
    for (int bus : {board_map::MONITOR_0_BUS, board_map::MONITOR_1_BUS}) {
        const board_map::Sensor *first =
            std::find_if(std::begin(board_map::SENSORS), std::end(board_map::SENSORS),
                         [bus](const board_map::Sensor &s) { return s.bus == bus; });
        list.push_back(
            {"temperature monitor bus " + std::to_string(bus), bus, first->addr, first->temp_reg});
    }
    // The fan controller is probed through its status register (board_map::FAN_STATUS_REG).
    list.push_back({"fan controller", board_map::FAN_CONTROLLER_BUS, board_map::FAN_CONTROLLER_ADDR,
                    board_map::FAN_STATUS_REG});
    return list;
}

// Whether the fan controller answered: its fault flags read as clear when
// it does not.
bool check_devices(Report &report) {
    // The flag stays false unless a read on the fan controller's bus succeeds. The fan checks then
    // skip reading fault flags that would only read as clear.
    bool fan_controller = false;
    for (const Answering &a : answering()) {
        uint8_t value = 0;
        errno = 0;
        // chips_read_byte takes the address as int8_t and the register as uint8_t, so both are
        // narrowed here.
        const bool ok = chips_read_byte(a.bus, static_cast<int8_t>(a.addr),
                                        static_cast<uint8_t>(a.reg), &value) == 0;
        // Set by bus number, so the read on the fan controller's bus decides whether its fault
        // flags are read.
        if (a.bus == board_map::FAN_CONTROLLER_BUS) fan_controller = ok;
        if (!ok) {
            report.add(
                unread(a.part, "answers",
                       device_error::i2c(a.bus, a.addr, "register " + hex(a.reg), last_error())));
            continue;
        }
        report.add(pass(a.part, "answers",
                        reading({{"bus", json_object_new_int(a.bus)},
                                 {"addr", json_out::hex(static_cast<unsigned>(a.addr), 2)}}),
                        board_buses::place(a.bus, a.addr)));
    }
    return fan_controller;
}

// ---- sensors

void check_sensors(Report &report, int profile) {
    // All temperatures are read in one pass before any is judged; each failure keeps its own
    // errno.
    const Temperatures t = read_temperatures();
    for (int i = 0; i < board_map::SENSOR_COUNT; ++i) {
        if (!t.read[i]) {
            report.add(unread(sensor_name(i), "temperature", sensor_read_error(i, t.why[i])));
            continue;
        }
        const int temp = t.temp[i];
        // The limit follows the model's profile, or the lower fallback when the profile is
        // unknown.
        const int limit = warn_limit(profile, i);
        json_out::Json r = reading(
            {{"temp_c", json_object_new_int(temp)}, {"warn_limit_c", json_object_new_int(limit)}});
        const std::string shown = degrees(temp) + " (warning limit " + degrees(limit) + ")";
        // The range test comes before the limit test. A reading past SENSOR_MAX_C therefore fails
        // as a broken line instead of warning as merely hot.
        if (temp < SENSOR_MIN_C || temp > SENSOR_MAX_C)
            report.add(judged(Verdict::Fail, sensor_name(i), "temperature", std::move(r), shown,
                              "outside what the sensor can read (" + std::to_string(SENSOR_MIN_C) +
                                  " to " + degrees(SENSOR_MAX_C) +
                                  "): its sensor line is open or shorted"));
        else if (temp >= limit)
            report.add(judged(Verdict::Warn, sensor_name(i), "temperature", std::move(r), shown,
                              "at or above its warning limit"));
        else
            report.add(pass(sensor_name(i), "temperature", std::move(r), shown));
    }
}

// ---- fans

// A fan that has just been given a new duty takes a few seconds to reach
// its speed: a speed out of range is read again, a while, before it fails.
constexpr auto SPEED_RECHECK = std::chrono::milliseconds(500);
// Six rereads of 500 ms add at most 3 s per fan module.
constexpr int SPEED_RECHECKS = 6;

std::string speed_range_text(const SpeedBounds &b) {
    return std::to_string(b.min_rpm) + " to " + std::to_string(b.max_rpm) + " rpm";
}

// Presence and fault flag of fan module i; whether it is fitted.
bool check_fan_module(Report &report, int i, bool controller_answers) {
    const char *name = HEALTH_FAN_NAMES[i];
    errno = 0;
    // getFanPresent returns 0 when a module is fitted, nonzero when the bay is empty, and negative
    // when the CPLD read failed.
    const int present = getFanPresent(i);
    if (present < 0) {
        report.add(
            unread(name, "module", device_error::cpld(board_buses::presence_reg(i), last_error())));
        return false;
    }
    if (present != 0) {
        report.add(
            judged(Verdict::Fail, name, "module",
                   reading({{"present", json_object_new_boolean(false)}, {"fault", nullptr}}),
                   "absent", "the CPLD sees no module in the bay"));
        return false;
    }
    // Returning true here still runs the speed check. Its duty and speed reads also go to the fan
    // controller and will name their own failure.
    if (!controller_answers) {
        report.add(judged(Verdict::Fail, name, "module",
                          reading({{"present", json_object_new_boolean(true)}, {"fault", nullptr}}),
                          "present",
                          "its fault flag cannot be read: the fan controller does not answer"));
        return true;
    }
    // Only a status of exactly 1 counts as a fault; any other return, including a failed read, is
    // read as no fault.
    const bool fault = getFanStatus(i) == 1;
    json_out::Json r = reading(
        {{"present", json_object_new_boolean(true)}, {"fault", json_object_new_boolean(fault)}});
    if (fault)
        report.add(judged(Verdict::Fail, name, "module", std::move(r), "present, fault flagged",
                          "the fan controller flags a stalled rotor or a failed fan"));
    else
        report.add(pass(name, "module", std::move(r), "present, no fault"));
    return true;
}

// duty is in percent and speed in rpm, as the report labels them.
struct DutySpeed {
    int duty = 0;
    int speed = 0;
    std::string error;  // why they could not be read; "" when read
};

// The speed is not read when the duty read fails; error then names the duty's registers.
DutySpeed read_duty_speed(int i) {
    DutySpeed d;
    errno = 0;
    if (fanPwmGet(i, &d.duty) != 0) {
        d.error = board_buses::duty_error(i, last_error());
        return d;
    }
    errno = 0;
    if (fanSpeedGet(i, &d.speed) != 0) d.error = board_buses::speed_error(i, last_error());
    return d;
}

// Both bounds come from the duty that was read, so a fan read at a new duty is judged against that
// duty's range.
bool plausible(const DutySpeed &d) {
    const SpeedBounds b = module_speed_bounds(d.duty);
    return d.error.empty() && d.duty > 0 && d.speed >= b.min_rpm && d.speed <= b.max_rpm;
}

void check_fan_speed(Report &report, int i) {
    const char *name = HEALTH_FAN_NAMES[i];
    DutySpeed d = read_duty_speed(i);
    // The loop rereads only while the values were read, the fan is driven, and the speed is out of
    // range. A read error or 0 % duty ends it at once; otherwise it rereads up to six times.
    for (int n = 0; n < SPEED_RECHECKS && d.error.empty() && d.duty > 0 && !plausible(d); ++n) {
        std::this_thread::sleep_for(SPEED_RECHECK);
        d = read_duty_speed(i);
    }
    if (!d.error.empty()) {
        report.add(unread(name, "speed", d.error));
        return;
    }
    // The max keeps the bounds defined at 0 % duty. They appear in the JSON only when the fan is
    // driven.
    const SpeedBounds b = module_speed_bounds(std::max(d.duty, 1));
    const bool driven = d.duty > 0;
    json_out::Json r =
        reading({{"duty_pct", json_object_new_int(d.duty)},
                 {"speed_rpm", json_object_new_int(d.speed)},
                 {"min_speed_rpm", driven ? json_object_new_int(b.min_rpm) : nullptr},
                 {"max_speed_rpm", driven ? json_object_new_int(b.max_rpm) : nullptr}});
    const std::string shown = std::to_string(d.speed) + " rpm at " + std::to_string(d.duty) + " %";
    // Order matters: 0 % duty is only a warning, a standing rotor gets its own "it stands" ahead
    // of the range test, and only then is the speed judged against the duty's range.
    if (!driven)
        report.add(judged(Verdict::Warn, name, "speed", std::move(r), shown,
                          "not driven: at 0 % its speed tells nothing"));
    else if (d.speed == 0)
        report.add(judged(Verdict::Fail, name, "speed", std::move(r), shown, "it stands"));
    else if (!plausible(d))
        report.add(judged(Verdict::Fail, name, "speed", std::move(r), shown,
                          "outside " + speed_range_text(b) + ", what a fan module turns at " +
                              std::to_string(d.duty) + " %"));
    else
        report.add(pass(name, "speed", std::move(r), shown + " (" + speed_range_text(b) + ")"));
}

// The speed of a module is checked only when check_fan_module says it is fitted.
void check_fans(Report &report, bool controller_answers) {
    for (int i = 0; i < FAN_MODULES; ++i)
        if (check_fan_module(report, i, controller_answers)) check_fan_speed(report, i);
}

// ---- supplies

// The fan of fitted supply k: it turns, at a speed a fan can.
void check_supply_fan(Report &report, int k) {
    // Supply fans follow the fan modules in the fan tables, so supply k's fan is fan FAN_MODULES +
    // k.
    const int fan = FAN_MODULES + k;
    const char *name = HEALTH_FAN_NAMES[fan];
    int speed = 0;
    errno = 0;
    if (fanSpeedGet(fan, &speed) != 0) {
        report.add(unread(name, "speed", board_buses::speed_error(fan, last_error())));
        return;
    }
    const SpeedBounds b = supply_fan_speed_bounds();
    json_out::Json r = reading({{"speed_rpm", json_object_new_int(speed)}});
    const std::string shown = std::to_string(speed) + " rpm";
    if (speed < b.min_rpm)
        report.add(judged(Verdict::Fail, name, "speed", std::move(r), shown, "it stands"));
    else if (speed > b.max_rpm)
        report.add(judged(
            Verdict::Fail, name, "speed", std::move(r), shown,
            "above " + std::to_string(b.max_rpm) + " rpm, faster than a supply's fan turns"));
    else
        report.add(pass(name, "speed", std::move(r), shown));
}

// A voltage within [min_milli, max_milli], judged on judged_milli.
void check_voltage(Report &report, const char *name, const char *check, const char *key,
                   int32_t milli, int32_t judged_milli, int32_t min_milli, int32_t max_milli) {
    // The reading and the shown text keep the exact milli value; only the comparison uses
    // judged_milli.
    json_out::Json r = reading(
        {{key, quantity(milli)}, {"min_v", quantity(min_milli)}, {"max_v", quantity(max_milli)}});
    const std::string shown = hundredths(milli) + " V";
    if (judged_milli < min_milli)
        report.add(judged(Verdict::Fail, name, check, std::move(r), shown,
                          "below " + hundredths(min_milli) + " V"));
    else if (judged_milli > max_milli)
        report.add(judged(Verdict::Fail, name, check, std::move(r), shown,
                          "above " + hundredths(max_milli) + " V"));
    else
        report.add(
            pass(name, check, std::move(r),
                 shown + " (" + hundredths(min_milli) + " to " + hundredths(max_milli) + " V)"));
}

void check_fitted_supply(Report &report, int k) {
    const char *name = HEALTH_PSU_NAMES[k];
    const board_map::Supply &at = board_map::SUPPLIES[k];
    // Zero-filled, so any member getPsuInfo leaves unset reads as 0.
    psu_info info{};
    errno = 0;
    if (getPsuInfo(k, &info) != 0) {
        // An empty item makes the message name only the supply's bus and address.
        report.add(unread(name, "pmbus", device_error::i2c(at.bus, at.addr, "", last_error())));
        return;
    }
    report.add(pass(name, "pmbus",
                    reading({{"vin_v", quantity(info.vin)},
                             {"iin_a", quantity(info.iin)},
                             {"vout_v", quantity(info.vout)},
                             {"iout_a", quantity(info.iout)},
                             {"pout_w", quantity(info.pout)},
                             {"pin_w", quantity(info.pin)},
                             {"temp_c", json_object_new_int(info.temperature)}}),
                    board_buses::place(at.bus, at.addr) + ": " + hundredths(info.iin) + " A in, " +
                        hundredths(info.iout) + " A out, " + hundredths(info.pout) + " W, " +
                        degrees(info.temperature)));

    // The input is judged on whole volts, as the health report gives them to
    // the alert rules.
    check_voltage(report, name, "input voltage", "vin_v", info.vin, info.vin / 1000 * 1000,
                  VIN_MIN_V * 1000, VIN_MAX_V * 1000);
    // The input is compared truncated to whole volts, so 89999 mV is judged as 89000. The output
    // band is nominal ± tolerance percent in integer mV: were the nominal 12000 and the tolerance
    // 5, it would be 11400 to 12600.
    check_voltage(report, name, "output voltage", "vout_v", info.vout, info.vout,
                  VOUT_NOMINAL_MV * (100 - VOUT_TOLERANCE_PCT) / 100,
                  VOUT_NOMINAL_MV * (100 + VOUT_TOLERANCE_PCT) / 100);
    // The supply's fan is checked only once its PMBus readings came through.
    check_supply_fan(report, k);
}

// A first pass reads every bay so that each empty bay knows how many are fitted. why[k] is taken
// right after its own call, before the next call changes errno.
void check_supplies(Report &report, int required) {
    int present[PSUS];
    int why[PSUS] = {};
    int fitted = 0;
    for (int k = 0; k < PSUS; ++k) {
        errno = 0;
        present[k] = getRk5PsuPresent(k);
        why[k] = last_error();
        // A bay counts as fitted only when its presence reads 0; an unread bay counts as neither
        // fitted nor empty.
        fitted += present[k] == 0;
    }
    for (int k = 0; k < PSUS; ++k) {
        const char *name = HEALTH_PSU_NAMES[k];
        if (present[k] < 0) {
            report.add(unread(name, "presence",
                              device_error::cpld(board_map::CPLD_REG_PSU_PRESENT, why[k])));
        } else if (present[k] != 0) {
            // An empty bay fails only when the fitted count is below required. With required 1 and
            // one of two bays fitted, the empty one only warns; with required 2 it fails.
            const bool short_of = fitted < required;
            report.add(judged(
                short_of ? Verdict::Fail : Verdict::Warn, name, "presence",
                reading({{"present", json_object_new_boolean(false)}}), "absent",
                short_of ? "the bay is empty, and the board must have " + std::to_string(required) +
                               (required == 1 ? " supply" : " supplies") + " fitted"
                         : std::string("the bay is empty: the board has no spare supply")));
        } else {
            report.add(pass(name, "presence", reading({{"present", json_object_new_boolean(true)}}),
                            "fitted"));
            check_fitted_supply(report, k);
        }
    }
}

// ---- the system EEPROM

using board_map::EEPROM_ADDR;
using board_map::EEPROM_BUS;
// The part name used for every EEPROM line.
constexpr const char *EEPROM = "system EEPROM";

// The last offset is first + count - 1, so count must be at least 1; check_eeprom never asks for 0
// bytes.
std::string offsets(size_t first, size_t count) {
    return "offsets " + hex(static_cast<unsigned>(first), 4) + " to " +
           hex(static_cast<unsigned>(first + count - 1), 4);
}

// Reads into.size() bytes from a 16-bit offset; a failure names the whole span it asked for.
bool read_eeprom(size_t offset, std::vector<uint8_t> &into, std::string &why) {
    errno = 0;
    if (i2c_smbus_read_16reg(EEPROM_BUS, EEPROM_ADDR, static_cast<uint16_t>(offset),
                             static_cast<int>(into.size()), into.data()) == 0)
        return true;
    why = device_error::i2c(EEPROM_BUS, EEPROM_ADDR, offsets(offset, into.size()), last_error());
    return false;
}

// Returns the first field with that code, or nullptr when the image has none.
const tlvinfo::Field *field(const tlvinfo::Image &image, uint8_t code) {
    for (const tlvinfo::Field &f : image.fields)
        if (f.code == code) return &f;
    return nullptr;
}

// A base MAC address a board can have: six bytes, one station's (not a
// group's, bit 0 of the first byte clear), not all zero.
bool unicast_mac(const std::vector<uint8_t> &mac) {
    // Bit 0 of the first byte set marks a group address; six zero bytes are also refused.
    return mac.size() == 6 && (mac[0] & 1) == 0 &&
           std::any_of(mac.begin(), mac.end(), [](uint8_t b) { return b != 0; });
}

void check_fields(Report &report, const tlvinfo::Image &image) {
    struct Must {
        uint8_t code;
        const char *key;
    };
    // Each required field's JSON key is a readable name for its TlvInfo code.
    constexpr Must MUST[] = {{0x21, "product_name"}, {0x23, "serial_number"}, {0x24, "base_mac"}};
    json_out::Json r = json_out::object();
    std::string shown;
    std::string wrong;
    for (const Must &m : MUST) {
        const tlvinfo::Field *f = field(image, m.code);
        // A missing field shows as an empty slot: a missing serial gives "NAME, , MAC".
        const std::string value = f ? tlvinfo::field_text(*f) : "";
        json_object_object_add(r.get(), m.key, f ? text(value) : nullptr);
        shown += (shown.empty() ? "" : ", ") + value;
        const char *what = tlvinfo::field_name(m.code);
        // A field that is present but empty counts as missing.
        if (f == nullptr || f->value.empty())
            wrong += (wrong.empty() ? "" : "; ") + std::string("no ") + what;
        else if (m.code == 0x24 && !unicast_mac(f->value))
            wrong += (wrong.empty() ? "" : "; ") + std::string(what) + " " + value +
                     " is no station's address";
    }
    if (wrong.empty())
        report.add(pass(EEPROM, "fields", std::move(r), shown));
    else
        report.add(judged(Verdict::Fail, EEPROM, "fields", std::move(r), shown, wrong));
}

void check_eeprom(Report &report) {
    // The header is read first, since it gives the length of the fields that follow.
    std::vector<uint8_t> image(tlvinfo::HEADER_SIZE);
    std::string why;
    if (!read_eeprom(0, image, why)) {
        report.add(unread(EEPROM, "answers", why));
        return;
    }
    report.add(pass(EEPROM, "answers",
                    reading({{"bus", json_object_new_int(EEPROM_BUS)},
                             {"addr", json_out::hex(EEPROM_ADDR, 2)}}),
                    board_buses::place(EEPROM_BUS, EEPROM_ADDR)));
    // header_length takes a fixed header array, so the read bytes are copied into one.
    uint8_t header[tlvinfo::HEADER_SIZE];
    std::copy(image.begin(), image.end(), header);
    size_t length = 0;
    if (!tlvinfo::header_length(header, length, why)) {
        report.add(unread(EEPROM, "tlvinfo", why));
        return;
    }
    std::vector<uint8_t> fields(length);
    // A zero length skips the second read, which would otherwise ask offsets() for a span of 0
    // bytes.
    if (length > 0 && !read_eeprom(tlvinfo::HEADER_SIZE, fields, why)) {
        report.add(unread(EEPROM, "tlvinfo", why));
        return;
    }
    // The header and fields are parsed together as one image.
    image.insert(image.end(), fields.begin(), fields.end());
    tlvinfo::Image parsed;
    if (!tlvinfo::parse(image, parsed, why)) {
        report.add(unread(EEPROM, "tlvinfo", why));
        return;
    }
    report.add(pass(EEPROM, "tlvinfo",
                    reading({{"version", json_object_new_int(parsed.version)},
                             {"length", json_object_new_int(static_cast<int>(length))}}),
                    "version " + std::to_string(parsed.version) + ", " + std::to_string(length) +
                        " bytes of fields"));
    // An image with no CRC is reported as unread, not as a mismatch.
    if (!parsed.has_crc) {
        report.add(unread(EEPROM, "crc", "the TlvInfo image has no CRC-32 at its end"));
    } else if (!parsed.crc_valid()) {
        report.add(judged(
            Verdict::Fail, EEPROM, "crc",
            reading({{"crc_stored", json_out::hex(parsed.stored_crc, 8)},
                     {"crc_computed", json_out::hex(parsed.computed_crc, 8)}}),
            "stored " + hex(parsed.stored_crc, 8) + ", computed " + hex(parsed.computed_crc, 8),
            "TlvInfo CRC-32 mismatch: the image is corrupt"));
    } else {
        report.add(pass(EEPROM, "crc", reading({{"crc", json_out::hex(parsed.stored_crc, 8)}}),
                        hex(parsed.stored_crc, 8)));
    }
    // The fields are checked even after a CRC mismatch, so their values still reach the report.
    check_fields(report, parsed);
}

}  // namespace

// errno is cleared before each sensor; why is set only for the sensors whose read failed.
Temperatures read_temperatures() {
    Temperatures t;
    for (int i = 0; i < board_map::SENSOR_COUNT; ++i) {
        errno = 0;
        t.read[i] = tsTempGet(i, &t.temp[i]) == 0;
        if (!t.read[i]) t.why[i] = last_error();
    }
    return t;
}

// Names the bus, the address and the temperature register that a failed sensor read used.
std::string sensor_read_error(int sensor, int why) {
    const board_map::Sensor &at = board_map::SENSORS[sensor];
    return device_error::i2c(at.bus, at.addr, "register " + hex(at.temp_reg), why);
}

// The model goes first because its profile sets the sensor limits. The devices go before the fans
// because the fan controller's answer decides whether fault flags are read. The returned profile
// is negative when the model could not be read.
int read_only_checks(Report &report, int supplies) {
    const int profile = check_model(report);
    check_supply_status(report);
    check_buses(report);
    const bool controller_answers = check_devices(report);
    check_sensors(report, profile);
    check_fans(report, controller_answers);
    check_supplies(report, supplies);
    check_eeprom(report);
    return profile;
}

}  // namespace board_check
