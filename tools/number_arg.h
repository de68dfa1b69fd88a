// CLI11 transforms for the numbers of the command lines of boardctl and
// boardsim (number_text.h).
#ifndef TOOLS_NUMBER_ARG_H
#define TOOLS_NUMBER_ARG_H

#include <CLI/CLI.hpp>
#include <cstdint>
#include <optional>
#include <string>

#include "number_text.h"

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

// A CLI11 transform for a real number from low to high: anything else is
// refused with parse_real_in's words, and the option's own conversion is handed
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
