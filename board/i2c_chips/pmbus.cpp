// SPDX-License-Identifier: Apache-2.0
// PMBus number formats and the power supplies' presence and word access.
// Integer arithmetic only.

#include <climits>
#include <cstdint>

#include "board/board.h"
#include "board_map.h"

namespace {

constexpr int PSU_PRESENT_BIT[] = {0, 4};

// The supplies report READ_VOUT with a fixed exponent of -9.
constexpr int64_t VOUT_DIVISOR = 512;

int saturate(int64_t value) {
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

}  // namespace

extern "C" {

// The scale is applied by multiplying or dividing by a power of two, never by
// shifting: a right shift of a negative mantissa would round toward minus
// infinity (-0.125 must give -12 hundredths, not -13). Exponent 15 with a
// mantissa of 656 or more lies beyond an int and saturates.
int convert_linear(const uint16_t *word) {
    int exponent = *word >> 11;
    if (exponent >= 16) exponent -= 32;
    int mantissa = *word & 0x7FF;
    if (mantissa >= 1024) mantissa -= 2048;

    int64_t hundredths = static_cast<int64_t>(mantissa) * 100;
    int64_t scale = int64_t{1} << (exponent < 0 ? -exponent : exponent);
    return saturate(exponent < 0 ? hundredths / scale : hundredths * scale);
}

int convert_vol(const uint16_t *word) {
    return static_cast<int>(int64_t{*word} * 100 / VOUT_DIVISOR);
}

int getRk5PsuPresent(int index) {
    uint8_t presence = 0;
    if (read_cpld(board_map::CPLD_REG_PSU_PRESENT, &presence) < 0) return -1;
    if (index < 0 || index > 1) return -1;
    return presence >> PSU_PRESENT_BIT[index] & 1;
}

int rk5_read_psu(int bus, uint8_t addr, uint8_t cmd, uint16_t *value) {
    uint16_t word = 0;
    int result = chips_read_word(bus, static_cast<int8_t>(addr), cmd, &word);
    if (result < 0) return result;
    *value = static_cast<uint16_t>(convert_linear(&word) / 100);
    return result;
}

int rk5_write_psu(int bus, uint8_t addr, uint8_t cmd, uint16_t value) {
    return chips_write_word_pec(bus, static_cast<int8_t>(addr), cmd, value, 1);
}
}
