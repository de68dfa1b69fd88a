// Numbers on the command lines of boardctl and boardsim: decimal, or hex with
// a 0x prefix. No sign, no spaces, and no octal: "010" is ten. Apart from the
// CLI11 transforms (number_arg.h) so that a unit that only reads such numbers
// does not compile the command-line library.
#ifndef TOOLS_NUMBER_TEXT_H
#define TOOLS_NUMBER_TEXT_H

#include <charconv>
#include <cstdint>
#include <optional>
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

#endif
