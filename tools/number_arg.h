// Numbers on the command lines of boardctl and boardsim, in boardsim's
// control words and in its scenario files.
//
// Whole numbers: decimal, or hex with a 0x prefix. No sign, no spaces, and
// no octal: "010" is ten.
//
// Real numbers: decimal, with an optional minus sign, fraction and exponent
// ("-12.5", "0.9", "2e3"), and always finite. NaN and the infinities are
// refused: a NaN passes every range check made with < and >, and either one
// would reach the board's clocks and models as a value they cannot hold.
#ifndef TOOLS_NUMBER_ARG_H
#define TOOLS_NUMBER_ARG_H

#include <CLI/CLI.hpp>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

inline std::optional<uint64_t> parse_number(std::string_view text) {
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    uint64_t value = 0;
    const char *end = text.data() + text.size();
    auto [stop, error] = std::from_chars(text.data(), end, value, base);
    if (text.empty() || error != std::errc{} || stop != end) return std::nullopt;
    return value;
}

// A bound as a refusal shows it: in hex when the refused text was hex.
inline std::string bound_text(uint64_t bound, bool hex) {
    if (!hex || bound == 0) return std::to_string(bound);
    char text[24];
    snprintf(text, sizeof text, "0x%02llx", static_cast<unsigned long long>(bound));
    return text;
}

// A CLI11 transform for such a number from low to high. The refusal quotes
// the text as the user wrote it (0x80, not 128); what is taken reaches the
// option's own conversion as decimal text.
inline CLI::Validator number_arg(uint64_t low = 0, uint64_t high = UINT64_MAX) {
    return CLI::Validator(
        [low, high](std::string &text) -> std::string {
            std::optional<uint64_t> value = parse_number(text);
            if (!value) return "'" + text + "' is not a number (decimal, or hex with 0x)";
            if (*value < low || *value > high) {
                bool hex = text.size() > 2 && (text[1] == 'x' || text[1] == 'X');
                return "'" + text + "' is not a number from " + bound_text(low, hex) + " to " +
                       bound_text(high, hex);
            }
            text = std::to_string(*value);
            return {};
        },
        "NUMBER");
}

inline std::optional<double> parse_real(std::string_view text) {
    double value = 0;
    const char *end = text.data() + text.size();
    auto [stop, error] = std::from_chars(text.data(), end, value, std::chars_format::general);
    if (text.empty() || error != std::errc{} || stop != end || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// The shortest decimal text that reads back as value exactly; fixed
// notation ("1000000000", "0.001") when asked for, as the ranges are shown.
inline std::string real_text(double value, bool fixed = false) {
    char text[64];
    auto [end, error] =
        fixed ? std::to_chars(text, text + sizeof text, value, std::chars_format::fixed)
              : std::to_chars(text, text + sizeof text, value);
    if (error != std::errc{}) return std::to_string(value);
    return std::string(text, end);
}

// Whether text is a real number from low to high; the refusal says which
// numbers are taken.
inline std::optional<double> parse_real_in(std::string_view text, double low, double high,
                                           std::string &why) {
    std::optional<double> value = parse_real(text);
    if (value && *value >= low && *value <= high) return value;
    why = "'" + std::string(text) + "' is not a number from " + real_text(low, true) + " to " +
          real_text(high, true);
    return std::nullopt;
}

// A CLI11 transform for a real number from low to high: anything else is
// refused with the words above, and the option's own conversion is handed
// the number's exact decimal text.
inline CLI::Validator real_arg(double low, double high) {
    return CLI::Validator(
        [low, high](std::string &text) -> std::string {
            std::string why;
            std::optional<double> value = parse_real_in(text, low, high, why);
            if (!value) return why;
            text = real_text(*value);
            return {};
        },
        "NUMBER in [" + real_text(low, true) + " - " + real_text(high, true) + "]");
}

#endif
