/*
 * Turns the board's state document into the text block that 'view' shows each refresh: a heading
 * line with model, load, ambient, airflow and model time, then a sensor table, a fan table, a line
 * of heartbeats, open handles and faults, and a line of LEDs and watchdog. Each helper reads its
 * own part of the document by key and returns finished lines that end in a newline, and
 * render_view joins them in that order. The model time read for the heading goes on to the fan
 * table, so each fan's last write is shown as an age against it.
 */
#include "live_view.h"

#include <cstdio>

namespace boardsim {

namespace {

// Looks up one key; json-c gives nullptr when the key is absent, and the callers test for that
// where a part may be missing, such as a fan's last write or the watchdog's countdown.
json_object *at(json_object *doc, const char *key) {
    return json_object_object_get(doc, key);
}

// Formats one line printf-style into a fixed 256-byte buffer; snprintf cuts a longer result to 255
// characters, and the copy into the returned string ends at that point.
std::string format(const char *fmt, auto... args) {
    char line[256];
    snprintf(line, sizeof line, fmt, args...);
    return line;
}

// Joins the rules' specs with commas and adds the count left only when it is above zero: rules
// 'iopl' with 2 remaining and 'cpld missing' with 0 give 'iopl (2 left), cpld missing'. An empty
// list gives 'none'.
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

// One row per sensor: a star when the fan curves use it, then name, reading and warning limit. The
// limit is truncated to a whole number before it is shown and compared, so a limit of 85.9 shows
// as 85 and a reading of 85 already gets WARN.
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
        // Only a fan module's entry carries a pwm key; a power supply's fan is named by its supply
        // and shows a dash in the pwm column.
        bool module = json_object_object_get(f, "pwm") != nullptr;
        std::string name = module ? format("module %d", index)
                                  : format("psu %d", json_object_get_int(at(f, "psu")));
        std::string pwm = module ? format("%3d", json_object_get_int(at(f, "pwm"))) : "  -";
        json_object *last = at(f, "last_write");
        // No last_write key means the fan was never written; otherwise the age is model time minus
        // the write's time, so 100.0 and 97.5 give '2.5 s ago'.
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

// The LEDs, and the watchdog with its countdown and the resets it caused.
std::string controls_line(json_object *state) {
    auto led = [&](const char *name) {
        return json_object_get_string(at(at(at(state, "controls"), name), "state"));
    };
    json_object *wd = at(state, "watchdog");
    std::string watchdog = json_object_get_boolean(at(wd, "armed")) ? "armed" : "off";
    // The countdown is shown only when the document has remaining_s.
    if (json_object *remaining = at(wd, "remaining_s"))
        watchdog += " " + std::to_string(json_object_get_int(remaining)) + " s left";
    return format("  LEDs sys %s  psu %s  fans %s/%s/%s   watchdog %s, resets %s\n", led("sys_led"),
                  led("psu_led"), led("fan0_led"), led("fan1_led"), led("fan2_led"),
                  watchdog.c_str(), json_object_get_string(at(wd, "resets")));
}

}  // namespace

// A null state gives a single line instead of the block. Airflow comes as a fraction and is shown
// as a percentage, 0.65 printing as 65 %; the model word 'br' picks the first display name and any
// other word picks the second.
std::string render_view(json_object *state, const std::string &stamp) {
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
    text += format("  heartbeats %s (last pid %s)  open handles %s  faults: %s\n",
                   json_object_get_string(at(hb, "received")),
                   json_object_get_string(at(hb, "last_pid")),
                   json_object_get_string(at(state, "open_handles")), faults_of(state).c_str());
    text += controls_line(state);
    text += "  (* the sensors the fan curves use)\n";
    return text;
}

}  // namespace boardsim
