// Numbers on the command lines of boardctl and boardsim: decimal, or hex with
// a 0x prefix. No sign, no spaces, and no octal: "010" is ten.
#ifndef TOOLS_NUMBER_ARG_H
#define TOOLS_NUMBER_ARG_H

#include <CLI/CLI.hpp>
#include <charconv>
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

// A CLI11 transform that turns such a number into the decimal text the
// option's own conversion and range check then take.
inline CLI::Validator number_arg() {
    return CLI::Validator(
        [](std::string &text) -> std::string {
            std::optional<uint64_t> value = parse_number(text);
            if (!value) return "'" + text + "' is not a number (decimal, or hex with 0x)";
            text = std::to_string(*value);
            return {};
        },
        "NUMBER");
}

// A CLI11 check, after number_arg, for a count of one or more.
inline CLI::Validator positive_whole_number() {
    return CLI::Validator(
        [](std::string &text) -> std::string {
            std::optional<uint64_t> value = parse_number(text);
            if (!value || *value == 0 || *value > INT32_MAX)
                return "'" + text + "' is not a positive whole number (1 to 2147483647)";
            return {};
        },
        "N");
}

#endif
