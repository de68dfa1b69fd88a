// SPDX-License-Identifier: Apache-2.0
// Numbers on the command lines of boardctl and boardsim, in boardsim's
// control words and in its scenario files. Apart from the CLI11 transforms
// (number_arg.h) so that a unit that only reads such numbers does not compile
// the command-line library.
//
// Whole numbers: decimal, or hex with a 0x prefix. No sign, no spaces, and
// no octal: "010" is ten.
//
// Real numbers: decimal, with an optional minus sign, fraction and exponent
// ("-12.5", "0.9", "2e3"), and always finite. NaN and the infinities are
// refused: a NaN passes every range check made with < and >, and either one
// would reach the board's clocks and models as a value they cannot hold.
#ifndef COMMON_NUMBER_TEXT_H
#define COMMON_NUMBER_TEXT_H

#include <charconv>
#include <cmath>
#include <cstdint>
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

#endif
