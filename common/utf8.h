// SPDX-License-Identifier: Apache-2.0
// UTF-8 as the text formats the tools write demand it: no overlong forms, no
// surrogates, nothing above U+10FFFF.
#ifndef COMMON_UTF8_H
#define COMMON_UTF8_H

#include <cstddef>
#include <string_view>

namespace utf8 {

// Length of the UTF-8 sequence at the start of text, 0 when it is not one
// (or text is empty).
inline std::size_t sequence(std::string_view text) {
    if (text.empty()) return 0;
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char lead = byte(0);
    if (lead < 0x80) return 1;
    std::size_t len = lead >= 0xC2 && lead <= 0xDF   ? 2
                      : lead >= 0xE0 && lead <= 0xEF ? 3
                      : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                     : 0;
    if (len == 0 || text.size() < len) return 0;
    for (std::size_t i = 1; i < len; ++i)
        if ((byte(i) & 0xC0) != 0x80) return 0;
    unsigned char second = byte(1);
    if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second > 0x9F) ||
        (lead == 0xF0 && second < 0x90) || (lead == 0xF4 && second > 0x8F))
        return 0;
    return len;
}

// The code point of the sequence of len bytes (as sequence() gives it) at
// the start of text.
inline char32_t code_point(std::string_view text, std::size_t len) {
    auto byte = [&](std::size_t i) {
        return static_cast<char32_t>(static_cast<unsigned char>(text[i]));
    };
    if (len == 1) return byte(0);
    char32_t cp = byte(0) & (0x7F >> len);
    for (std::size_t i = 1; i < len; ++i)
        cp = cp << 6 | (byte(i) & 0x3F);
    return cp;
}

// C0, DEL and C1: what terminals obey as commands rather than show.
inline bool control(char32_t cp) {
    return cp < 0x20 || (cp >= 0x7F && cp < 0xA0);
}

// The invisible characters that reorder the text around them on screen
// (embeddings, overrides, isolates and the directional marks), so that
// shown text can read as other text.
inline bool bidi_control(char32_t cp) {
    return (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069) || cp == 0x200E ||
           cp == 0x200F || cp == 0x061C;
}

// Display columns of UTF-8 text as a table counts them: one per character
// (the board's tables hold no wide characters).
inline std::size_t columns(std::string_view text) {
    std::size_t n = 0;
    for (unsigned char c : text)
        n += (c & 0xC0) != 0x80;
    return n;
}

// Where the first byte of text that is not part of a UTF-8 sequence stands;
// npos when text is UTF-8 throughout.
inline std::size_t invalid_at(std::string_view text) {
    std::size_t at = 0;
    for (std::size_t len; at < text.size(); at += len)
        if ((len = sequence(text.substr(at))) == 0) return at;
    return std::string_view::npos;
}

// Whether text is UTF-8 throughout.
inline bool valid(std::string_view text) {
    return invalid_at(text) == std::string_view::npos;
}

}  // namespace utf8

#endif
