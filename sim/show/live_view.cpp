// SPDX-License-Identifier: Apache-2.0
#include "live_view.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "terminal_text.h"

namespace boardsim {

namespace {

// Looks up one member by key. A missing key gives null, which the fan and watchdog lines test for
// optional members.
json_object *at(json_object *doc, const char *key) {
    return json_object_object_get(doc, key);
}

// Formats into a fixed 256-byte buffer, so snprintf cuts any longer result short rather than
// overrunning it.
std::string format(const char *fmt, auto... args) {
    char line[256];
    snprintf(line, sizeof line, fmt, args...);
    return line;
}

// Joins each injected fault's spec with ", " and appends the count still to run when it is
// positive. For specs "a" (2 remaining) and "b" (0), the result is "a (2 left), b"; with no rules
// it is "none".
std::string faults_of(json_object *state) {
    std::string faults;
    json_object *rules = at(state, "faults");
    for (size_t i = 0; i < json_object_array_length(rules); ++i) {
        json_object *rule = json_object_array_get_idx(rules, i);
        // A separator goes before every spec except the first.
        faults += faults.empty() ? "" : ", ";
        faults += json_object_get_string(at(rule, "spec"));
        int remaining = json_object_get_int(at(rule, "remaining"));
        if (remaining > 0) faults += " (" + std::to_string(remaining) + " left)";
    }
    return faults.empty() ? "none" : faults;
}

// One heading line, then one line per sensor. A leading '*' marks a sensor whose "controls" is
// true, and WARN appears once the reading reaches the limit.
void add_sensor_lines(Lines &lines, json_object *state) {
    lines.push_back({"  sensor   temp  warn   (* the fan curves use it)", Rank::Heading});
    json_object *sensors = at(state, "sensors");
    for (size_t i = 0; i < json_object_array_length(sensors); ++i) {
        json_object *s = json_object_array_get_idx(sensors, i);
        int reading = json_object_get_int(at(s, "reading"));
        // The limit is truncated to an int before the comparison. A limit of 84.9 becomes 84, so a
        // reading of 84 already shows WARN.
        int limit = static_cast<int>(json_object_get_double(at(s, "limit")));
        lines.push_back(
            {format("%c %-7s %4d  %4d%s%s", json_object_get_boolean(at(s, "controls")) ? '*' : ' ',
                    json_object_get_string(at(s, "name")), reading, limit,
                    reading >= limit ? "  WARN" : "",
                    json_object_get_boolean(at(s, "pinned")) ? "  (pinned)" : ""),
             Rank::Reading});
    }
}

// `now` is the model time from the board line; each fan's last-write age is measured against it.
void add_fan_lines(Lines &lines, json_object *state, double now) {
    lines.push_back({"  fan        pwm duty    rpm  last write", Rank::Heading});
    json_object *fans = at(state, "fans");
    for (size_t i = 0; i < json_object_array_length(fans); ++i) {
        json_object *f = json_object_array_get_idx(fans, i);
        int index = json_object_get_int(at(f, "index"));
        // A fan with a "pwm" member is a fan module. Any other fan is named by its supply number
        // and shows "-" in the pwm column.
        bool module = json_object_object_get(f, "pwm") != nullptr;
        std::string name = module ? format("module %d", index)
                                  : format("psu %d", json_object_get_int(at(f, "psu")));
        std::string pwm = module ? format("%3d", json_object_get_int(at(f, "pwm"))) : "  -";
        // With no "last_write" the column reads "never". Otherwise the age is now minus the write
        // time: now 120.0 and a write at 117.5 give "2.5 s ago".
        json_object *last = at(f, "last_write");
        std::string written =
            last == nullptr ? "never"
                            : format("%.1f s ago (%s writes)", now - json_object_get_double(last),
                                     json_object_get_string(at(f, "writes")));
        std::string flags;
        // Flags are appended in a fixed order: ABSENT, STALLED, FAULT.
        if (!json_object_get_boolean(at(f, "present"))) flags += "  ABSENT";
        if (json_object_get_boolean(at(f, "stalled"))) flags += "  STALLED";
        if (json_object_get_boolean(at(f, "fault"))) flags += "  FAULT";
        lines.push_back({format("  %-9s  %s %3d%% %6d  %s%s", name.c_str(), pwm.c_str(),
                                json_object_get_int(at(f, "duty")),
                                json_object_get_int(at(f, "rpm")), written.c_str(), flags.c_str()),
                         Rank::Reading});
    }
}

// True only for an exact string match with an element of the array. An empty array gives false.
bool contains(json_object *names, const char *name) {
    for (size_t i = 0; i < json_object_array_length(names); ++i)
        if (strcmp(json_object_get_string(json_object_array_get_idx(names, i)), name) == 0)
            return true;
    return false;
}

// Milli-units in units, to the hundredth the supply's formats give.
std::string hundredths(int64_t milli) {
    // The remainder is divided by ten, so the third decimal is dropped, not rounded. 12345 gives
    // "12.34", and -1234 gives "-1.23". The sign is written separately so a value between -1000
    // and 0 still shows "-0.xx".
    return format("%s%lld.%02lld", milli < 0 ? "-" : "",
                  static_cast<long long>(std::llabs(milli) / 1000),
                  static_cast<long long>(std::llabs(milli) % 1000 / 10));
}

// Each supply's presence and readings in units; a reading the supply does
// not answer shows FAIL. A supply that a stub chip takes off the bus shows
// no readings.
void add_psu_lines(Lines &lines, json_object *state) {
    // Pairs each reading's key in "readings" and "failing" with its column heading.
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
    // Nine characters fits every heading, so the columns never get narrower than their headings.
    int width = 9;
    for (size_t i = 0; i < shown.size(); ++i) {
        json_object *p = json_object_array_get_idx(psus, i);
        // Covered or absent supplies keep an empty row. They have no say in the width, and the
        // second pass writes them as text instead.
        if (json_object_get_boolean(at(p, "covered")) || !json_object_get_boolean(at(p, "present")))
            continue;
        for (const Column &c : COLUMNS) {
            shown[i].push_back(
                contains(at(p, "failing"), c.reading)
                    ? "FAIL"
                    : hundredths(json_object_get_int64(at(at(p, "readings"), c.reading))));
            // All columns of all supplies share one width, that of the longest shown value. A
            // reading of "12345678.90" widens every column to 11.
            width = std::max(width, static_cast<int>(shown[i].back().size()));
        }
    }
    std::string heading = "  psu";
    for (const Column &c : COLUMNS)
        heading += format(" %*s", width, c.heading);
    lines.push_back({heading, Rank::Heading});
    // The second pass walks the array in the same order as the first, so `shown[i]` belongs to
    // this supply.
    for (size_t i = 0; i < json_object_array_length(psus); ++i) {
        json_object *p = json_object_array_get_idx(psus, i);
        std::string text = format("  %-3d", json_object_get_int(at(p, "index")));
        if (json_object_get_boolean(at(p, "covered"))) {
            text +=
                format(" covered by a stub chip at bus %d address %s",
                       json_object_get_int(at(p, "bus")), json_object_get_string(at(p, "addr")));
        } else if (!json_object_get_boolean(at(p, "present"))) {
            text += " absent";
        } else {
            for (const std::string &reading : shown[i])
                text += format(" %*s", width, reading.c_str());
            // A failed fan-speed reading has no column of its own, so it is added after the
            // values.
            if (contains(at(p, "failing"), "fan")) text += "  fan speed FAIL";
        }
        lines.push_back({text, Rank::Reading});
    }
}

// The health report's entries, one line per list: name and value, and the
// status when it is not OK; "none" for an empty list.
void add_health_lines(Lines &lines, const HealthShown &health) {
    health_reader::Parsed doc;
    // An empty document is not parsed. In that case the note held with it is shown, not a parse
    // reason.
    if (!health.document.empty()) doc = health_reader::parse(health.document);
    if (doc.verdict != health_reader::Verdict::Report) {
        std::string note =
            health.document.empty() ? health.note : "not a health report: " + doc.why;
        lines.push_back({"  health report: " + terminal_text::visible(note), Rank::HealthHeading});
        return;
    }
    std::string heading = "  health report (temp C, speed rpm, voltage V)";
    std::string notes;
    // Staleness is judged only when an age is known, and only past STALE_AFTER.
    if (health.age && *health.age > health_reader::STALE_AFTER)
        notes = "STALE, written " + std::to_string(*health.age) +
                " s ago: the daemon may not be running";
    // The note follows the staleness warning, separated by "; ". It passes through `visible`
    // because it can carry file text.
    if (!health.note.empty())
        notes += (notes.empty() ? "" : "; ") + terminal_text::visible(health.note);
    lines.push_back({notes.empty() ? heading : heading + ": " + notes, Rank::HealthHeading});
    // One line per list, in the order of LISTS, read from the parsed lists at the same index.
    for (size_t l = 0; l < health_reader::LISTS.size(); ++l) {
        const std::vector<health_reader::Entry> &entries = doc.report.lists[l];
        std::string text = format("    %-6s", health_reader::LISTS[l].key);
        if (entries.empty()) text += "  none";
        // The names and words come from a file: shown, never obeyed by the terminal.
        using terminal_text::visible;
        for (const health_reader::Entry &e : entries) {
            text += "  " + visible(e.name) + " " + visible(e.value);
            // The status is printed only when it is not "OK", which keeps healthy entries short.
            if (e.status != "OK") text += " " + visible(e.status);
        }
        lines.push_back({text, Rank::HealthEntry});
    }
}

// The LEDs, and the watchdog with its countdown and the resets it caused.
std::string controls_line(json_object *state) {
    auto led = [&](const char *name) {
        // Reads controls → name → state for each LED.
        return json_object_get_string(at(at(at(state, "controls"), name), "state"));
    };
    json_object *wd = at(state, "watchdog");
    std::string watchdog = json_object_get_boolean(at(wd, "armed")) ? "armed" : "off";
    // The countdown is shown only when "remaining_s" is present.
    if (json_object *remaining = at(wd, "remaining_s"))
        watchdog += format(" %d s left", json_object_get_int(remaining));
    return format("  LEDs sys %s  psu %s  fans %s/%s/%s   watchdog %s, resets %s", led("sys_led"),
                  led("psu_led"), led("fan0_led"), led("fan1_led"), led("fan2_led"),
                  watchdog.c_str(), json_object_get_string(at(wd, "resets")));
}

// The document shown after one reading, and the note on it.
void take_document(HealthShown &shown, const health_reader::Read &read, const std::string &path) {
    using health_reader::Outcome;
    switch (read.outcome) {
        case Outcome::Document:
            // A whole document replaces every field and clears the note and the age. The write
            // time is set only when the read supplied a modification time.
            shown = {read.text, "", std::nullopt, std::nullopt};
            if (read.has_mtime) shown.written = read.mtime;
            return;
        case Outcome::Unreadable:
            // An unreadable file drops any document that was held, so nothing stale stays on the
            // screen.
            shown = {"", "no health report (" + path + ": " + read.why + ")", std::nullopt,
                     std::nullopt};
            return;
        case Outcome::Empty:
        case Outcome::NotJson:
        // These outcomes keep the held document and change only the note.
        case Outcome::NotReport: {
            std::string why = read.outcome == Outcome::Empty ? "the file stays empty"
                              : read.outcome == Outcome::NotJson
                                  ? "the file holds no whole report"
                                  : "not a health report: " + read.why;
            // With a report held and an empty file, the note reads "the file stays empty; the
            // previous report". With none held, it reads "no health report (the file stays
            // empty)".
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
    // The age is cleared first, so a document without a write time shows none. It is recomputed on
    // every reading, so a kept report keeps getting older.
    shown.age.reset();
    if (shown.written) shown.age = health_reader::age_seconds(*shown.written, now);
}

void take_health(HealthShown &shown, const health_reader::Read &read, const std::string &path) {
    timespec now{};
    // Wall-clock time, because the write time is the file's modification time.
    clock_gettime(CLOCK_REALTIME, &now);
    take_health(shown, read, path, now);
}

HealthShown no_platform_tree() {
    return {"", "no health report (the board has no platform file tree: serve --root DIR)",
            std::nullopt, std::nullopt};
}

Lines view_lines(json_object *state, const HealthShown &health, const std::string &stamp) {
    // Without a state, the view is a single Board-ranked line.
    if (state == nullptr) return {{"[board " + stamp + "] no state", Rank::Board}};
    json_object *physics = at(state, "thermal");
    json_object *hb = at(state, "heartbeats");
    // Model time from the thermal object; the fan lines measure last-write ages against it.
    double now = json_object_get_double(at(physics, "model_time"));
    Lines lines;
    // A model of "br" selects the BR name and anything else the other name. Airflow is a fraction
    // and is printed as a percentage.
    lines.push_back(
        {format("[board %s] %s  load %.2f  ambient %.1f C  airflow %.0f %%  model time %.1f s",
                stamp.c_str(),
                std::string(json_object_get_string(at(state, "model"))) == "br" ? "KVR-T5210BR"
                                                                                : "KVR-T5210B",
                json_object_get_double(at(physics, "load")),
                json_object_get_double(at(physics, "ambient")),
                json_object_get_double(at(physics, "airflow")) * 100, now),
         Rank::Board});
    add_sensor_lines(lines, state);
    add_fan_lines(lines, state, now);
    add_psu_lines(lines, state);
    lines.push_back(
        {format("  heartbeats %s (last pid %s)  open handles %s  injected faults: %s",
                json_object_get_string(at(hb, "received")),
                json_object_get_string(at(hb, "last_pid")),
                json_object_get_string(at(state, "open_handles")), faults_of(state).c_str()),
         Rank::Reading});
    lines.push_back({controls_line(state), Rank::Controls});
    // The line order is board, sensors, fans, supplies, heartbeats and faults, controls, then
    // health. Ranks are attached per line for `fit_lines`.
    add_health_lines(lines, health);
    return lines;
}

std::string text_of(const Lines &lines) {
    std::string text;
    for (const ViewLine &line : lines)
        text += line.text + "\n";
    return text;
}

std::string render_view(json_object *state, const HealthShown &health, const std::string &stamp) {
    return text_of(view_lines(state, health, stamp));
}

std::vector<std::string> fit_lines(const Lines &lines, size_t rows) {
    // Lines are only marked, so the kept ones come out in their original order.
    std::vector<bool> kept(lines.size(), true);
    size_t left = lines.size();
    // The least important go first, the lowest on the screen of them first.
    for (int rank = 0; left > rows && rank <= static_cast<int>(Rank::Reach); ++rank)
        for (size_t i = lines.size(); i-- > 0 && left > rows;)
            if (static_cast<int>(lines[i].rank) == rank) {
                kept[i] = false;
                --left;
            }
    std::vector<std::string> fitted;
    for (size_t i = 0; i < lines.size(); ++i)
        if (kept[i]) fitted.push_back(lines[i].text);
    return fitted;
}

std::vector<std::string> log_tail(const std::string &path, size_t count) {
    // A count of zero returns nothing and opens no file.
    if (count == 0) return {};
    const std::string shown = terminal_text::visible(path);
    auto note = [&](const std::string &why) {
        return std::vector<std::string>{shown + ": " + why};
    };
    // With O_NONBLOCK, opening a FIFO does not wait for a writer, and O_NOCTTY keeps a terminal
    // device from becoming the controlling terminal. The fstat check then rejects anything that is
    // not a regular file.
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return note(strerror(errno));
    struct stat st {};
    if (fstat(fd, &st) < 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return note("not a regular file");
    }
    // Only the end of a log that may have grown large: enough for the lines
    // of a tall terminal.
    constexpr off_t TAIL_BYTES = 16 * 1024;
    // A 40000-byte file is read from offset 23616; a 1000-byte file is read whole from 0.
    const off_t from = st.st_size > TAIL_BYTES ? st.st_size - TAIL_BYTES : 0;
    std::string bytes(static_cast<size_t>(st.st_size - from), '\0');
    ssize_t n = pread(fd, bytes.data(), bytes.size(), from);
    close(fd);
    if (n < 0) return note(strerror(errno));
    // The buffer is cut to what pread actually returned, in case the file shrank after fstat.
    bytes.resize(static_cast<size_t>(n));
    std::vector<std::string> lines;
    size_t at = 0;
    // A read from the middle of the file begins in the middle of a line.
    if (from > 0) at = std::min(bytes.size(), bytes.find('\n') + 1);
    while (at < bytes.size()) {
        size_t end = bytes.find('\n', at);
        if (end == std::string::npos) end = bytes.size();
        // Each line passes through `visible` so control bytes in the log do not act on the
        // terminal.
        lines.push_back(terminal_text::visible(std::string_view(bytes).substr(at, end - at)));
        // A final line without a newline is still taken. A trailing newline ends the loop without
        // adding an empty line.
        at = end + 1;
    }
    // Only the last `count` lines are kept.
    if (lines.size() > count) lines.erase(lines.begin(), lines.end() - static_cast<long>(count));
    return lines;
}

}  // namespace boardsim
