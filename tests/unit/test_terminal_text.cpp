// SPDX-License-Identifier: Apache-2.0
// Outside text on a terminal: control characters, C1 controls, bidirectional
// controls, bytes that are not UTF-8 and the backslash shown as escapes;
// everything else as it is. In JSON the same characters escaped as JSON
// escapes them, the document meaning the same.

#include <gtest/gtest.h>

#include <string>

#include "json_out.h"
#include "terminal_text.h"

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
        {std::string("\xc2\x9b") + "31m", "\\xc2\\x9b31m"},              // C1 CSI, as UTF-8
        {"\xc2\x80\xc2\x85\xc2\x9f", "\\xc2\\x80\\xc2\\x85\\xc2\\x9f"},  // the C1 range's ends
        {"\xc2\xa0", "\xc2\xa0"},                                        // no-break space
        {"\xff\xc3", "\\xff\\xc3"},                                      // not UTF-8
        {"a\\nb", "a\\\\nb"},  // a backslash cannot pass for an escape
        // Bidirectional controls: an override makes "Q5\u202e1TAW" read "Q5WAT1".
        {"Q5\xe2\x80\xae"
         "1TAW",
         "Q5\\u202e1TAW"},
        {"\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad", "\\u202a\\u202b\\u202c\\u202d"},
        {"\xe2\x81\xa6\xe2\x81\xa7\xe2\x81\xa8\xe2\x81\xa9", "\\u2066\\u2067\\u2068\\u2069"},
        {"\xe2\x80\x8e\xe2\x80\x8f\xd8\x9c", "\\u200e\\u200f\\u061c"},
        {"\xe2\x80\x8d\xe2\x81\xa0", "\xe2\x80\x8d\xe2\x81\xa0"},  // joiners: no reordering
    };
    for (const Case &c : cases) {
        EXPECT_EQ(terminal_text::visible(c.text), c.shown) << c.shown;
        EXPECT_TRUE(terminal_text::inert(terminal_text::visible(c.text))) << c.shown;
    }
}

// Cut to a length, the text shown is cut between whole escapes and
// characters, never inside one.
TEST(TerminalText, VisibleAtMost_CutBetweenEscapes) {
    struct Case {
        std::string text;
        size_t most;
        std::string shown;
    };
    const Case cases[] = {
        {"abcdef", 6, "abcdef"},
        {"abcdefg", 6, "abcdef..."},
        {"ab\x1b"
         "cd",
         5, "ab..."},  // \x1b would end at 6
        {"ab\x1b"
         "cd",
         6, "ab\\x1b..."},
        {"ab\xc3\xa9", 3, "ab..."},
        {"a\xe2\x80\xae", 6, "a..."},
        {"a\xe2\x80\xae", 7, "a\\u202e"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(terminal_text::visible(c.text, c.most), c.shown) << c.shown;
}

// boardctl's JSON: every control and bidirectional character of a string
// escaped (json-c does the C0 controls; DEL, C1 and the bidirectional ones
// are added), and the document reads back to the same string.
TEST(JsonText, Line_ControlsEscapedSameDocument) {
    struct Case {
        std::string text;
        std::string written;
    };
    const Case cases[] = {
        {"Q5", R"("Q5")"},
        {"\x1b[2J\x07\r", R"("\u001b[2J\u0007\r")"},
        {"\x7f", R"("\u007f")"},
        {"\xc2\x9b"
         "31m\xc2\x85",
         R"("\u009b31m\u0085")"},
        {"Q5\xe2\x80\xae"
         "1TAW\xe2\x81\xa6\xd8\x9c",
         R"("Q5\u202e1TAW\u2066\u061c")"},
        {"caf\xc3\xa9 \xc2\xa0\xe2\x82\xac", "\"caf\xc3\xa9 \xc2\xa0\xe2\x82\xac\""},
        {"a/b\\c\"", R"("a/b\\c\"")"},
    };
    for (const Case &c : cases) {
        json_out::Json doc = json_out::object();
        json_object_object_add(doc.get(), "name", json_out::text(c.text));
        const std::string line = json_out::line(doc.get());
        EXPECT_EQ(line, "{\"name\":" + c.written + "}\n");
        EXPECT_TRUE(terminal_text::inert(line.substr(0, line.size() - 1))) << line;
        json_out::Json back(json_tokener_parse(line.c_str()));
        ASSERT_NE(back, nullptr) << line;
        EXPECT_EQ(json_object_get_string(json_object_object_get(back.get(), "name")), c.text);
    }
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
