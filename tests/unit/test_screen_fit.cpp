// SPDX-License-Identifier: Apache-2.0
// A screen redrawn in place is cut to what the terminal shows without
// scrolling: rows - 1 lines (the cursor rests on the last row), a long line
// taking a row for each terminal width of characters, and the last line
// saying how many did not fit.

#include "screen_fit.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string lines(int count, const std::string &each = "line") {
    std::string text;
    for (int i = 1; i <= count; ++i)
        text += each + " " + std::to_string(i) + "\n";
    return text;
}

TEST(ScreenFit, Fitted_CutToTheRowsTheTerminalShows) {
    const std::string wide(100, 'w');  // two rows of a terminal 80 wide
    struct Case {
        const char *what;
        std::string text;
        screen_fit::Size size;
        std::string shown;
    };
    const Case cases[] = {
        {"size unknown", lines(50), {0, 0}, lines(50)},
        {"fits with a row to spare", lines(9), {10, 80}, lines(9)},
        {"one line too many",
         lines(10),
         {10, 80},
         lines(8) + "(2 more lines do not fit the terminal)\n"},
        {"far too many",
         lines(200),
         {5, 80},
         lines(3) + "(197 more lines do not fit the terminal)\n"},
        {"wrapped lines take their rows",
         wide + "\n" + wide + "\n" + lines(4),
         {8, 80},
         wide + "\n" + wide + "\n" + lines(2) + "(2 more lines do not fit the terminal)\n"},
        {"cut at the edge, one row each",
         wide + "\n" + wide + "\n" + lines(4),
         {8, 0},
         wide + "\n" + wide + "\n" + lines(4)},
        {"a degree sign is one column",
         std::string(40, 'x') + "°C\n",
         {3, 42},
         std::string(40, 'x') + "°C\n"},
        {"one line cut", lines(3), {3, 80}, lines(1) + "(2 more lines do not fit the terminal)\n"},
        {"only the note fits", lines(3), {2, 80}, "(3 more lines do not fit the terminal)\n"},
        {"one line over, a wrapped one",
         "a\n" + wide + "\n",
         {3, 80},
         "a\n(1 more line does not fit the terminal)\n"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(screen_fit::fitted(c.text, c.size), c.shown) << c.what;
}

}  // namespace
