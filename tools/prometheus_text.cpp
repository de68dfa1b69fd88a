// SPDX-License-Identifier: Apache-2.0
#include "prometheus_text.h"

#include <charconv>
#include <cmath>

#include "utf8.h"

namespace prometheus_text {

namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Takes one or more digits off the front of text.
bool take_digits(std::string_view &text) {
    size_t n = 0;
    while (n < text.size() && is_digit(text[n]))
        ++n;
    text.remove_prefix(n);
    return n > 0;
}

// Takes one of chars off the front of text when it is there.
bool take(std::string_view &text, std::string_view chars) {
    if (text.empty() || chars.find(text.front()) == std::string_view::npos) return false;
    text.remove_prefix(1);
    return true;
}

}  // namespace

std::optional<std::string> label_value(std::string_view text) {
    // The format escapes three characters and carries every other as it is,
    // controls too, which would reach a terminal that shows the file.
    for (std::string_view rest = text; !rest.empty();) {
        const size_t len = utf8::sequence(rest);
        if (len == 0) return std::nullopt;
        const char32_t cp = utf8::code_point(rest, len);
        if ((utf8::control(cp) && cp != '\n') || utf8::bidi_control(cp)) return std::nullopt;
        rest.remove_prefix(len);
    }
    std::string escaped;
    escaped.reserve(text.size());
    for (char c : text) {
        if (c == '\\')
            escaped += "\\\\";
        else if (c == '"')
            escaped += "\\\"";
        else if (c == '\n')
            escaped += "\\n";
        else
            escaped += c;
    }
    return escaped;
}

bool sample_value(std::string_view text) {
    std::string_view rest = text;
    take(rest, "-");
    if (!take_digits(rest)) return false;
    if (take(rest, ".") && !take_digits(rest)) return false;
    if (take(rest, "eE")) {
        take(rest, "+-");
        if (!take_digits(rest)) return false;
    }
    if (!rest.empty()) return false;
    // A number too large for a double is refused by the collector.
    double value = 0;
    std::from_chars_result r = std::from_chars(text.data(), text.data() + text.size(), value);
    return r.ec == std::errc() && std::isfinite(value);
}

std::optional<std::string> sample(const char *metric, std::initializer_list<Label> labels,
                                  std::string_view value) {
    if (!sample_value(value)) return std::nullopt;
    std::string line = metric;
    const char *separator = "{";
    for (const Label &label : labels) {
        std::optional<std::string> text = label_value(label.value);
        if (!text) return std::nullopt;
        line.append(separator).append(label.name).append("=\"").append(*text).append("\"");
        separator = ",";
    }
    if (labels.size() > 0) line += "}";
    line.append(" ").append(value).append("\n");
    return line;
}

}  // namespace prometheus_text
