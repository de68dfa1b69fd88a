// SPDX-License-Identifier: Apache-2.0
#include "health_metrics.h"

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <set>

#include "prometheus_text.h"

namespace health_metrics {

namespace {

// A metric's name and help text, written as its HELP and TYPE lines ahead of its samples.
struct Gauge {
    const char *name;
    const char *help;
};

void header(std::string &out, const Gauge &g) {
    out.append("# HELP ").append(g.name).append(" ").append(g.help).append("\n");
    out.append("# TYPE ").append(g.name).append(" gauge\n");
}

// One sample labelled name=...; when prometheus_text::sample refuses the name or the value, only
// this line is dropped and the rest of the file stands.
void sample(std::string &out, const char *metric, std::string_view name, std::string_view value) {
    if (std::optional<std::string> line = prometheus_text::sample(metric, {{"name", name}}, value))
        out += *line;
}

// Each list's two gauges, in the order of health_reader::LISTS.
struct ListGauges {
    Gauge value;
    Gauge status;
};
// Indexed in step with health_reader::LISTS; the static_assert below keeps the two counts equal.
constexpr ListGauges LIST_GAUGES[] = {
    {{"smartfan_temperature_celsius",
      "Temperature of a board sensor, while its status is OK or WARN."},
     {"smartfan_temperature_status",
      "Status of a board sensor: 0 OK, 1 WARN (at or over its warning limit), 2 ERR, 3 NA, "
      "4 any other word."}},
    {{"smartfan_fan_speed_rpm", "Speed of a fan, while its status is OK."},
     {"smartfan_fan_status",
      "Status of a fan: 0 OK, 1 WARN, 2 ERR (fault or failed read), 3 NA (not installed), "
      "4 any other word."}},
    {{"smartfan_psu_input_volts", "Input voltage of a power supply, while its status is OK."},
     {"smartfan_psu_status",
      "Status of a power supply: 0 OK, 1 WARN, 2 ERR (failed read), 3 NA (not installed), "
      "4 any other word."}},
};
static_assert(std::size(LIST_GAUGES) == health_reader::LISTS.size());

void list_gauges(std::string &out, const ListGauges &gauges,
                 const std::vector<health_reader::Entry> &entries) {
    // A name seen before would make a second series with the same labels,
    // which the collector refuses together with the whole file.
    std::set<std::string_view> seen;
    // The first entry of each name, in document order. Both seen and taken point into entries, so
    // they are valid only while entries is unchanged within this call.
    std::vector<const health_reader::Entry *> taken;
    for (const health_reader::Entry &e : entries)
        if (seen.insert(e.name).second) taken.push_back(&e);
    // The header is written even when no entry has a value to show. An entry whose status is "NA"
    // gets a status sample of 3 but no value sample.
    header(out, gauges.value);
    for (const health_reader::Entry *e : taken) {
        Status s = status_number(e->status);
        if (s == OK || s == WARN) sample(out, gauges.value.name, e->name, e->value);
    }
    header(out, gauges.status);
    // The status value is the enum's decimal text, e.g. "ERR" gives "2", which always passes the
    // value check, so only a refused name drops it.
    for (const health_reader::Entry *e : taken)
        sample(out, gauges.status.name, e->name, std::to_string(status_number(e->status)));
}

// A time as seconds with milliseconds: "1734312345.123" ("-1.500" before 1970).
std::string seconds(const timespec &t) {
    // Worked example: tv_sec -2 with tv_nsec 500000000 gives whole 2 after the negation and ms
    // 500; the borrow then makes whole 1 and ms 500, printed as "-1.500", which is -1.5 s.
    uint64_t whole = static_cast<uint64_t>(t.tv_sec);
    uint64_t ms = static_cast<uint64_t>(t.tv_nsec) / 1000000;
    const bool before_epoch = t.tv_sec < 0;
    if (before_epoch) {
        // Negating in unsigned arithmetic gives the magnitude even for the most negative tv_sec,
        // where negating the signed value would overflow.
        whole = 0 - whole;
        if (ms > 0) {
            whole -= 1;
            ms = 1000 - ms;
        }
    }
    char text[32];
    // %03 pads milliseconds to three digits, so 5 ms prints as ".005".
    snprintf(text, sizeof text, "%s%" PRIu64 ".%03" PRIu64, before_epoch ? "-" : "", whole, ms);
    return text;
}

}  // namespace

// Exact, case-sensitive match: "ok" or "Ok" gives OTHER.
Status status_number(std::string_view word) {
    if (word == "OK") return OK;
    if (word == "WARN") return WARN;
    if (word == "ERR") return ERR;
    if (word == "NA") return NA;
    return OTHER;
}

std::string text(const health_reader::Read &read) {
    const bool readable = read.outcome == health_reader::Outcome::Document;
    std::string out;
    header(out, {"smartfan_health_report_readable",
                 "Whether the daemon's health report could be read (1) or not (0: missing, "
                 "unreadable, empty or not a health report)."});
    out += readable ? "smartfan_health_report_readable 1\n" : "smartfan_health_report_readable 0\n";
    // For any outcome but Document, the text holds only the readable gauge, at 0.
    if (!readable) return out;
    header(out, {"smartfan_health_report_timestamp_seconds",
                 "When the daemon last wrote its health report (the file's modification time), "
                 "in seconds since the Unix epoch."});
    // The timestamp's HELP and TYPE lines are written even when there is no mtime to sample.
    if (read.has_mtime)
        out += "smartfan_health_report_timestamp_seconds " + seconds(read.mtime) + "\n";
    // LIST_GAUGES[l] pairs with read.report.lists[l] by index.
    for (size_t l = 0; l < health_reader::LISTS.size(); ++l)
        list_gauges(out, LIST_GAUGES[l], read.report.lists[l]);
    return out;
}

}  // namespace health_metrics
