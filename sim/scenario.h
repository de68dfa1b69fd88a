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
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace boardsim {

class Board;
enum class Model;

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
