// SPDX-License-Identifier: Apache-2.0
// boardctl's --json output: one document on one line, whatever the command.
// One vocabulary for every command (boardctl(8) JSON): keys in lower case
// with underscores; a measured quantity a number, its key ending in its unit
// (_c, _v, _a, _w, _pct, _rpm, _seconds), the same key for the same quantity
// in every command; register contents, raw words, addresses and bytes "0x.."
// strings; a value that could not be read null.
#ifndef TOOLS_JSON_OUT_H
#define TOOLS_JSON_OUT_H

#include <json-c/json.h>

#include <cstdio>
#include <string>

#include "json_doc.h"
#include "json_text.h"

namespace json_out {

using json_doc::Json;

inline Json object() {
    return Json(json_object_new_object());
}

// doc as one line: json-c's plain form, or its spaced form (the one the
// daemon writes its health report in); DEL, the C1 controls and the
// bidirectional controls escaped as json-c escapes the C0 controls, so that
// no string of it acts on a terminal.
inline std::string line(json_object *doc, bool spaced = false) {
    const int form = spaced ? JSON_C_TO_STRING_SPACED : JSON_C_TO_STRING_PLAIN;
    return json_text::controls_escaped(
               json_object_to_json_string_ext(doc, form | JSON_C_TO_STRING_NOSLASHESCAPE)) +
           "\n";
}

inline void print(const Json &doc) {
    const std::string text = line(doc.get());
    fwrite(text.data(), 1, text.size(), stdout);
}

// "0x5a", "0x1234": a register's content or a raw word.
inline json_object *hex(unsigned value, int digits) {
    char text[16];
    snprintf(text, sizeof text, "0x%0*x", digits, value);
    return json_object_new_string(text);
}

inline json_object *text(const std::string &value) {
    return json_object_new_string(value.c_str());
}

// A whole measured quantity, or null when it could not be read.
inline json_object *number(bool read, long long value) {
    return read ? json_object_new_int64(value) : nullptr;
}

// A quantity with decimals, written as the table writes it ("230.000",
// "-0.12"): a JSON number, or null when it could not be read.
inline json_object *decimal(bool read, double value, const std::string &written) {
    return read ? json_object_new_double_s(value, written.c_str()) : nullptr;
}

}  // namespace json_out

#endif
