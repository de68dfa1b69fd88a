// SPDX-License-Identifier: Apache-2.0
// The health report reader: the input is the health file's text. A text
// taken as a report is one JSON object, with nothing but white space after
// it, whose "sensor", "fan" and "psu" members are arrays of objects with a
// string name, status and value, and the report holds exactly those strings
// in order; a text refused says why and holds no entry. Each entry written as
// a Prometheus sample is one line that reads back to the entry's texts, and
// one is left out only when the format cannot carry it; the report's whole
// textfile is HELP and TYPE lines and valid samples, no series twice, with a
// status for every entry the format can name. A report written out again
// as boardctl health --json writes it is one line without a control or
// bidirectional character, which the reader takes back as the same report.
// Any input as a label value escapes to text that reads back to it and holds
// no control but a line feed, and shown on a terminal to UTF-8 without a
// control or bidirectional character, cut short between escapes only.
#include <json-c/json.h>

#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include "fuzz_check.h"
#include "health_metrics.h"
#include "health_reader.h"
#include "json_out.h"
#include "prometheus_text.h"
#include "terminal_text.h"
#include "utf8.h"

using namespace health_reader;

namespace {

// The inside of a quoted label value read back, up to the closing quote,
// which must be there; the rest of line after it stays in line.
std::optional<std::string> unquote(std::string_view &line) {
    std::string text;
    for (size_t i = 0; i < line.size(); ++i) {
        char c = line[i];
        if (c == '\n') return std::nullopt;
        if (c == '"') {
            line.remove_prefix(i + 1);
            return text;
        }
        if (c != '\\') {
            text += c;
            continue;
        }
        if (++i == line.size()) return std::nullopt;
        switch (line[i]) {
            case '\\':
                text += '\\';
                break;
            case '"':
                text += '"';
                break;
            case 'n':
                text += '\n';
                break;
            default:
                return std::nullopt;
        }
    }
    return std::nullopt;
}

bool take(std::string_view &line, std::string_view prefix) {
    if (!line.starts_with(prefix)) return false;
    line.remove_prefix(prefix.size());
    return true;
}

void check_sample(const Entry &e) {
    std::optional<std::string> line =
        prometheus_text::sample("m", {{"name", e.name}, {"status", e.status}}, e.value);
    if (!line) {
        FUZZ_CHECK(!prometheus_text::sample_value(e.value) ||
                   !prometheus_text::label_value(e.name) ||
                   !prometheus_text::label_value(e.status));
        return;
    }
    FUZZ_CHECK(line->find('\n') == line->size() - 1);
    std::string_view rest = *line;
    FUZZ_CHECK(take(rest, "m{name=\""));
    std::optional<std::string> name = unquote(rest);
    FUZZ_CHECK(name && *name == e.name);
    FUZZ_CHECK(take(rest, ",status=\""));
    std::optional<std::string> status = unquote(rest);
    FUZZ_CHECK(status && *status == e.status);
    FUZZ_CHECK(take(rest, "} "));
    FUZZ_CHECK(rest == e.value + "\n");
}

// One sample line of the textfile, "metric{name="..."} value" or "metric
// value": its series (metric and name) into series, which must be new.
void check_textfile_sample(std::string_view line, std::set<std::string> &series) {
    const size_t end = line.find_first_of("{ ");
    FUZZ_CHECK(end != std::string_view::npos && end > 0);
    const std::string metric(line.substr(0, end));
    FUZZ_CHECK(metric.find_first_not_of("abcdefghijklmnopqrstuvwxyz_") == std::string::npos);
    std::string_view rest = line.substr(end);
    std::string key = metric;
    if (take(rest, "{name=\"")) {
        std::optional<std::string> name = unquote(rest);
        FUZZ_CHECK(name && prometheus_text::label_value(*name));
        FUZZ_CHECK(take(rest, "}"));
        key += "\n" + *name;
    }
    FUZZ_CHECK(take(rest, " "));
    FUZZ_CHECK(prometheus_text::sample_value(rest));
    FUZZ_CHECK(series.insert(key).second);
}

// The report's whole textfile: comments of its own and valid, distinct
// samples; every entry's status among them when the format can name it.
void check_textfile(const Report &report) {
    Read read;
    read.outcome = Outcome::Document;
    read.report = report;
    const std::string text = health_metrics::text(read);
    FUZZ_CHECK(!text.empty() && text.back() == '\n');
    std::set<std::string> series;
    for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
        std::string_view line(text.data() + at, end - at);
        if (line.starts_with("# HELP smartfan_") || line.starts_with("# TYPE smartfan_")) continue;
        check_textfile_sample(line, series);
    }
    const char *status_metrics[] = {"smartfan_temperature_status", "smartfan_fan_status",
                                    "smartfan_psu_status"};
    for (size_t l = 0; l < LISTS.size(); ++l)
        for (const Entry &e : report.lists[l])
            if (prometheus_text::label_value(e.name))
                FUZZ_CHECK(series.count(std::string(status_metrics[l]) + "\n" + e.name) == 1);
}

// The report as boardctl health --json writes it: one inert line that the
// reader takes back as the same report.
void check_written_again(json_object *doc, const Report &report) {
    std::string line = json_out::line(doc, true);
    FUZZ_CHECK(line.back() == '\n');
    line.pop_back();
    FUZZ_CHECK(terminal_text::inert(line));
    Parsed again = parse(line);
    FUZZ_CHECK(again.verdict == Verdict::Report);
    for (size_t l = 0; l < LISTS.size(); ++l) {
        FUZZ_CHECK(again.report.lists[l].size() == report.lists[l].size());
        for (size_t i = 0; i < report.lists[l].size(); ++i) {
            const Entry &a = again.report.lists[l][i];
            const Entry &b = report.lists[l][i];
            FUZZ_CHECK(a.name == b.name && a.status == b.status && a.value == b.value);
        }
    }
}

// The shape the reader promises, checked again on json-c's own reading.
void check_report(std::string_view text, const Report &report) {
    json_tokener *tok = json_tokener_new();
    json_object *doc = json_tokener_parse_ex(tok, text.data(), static_cast<int>(text.size()));
    FUZZ_CHECK(doc != nullptr);
    FUZZ_CHECK(text.find_first_not_of(" \t\r\n", json_tokener_get_parse_end(tok)) ==
               std::string_view::npos);
    FUZZ_CHECK(json_object_is_type(doc, json_type_object));
    for (size_t l = 0; l < LISTS.size(); ++l) {
        json_object *list = nullptr;
        FUZZ_CHECK(json_object_object_get_ex(doc, LISTS[l].key, &list));
        FUZZ_CHECK(json_object_is_type(list, json_type_array));
        FUZZ_CHECK(json_object_array_length(list) == report.lists[l].size());
        for (size_t i = 0; i < report.lists[l].size(); ++i) {
            json_object *e = json_object_array_get_idx(list, i);
            FUZZ_CHECK(json_object_is_type(e, json_type_object));
            const Entry &entry = report.lists[l][i];
            for (auto [key, want] :
                 {std::pair{"name", &entry.name}, std::pair{"status", &entry.status},
                  std::pair{LISTS[l].value_key, &entry.value}}) {
                json_object *v = nullptr;
                FUZZ_CHECK(json_object_object_get_ex(e, key, &v));
                FUZZ_CHECK(json_object_is_type(v, json_type_string));
                FUZZ_CHECK(std::string(json_object_get_string(v),
                                       static_cast<size_t>(json_object_get_string_len(v))) ==
                           *want);
            }
            check_sample(entry);
        }
    }
    check_written_again(doc, report);
    json_object_put(doc);
    json_tokener_free(tok);
    check_textfile(report);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string_view text(reinterpret_cast<const char *>(data), size);

    if (std::optional<std::string> escaped = prometheus_text::label_value(text)) {
        std::string without_line_feeds(text);
        std::erase(without_line_feeds, '\n');
        FUZZ_CHECK(terminal_text::inert(without_line_feeds));
        std::string quoted = *escaped + "\"";
        std::string_view rest = quoted;
        std::optional<std::string> back = unquote(rest);
        FUZZ_CHECK(back && *back == text && rest.empty());
    }

    const std::string shown = terminal_text::visible(text);
    FUZZ_CHECK(terminal_text::inert(shown));
    // Cut short, it is the whole's beginning, cut between escapes.
    const std::string cut = terminal_text::visible(text, 40);
    FUZZ_CHECK(cut == shown ||
               (cut.size() <= 43 && cut.ends_with("...") &&
                shown.starts_with(std::string_view(cut).substr(0, cut.size() - 3)) &&
                terminal_text::inert(cut)));

    Parsed p = parse(text);
    if (p.verdict == Verdict::Report) {
        FUZZ_CHECK(p.why.empty());
        check_report(text, p.report);
        return 0;
    }
    FUZZ_CHECK(!p.why.empty());
    for (const std::vector<Entry> &list : p.report.lists)
        FUZZ_CHECK(list.empty());
    return 0;
}
