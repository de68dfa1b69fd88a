// SPDX-License-Identifier: Apache-2.0
// Outside text on a terminal: control characters, C1 controls, bytes that are
// not UTF-8 and the backslash shown as escapes; everything else as it is.

#include "terminal_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(TerminalText, Visible_ControlsEscapedTextAsItIs) {
    struct Case {
        std::string text;
        std::string shown;
    };
    const Case cases[] = {
        {"FAN1", "FAN1"},
        {"", ""},
        {"\xc3\xa9t\xc3\xa9 \xe2\x82\xac", "\xc3\xa9t\xc3\xa9 \xe2\x82\xac"},  // UTF-8 kept
        {"a\nb\rc\td", "a\\nb\\rc\\td"},
        {"\x1b[2J\x1b]0;title\x07", "\\x1b[2J\\x1b]0;title\\x07"},
        {std::string("a\0b", 3), "a\\x00b"},
        {"\x7f", "\\x7f"},
        {std::string("\xc2\x9b") + "31m", "\\xc2\\x9b31m"},  // C1 CSI, as UTF-8
        {"\xc2\xa0", "\xc2\xa0"},                            // no-break space: not a control
        {"\xff\xc3", "\\xff\\xc3"},                          // not UTF-8
        {"a\\nb", "a\\\\nb"},  // a backslash cannot pass for an escape
    };
    for (const Case &c : cases)
        EXPECT_EQ(terminal_text::visible(c.text), c.shown) << c.shown;
}

// A screen drawn over the last: each line cleared to its end; a last line
// without a line end keeps the bottom row from scrolling the top one away.
TEST(TerminalText, DrawnOver_EachLineClearedLastOneWithoutLineEnd) {
    struct Case {
        std::string text;
        bool first;
        std::string drawn;
    };
    const Case cases[] = {
        {"a\nb\n", false, "\033[Ha\033[K\nb\033[K\n\033[J"},
        {"a\nb", false, "\033[Ha\033[K\nb\033[K\033[J"},
        {"a", true, "\033[H\033[2Ja\033[K\033[J"},
        {"", false, "\033[H\033[J"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(terminal_text::drawn_over(c.text, c.first), c.drawn) << c.text;
}

}  // namespace
