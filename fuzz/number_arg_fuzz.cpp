// SPDX-License-Identifier: Apache-2.0
// The command lines' number parsers. Whole numbers: decimal, or hex after
// 0x, nothing else; every text is checked against a digit-by-digit reading
// of it. Real numbers: finite decimal numbers only; every text made of the
// characters of one is checked against the C library's reading of it, and
// what is read is finite and spelt back exactly. The CLI11 transforms built
// on the parsers must agree with them.
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "number_arg.h"

namespace {

int digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 99;
}

// The value of text, read one digit at a time with an overflow check.
std::optional<uint64_t> reference(std::string_view text) {
    unsigned base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    if (text.empty()) return std::nullopt;
    unsigned __int128 value = 0;
    for (char c : text) {
        unsigned d = static_cast<unsigned>(digit_value(c));
        if (d >= base) return std::nullopt;
        value = value * base + d;
        if (value > UINT64_MAX) return std::nullopt;
    }
    return static_cast<uint64_t>(value);
}

// The C library's reading of a text in the real numbers' own notation
// (digits, a point, an exponent, minus signs), when it reads the whole text
// as a finite normal number or zero without a range error; nothing
// otherwise.
std::optional<double> real_reference(const std::string &text) {
    if (text.empty() || text.find_first_not_of("0123456789.eE+-") != std::string::npos ||
        text[0] == '+')
        return std::nullopt;
    errno = 0;
    char *end = nullptr;
    double value = std::strtod(text.c_str(), &end);
    if (errno != 0 || end != text.c_str() + text.size() || !std::isfinite(value) ||
        (value != 0 && !std::isnormal(value)))
        return std::nullopt;
    return value;
}

void check_real(const std::string &text) {
    std::optional<double> value = parse_real(text);
    if (value) {
        FUZZ_CHECK(std::isfinite(*value));
        FUZZ_CHECK(parse_real(real_text(*value)) == value);
    }
    if (std::optional<double> reference = real_reference(text)) FUZZ_CHECK(value == reference);

    // The transform takes what lies in its range and hands the option the
    // same number; it refuses all else and leaves the text alone.
    std::string transformed = text;
    std::string why = real_arg(-40, 85)(transformed);
    const bool in_range = value && *value >= -40 && *value <= 85;
    FUZZ_CHECK(why.empty() == in_range);
    FUZZ_CHECK(in_range ? parse_real(transformed) == value : transformed == text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string text(reinterpret_cast<const char *>(data), size);
    check_real(text);
    std::optional<uint64_t> value = parse_number(text);
    FUZZ_CHECK(value == reference(text));
    if (value) {
        // The decimal and hex spellings of a value read back as it.
        FUZZ_CHECK(parse_number(std::to_string(*value)) == value);
        char hex[32];
        std::snprintf(hex, sizeof hex, "0x%llx", static_cast<unsigned long long>(*value));
        FUZZ_CHECK(parse_number(hex) == value);
    }

    // The transform hands the option the decimal text, or refuses.
    std::string transformed = text;
    std::string why = number_arg()(transformed);
    FUZZ_CHECK(why.empty() == value.has_value());
    FUZZ_CHECK(value ? transformed == std::to_string(*value) : transformed == text);

    // With a range it takes exactly what lies in it; a refusal quotes the
    // text as it was written and leaves it alone.
    std::string ranged = text;
    std::string refused = number_arg(0x03, 0x77)(ranged);
    const bool in_range = value && *value >= 0x03 && *value <= 0x77;
    FUZZ_CHECK(refused.empty() == in_range);
    FUZZ_CHECK(in_range ? ranged == std::to_string(*value) : ranged == text);
    FUZZ_CHECK(in_range || refused.rfind("'" + text + "' is not a number", 0) == 0);
    return 0;
}
