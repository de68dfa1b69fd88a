// boardctl health: the daemon's health report, as a table, as the document
// stands or as Prometheus gauges.

#include <fcntl.h>

#include <cstdio>
#include <iterator>
#include <memory>
#include <optional>
#include <string>

#include "boardctl.h"
#include "health_reader.h"
#include "platform.h"
#include "prometheus_text.h"

namespace boardctl {

namespace {

// One gauge per value, name and status as labels, for the node exporter's
// textfile collector. The document may come from anywhere: an entry whose
// texts the format cannot carry is left out.
void print_prometheus(const health_reader::Report &report) {
    struct Metric {
        const char *name;
        const char *help;
    };
    constexpr Metric metrics[] = {
        {"smartfan_temperature_celsius", "Board temperature sensor reading."},
        {"smartfan_fan_speed_rpm", "Fan speed."},
        {"smartfan_psu_input_volts", "Power-supply input voltage."},
    };
    static_assert(std::size(metrics) == health_reader::LISTS.size());
    for (size_t l = 0; l < health_reader::LISTS.size(); ++l) {
        const Metric &m = metrics[l];
        printf("# HELP %s %s\n# TYPE %s gauge\n", m.name, m.help, m.name);
        for (const health_reader::Entry &e : report.lists[l])
            if (std::optional<std::string> line = prometheus_text::sample(
                    m.name, {{"name", e.name}, {"status", e.status}}, e.value))
                fwrite(line->data(), 1, line->size(), stdout);
    }
}

void print_table(const health_reader::Report &report) {
    const char *units[] = {"°C", "rpm", "V"};
    static_assert(std::size(units) == health_reader::LISTS.size());
    printf("%-8s %-6s %-6s %s\n", "NAME", "KIND", "STATUS", "VALUE");
    for (size_t l = 0; l < health_reader::LISTS.size(); ++l)
        for (const health_reader::Entry &e : report.lists[l])
            printf("%-8s %-6s %-6s %s %s\n", e.name.c_str(), health_reader::LISTS[l].key,
                   e.status.c_str(), e.value.c_str(), units[l]);
}

// The platform file through the platform (under the board's root on the
// simulated board), any other file directly; neither open waits.
int open_health(const std::string &file) {
    if (file.empty()) return plat_open_file(health_reader::PATH, health_reader::OPEN_FLAGS, 0);
    return open(file.c_str(), health_reader::OPEN_FLAGS);
}

int show_health(const std::string &file, bool json, bool prometheus) {
    const std::string path = file.empty() ? health_reader::PATH : file;
    health_reader::Read read = health_reader::read([&] { return open_health(file); });
    switch (read.outcome) {
        case health_reader::Outcome::Document:
            break;
        case health_reader::Outcome::Unreadable:
            return fail(("cannot read " + path + ": " + read.why).c_str());
        case health_reader::Outcome::Empty:
            return fail((path + " stays empty: no health report has been written").c_str());
        case health_reader::Outcome::NotJson:
            return fail(("the health report in " + path + " is not JSON").c_str());
        case health_reader::Outcome::NotReport:
            return fail((path + " is not a health report: " + read.why).c_str());
    }
    if (json) {
        fwrite(read.text.data(), 1, read.text.size(), stdout);
        putchar('\n');
    } else if (prometheus) {
        print_prometheus(read.report);
    } else {
        print_table(read.report);
    }
    return 0;
}

}  // namespace

void add_health_command(CLI::App &app, Action &action) {
    struct Args {
        std::string file;
        bool json = false;
        bool prometheus = false;
    };
    auto args = std::make_shared<Args>();

    CLI::App *health = app.add_subcommand(
        "health", "Show the daemon's health report (default: the platform file)");
    health->add_option("FILE", args->file, "Read this file instead of the platform file");
    auto *json_flag = health->add_flag("--json", args->json, "Print the document as it stands");
    health
        ->add_flag("--prometheus", args->prometheus,
                   "Print it in the Prometheus text format (node exporter textfile collector)")
        ->excludes(json_flag);
    health->footer(
        "Example: boardctl health\n         boardctl health --prometheus > "
        "/var/lib/prometheus/node-exporter/smartfan.prom");
    health->callback([&action, args] {
        action = [args] { return show_health(args->file, args->json, args->prometheus); };
    });
}

}  // namespace boardctl
