// SPDX-License-Identifier: Apache-2.0
// A screen redrawn in place (boardctl status --watch, boardsim view) cut to
// the terminal's height: a screen taller than the terminal would scroll it,
// each redraw pushing the top lines away, so that what the screen shows is
// never one whole refresh.
#ifndef COMMON_SCREEN_FIT_H
#define COMMON_SCREEN_FIT_H

#include <sys/ioctl.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

#include "utf8.h"

namespace screen_fit {

struct Size {
    std::size_t rows = 0;  // 0: unknown, nothing is cut
    std::size_t cols = 0;  // 0: lines are cut at the right edge, not wrapped
};

// The size of the terminal on fd; rows 0 when fd is none.
inline Size of(int fd) {
    winsize w{};
    if (ioctl(fd, TIOCGWINSZ, &w) != 0) return {};
    return {w.ws_row, w.ws_col};
}

// The rows a line (no newline) takes on the screen: one per cols characters.
inline std::size_t rows_of(std::string_view line, std::size_t cols) {
    if (cols == 0) return 1;
    std::size_t chars = 0;
    for (std::size_t len; !line.empty(); line.remove_prefix(len)) {
        len = std::max<std::size_t>(1, utf8::sequence(line));
        ++chars;
    }
    return std::max<std::size_t>(1, (chars + cols - 1) / cols);
}

// text (whole lines, each ending in a newline) as drawn line after line on a
// terminal of size: it shows rows - 1 lines without scrolling, the cursor
// resting on the last row. When text needs more, its first lines are kept
// and the last line says how many did not fit.
inline std::string fitted(std::string_view text, Size size) {
    if (size.rows == 0) return std::string(text);
    const std::size_t room = size.rows > 1 ? size.rows - 1 : 1;
    std::size_t used = 0;
    std::size_t lines = 0;
    for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string_view::npos;
         at = end + 1) {
        used += rows_of(text.substr(at, end - at), size.cols);
        ++lines;
    }
    if (used <= room) return std::string(text);

    auto note = [](std::size_t cut) {
        return "(" + std::to_string(cut) + (cut == 1 ? " more line does" : " more lines do") +
               " not fit the terminal)\n";
    };
    // The note takes the row of the last line that would have fitted (its
    // width at most that of the note for the largest count).
    const std::size_t note_rows = rows_of(note(lines), size.cols);
    std::string shown;
    std::size_t kept = 0;
    used = 0;
    for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string_view::npos;
         at = end + 1) {
        const std::size_t rows = rows_of(text.substr(at, end - at), size.cols);
        if (used + rows + note_rows > room) break;
        used += rows;
        shown.append(text.substr(at, end - at + 1));
        ++kept;
    }
    return shown + note(lines - kept);
}

}  // namespace screen_fit

#endif
