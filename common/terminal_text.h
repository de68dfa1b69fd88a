// SPDX-License-Identifier: Apache-2.0
// Text from outside the program shown on a terminal: a health report's names
// and status words may come from any file. Control characters (C0, DEL and
// the C1 range, which some terminals obey as escape sequences), bytes that are
// not UTF-8 and the backslash itself are written as visible escapes, so that
// such text can neither move the cursor, change colours or titles, nor pass
// for other text.
#ifndef COMMON_TERMINAL_TEXT_H
#define COMMON_TERMINAL_TEXT_H

#include <cstdio>
#include <string>
#include <string_view>

#include "utf8.h"

namespace terminal_text {

// text with \\, \n, \r, \t and \xNN (one per byte) in place of the above.
inline std::string visible(std::string_view text) {
    std::string shown;
    shown.reserve(text.size());
    auto escape = [&shown](unsigned char byte) {
        char hex[5];
        snprintf(hex, sizeof hex, "\\x%02x", byte);
        shown += hex;
    };
    while (!text.empty()) {
        const std::size_t len = utf8::sequence(text);
        const auto lead = static_cast<unsigned char>(text[0]);
        const bool c1 = len == 2 && lead == 0xC2 && static_cast<unsigned char>(text[1]) < 0xA0;
        if (len == 0) {
            escape(lead);
            text.remove_prefix(1);
            continue;
        }
        if (c1) {
            escape(lead);
            escape(static_cast<unsigned char>(text[1]));
        } else if (lead == '\\') {
            shown += "\\\\";
        } else if (lead == '\n') {
            shown += "\\n";
        } else if (lead == '\r') {
            shown += "\\r";
        } else if (lead == '\t') {
            shown += "\\t";
        } else if (lead < 0x20 || lead == 0x7F) {
            escape(lead);
        } else {
            shown.append(text.substr(0, len));
        }
        text.remove_prefix(len);
    }
    return shown;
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
