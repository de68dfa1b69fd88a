// SPDX-License-Identifier: Apache-2.0
// The physics, sensors and fans in the board's state document.
#ifndef SIM_THERMAL_STATE_H
#define SIM_THERMAL_STATE_H

#include <json-c/json.h>

#include "board_state.h"

namespace boardsim {

// Adds "thermal" (model time, load, ambient, airflow, the scenario),
// "sensors" and "fans" to the state document.
void add_thermal_state(const Board &board, json_object *state);

}  // namespace boardsim

#endif
