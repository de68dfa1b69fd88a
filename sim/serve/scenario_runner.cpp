// SPDX-License-Identifier: Apache-2.0
#include "scenario_runner.h"

#include "bounded_file.h"
#include "control.h"

namespace boardsim {

// Checks and runs scenarios. Parsing tries every command on a scratch board of the same model, so
// the checks follow the real command rules without touching the served board. Loading reads a
// size-bounded file and puts the path in front of any error. Running executes the due steps in
// order, each at its own time, then brings the board's physics to now.
std::optional<Scenario> parse_scenario(std::string_view text, Model model, std::string &why) {
    // Commands are tried on a board of their own, which nobody sees.
    Board scratch(model, "");
    scratch.clock.set_speed(0);
    auto check = [&scratch](const std::vector<std::string> &words) -> std::optional<std::string> {
        ControlResult tried = run_control(scratch, words);
        if (tried.status == 0) return std::nullopt;
        return tried.text.substr(0, tried.text.find('\n'));
    };
    return parse_scenario(text, check, why);
}

std::optional<Scenario> load_scenario(const std::string &path, Model model, std::string &why) {
    bounded_file::Text file = bounded_file::read_path(path, MAX_SCENARIO_BYTES);
    if (!file.ok) {
        why = "cannot read " + path + ": " + file.error;
        return std::nullopt;
    }
    std::optional<Scenario> scenario = parse_scenario(file.text, model, why);
    if (!scenario) {
        why = path + ", " + why;
        return std::nullopt;
    }
    scenario->name = path;
    return scenario;
}

void run_until_now(Board &board) {
    Scenario &s = board.scenario;
    // done indexes the next step. The loop stops at the first step that is not yet due.
    while (s.done < s.steps.size() && s.steps[s.done].at_s <= board.clock.now()) {
        const ScenarioStep &step = s.steps[s.done++];
        // The physics reach the step's time before its command acts.
        board.advance_to(step.at_s);
        run_control(board, step.words);
    }
    board.advance_to(board.clock.now());
}

}  // namespace boardsim
