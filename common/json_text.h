// SPDX-License-Identifier: Apache-2.0
// JSON text as the programs write it for others to read. json-c escapes the
// C0 controls in strings but writes DEL, the C1 controls (U+0080 to U+009F,
// which some terminals obey as escape sequences) and the bidirectional
// controls (which reorder the text shown around them) as they are, and a
// document is often looked at with cat or a pager: these are written as
// \uXXXX escapes too, as JSON allows for any character, so that the
// document means the same and shows inert.
#ifndef COMMON_JSON_TEXT_H
#define COMMON_JSON_TEXT_H

#include <cstdio>
#include <string>
#include <string_view>

#include "utf8.h"

namespace json_text {

// json, a serialised document, with DEL, every C1 control and every
// bidirectional control in its strings escaped. Outside its strings JSON
// text is printable ASCII, so the characters can be replaced wherever they
// stand; bytes that are not UTF-8 stay as they are.
inline std::string controls_escaped(std::string_view json) {
    std::string out;
    out.reserve(json.size());
    char escape[16];
    for (std::size_t len; !json.empty(); json.remove_prefix(len)) {
        len = utf8::sequence(json);
        const char32_t cp = len == 0 ? 0 : utf8::code_point(json, len);
        if (len > 0 && cp >= 0x7F && (utf8::control(cp) || utf8::bidi_control(cp))) {
            snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(cp));
            out += escape;
        } else {
            len = len == 0 ? 1 : len;
            out.append(json.substr(0, len));
        }
    }
    return out;
}

}  // namespace json_text

#endif
