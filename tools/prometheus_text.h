// SPDX-License-Identifier: Apache-2.0
// Sample lines of the Prometheus text exposition format (what the node
// exporter's textfile collector reads), written from text that comes from
// outside the program: a label value is escaped as the format says, and a
// sample whose label values or value the format cannot carry is not written
// at all, so that no input can make a line that is not one valid sample.
#ifndef TOOLS_PROMETHEUS_TEXT_H
#define TOOLS_PROMETHEUS_TEXT_H

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace prometheus_text {

// text as the inside of a quoted label value: backslash, double quote and
// line feed escaped; nothing when text is not UTF-8 or holds any other
// control character (C0, DEL, C1) or a bidirectional control.
std::optional<std::string> label_value(std::string_view text);

// Whether text is a finite decimal number: an optional minus sign, digits,
// optionally a point and digits, optionally an exponent.
bool sample_value(std::string_view text);

struct Label {
    const char *name;  // the program's own, a valid label name
    std::string_view value;
};

// "metric{name="value",...} value" and a line feed; nothing when a label value
// or the value cannot be written. metric is the program's own, a valid name.
std::optional<std::string> sample(const char *metric, std::initializer_list<Label> labels,
                                  std::string_view value);

}  // namespace prometheus_text

#endif
