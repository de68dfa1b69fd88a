// SPDX-License-Identifier: Apache-2.0
// boardctl health: the daemon's health report, with its age, as a table, as
// one JSON line or as Prometheus gauges; on standard output, or replacing a
// file whole (the node exporter's textfile).

#include <json-c/json.h>

#include <climits>
#include <cstdio>
#include <iterator>
#include <memory>
#include <string>

#include "atomic_file.h"
#include "boardctl.h"
#include "health_file.h"
#include "health_metrics.h"
#include "json_out.h"
#include "number_arg.h"
#include "terminal_text.h"
#include "utf8.h"

namespace boardctl {

namespace {

struct Options {
    std::string file;
    bool json = false;
    bool prometheus = false;
    int64_t max_age = health_file::DEFAULT_MAX_AGE;
    std::string output;
};

std::string padded(std::string text, size_t width) {
    const size_t columns = utf8::columns(text);
    if (columns < width) text.append(width - columns, ' ');
    return text;
}

// Names and words from the file may hold anything: shown escaped.
std::string table(const health_file::Taken &t) {
    using terminal_text::visible;
    const char *units[] = {"°C", "rpm", "V"};
    static_assert(std::size(units) == health_reader::LISTS.size());
    std::string out = "NAME     KIND   STATUS VALUE\n";
    for (size_t l = 0; l < health_reader::LISTS.size(); ++l)
        for (const health_reader::Entry &e : t.read.report.lists[l])
            out += padded(visible(e.name), 8) + " " + padded(health_reader::LISTS[l].key, 6) + " " +
                   padded(visible(e.status), 6) + " " + visible(e.value) + " " + units[l] + "\n";
    if (t.age) out += "report written " + std::to_string(*t.age) + " s ago\n";
    if (t.ahead) out += "report dated " + std::to_string(*t.ahead) + " s in the future\n";
    return out;
}

// The daemon's document as it wrote it (its values strings), on one line,
// with its age added as "age_seconds" (null when it cannot be told). The
// reader took it as a report, so it holds JSON's own values only, each of
// which json-c writes back as it was read.
std::string json_line(const health_file::Taken &t) {
    std::unique_ptr<json_tokener, void (*)(json_tokener *)> tok(json_tokener_new(),
                                                                json_tokener_free);
    json_out::Json doc(
        json_tokener_parse_ex(tok.get(), t.read.text.data(), static_cast<int>(t.read.text.size())));
    if (!doc) return "{}\n";  // the reader took it as a report: not reached
    json_object_object_add(doc.get(), "age_seconds",
                           t.age ? json_object_new_int64(*t.age) : nullptr);
    return json_out::line(doc.get(), true);
}

// text to standard output (checked at the end of main), or in place of the
// file output.
int deliver(const std::string &text, const std::string &output) {
    if (output.empty()) {
        fwrite(text.data(), 1, text.size(), stdout);
        return 0;
    }
    std::string why = atomic_file::replace(output, text, 0644);
    return why.empty() ? 0 : fail(("cannot write " + output + ": " + why).c_str());
}

// An empty --output (a script's unset variable) would otherwise mean
// standard output, and the file the script names would never be written.
CLI::Validator file_name() {
    return CLI::Validator(
        [](std::string &name) {
            return name.empty() ? std::string("an empty name; give the file to write")
                                : std::string();
        },
        "FILE");
}

// The report is shown whenever there is one, stale or not; the gauges are
// written even when there is none, saying so. Status 1 when there is no
// report, it is stale or the output could not be written.
int show_health(const Options &o) {
    health_file::Taken t = health_file::take(o.file, o.max_age);
    std::string text;
    if (o.prometheus)
        text = health_metrics::text(t.read);
    else if (t.error.empty())
        text = o.json ? json_line(t) : table(t);
    int status = text.empty() ? 0 : deliver(text, o.output);
    if (!t.error.empty()) return fail(t.error.c_str());
    if (!t.stale.empty()) return fail(t.stale.c_str());
    return status;
}

}  // namespace

CLI::Option *add_max_age_option(CLI::App *command, int64_t &max_age) {
    return command
        ->add_option("--max-age", max_age,
                     "A health report older than SECONDS is an error (status 1); default " +
                         std::to_string(health_file::DEFAULT_MAX_AGE) +
                         ", three of the daemon's 5 s health cycles")
        ->option_text("SECONDS")
        ->transform(number_arg())
        ->check(CLI::Range(int64_t{0}, int64_t{INT32_MAX}));
}

void add_health_command(CLI::App &app, Action &action) {
    auto o = std::make_shared<Options>();
    CLI::App *health = app.add_subcommand(
        "health", "Show the daemon's health report and its age (default: the platform file)");
    health->add_option("FILE", o->file, "Read this file instead of the platform file");
    auto *json_flag = health->add_flag(
        "--json", o->json,
        "Print the daemon's document as it wrote it, on one line, with its age added as "
        "\"age_seconds\"");
    health
        ->add_flag("--prometheus", o->prometheus,
                   "Print it as Prometheus gauges (the node exporter's textfile collector)")
        ->excludes(json_flag);
    add_max_age_option(health, o->max_age);
    health
        ->add_option("--output", o->output,
                     "Write to FILE instead of standard output: a temporary file beside it, "
                     "renamed over it (mode 0644), so readers never see part of it; a symbolic "
                     "link is followed to the regular file it names, the link kept")
        ->option_text("FILE")
        ->check(file_name());
    health->footer(
        "Example: boardctl health\n"
        "         boardctl health --prometheus --output "
        "/var/lib/prometheus/node-exporter/smartfan.prom");
    health->callback([&action, o] { action = [o] { return show_health(*o); }; });
}

}  // namespace boardctl
