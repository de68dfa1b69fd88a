// SPDX-License-Identifier: Apache-2.0
// The daemon's health report as Prometheus gauges, for the node exporter's
// textfile collector. These names, labels and numbers are an interface that
// alert rules are written against (boardctl(8) documents them):
//
//   smartfan_health_report_readable           1 when the file held a health
//                                             report; 0 when it could not be
//                                             read or held no report
//   smartfan_health_report_timestamp_seconds  when the daemon wrote it (the
//                                             file's modification time)
//   smartfan_temperature_celsius{name}        a sensor's, a fan's and a
//   smartfan_fan_speed_rpm{name}              supply's value, only while it
//   smartfan_psu_input_volts{name}            is a reading (OK or WARN)
//   smartfan_temperature_status{name}         every entry's status, whatever
//   smartfan_fan_status{name}                 its state: 0 OK, 1 WARN, 2 ERR,
//   smartfan_psu_status{name}                 3 NA, 4 any other word
//
// An entry's value is a reading only while its status is OK or WARN: "NA" and
// "ERR" come with a placeholder (0, or whatever a failed read left), which
// would pass for a measurement. Status is a gauge of its own rather than a
// label, so that an entry keeps one series whichever state it is in.
#ifndef TOOLS_HEALTH_METRICS_H
#define TOOLS_HEALTH_METRICS_H

#include <string>
#include <string_view>

#include "health_reader.h"

namespace health_metrics {

enum Status : int { OK = 0, WARN = 1, ERR = 2, NA = 3, OTHER = 4 };

// The number of a status word; OTHER for a word the daemon never writes.
Status status_number(std::string_view word);

// The whole textfile for what a reader found. The document may come from
// anywhere: an entry whose name the format cannot carry (not UTF-8) or that
// holds a control character other than a line feed, or whose name came
// before in its list, is left out; a value is written only when it is a
// finite decimal number.
std::string text(const health_reader::Read &read);

}  // namespace health_metrics

#endif
