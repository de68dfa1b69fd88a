// SPDX-License-Identifier: Apache-2.0
// boardctl status: the board on one screen, as lm-sensors shows a machine:
// the model, every sensor against its warning limit, every fan, the supplies
// and the age of the daemon's health report; once, or redrawn every few
// seconds (--watch), or as one JSON line.

#include <json-c/json.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "board/board.h"
#include "board_map.h"
#include "boardctl.h"
#include "checked_output.h"
#include "device_error.h"
#include "health_file.h"
#include "json_out.h"
#include "library_lines.h"
#include "number_arg.h"
#include "profiles.h"
#include "screen_fit.h"
#include "psu_readings.h"
#include "terminal_text.h"
#include "utf8.h"

namespace boardctl {

namespace {

// Gathers one Snapshot of the board, then renders it either as aligned text tables or as one JSON
// document. take_snapshot fills the Snapshot in a fixed order: the airflow profile and the
// sensors, then the fans, then the supplies and the CPLD supply status register, then the health
// file. Each failed read adds one message to errors. screen and json_line only read that Snapshot,
// so a value that could not be read shows as "?", "N/A", "-" or JSON null rather than as a number.
// show_once and watch choose between the two forms from Options, which add_status_command fills
// from the command line for the action it installs.
constexpr int SENSORS = board_map::SENSOR_COUNT;
constexpr int FANS = board_map::FAN_COUNT;
constexpr int PSUS = board_map::SUPPLY_COUNT;
constexpr int PSU_STATUS_REG = board_map::CPLD_REG_PSU_STATUS;

// The fields after present are filled only when present is 0; duty and speed count only when their
// _ok flag is set.
struct Fan {
    int present = -1;  // 0 fitted, 1 absent, negative when unread
    bool fault = false;
    bool duty_ok = false;
    int duty = 0;
    bool speed_ok = false;
    int speed = 0;
};

// read is true only when every entry of words came back; a failure part way leaves the later words
// at 0.
struct Supply {
    int present = -1;  // 0 fitted, 1 absent, negative when unread
    bool read = false;
    // The raw words, decoded here rather than by getPsuInfo, whose int
    // record cannot hold the largest readings.
    uint16_t words[psu_readings::COUNT] = {};
};

// Everything one screen shows, read before any output is formed; each _ok flag says whether the
// value beside it was read, and errors keeps the order in which the reads were made.
struct Snapshot {
    int profile = -1;  // negative when the airflow register could not be read
    bool temp_ok[SENSORS] = {};
    int16_t temp[SENSORS] = {};
    Fan fans[FANS];
    Supply psus[PSUS];
    bool psu_status_ok = false;
    uint8_t psu_status = 0;
    health_file::Taken health;
    std::vector<std::string> errors;  // each failed entry and why
};

// "0x125": a CPLD register as the messages write it.
std::string cpld_register(int reg) {
    // Always three hex digits, so 0x25 prints as "0x025" and 0x20c as "0x20c".
    return device_error::hex(static_cast<unsigned>(reg), 3);
}

// What the failed call left in errno.
std::string reason() {
    // Each reader sets errno to 0 before its call, so a call that fails without setting errno
    // reports "failed" instead of a code left over from an earlier call.
    return errno != 0 ? std::strerror(errno) : "failed";
}

const char *fan_what(int index) {
    return board_map::FANS[index].what;
}

std::string fan_label(int i) {
    return "fan " + std::to_string(i) + " " + health_reader::fan_name(i);
}
std::string psu_label(int k) {
    return "supply " + std::to_string(k) + " " + health_reader::psu_name(k);
}

// A negative profile makes warn_limit unusable, so every renderer checks profile >= 0 before
// looking a limit up; a failed sensor keeps temp 0 with temp_ok false.
void read_sensors(Snapshot &s) {
    errno = 0;
    s.profile = GetSwitchModelFromFanAirflow();
    if (s.profile < 0)
        s.errors.push_back("model: cannot read the airflow register " +
                           cpld_register(board_map::CPLD_REG_FAN_AIRFLOW) + ": " + reason());
    for (int i = 0; i < SENSORS; ++i) {
        errno = 0;
        // Any return other than 0 marks the sensor as unread.
        s.temp_ok[i] = tsTempGet(i, &s.temp[i]) == 0;
        if (!s.temp_ok[i])
            s.errors.push_back("sensor " + std::to_string(i) + " " +
                               board_map::SENSORS[i].name + ": " + reason());
    }
}

// Only a fitted fan (present == 0) is asked for fault, duty and speed; an absent or unreadable one
// keeps the defaults, so its DUTY and SPEED show "-".
void read_fans(Snapshot &s) {
    for (int i = 0; i < FANS; ++i) {
        Fan &f = s.fans[i];
        errno = 0;
        f.present = getFanPresent(i);
        if (f.present < 0) s.errors.push_back(fan_label(i) + " presence: " + reason());
        if (f.present != 0) continue;
        // The fault read has no errno reset and no error entry: any return other than 1 is shown
        // as no fault.
        f.fault = getFanStatus(i) == 1;
        errno = 0;
        f.duty_ok = fanPwmGet(i, &f.duty) == 0;
        if (!f.duty_ok) s.errors.push_back(fan_label(i) + " duty: " + reason());
        errno = 0;
        f.speed_ok = fanSpeedGet(i, &f.speed) == 0;
        if (!f.speed_ok) s.errors.push_back(fan_label(i) + " speed: " + reason());
    }
}

// Presence is read for every supply, but readings only for fitted ones.
void read_supplies(Snapshot &s) {
    for (int k = 0; k < PSUS; ++k) {
        Supply &p = s.psus[k];
        errno = 0;
        p.present = getRk5PsuPresent(k);
        if (p.present < 0) s.errors.push_back(psu_label(k) + " presence: " + reason());
        if (p.present != 0) continue;
        // All seven or none, as getPsuInfo reads them.
        p.read = true;
        // The loop stops at the first failed reading, so errno still holds that reading's cause
        // when the message below is built.
        for (int r = 0; r < psu_readings::COUNT && p.read; ++r) {
            errno = 0;
            p.read = psu_readings::read_word(k, psu_readings::READINGS[r], p.words[r]) == 0;
        }
        if (!p.read) s.errors.push_back(psu_label(k) + " readings: " + reason());
    }
    errno = 0;
    // The status register is read once for all supplies, whether or not any supply is fitted.
    s.psu_status_ok = read_cpld(PSU_STATUS_REG, &s.psu_status) == 0;
    if (!s.psu_status_ok)
        s.errors.push_back("supply status register " + cpld_register(PSU_STATUS_REG) + ": " + reason());
}

// The read order fixes the order of errors: model, sensors, fans, supplies, status register, then
// the health file. take returns early once it sets error, so at most one of error and stale is set
// and the health file adds at most one entry.
Snapshot take_snapshot(int64_t max_age) {
    Snapshot s;
    LibraryLinesToStderr library_lines;
    read_sensors(s);
    read_fans(s);
    read_supplies(s);
    // An empty file name makes health_file::take open the platform's own health path.
    s.health = health_file::take("", max_age);
    if (!s.health.error.empty()) s.errors.push_back(s.health.error);
    if (!s.health.stale.empty()) s.errors.push_back(s.health.stale);
    return s;
}

// ------------------------------------------------------------------ screen

std::string format(const char *fmt, auto... args) {
    // snprintf cuts any longer result to 255 bytes plus the terminator.
    char line[256];
    snprintf(line, sizeof line, fmt, args...);
    return line;
}

// The daemon's warning limit of sensor i on the board's model.
int warn_limit(const Snapshot &s, int i) {
    // Precondition: s.profile >= 0; every caller checks it first.
    return switch_thermal_threshold[s.profile].nodes[i].warn_limit;
}

// A table whose columns fit their widest cell, so that it stays aligned
// whatever the values: every row as wide as the heading line. Columns are
// two spaces apart; the last is right-aligned, so that no row ends in blanks.
struct Column {
    const char *heading;
    bool right;  // numbers: right-aligned
};
using Row = std::vector<std::string>;

// Widths are counted in terminal columns by utf8::columns, not in bytes, so "°C" pads correctly.
// With the cells "+45 °C" and "+105 °C" under "TEMP", the width becomes 7 and the first cell gets
// one leading space. Every row needs at least as many cells as there are columns.
std::string table(const std::vector<Column> &columns, const std::vector<Row> &rows) {
    std::vector<size_t> widths;
    for (const Column &c : columns)
        widths.push_back(utf8::columns(c.heading));
    for (const Row &row : rows)
        for (size_t c = 0; c < columns.size(); ++c)
            widths[c] = std::max(widths[c], utf8::columns(row[c]));
    auto line = [&](const Row &cells) {
        std::string text;
        for (size_t c = 0; c < columns.size(); ++c) {
            // Cannot go below zero: widths[c] was already raised to at least this cell's width.
            const std::string pad(widths[c] - utf8::columns(cells[c]), ' ');
            if (c > 0) text += "  ";
            text += columns[c].right ? pad + cells[c] : cells[c] + pad;
        }
        return text + "\n";
    };
    Row headings;
    for (const Column &c : columns)
        headings.push_back(c.heading);
    std::string text = line(headings);
    for (const Row &row : rows)
        text += line(row);
    return text;
}

std::string degrees(int value) {
    // %+d always writes a sign, so 45 prints as "+45 °C" and -3 as "-3 °C".
    return format("%+d °C", value);
}

std::string sensor_lines(const Snapshot &s) {
    std::vector<Row> rows;
    for (int i = 0; i < SENSORS; ++i) {
        // A state needs both the reading and the model's limit, and either one missing gives "?".
        // Because the test is >=, 80 against a limit of 80 is already WARN.
        const bool known = s.temp_ok[i] && s.profile >= 0;
        const char *state = !known ? "?" : s.temp[i] >= warn_limit(s, i) ? "WARN" : "ok";
        rows.push_back({format("  %d %s", i, board_map::SENSORS[i].name), state,
                        s.temp_ok[i] ? degrees(s.temp[i]) : "N/A",
                        s.profile >= 0 ? degrees(warn_limit(s, i)) : "?"});
    }
    return table({{"SENSOR", false}, {"STATE", false}, {"TEMP", true}, {"WARN AT", true}}, rows);
}

std::string fan_lines(const Snapshot &s) {
    std::vector<Row> rows;
    for (int i = 0; i < FANS; ++i) {
        const Fan &f = s.fans[i];
        // A negative present means unread and a nonzero one means absent; only a fitted fan gets
        // "fault" or "ok".
        const char *state = f.present < 0 ? "?" : f.present ? "absent" : f.fault ? "fault" : "ok";
        // %-4s pads the short name to four columns, so the descriptions after it line up.
        rows.push_back({format("  %d %-4s %s", i, health_reader::fan_name(i), fan_what(i)), state,
                        f.duty_ok ? format("%d %%", f.duty) : "-",
                        f.speed_ok ? format("%d rpm", f.speed) : "-"});
    }
    return table({{"FAN", false}, {"STATE", false}, {"DUTY", true}, {"SPEED", true}}, rows);
}

std::string supply_lines(const Snapshot &s) {
    // Two fixed columns, then one right-aligned column per reading in the READINGS order, the same
    // order in which words was filled.
    std::vector<Column> columns = {{"SUPPLY", false}, {"STATE", false}};
    for (const psu_readings::Reading &r : psu_readings::READINGS)
        columns.push_back({r.heading, true});
    std::vector<Row> rows;
    for (int k = 0; k < PSUS; ++k) {
        const Supply &p = s.psus[k];
        Row row = {format("  %d %s", k, health_reader::psu_name(k)), p.present < 0 ? "?"
                                                                     : p.present   ? "absent"
                                                                                   : "present"};
        for (int r = 0; r < psu_readings::COUNT; ++r)
            row.push_back(p.read ? psu_readings::text(psu_readings::READINGS[r], p.words[r])
                          : p.present == 0 ? "N/A"
                                           : "-");
        rows.push_back(std::move(row));
    }
    std::string text = table(columns, rows);
    // The raw register goes below the table, and only when it was read.
    if (s.psu_status_ok)
        text += format("status register %s: 0x%02x\n", cpld_register(PSU_STATUS_REG).c_str(), s.psu_status);
    return text;
}

std::string health_line(const Snapshot &s) {
    const health_file::Taken &h = s.health;
    // When there is no report, no age or staleness is shown.
    if (!h.error.empty()) return "HEALTH REPORT  none: " + h.error + "\n";
    // age is set when the report's time is not too far ahead, and ahead is set instead when it is
    // more than MAX_AHEAD seconds in the future. Neither is set when the read gave no modification
    // time.
    std::string age = h.age     ? "written " + std::to_string(*h.age) + " s ago"
                      : h.ahead ? "dated " + std::to_string(*h.ahead) + " s in the future"
                                : "age unknown";
    // STALE appears whenever take filled stale, which includes the future-dated case.
    return "HEALTH REPORT  " + age + (h.stale.empty() ? "" : ": STALE") + " (" + h.path + ")\n";
}

std::string screen(const Snapshot &s) {
    std::string model =
        s.profile >= 0
            ? format("%s (profile %d)", switch_thermal_threshold[s.profile].model_name, s.profile)
            : std::string("model unknown");
    // Each section already ends in a newline, so the extra "\n" leaves one blank line between
    // sections.
    return model + "\n\n" + sensor_lines(s) + "\n" + fan_lines(s) + "\n" + supply_lines(s) + "\n" +
           health_line(s);
}

// -------------------------------------------------------------------- JSON

using json_out::Json;

// json_object_object_add takes over value; a nullptr value gives the key a JSON null.
void add(json_object *object, const char *key, json_object *value) {
    json_object_object_add(object, key, value);
}

json_object *sensors_json(const Snapshot &s) {
    json_object *list = json_object_new_array();
    for (int i = 0; i < SENSORS; ++i) {
        json_object *e = json_object_new_object();
        add(e, "index", json_object_new_int(i));
        add(e, "name", json_object_new_string(board_map::SENSORS[i].name));
        add(e, "temp_c", json_out::number(s.temp_ok[i], s.temp[i]));
        add(e, "warn_limit_c",
            json_out::number(s.profile >= 0, s.profile >= 0 ? warn_limit(s, i) : 0));
        json_object_array_add(list, e);
    }
    return list;
}

json_object *fans_json(const Snapshot &s) {
    json_object *list = json_object_new_array();
    for (int i = 0; i < FANS; ++i) {
        const Fan &f = s.fans[i];
        json_object *e = json_object_new_object();
        add(e, "index", json_object_new_int(i));
        add(e, "name", json_object_new_string(health_reader::fan_name(i)));
        add(e, "what", json_object_new_string(fan_what(i)));
        // present is null when unread and true when fitted; fault is null unless the fan is
        // fitted.
        add(e, "present", f.present < 0 ? nullptr : json_object_new_boolean(f.present == 0));
        add(e, "fault", f.present == 0 ? json_object_new_boolean(f.fault) : nullptr);
        add(e, "duty_pct", json_out::number(f.duty_ok, f.duty));
        add(e, "speed_rpm", json_out::number(f.speed_ok, f.speed));
        json_object_array_add(list, e);
    }
    return list;
}

json_object *supplies_json(const Snapshot &s) {
    json_object *list = json_object_new_array();
    for (int k = 0; k < PSUS; ++k) {
        const Supply &p = s.psus[k];
        json_object *e = json_object_new_object();
        add(e, "index", json_object_new_int(k));
        add(e, "name", json_object_new_string(health_reader::psu_name(k)));
        add(e, "present", p.present < 0 ? nullptr : json_object_new_boolean(p.present == 0));
        for (int r = 0; r < psu_readings::COUNT; ++r) {
            const psu_readings::Reading &reading = psu_readings::READINGS[r];
            // Every reading key is null unless all the readings came back, including for absent
            // supplies.
            add(e, reading.key, p.read ? psu_readings::json(reading, p.words[r]) : nullptr);
        }
        json_object_array_add(list, e);
    }
    return list;
}

json_object *health_json(const Snapshot &s) {
    const health_file::Taken &h = s.health;
    json_object *e = json_object_new_object();
    add(e, "path", json_object_new_string(h.path.c_str()));
    // has_value() is passed alongside the number; value_or(0) only supplies a number when age is
    // empty.
    add(e, "age_seconds", json_out::number(h.age.has_value(), h.age.value_or(0)));
    // stale and error exclude each other: stale is null when no report could be read, and error is
    // null when one was.
    add(e, "stale", h.error.empty() ? json_object_new_boolean(!h.stale.empty()) : nullptr);
    add(e, "error", h.error.empty() ? nullptr : json_object_new_string(h.error.c_str()));
    return e;
}

std::string json_line(const Snapshot &s) {
    // The root is held in Json; every object built below is attached under it through add.
    Json doc(json_object_new_object());
    json_object *model = nullptr;
    if (s.profile >= 0) {
        model = json_object_new_object();
        add(model, "profile", json_object_new_int(s.profile));
        add(model, "name", json_object_new_string(switch_thermal_threshold[s.profile].model_name));
    }
    // model is null when the airflow register could not be read.
    add(doc.get(), "model", model);
    add(doc.get(), "sensors", sensors_json(s));
    add(doc.get(), "fans", fans_json(s));
    add(doc.get(), "psus", supplies_json(s));
    add(doc.get(), "psu_status",
        s.psu_status_ok ? json_object_new_string(format("0x%02x", s.psu_status).c_str()) : nullptr);
    add(doc.get(), "health", health_json(s));
    json_object *errors = json_object_new_array();
    for (const std::string &e : s.errors)
        json_object_array_add(errors, json_object_new_string(e.c_str()));
    add(doc.get(), "errors", errors);
    return json_out::line(doc.get());
}

// ------------------------------------------------------------------- runs

struct Options {
    bool json = false;
    // Seconds after which the health report counts as stale; passed to health_file::take.
    int64_t max_age = health_file::DEFAULT_MAX_AGE;
    int watch = 0;  // seconds between screens; 0: one screen
};

// One screen, with each failure on standard error; the status it stands for.
int show_once(const Options &o) {
    // The screen is written and flushed before any error goes to standard error, so the output
    // comes first.
    Snapshot s = take_snapshot(o.max_age);
    std::string text = o.json ? json_line(s) : screen(s);
    fwrite(text.data(), 1, text.size(), stdout);
    checked_output::flush();
    for (const std::string &e : s.errors)
        fail(e.c_str());
    // Any failed read gives STATUS_FAILED, even though everything that could be read was shown.
    return s.errors.empty() ? 0 : STATUS_FAILED;
}

// On a terminal each screen is drawn over the last, as watch(1) does, the
// failures in it, cut to the terminal's height; elsewhere (a pipe, a file)
// the screens follow each other. Runs until it is interrupted or a screen
// cannot be written (status 1; main says why).
int watch(const Options &o) {
    // JSON is never redrawn, even on a terminal, so each pass adds one line.
    const bool redraw = !o.json && isatty(STDOUT_FILENO);
    for (bool first = true;; first = false) {
        if (!redraw) {
            // The status of show_once is dropped here: failed reads never stop the loop, only a
            // failed write does.
            show_once(o);
        } else {
            Snapshot s = take_snapshot(o.max_age);
            time_t now = time(nullptr);
            char when[64];
            // %c gives the date and time in the locale's form.
            strftime(when, sizeof when, "%c", localtime(&now));
            std::string text =
                format("Every %d s: boardctl status    %s\n\n", o.watch, when) + screen(s);
            // On a terminal the errors are drawn inside the screen rather than sent to standard
            // error, so the next screen replaces them.
            for (const std::string &e : s.errors)
                text += "Error: " + e + "\n";
            std::string drawn = terminal_text::drawn_over(
                screen_fit::fitted(text, screen_fit::of(STDOUT_FILENO)), first);
            fwrite(drawn.data(), 1, drawn.size(), stdout);
        }
        if (!checked_output::flush()) return STATUS_FAILED;
        // The wait starts after each screen is written, so each cycle lasts o.watch seconds plus
        // the time the reads take.
        std::this_thread::sleep_for(std::chrono::seconds(o.watch));
    }
}

}  // namespace

void add_status_command(CLI::App &app, Action &action) {
    // Shared so that the parsed values outlive this function and reach the action that runs later.
    auto o = std::make_shared<Options>();
    CLI::App *status = app.add_subcommand(
        "status",
        "Show the board on one screen: model, sensors against their warning limits, "
        "fans, supplies and the age of the daemon's health report");
    status->add_flag("--json", o->json, "Print one JSON document on one line");
    add_max_age_option(status, o->max_age);
    status
        ->add_option("--watch", o->watch,
                     "Show it again every SECONDS (1 to 86400) until Ctrl-C; on a terminal each "
                     "screen is drawn over the last")
        ->option_text("SECONDS")
        ->transform(number_arg())
        ->check(CLI::Range(1, 86400));
    status->footer("Example: boardctl status\n         boardctl status --watch 2");
    // The callback only records what to run. action is captured by reference, so it must outlive
    // the parse.
    status->callback([&action, o] {
        action = [o] {
            // watch defaults to 0, so without --watch one screen is shown and its status is
            // returned.
            if (o->watch > 0) return watch(*o);
            return show_once(*o);
        };
    });
}

}  // namespace boardctl
