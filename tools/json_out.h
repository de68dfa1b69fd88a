// SPDX-License-Identifier: Apache-2.0
// boardctl's --json output: one document on one line, whatever the command.
// One rule for values: register contents and raw words are "0x.." strings,
// measured quantities numbers in the unit the command's table shows, and a
// value that could not be read null.
#ifndef TOOLS_JSON_OUT_H
#define TOOLS_JSON_OUT_H

#include <json-c/json.h>

#include <cstdio>
#include <memory>
#include <string>

namespace json_out {

struct JsonPut {
    void operator()(json_object *doc) const { json_object_put(doc); }
};
using Json = std::unique_ptr<json_object, JsonPut>;

inline Json object() {
    return Json(json_object_new_object());
}

inline void print(const Json &doc) {
    printf("%s\n", json_object_to_json_string_ext(
                       doc.get(), JSON_C_TO_STRING_PLAIN | JSON_C_TO_STRING_NOSLASHESCAPE));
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
