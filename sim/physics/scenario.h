// SPDX-License-Identifier: Apache-2.0
// Scenarios: small text files of timed control commands, one a line, in the
// words of 'boardsim ctl' after 'at TIME':
//
//   # the load steps up after half a minute, and a fan stalls later
//   at 0s set ambient 25
//   at 30s set load 0.9
//   at 2m fan 1 stall
//
// TIME is model time since the board started: a number with the unit ms, s,
// m or h (seconds when none), from 0 to a year. Times may not go backwards.
// Blank lines and lines starting with '#' are skipped. A scenario file holds
// at most MAX_SCENARIO_BYTES.
#ifndef SIM_SCENARIO_H
#define SIM_SCENARIO_H

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace boardsim {

struct ScenarioStep {
    double at_s;
    std::vector<std::string> words;
    int line;
};

struct Scenario {
    std::string name;  // the file it came from
    std::vector<ScenarioStep> steps;
    size_t done = 0;  // steps already run
};

// Far more than a scenario of timed commands needs, and little enough to
// read whole.
inline constexpr size_t MAX_SCENARIO_BYTES = 1u << 20;
// How much of a line, or of a word, a refusal quotes.
inline constexpr size_t MAX_QUOTED = 80;

// A duration: "500ms", "30s", "1.5m", "2h" or "12" (seconds), from 0 to a
// year of model time.
std::optional<double> parse_duration(std::string_view text);

// text as it is when it has at most most bytes; else its first most bytes
// (less, not to cut a character) and "...".
std::string clipped(std::string_view text, size_t most);

// Whether a step's command words would be taken: nothing when they would,
// else the reason they are refused (empty when there is none to give).
using StepCheck = std::function<std::optional<std::string>(const std::vector<std::string> &)>;

// Parses a scenario, each step's command put to check. On failure:
// nothing, and why says "line N: ...".
std::optional<Scenario> parse_scenario(std::string_view text, const StepCheck &check,
                                       std::string &why);

}  // namespace boardsim

#endif
