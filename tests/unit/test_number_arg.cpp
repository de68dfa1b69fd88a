// SPDX-License-Identifier: Apache-2.0
// The real numbers of the command lines, control words and scenario files:
// finite decimal numbers only, within the option's range.

#include "number_arg.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

namespace {

TEST(RealArg, Text_OnlyFiniteDecimalNumbersRead) {
    struct Case {
        const char *text;
        std::optional<double> value;
    };
    const Case cases[] = {
        {"0", 0.0},   {"0.9", 0.9},     {"-12.5", -12.5}, {"2e3", 2000.0}, {"1e308", 1e308},
        {".5", 0.5},  {"nan", {}},      {"NaN", {}},      {"-nan", {}},    {"inf", {}},
        {"-inf", {}}, {"infinity", {}}, {"1e309", {}},    {"-1e309", {}},  {"", {}},
        {" 1", {}},   {"1 ", {}},       {"+1", {}},       {"0x10", {}},    {"0x1p3", {}},
        {"1,5", {}},  {"1.5.2", {}},    {"e5", {}},       {"5e", {}},
    };
    for (const Case &c : cases) {
        std::optional<double> value = parse_real(c.text);
        EXPECT_EQ(value, c.value) << "'" << c.text << "'";
    }
}

// The transform refuses NaN, the infinities, the largest numbers and
// anything outside the range with one message, and hands the option the
// number's exact text.
TEST(RealArg, Transform_RefusesWhatIsOutsideTheRange) {
    CLI::Validator speed = real_arg(0, 1000);
    struct Case {
        std::string text;
        std::string refusal;  // empty: taken
        std::string handed;
    };
    const Case cases[] = {
        {"nan", "'nan' is not a number from 0 to 1000", ""},
        {"inf", "'inf' is not a number from 0 to 1000", ""},
        {"-inf", "'-inf' is not a number from 0 to 1000", ""},
        {"1e308", "'1e308' is not a number from 0 to 1000", ""},
        {"1000.001", "'1000.001' is not a number from 0 to 1000", ""},
        {"-0.5", "'-0.5' is not a number from 0 to 1000", ""},
        {"fast", "'fast' is not a number from 0 to 1000", ""},
        {"1000", "", "1000"},
        {"0", "", "0"},
        {"2.50", "", "2.5"},
        {"1e2", "", "100"},
    };
    for (const Case &c : cases) {
        std::string text = c.text;
        EXPECT_EQ(speed(text), c.refusal) << c.text;
        EXPECT_EQ(text, c.refusal.empty() ? c.handed : c.text) << c.text;
    }
    std::string why;
    EXPECT_FALSE(parse_real_in("0.0001", 0.001, 1e9, why));
    EXPECT_EQ(why, "'0.0001' is not a number from 0.001 to 1000000000");
}

}  // namespace
