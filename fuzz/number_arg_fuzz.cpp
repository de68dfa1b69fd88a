// The command lines' number parser: decimal, or hex after 0x, nothing else.
// Every text is checked against a digit-by-digit reading of it, and the CLI11
// transform and check built on the parser must agree with it.
#include <cstdint>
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string text(reinterpret_cast<const char *>(data), size);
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

    std::string counted = text;
    std::string refused = positive_whole_number()(counted);
    FUZZ_CHECK(refused.empty() == (value && *value >= 1 && *value <= INT32_MAX));
    FUZZ_CHECK(counted == text);
    return 0;
}
