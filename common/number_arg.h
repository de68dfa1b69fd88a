// SPDX-License-Identifier: Apache-2.0
// CLI11 transforms for the numbers of the command lines of boardctl and
// boardsim (number_text.h).
#ifndef COMMON_NUMBER_ARG_H
#define COMMON_NUMBER_ARG_H

#include <CLI/CLI.hpp>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "number_text.h"

// A bound as a refusal shows it: in hex when the refused text was hex.
inline std::string bound_text(uint64_t bound, bool hex) {
    if (!hex || bound == 0) return std::to_string(bound);
    char text[24];
    snprintf(text, sizeof text, "0x%02llx", static_cast<unsigned long long>(bound));
    return text;
}

// The name of number_arg's transform: its range, which the bash completion
// offers as a set when it is small (completion.h).
inline constexpr const char *NUMBER_RANGE = "number range ";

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
        "NUMBER", NUMBER_RANGE + std::to_string(low) + " " + std::to_string(high));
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
