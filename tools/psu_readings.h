// SPDX-License-Identifier: Apache-2.0
// The power supplies' seven PMBus readings as boardctl shows them (psu and
// status), decoded from the raw words the library reads. The library's
// decoders and its psu_info record hold the readings in an int (hundredths,
// or thousandths in psu_info), which the largest LINEAR11 words do not fit:
// 1023 x 2^15 = 33,521,664 units is 3.4e9 hundredths. boardctl decodes the
// word itself, in 64 bits, to the hundredths the library's decoders give
// (truncated toward zero), so every word shows its true value.
#ifndef TOOLS_PSU_READINGS_H
#define TOOLS_PSU_READINGS_H

#include <cstdint>
#include <cstdio>
#include <string>

#include "board/board.h"
#include "board_map.h"
#include "json_out.h"

namespace psu_readings {

// READ_VOUT is LINEAR16 with the supplies' fixed exponent of -9; every
// other reading is LINEAR11.
enum class Format { Linear11, Linear16 };

// A LINEAR11 word (5-bit exponent, 11-bit mantissa, both two's complement)
// or a LINEAR16 word, in hundredths of its unit, truncated toward zero.
// Scaled by multiplying or dividing, never by shifting: a right shift of a
// negative mantissa rounds toward minus infinity.
constexpr int64_t hundredths(uint16_t word, Format format) {
    if (format == Format::Linear16) return int64_t{word} * 100 / 512;
    int exponent = word >> 11;
    if (exponent >= 16) exponent -= 32;
    int64_t mantissa = word & 0x7FF;
    if (mantissa >= 1024) mantissa -= 2048;
    const int64_t scale = int64_t{1} << (exponent < 0 ? -exponent : exponent);
    return exponent < 0 ? mantissa * 100 / scale : mantissa * 100 * scale;
}

// "230.00", "-0.12": hundredths as units with their two decimals.
inline std::string units_text(int64_t hundredths) {
    const uint64_t magnitude =
        hundredths < 0 ? uint64_t{0} - static_cast<uint64_t>(hundredths) : hundredths;
    char text[32];
    snprintf(text, sizeof text, "%s%llu.%02llu", hundredths < 0 ? "-" : "",
             static_cast<unsigned long long>(magnitude / 100),
             static_cast<unsigned long long>(magnitude % 100));
    return text;
}

struct Reading {
    const char *name;     // as psu's table shows it
    const char *heading;  // as status's table heads its column
    const char *key;      // in --json, with the unit
    const char *unit;
    uint8_t command;
    Format format;
    bool whole;  // the temperature: whole degrees, as the library's psu_info holds it
};

// In the order of the library's psu_info record.
inline constexpr Reading READINGS[] = {
    {"vin", "VIN V", "vin_v", "V", 0x88, Format::Linear11, false},
    {"iin", "IIN A", "iin_a", "A", 0x89, Format::Linear11, false},
    {"vout", "VOUT V", "vout_v", "V", 0x8b, Format::Linear16, false},
    {"iout", "IOUT A", "iout_a", "A", 0x8c, Format::Linear11, false},
    {"pout", "POUT W", "pout_w", "W", 0x96, Format::Linear11, false},
    {"pin", "PIN W", "pin_w", "W", 0x97, Format::Linear11, false},
    {"temp", "TEMP °C", "temp_c", "°C", 0x8d, Format::Linear11, true},
};
inline constexpr int COUNT = sizeof READINGS / sizeof READINGS[0];

// One reading of a word as shown: "230.00" (units with two decimals), or
// "35" (whole degrees, truncated toward zero).
inline std::string text(const Reading &r, uint16_t word) {
    const int64_t h = hundredths(word, r.format);
    return r.whole ? std::to_string(h / 100) : units_text(h);
}

// The same as a JSON number, written as text() writes it.
inline json_object *json(const Reading &r, uint16_t word) {
    const int64_t h = hundredths(word, r.format);
    if (r.whole) return json_out::number(true, h / 100);
    return json_out::decimal(true, static_cast<double>(h) / 100, units_text(h));
}

// The raw word of reading r of a supply, as received: 0, or the library's
// negative result with errno set and word untouched.
inline int read_word(int supply, const Reading &r, uint16_t &word) {
    const board_map::Supply &at = board_map::SUPPLIES[supply];
    return chips_read_word(at.bus, static_cast<int8_t>(at.addr), r.command, &word);
}

}  // namespace psu_readings

#endif
