// SPDX-License-Identifier: Apache-2.0
// The supplies' PMBus words as boardctl shows them: the true value of every
// word, at every exponent and mantissa, where the library's int decoders
// saturate; the same hundredths as the library's wherever those hold it.

#include "psu_readings.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <string>

namespace {

using psu_readings::Format;

TEST(PsuReadings, Hundredths_ExtremesOfEveryFormat_TrueValue) {
    struct Case {
        uint16_t word;
        Format format;
        const char *units;  // two decimals, truncated toward zero
    };
    const Case cases[] = {
        // LINEAR11 at the largest exponent, +15: up to 1023 x 2^15.
        {0x7BFF, Format::Linear11, "33521664.00"},
        {0x7C00, Format::Linear11, "-33554432.00"},
        {0x7FFF, Format::Linear11, "-32768.00"},
        {0x7800, Format::Linear11, "0.00"},
        {0x7801, Format::Linear11, "32768.00"},
        // At the smallest, -16: below a hundredth, toward zero.
        {0x83FF, Format::Linear11, "0.01"},
        {0x8400, Format::Linear11, "-0.01"},
        {0x87FF, Format::Linear11, "0.00"},
        {0x8000, Format::Linear11, "0.00"},
        {0x8001, Format::Linear11, "0.00"},
        // At 0 and between.
        {0x03FF, Format::Linear11, "1023.00"},
        {0x0400, Format::Linear11, "-1024.00"},
        {0xF398, Format::Linear11, "230.00"},
        {0xEFFF, Format::Linear11, "-0.12"},
        // LINEAR16 with the supplies' exponent -9.
        {0x0000, Format::Linear16, "0.00"},
        {0xFFFF, Format::Linear16, "127.99"},
        {0x1800, Format::Linear16, "12.00"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(psu_readings::units_text(psu_readings::hundredths(c.word, c.format)), c.units)
            << std::hex << "word 0x" << c.word;
}

// Every word: the definition worked out in floating point (exact at these
// magnitudes), and the library's own result wherever it does not saturate.
TEST(PsuReadings, Hundredths_EveryWord_DefinitionAndTheLibrarysWhereItHolds) {
    for (uint32_t w = 0; w <= 0xFFFF; ++w) {
        uint16_t word = static_cast<uint16_t>(w);
        int exponent = word >> 11;
        if (exponent > 15) exponent -= 32;
        int mantissa = word & 0x7FF;
        if (mantissa > 1023) mantissa -= 2048;
        const int64_t h = psu_readings::hundredths(word, Format::Linear11);
        ASSERT_EQ(h, static_cast<int64_t>(std::trunc(std::ldexp(mantissa * 100.0, exponent))))
            << std::hex << w;
        const int library = convert_linear(&word);
        if (library != INT_MAX && library != INT_MIN) {
            ASSERT_EQ(h, library) << std::hex << w;
        }
        ASSERT_EQ(psu_readings::hundredths(word, Format::Linear16), convert_vol(&word))
            << std::hex << w;
    }
}

// The temperature is shown in whole degrees, as the library's psu_info
// holds it; the others with the two decimals the decoders give.
TEST(PsuReadings, Text_WholeDegreesOrTwoDecimals) {
    const psu_readings::Reading &vin = psu_readings::READINGS[0];
    const psu_readings::Reading &temp = psu_readings::READINGS[6];
    ASSERT_STREQ(temp.key, "temp_c");
    EXPECT_EQ(psu_readings::text(vin, 0x7BFF), "33521664.00");
    EXPECT_EQ(psu_readings::text(temp, 0x7BFF), "33521664");
    EXPECT_EQ(psu_readings::text(temp, 0x7C00), "-33554432");
    EXPECT_EQ(psu_readings::text(temp, 0xE88C), "17");  // 17.5: toward zero
    EXPECT_EQ(psu_readings::text(temp, 0xEFD3), "-5");  // -5.625
    json_out::Json doc = json_out::object();
    json_object_object_add(doc.get(), vin.key, psu_readings::json(vin, 0x7BFF));
    json_object_object_add(doc.get(), temp.key, psu_readings::json(temp, 0x7C00));
    EXPECT_EQ(json_out::line(doc.get()), "{\"vin_v\":33521664.00,\"temp_c\":-33554432}\n");
}

}  // namespace
