// SPDX-License-Identifier: Apache-2.0
// The PMBus number formats the power supplies report in. Each pair of input
// bytes is one word; LINEAR11 is checked against the format's definition
// worked out in floating point (exact at these magnitudes), LINEAR16 against
// its range and its value.
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "board/board.h"
#include "fuzz_check.h"

namespace {

// mantissa times 2^exponent times 100, truncated toward zero, saturated.
int64_t linear11_reference(uint16_t word) {
    int exponent = word >> 11;
    if (exponent > 15) exponent -= 32;
    int mantissa = word & 0x7FF;
    if (mantissa > 1023) mantissa -= 2048;
    double exact = std::ldexp(static_cast<double>(mantissa) * 100.0, exponent);
    double whole = std::trunc(exact);
    if (whole > INT_MAX) return INT_MAX;
    if (whole < INT_MIN) return INT_MIN;
    return static_cast<int64_t>(whole);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    for (size_t i = 0; i + 1 < size; i += 2) {
        uint16_t word = 0;
        std::memcpy(&word, data + i, sizeof word);
        const uint16_t before = word;
        int hundredths = convert_linear(&word);
        FUZZ_CHECK(word == before);
        FUZZ_CHECK(hundredths == linear11_reference(word));
        // The sign is the mantissa's: a negative mantissa never reads positive.
        FUZZ_CHECK(((word & 0x400) != 0) ? hundredths <= 0 : hundredths >= 0);

        int volts = convert_vol(&word);
        FUZZ_CHECK(word == before);
        FUZZ_CHECK(volts >= 0 && volts <= 12799);
        FUZZ_CHECK(volts == static_cast<int>(std::floor(word * 100.0 / 512.0)));
    }
    return 0;
}
