// SPDX-License-Identifier: Apache-2.0
#include "live_view.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "terminal_text.h"

namespace boardsim {

namespace {

json_object *at(json_object *doc, const char *key) {
    return json_object_object_get(doc, key);
}

std::string format(const char *fmt, auto... args) {
    char line[256];
    snprintf(line, sizeof line, fmt, args...);
    return line;
}

std::string faults_of(json_object *state) {
    std::string faults;
    json_object *rules = at(state, "faults");
    for (size_t i = 0; i < json_object_array_length(rules); ++i) {
        json_object *rule = json_object_array_get_idx(rules, i);
        faults += faults.empty() ? "" : ", ";
        faults += json_object_get_string(at(rule, "spec"));
        int remaining = json_object_get_int(at(rule, "remaining"));
        if (remaining > 0) faults += " (" + std::to_string(remaining) + " left)";
    }
    return faults.empty() ? "none" : faults;
}

std::string sensor_lines(json_object *state) {
    std::string text = "  sensor   temp  warn\n";
    json_object *sensors = at(state, "sensors");
    for (size_t i = 0; i < json_object_array_length(sensors); ++i) {
        json_object *s = json_object_array_get_idx(sensors, i);
        int reading = json_object_get_int(at(s, "reading"));
        int limit = static_cast<int>(json_object_get_double(at(s, "limit")));
        text += format(
            "%c %-7s %4d  %4d%s%s\n", json_object_get_boolean(at(s, "controls")) ? '*' : ' ',
            json_object_get_string(at(s, "name")), reading, limit, reading >= limit ? "  WARN" : "",
            json_object_get_boolean(at(s, "pinned")) ? "  (pinned)" : "");
    }
    return text;
}

std::string fan_lines(json_object *state, double now) {
    std::string text = "  fan        pwm duty    rpm  last write\n";
    json_object *fans = at(state, "fans");
    for (size_t i = 0; i < json_object_array_length(fans); ++i) {
        json_object *f = json_object_array_get_idx(fans, i);
        int index = json_object_get_int(at(f, "index"));
        bool module = json_object_object_get(f, "pwm") != nullptr;
        std::string name = module ? format("module %d", index)
                                  : format("psu %d", json_object_get_int(at(f, "psu")));
        std::string pwm = module ? format("%3d", json_object_get_int(at(f, "pwm"))) : "  -";
        json_object *last = at(f, "last_write");
        std::string written =
            last == nullptr ? "never"
                            : format("%.1f s ago (%s writes)", now - json_object_get_double(last),
                                     json_object_get_string(at(f, "writes")));
        std::string flags;
        if (!json_object_get_boolean(at(f, "present"))) flags += "  ABSENT";
        if (json_object_get_boolean(at(f, "stalled"))) flags += "  STALLED";
        if (json_object_get_boolean(at(f, "fault"))) flags += "  FAULT";
        text += format("  %-9s  %s %3d%% %6d  %s%s\n", name.c_str(), pwm.c_str(),
                       json_object_get_int(at(f, "duty")), json_object_get_int(at(f, "rpm")),
                       written.c_str(), flags.c_str());
    }
    return text;
}

bool contains(json_object *names, const char *name) {
    for (size_t i = 0; i < json_object_array_length(names); ++i)
        if (strcmp(json_object_get_string(json_object_array_get_idx(names, i)), name) == 0)
            return true;
    return false;
}

// Milli-units in units, to the hundredth the supply's formats give.
std::string hundredths(int64_t milli) {
    return format("%s%lld.%02lld", milli < 0 ? "-" : "",
                  static_cast<long long>(std::llabs(milli) / 1000),
                  static_cast<long long>(std::llabs(milli) % 1000 / 10));
}

// Each supply's presence and readings in units; a reading the supply does
// not answer shows FAIL. A supply that a stub chip takes off the bus shows
// no readings.
std::string psu_lines(json_object *state) {
    struct Column {
        const char *reading;
        const char *heading;
    };
    constexpr Column COLUMNS[] = {{"vin", "vin V"},   {"iin", "iin A"},   {"vout", "vout V"},
                                  {"iout", "iout A"}, {"pout", "pout W"}, {"pin", "pin W"},
                                  {"temp", "temp C"}};
    json_object *psus = at(state, "psus");
    // Each supply's readings as shown, and the columns as wide as the widest
    // (a reading can reach eight digits before the point).
    std::vector<std::vector<std::string>> shown(json_object_array_length(psus));
    int width = 9;
    for (size_t i = 0; i < shown.size(); ++i) {
        json_object *p = json_object_array_get_idx(psus, i);
        if (json_object_get_boolean(at(p, "covered")) || !json_object_get_boolean(at(p, "present")))
            continue;
        for (const Column &c : COLUMNS) {
            shown[i].push_back(
                contains(at(p, "failing"), c.reading)
                    ? "FAIL"
                    : hundredths(json_object_get_int64(at(at(p, "readings"), c.reading))));
            width = std::max(width, static_cast<int>(shown[i].back().size()));
        }
    }
    std::string text = "  psu";
    for (const Column &c : COLUMNS)
        text += format(" %*s", width, c.heading);
    text += "\n";
    for (size_t i = 0; i < json_object_array_length(psus); ++i) {
        json_object *p = json_object_array_get_idx(psus, i);
        text += format("  %-3d", json_object_get_int(at(p, "index")));
        if (json_object_get_boolean(at(p, "covered"))) {
            text +=
                format(" covered by a stub chip at bus %d address %s\n",
                       json_object_get_int(at(p, "bus")), json_object_get_string(at(p, "addr")));
            continue;
        }
        if (!json_object_get_boolean(at(p, "present"))) {
            text += " absent\n";
            continue;
        }
        for (const std::string &reading : shown[i])
            text += format(" %*s", width, reading.c_str());
        if (contains(at(p, "failing"), "fan")) text += "  fan speed FAIL";
        text += "\n";
    }
    return text;
}

// The health report's entries, one line per list: name and value, and the
// status when it is not OK; "none" for an empty list.
std::string health_lines(const HealthShown &health) {
    health_reader::Parsed doc;
    if (!health.document.empty()) doc = health_reader::parse(health.document);
    if (doc.verdict != health_reader::Verdict::Report) {
        std::string note =
            health.document.empty() ? health.note : "not a health report: " + doc.why;
        return "  health report: " + terminal_text::visible(note) + "\n";
    }
    std::string text = "  health report (temp C, speed rpm, voltage V)";
    std::string notes;
    if (health.age && *health.age > health_reader::STALE_AFTER)
        notes = "STALE, written " + std::to_string(*health.age) +
                " s ago: the daemon may not be running";
    if (!health.note.empty())
        notes += (notes.empty() ? "" : "; ") + terminal_text::visible(health.note);
    text += notes.empty() ? "\n" : ": " + notes + "\n";
    for (size_t l = 0; l < health_reader::LISTS.size(); ++l) {
        const std::vector<health_reader::Entry> &entries = doc.report.lists[l];
        text += format("    %-6s", health_reader::LISTS[l].key);
        if (entries.empty()) text += "  none";
        // The names and words come from a file: shown, never obeyed by the terminal.
        using terminal_text::visible;
        for (const health_reader::Entry &e : entries) {
            text += "  " + visible(e.name) + " " + visible(e.value);
            if (e.status != "OK") text += " " + visible(e.status);
        }
        text += "\n";
    }
    return text;
}

// The LEDs, and the watchdog with its countdown and the resets it caused.
std::string controls_line(json_object *state) {
    auto led = [&](const char *name) {
        return json_object_get_string(at(at(at(state, "controls"), name), "state"));
    };
    json_object *wd = at(state, "watchdog");
    std::string watchdog = json_object_get_boolean(at(wd, "armed")) ? "armed" : "off";
    if (json_object *remaining = at(wd, "remaining_s"))
        watchdog += format(" %d s left", json_object_get_int(remaining));
    return format("  LEDs sys %s  psu %s  fans %s/%s/%s   watchdog %s, resets %s\n", led("sys_led"),
                  led("psu_led"), led("fan0_led"), led("fan1_led"), led("fan2_led"),
                  watchdog.c_str(), json_object_get_string(at(wd, "resets")));
}

// The document shown after one reading, and the note on it.
void take_document(HealthShown &shown, const health_reader::Read &read, const std::string &path) {
    using health_reader::Outcome;
    switch (read.outcome) {
        case Outcome::Document:
            shown = {read.text, "", std::nullopt, std::nullopt};
            if (read.has_mtime) shown.written = read.mtime;
            return;
        case Outcome::Unreadable:
            shown = {"", "no health report (" + path + ": " + read.why + ")", std::nullopt,
                     std::nullopt};
            return;
        case Outcome::Empty:
        case Outcome::NotJson:
        case Outcome::NotReport: {
            std::string why = read.outcome == Outcome::Empty ? "the file stays empty"
                              : read.outcome == Outcome::NotJson
                                  ? "the file holds no whole report"
                                  : "not a health report: " + read.why;
            shown.note = shown.document.empty() ? "no health report (" + why + ")"
                                                : why + "; the previous report";
            return;
        }
    }
}

}  // namespace

void take_health(HealthShown &shown, const health_reader::Read &read, const std::string &path,
                 const timespec &now) {
    take_document(shown, read, path);
    shown.age.reset();
    if (shown.written) shown.age = health_reader::age_seconds(*shown.written, now);
}

void take_health(HealthShown &shown, const health_reader::Read &read, const std::string &path) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    take_health(shown, read, path, now);
}

HealthShown no_platform_tree() {
    return {"", "no health report (the board has no platform file tree: serve --root DIR)",
            std::nullopt, std::nullopt};
}

std::string render_view(json_object *state, const HealthShown &health, const std::string &stamp) {
    if (state == nullptr) return "[board " + stamp + "] no state\n";
    json_object *physics = at(state, "thermal");
    json_object *hb = at(state, "heartbeats");
    double now = json_object_get_double(at(physics, "model_time"));
    std::string text = format(
        "[board %s] %s  load %.2f  ambient %.1f C  airflow %.0f %%  model time %.1f s\n",
        stamp.c_str(),
        std::string(json_object_get_string(at(state, "model"))) == "br" ? "KVR-T5210BR"
                                                                        : "KVR-T5210B",
        json_object_get_double(at(physics, "load")), json_object_get_double(at(physics, "ambient")),
        json_object_get_double(at(physics, "airflow")) * 100, now);
    text += sensor_lines(state);
    text += fan_lines(state, now);
    text += psu_lines(state);
    text += format("  heartbeats %s (last pid %s)  open handles %s  faults: %s\n",
                   json_object_get_string(at(hb, "received")),
                   json_object_get_string(at(hb, "last_pid")),
                   json_object_get_string(at(state, "open_handles")), faults_of(state).c_str());
    text += controls_line(state);
    text += health_lines(health);
    text += "  (* the sensors the fan curves use)\n";
    return text;
}

}  // namespace boardsim
