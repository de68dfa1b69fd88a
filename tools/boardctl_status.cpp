// SPDX-License-Identifier: Apache-2.0
// boardctl status: the board on one screen, as lm-sensors shows a machine:
// the model, every sensor against its warning limit, every fan, the supplies
// and the age of the daemon's health report; once, or redrawn every few
// seconds (--watch), or as one JSON line.

#include <json-c/json.h>
#include <unistd.h>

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
#include "boardctl.h"
#include "checked_output.h"
#include "health_file.h"
#include "json_out.h"
#include "library_lines.h"
#include "number_arg.h"
#include "profiles.h"
#include "screen_fit.h"
#include "terminal_text.h"

namespace boardctl {

namespace {

constexpr int SENSORS = NODE_COUNT;
constexpr int FANS = 5;
constexpr int PSUS = 2;
constexpr int PSU_STATUS_REG = 0x125;

struct Fan {
    int present = -1;  // 0 fitted, 1 absent, negative when unread
    bool fault = false;
    bool duty_ok = false;
    int duty = 0;
    bool speed_ok = false;
    int speed = 0;
};

struct Supply {
    int present = -1;  // 0 fitted, 1 absent, negative when unread
    bool read = false;
    psu_info info{};
};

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

// What the failed call left in errno.
std::string reason() {
    return errno != 0 ? std::strerror(errno) : "failed";
}

const char *fan_what(int index) {
    static const char *what[FANS] = {"fan module 0", "fan module 1", "fan module 2",
                                     "power supply 0 fan", "power supply 1 fan"};
    return what[index];
}

std::string fan_label(int i) {
    return "fan " + std::to_string(i) + " " + health_reader::fan_name(i);
}
std::string psu_label(int k) {
    return "supply " + std::to_string(k) + " " + health_reader::psu_name(k);
}

void read_sensors(Snapshot &s) {
    errno = 0;
    s.profile = GetSwitchModelFromFanAirflow();
    if (s.profile < 0)
        s.errors.push_back("model: cannot read the airflow register 0x20c: " + reason());
    for (int i = 0; i < SENSORS; ++i) {
        errno = 0;
        s.temp_ok[i] = tsTempGet(i, &s.temp[i]) == 0;
        if (!s.temp_ok[i])
            s.errors.push_back("sensor " + std::to_string(i) + " " +
                               t5210b_threshold_nodes[i].name + ": " + reason());
    }
}

void read_fans(Snapshot &s) {
    for (int i = 0; i < FANS; ++i) {
        Fan &f = s.fans[i];
        errno = 0;
        f.present = getFanPresent(i);
        if (f.present < 0) s.errors.push_back(fan_label(i) + " presence: " + reason());
        if (f.present != 0) continue;
        f.fault = getFanStatus(i) == 1;
        errno = 0;
        f.duty_ok = fanPwmGet(i, &f.duty) == 0;
        if (!f.duty_ok) s.errors.push_back(fan_label(i) + " duty: " + reason());
        errno = 0;
        f.speed_ok = fanSpeedGet(i, &f.speed) == 0;
        if (!f.speed_ok) s.errors.push_back(fan_label(i) + " speed: " + reason());
    }
}

void read_supplies(Snapshot &s) {
    for (int k = 0; k < PSUS; ++k) {
        Supply &p = s.psus[k];
        errno = 0;
        p.present = getRk5PsuPresent(k);
        if (p.present < 0) s.errors.push_back(psu_label(k) + " presence: " + reason());
        if (p.present != 0) continue;
        errno = 0;
        p.read = getPsuInfo(k, &p.info) == 0;
        if (!p.read) s.errors.push_back(psu_label(k) + " readings: " + reason());
    }
    errno = 0;
    s.psu_status_ok = read_cpld(PSU_STATUS_REG, &s.psu_status) == 0;
    if (!s.psu_status_ok) s.errors.push_back("supply status register 0x125: " + reason());
}

Snapshot take_snapshot(int64_t max_age) {
    Snapshot s;
    LibraryLinesToStderr library_lines;
    read_sensors(s);
    read_fans(s);
    read_supplies(s);
    s.health = health_file::take("", max_age);
    if (!s.health.error.empty()) s.errors.push_back(s.health.error);
    if (!s.health.stale.empty()) s.errors.push_back(s.health.stale);
    return s;
}

// ------------------------------------------------------------------ screen

std::string format(const char *fmt, auto... args) {
    char line[256];
    snprintf(line, sizeof line, fmt, args...);
    return line;
}

// The daemon's warning limit of sensor i on the board's model.
int warn_limit(const Snapshot &s, int i) {
    return switch_thermal_threshold[s.profile].nodes[i].warn_limit;
}

std::string sensor_lines(const Snapshot &s) {
    std::string text = "SENSOR          TEMP   WARN AT\n";
    for (int i = 0; i < SENSORS; ++i) {
        // Seven columns wide, as "+40 °C".
        std::string temp = s.temp_ok[i] ? format("%+4d °C", s.temp[i]) : " N/A   ";
        std::string limit = s.profile >= 0 ? format("%+4d °C", warn_limit(s, i)) : "   ?   ";
        bool warn = s.temp_ok[i] && s.profile >= 0 && s.temp[i] >= warn_limit(s, i);
        text += format("  %d %-9s %s  %s%s\n", i, t5210b_threshold_nodes[i].name, temp.c_str(),
                       limit.c_str(), warn ? "  WARN" : "");
    }
    return text;
}

std::string fan_lines(const Snapshot &s) {
    std::string text = "FAN                           STATE    DUTY      SPEED\n";
    for (int i = 0; i < FANS; ++i) {
        const Fan &f = s.fans[i];
        const char *state = f.present < 0 ? "?" : f.present ? "absent" : f.fault ? "fault" : "ok";
        std::string duty = f.duty_ok ? format("%3d %%", f.duty) : "    -";
        std::string speed = f.speed_ok ? format("%6d rpm", f.speed) : "         -";
        text += format("  %d %-4s %-20s %-6s  %s  %s\n", i, health_reader::fan_name(i), fan_what(i),
                       state, duty.c_str(), speed.c_str());
    }
    return text;
}

// Milli-units as units with two decimals: the supplies' readings come in
// hundredths.
std::string units(int32_t milli) {
    const int64_t m = milli;
    return format("%s%lld.%02lld", m < 0 ? "-" : "", static_cast<long long>(std::llabs(m) / 1000),
                  static_cast<long long>(std::llabs(m) % 1000 / 10));
}

std::string supply_lines(const Snapshot &s) {
    std::string text =
        "SUPPLY       STATE      VIN V   IIN A  VOUT V  IOUT A  POUT W   PIN W  TEMP °C\n";
    for (int k = 0; k < PSUS; ++k) {
        const Supply &p = s.psus[k];
        const char *state = p.present < 0 ? "?" : p.present ? "absent" : "present";
        text += format("  %d %-4s     %s", k, health_reader::psu_name(k), state);
        if (p.read) {
            const psu_info &r = p.info;
            for (int32_t milli : {r.vin, r.iin, r.vout, r.iout, r.pout, r.pin})
                text += format(" %7s", units(milli).c_str());
            text += format(" %8d", r.temperature);
        } else if (p.present == 0) {
            text += "  readings N/A";
        }
        text += "\n";
    }
    if (s.psu_status_ok) text += format("status register 0x125: 0x%02x\n", s.psu_status);
    return text;
}

std::string health_line(const Snapshot &s) {
    const health_file::Taken &h = s.health;
    if (!h.error.empty()) return "HEALTH REPORT  none: " + h.error + "\n";
    std::string age = h.age ? "written " + std::to_string(*h.age) + " s ago" : "age unknown";
    return "HEALTH REPORT  " + age + (h.stale.empty() ? "" : ": STALE") + " (" + h.path + ")\n";
}

std::string screen(const Snapshot &s) {
    std::string model =
        s.profile >= 0
            ? format("%s (profile %d)", switch_thermal_threshold[s.profile].model_name, s.profile)
            : std::string("model unknown");
    return model + "\n\n" + sensor_lines(s) + "\n" + fan_lines(s) + "\n" + supply_lines(s) + "\n" +
           health_line(s);
}

// -------------------------------------------------------------------- JSON

using json_out::Json;

// A measured quantity in units, written with the two decimals it has.
json_object *quantity(int32_t milli) {
    return json_object_new_double_s(milli / 1000.0, units(milli).c_str());
}

void add(json_object *object, const char *key, json_object *value) {
    json_object_object_add(object, key, value);
}

json_object *sensors_json(const Snapshot &s) {
    json_object *list = json_object_new_array();
    for (int i = 0; i < SENSORS; ++i) {
        json_object *e = json_object_new_object();
        add(e, "index", json_object_new_int(i));
        add(e, "name", json_object_new_string(t5210b_threshold_nodes[i].name));
        add(e, "temp", json_out::number(s.temp_ok[i], s.temp[i]));
        add(e, "warn_limit",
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
        add(e, "present", f.present < 0 ? nullptr : json_object_new_boolean(f.present == 0));
        add(e, "fault", f.present == 0 ? json_object_new_boolean(f.fault) : nullptr);
        add(e, "duty", json_out::number(f.duty_ok, f.duty));
        add(e, "rpm", json_out::number(f.speed_ok, f.speed));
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
        const std::pair<const char *, int32_t> readings[] = {
            {"vin", p.info.vin},   {"iin", p.info.iin},   {"vout", p.info.vout},
            {"iout", p.info.iout}, {"pout", p.info.pout}, {"pin", p.info.pin}};
        for (const auto &[key, milli] : readings)
            add(e, key, p.read ? quantity(milli) : nullptr);
        add(e, "temp", json_out::number(p.read, p.info.temperature));
        json_object_array_add(list, e);
    }
    return list;
}

json_object *health_json(const Snapshot &s) {
    const health_file::Taken &h = s.health;
    json_object *e = json_object_new_object();
    add(e, "path", json_object_new_string(h.path.c_str()));
    add(e, "age_seconds", json_out::number(h.age.has_value(), h.age.value_or(0)));
    add(e, "stale", h.error.empty() ? json_object_new_boolean(!h.stale.empty()) : nullptr);
    add(e, "error", h.error.empty() ? nullptr : json_object_new_string(h.error.c_str()));
    return e;
}

std::string json_line(const Snapshot &s) {
    Json doc(json_object_new_object());
    json_object *model = nullptr;
    if (s.profile >= 0) {
        model = json_object_new_object();
        add(model, "profile", json_object_new_int(s.profile));
        add(model, "name", json_object_new_string(switch_thermal_threshold[s.profile].model_name));
    }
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
    return std::string(json_object_to_json_string_ext(
               doc.get(), JSON_C_TO_STRING_PLAIN | JSON_C_TO_STRING_NOSLASHESCAPE)) +
           "\n";
}

// ------------------------------------------------------------------- runs

struct Options {
    bool json = false;
    int64_t max_age = health_file::DEFAULT_MAX_AGE;
    int watch = 0;  // seconds between screens; 0: one screen
};

// One screen, with each failure on standard error; the status it stands for.
int show_once(const Options &o) {
    Snapshot s = take_snapshot(o.max_age);
    std::string text = o.json ? json_line(s) : screen(s);
    fwrite(text.data(), 1, text.size(), stdout);
    checked_output::flush();
    for (const std::string &e : s.errors)
        fail(e.c_str());
    return s.errors.empty() ? 0 : STATUS_FAILED;
}

// On a terminal each screen is drawn over the last, as watch(1) does, the
// failures in it, cut to the terminal's height; elsewhere (a pipe, a file)
// the screens follow each other. Runs until it is interrupted or a screen
// cannot be written (status 1; main says why).
int watch(const Options &o) {
    const bool redraw = !o.json && isatty(STDOUT_FILENO);
    for (bool first = true;; first = false) {
        if (!redraw) {
            show_once(o);
        } else {
            Snapshot s = take_snapshot(o.max_age);
            time_t now = time(nullptr);
            char when[64];
            strftime(when, sizeof when, "%c", localtime(&now));
            std::string text =
                format("Every %d s: boardctl status    %s\n\n", o.watch, when) + screen(s);
            for (const std::string &e : s.errors)
                text += "Error: " + e + "\n";
            std::string drawn = terminal_text::drawn_over(
                screen_fit::fitted(text, screen_fit::of(STDOUT_FILENO)), first);
            fwrite(drawn.data(), 1, drawn.size(), stdout);
        }
        if (!checked_output::flush()) return STATUS_FAILED;
        std::this_thread::sleep_for(std::chrono::seconds(o.watch));
    }
}

}  // namespace

void add_status_command(CLI::App &app, Action &action) {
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
    status->callback([&action, o] {
        action = [o] {
            if (o->watch > 0) return watch(*o);
            return show_once(*o);
        };
    });
}

}  // namespace boardctl
