// SPDX-License-Identifier: Apache-2.0
// The health report as Prometheus gauges: a value only while it is a reading,
// one status series per entry, the report's time and whether it could be
// read; whatever the document holds, nothing but valid, distinct samples.

#include "health_metrics.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using health_reader::Entry;
using health_reader::Outcome;
using health_reader::Read;

Read report(std::vector<Entry> sensors, std::vector<Entry> fans, std::vector<Entry> psus) {
    Read r;
    r.outcome = Outcome::Document;
    r.report.lists = {std::move(sensors), std::move(fans), std::move(psus)};
    r.has_mtime = true;
    r.mtime = {1734312345, 678900000};
    return r;
}

// The sample lines alone, without HELP and TYPE.
std::string samples(const std::string &text) {
    std::string out;
    for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
        if (text[at] != '#') out += text.substr(at, end - at + 1);
    return out;
}

TEST(HealthMetrics, DaemonReport_ValuesOnlyForReadingsAndAStatusForEveryEntry) {
    Read r = report({{"Q5", "OK", "41"}, {"Q6", "WARN", "-3"}},
                    {{"FAN1", "OK", "7680"},
                     {"FAN2", "ERR", "0"},
                     {"FAN3", "ERR", "1200"},
                     {"FAN5", "NA", "0"}},
                    {{"PSUL", "OK", "230"}, {"PSUR", "NA", "0"}});
    const std::string text = health_metrics::text(r);
    EXPECT_EQ(samples(text),
              "smartfan_health_report_readable 1\n"
              "smartfan_health_report_timestamp_seconds 1734312345.678\n"
              "smartfan_temperature_celsius{name=\"Q5\"} 41\n"
              "smartfan_temperature_celsius{name=\"Q6\"} -3\n"
              "smartfan_temperature_status{name=\"Q5\"} 0\n"
              "smartfan_temperature_status{name=\"Q6\"} 1\n"
              "smartfan_fan_speed_rpm{name=\"FAN1\"} 7680\n"
              "smartfan_fan_status{name=\"FAN1\"} 0\n"
              "smartfan_fan_status{name=\"FAN2\"} 2\n"
              "smartfan_fan_status{name=\"FAN3\"} 2\n"
              "smartfan_fan_status{name=\"FAN5\"} 3\n"
              "smartfan_psu_input_volts{name=\"PSUL\"} 230\n"
              "smartfan_psu_status{name=\"PSUL\"} 0\n"
              "smartfan_psu_status{name=\"PSUR\"} 3\n");
    // Every metric has its HELP and TYPE lines, once, before its samples.
    for (const char *metric :
         {"smartfan_health_report_readable", "smartfan_health_report_timestamp_seconds",
          "smartfan_temperature_celsius", "smartfan_temperature_status", "smartfan_fan_speed_rpm",
          "smartfan_fan_status", "smartfan_psu_input_volts", "smartfan_psu_status"}) {
        const std::string help = "# HELP " + std::string(metric) + " ";
        const std::string type = "# TYPE " + std::string(metric) + " gauge\n";
        const size_t first_sample = text.find("\n" + std::string(metric) + " ") != std::string::npos
                                        ? text.find("\n" + std::string(metric) + " ")
                                        : text.find("\n" + std::string(metric) + "{");
        EXPECT_LT(text.find(help), text.find(type)) << metric;
        EXPECT_LT(text.find(type), first_sample) << metric;
        EXPECT_EQ(text.find(help), text.rfind(help)) << metric;
    }
}

TEST(HealthMetrics, NoReport_OnlyTheReadableGaugeAtZero) {
    for (Outcome outcome :
         {Outcome::Unreadable, Outcome::Empty, Outcome::NotJson, Outcome::NotReport}) {
        Read r = report({{"Q5", "OK", "41"}}, {}, {});
        r.outcome = outcome;
        EXPECT_EQ(samples(health_metrics::text(r)), "smartfan_health_report_readable 0\n");
    }
}

// A document from anywhere: names escaped or the entry left out, one series
// per name, a value only when it is a finite number, unknown words numbered.
TEST(HealthMetrics, ForeignDocument_NothingButDistinctValidSamples) {
    Read r = report({{"Q5", "OK", "41"},
                     {"Q5", "WARN", "99"},  // the same name again: left out
                     {"a\"b\nc", "OK", "7"},
                     {"\xff", "OK", "8"},  // not UTF-8: left out
                     // Controls the format would carry as they are: left out.
                     {"\x1b]0;x\x07\x1b[2J", "OK", "9"},
                     {"Q5\r", "OK", "10"},
                     {"\xc2\x9b"
                      "31m",
                      "OK", "11"},
                     {"Q9\xe2\x80\xae", "OK", "12"},
                     {"Q6", "OK", "NaN"},
                     {"Q7", "OK", "1\nsmartfan_fake 1"},
                     {"Q8", "HOT", "50"}},
                    {}, {});
    r.has_mtime = false;
    EXPECT_EQ(samples(health_metrics::text(r)),
              "smartfan_health_report_readable 1\n"
              "smartfan_temperature_celsius{name=\"Q5\"} 41\n"
              "smartfan_temperature_celsius{name=\"a\\\"b\\nc\"} 7\n"
              "smartfan_temperature_status{name=\"Q5\"} 0\n"
              "smartfan_temperature_status{name=\"a\\\"b\\nc\"} 0\n"
              "smartfan_temperature_status{name=\"Q6\"} 0\n"
              "smartfan_temperature_status{name=\"Q7\"} 0\n"
              "smartfan_temperature_status{name=\"Q8\"} 4\n");
}

TEST(HealthMetrics, Timestamp_SecondsWithMilliseconds) {
    struct Case {
        timespec mtime;
        const char *seconds;
    };
    const Case cases[] = {
        {{0, 0}, "0.000"},
        {{1734312345, 999999999}, "1734312345.999"},
        {{1, 1000000}, "1.001"},
        {{-2, 500000000}, "-1.500"},  // half a second after -2 s
        {{-1, 0}, "-1.000"},
        {{INT64_MAX, 0}, "9223372036854775807.000"},
        {{INT64_MIN, 0}, "-9223372036854775808.000"},
    };
    for (const Case &c : cases) {
        Read r = report({}, {}, {});
        r.mtime = c.mtime;
        const std::string line =
            "smartfan_health_report_timestamp_seconds " + std::string(c.seconds) + "\n";
        EXPECT_NE(health_metrics::text(r).find(line), std::string::npos) << c.seconds;
    }
}

}  // namespace
