// SPDX-License-Identifier: Apache-2.0
// Numbers in the board's JSON documents. JSON has no NaN and no infinity,
// and json-c would print them bare ("NaN", "Infinity"), which no JSON reader
// takes: such a value is shown as null, so that every document the board
// prints is JSON whatever it holds.
#ifndef SIM_JSON_NUMBER_H
#define SIM_JSON_NUMBER_H

#include <json-c/json.h>

#include <cmath>

namespace boardsim {

inline json_object *json_real(double value) {
    return std::isfinite(value) ? json_object_new_double(value) : nullptr;
}

}  // namespace boardsim

#endif
