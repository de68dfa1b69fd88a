// SPDX-License-Identifier: Apache-2.0
// Sample lines of the Prometheus text format from outside text: label values
// escaped as the format says, and no line at all for what it cannot carry.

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
        {"tab\tand\rreturn", "tab\tand\rreturn"},
        {"\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9"},  // UTF-8 as it stands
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
