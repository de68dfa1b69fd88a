// SPDX-License-Identifier: Apache-2.0
// Scenarios run on the board: each step's command words checked as the board
// would take them, and the steps that are due run as control commands.
#ifndef SIM_SCENARIO_RUNNER_H
#define SIM_SCENARIO_RUNNER_H

#include <optional>
#include <string>
#include <string_view>

#include "board_model.h"
#include "board_state.h"
#include "scenario.h"

namespace boardsim {

// Parses a scenario. Every command is checked as the board would take it, on
// a board of the given model. On failure: nothing, and why says
// "line N: ...".
std::optional<Scenario> parse_scenario(std::string_view text, Model model, std::string &why);
std::optional<Scenario> load_scenario(const std::string &path, Model model, std::string &why);

// Runs the board's scenario steps that are due by its model time, each at
// its own time, and brings the board's physics up to now.
void run_until_now(Board &board);

}  // namespace boardsim

#endif
