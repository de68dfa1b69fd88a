// SPDX-License-Identifier: Apache-2.0
// Sample lines of the Prometheus text format from outside text: label values
// escaped as the format says, and no line at all for what it cannot carry or
// would carry as a control character.

#include "prometheus_text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

TEST(PrometheusText, LabelValue_EscapedOrRefused) {
    struct Case {
        std::string text;
        std::optional<std::string> escaped;
    };
    const Case cases[] = {
        {"Q5", "Q5"},
        {"", ""},
        {"a\"b", "a\\\"b"},
        {"a\\b", "a\\\\b"},
        {"a\nb", "a\\nb"},
        {"\"} 1\nx{y=\"", "\\\"} 1\\nx{y=\\\""},
        {"\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9"},        // UTF-8 as it stands
        {"\xc2\xa0\xe2\x80\x8d", "\xc2\xa0\xe2\x80\x8d"},  // no-break space, joiner
        // The format would carry any other control as it is, to a terminal
        // that shows the file: the value is refused.
        {"tab\tand", std::nullopt},
        {"Q5\r", std::nullopt},
        {"\x1b]0;x\x07\x1b[2J", std::nullopt},
        {"\x7f", std::nullopt},
        {"\xc2\x9b"
         "31m",
         std::nullopt},  // C1 CSI
        {"Q5\xe2\x80\xae"
         "1TAW",
         std::nullopt},                               // right-to-left override
        {"\xe2\x81\xa6x\xe2\x81\xa9", std::nullopt},  // an isolate
        {"\xd8\x9c", std::nullopt},                   // Arabic letter mark
        {"\xff", std::nullopt},
        {"\xc0\x80", std::nullopt},      // overlong
        {"\xed\xa0\x80", std::nullopt},  // a surrogate
        {"\xc3", std::nullopt},          // cut short
        {std::string("a\0b", 3), std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(prometheus_text::label_value(c.text), c.escaped) << c.text;
}

TEST(PrometheusText, SampleValue_FiniteDecimalNumbersOnly) {
    for (const char *number : {"0", "-3", "230", "7680", "0.5", "-1.25", "1e3", "2E-7", "1e+308"})
        EXPECT_TRUE(prometheus_text::sample_value(number)) << number;
    for (const char *other : {"", "-", "NaN", "nan", "+Inf", "-Inf", "Inf", "1e999", "0x10", "+5",
                              "1.", ".5", "1e", "1 ", " 1", "1\n2", "12a", "1,5", "--1"})
        EXPECT_FALSE(prometheus_text::sample_value(other)) << other;
}

TEST(PrometheusText, Sample_OneLineOrNone) {
    EXPECT_EQ(prometheus_text::sample("m", {{"name", "Q5"}, {"status", "WARN"}}, "-3"),
              "m{name=\"Q5\",status=\"WARN\"} -3\n");
    EXPECT_EQ(prometheus_text::sample("m", {}, "1"), "m 1\n");
    EXPECT_EQ(prometheus_text::sample("m", {{"name", "x\"} 1\ny"}}, "2"),
              "m{name=\"x\\\"} 1\\ny\"} 2\n");
    EXPECT_EQ(prometheus_text::sample("m", {{"name", "Q5"}}, "1\nm{name=\"x\"} 2"), std::nullopt);
    EXPECT_EQ(prometheus_text::sample("m", {{"name", "Q5"}, {"status", "\xff"}}, "1"),
              std::nullopt);
}

}  // namespace
