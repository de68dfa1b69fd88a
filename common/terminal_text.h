// SPDX-License-Identifier: Apache-2.0
// Text from outside the program shown on a terminal: a health report's names
// and status words may come from any file, a scenario's lines from anyone.
// Control characters (C0, DEL and the C1 range, which some terminals obey as
// escape sequences), the bidirectional controls (which reorder what is shown
// around them, so that text reads as other text), bytes that are not UTF-8
// and the backslash itself are written as visible escapes, so that such text
// can neither move the cursor, change colours or titles, nor pass for other
// text.
#ifndef COMMON_TERMINAL_TEXT_H
#define COMMON_TERMINAL_TEXT_H

#include <cstdio>
#include <string>
#include <string_view>

#include "utf8.h"

namespace terminal_text {

// text with \\, \n, \r, \t, \xNN (one per byte: controls and bytes that
// are not UTF-8) and \uNNNN (bidirectional controls) in place of the above;
// when that would be longer than most bytes, as much of it as fits in most,
// never cut inside an escape or a character, and "...".
inline std::string visible(std::string_view text, std::size_t most = std::string::npos) {
    std::string shown;
    std::string piece;
    while (!text.empty()) {
        const std::size_t len = utf8::sequence(text);
        const char32_t cp = len == 0 ? 0 : utf8::code_point(text, len);
        const std::size_t taken = len == 0 ? 1 : len;
        char hex[16];
        piece.clear();
        if (cp == '\\') {
            piece = "\\\\";
        } else if (cp == '\n' || cp == '\r' || cp == '\t') {
            piece = cp == '\n' ? "\\n" : cp == '\r' ? "\\r" : "\\t";
        } else if (len == 0 || utf8::control(cp)) {
            // Byte by byte: a C1 control is two bytes in UTF-8.
            for (std::size_t i = 0; i < taken; ++i) {
                snprintf(hex, sizeof hex, "\\x%02x", static_cast<unsigned char>(text[i]));
                piece += hex;
            }
        } else if (utf8::bidi_control(cp)) {
            snprintf(hex, sizeof hex, "\\u%04x", static_cast<unsigned>(cp));
            piece = hex;
        } else {
            piece = text.substr(0, len);
        }
        if (shown.size() + piece.size() > most) return shown + "...";
        shown += piece;
        text.remove_prefix(taken);
    }
    return shown;
}

// Whether text shows as it is: UTF-8 without a control or bidirectional
// character (what visible() gives, always).
inline bool inert(std::string_view text) {
    for (std::size_t len; !text.empty(); text.remove_prefix(len)) {
        len = utf8::sequence(text);
        if (len == 0) return false;
        const char32_t cp = utf8::code_point(text, len);
        if (utf8::control(cp) || utf8::bidi_control(cp)) return false;
    }
    return true;
}

// text drawn over the screen last drawn, as watch(1) and top do: from the
// top left corner, each line cleared to its end, then what is left of the
// last screen below it; the first screen clears the whole screen first. A
// last line without a line end stays on the bottom row of a screen it fills,
// where a line end would scroll the top line away.
inline std::string drawn_over(std::string_view text, bool first) {
    std::string drawn = first ? "\033[H\033[2J" : "\033[H";
    std::size_t at = 0;
    for (std::size_t end; (end = text.find('\n', at)) != std::string_view::npos; at = end + 1) {
        drawn.append(text.substr(at, end - at));
        drawn += "\033[K\n";
    }
    if (at < text.size()) {
        drawn.append(text.substr(at));
        drawn += "\033[K";
    }
    drawn += "\033[J";
    return drawn;
}

}  // namespace terminal_text

#endif
