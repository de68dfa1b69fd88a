#include "scenario.h"

#include <charconv>
#include <cmath>
#include <fstream>
#include <sstream>

#include "board_state.h"
#include "control.h"

namespace boardsim {

namespace {

struct Unit {
    std::string_view suffix;
    double seconds;
};
// Longest suffix first, so that "ms" is not taken for "s".
constexpr Unit UNITS[] = {{"ms", 0.001}, {"s", 1}, {"m", 60}, {"h", 3600}};

std::vector<std::string> words_of(const std::string &line) {
    std::vector<std::string> words;
    std::istringstream in(line);
    for (std::string w; in >> w;)
        words.push_back(w);
    return words;
}

}  // namespace

std::optional<double> parse_duration(std::string_view text) {
    double scale = 1;
    for (const Unit &unit : UNITS) {
        if (text.size() > unit.suffix.size() && text.ends_with(unit.suffix)) {
            text.remove_suffix(unit.suffix.size());
            scale = unit.seconds;
            break;
        }
    }
    double value = 0;
    const char *end = text.data() + text.size();
    auto [stop, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc{} || stop != end || !(value >= 0) ||
        !std::isfinite(value))
        return std::nullopt;
    return value * scale;
}

std::optional<Scenario> parse_scenario(std::string_view text, Model model, std::string &why) {
    Scenario scenario;
    // Commands are tried on a board of their own, which nobody sees.
    Board scratch(model, "");
    scratch.clock.set_speed(0);
    std::istringstream in{std::string(text)};
    int number = 0;
    for (std::string line; std::getline(in, line);) {
        ++number;
        std::vector<std::string> words = words_of(line);
        if (words.empty() || words[0].starts_with("#")) continue;
        auto fail = [&](const std::string &reason) {
            why = "line " + std::to_string(number) + ": " + reason;
            return std::nullopt;
        };
        if (words[0] != "at" || words.size() < 3)
            return fail("expected 'at TIME COMMAND', got '" + line + "'");
        std::optional<double> at = parse_duration(words[1]);
        if (!at) return fail("'" + words[1] + "' is not a time such as 30s, 500ms, 2m or 1h");
        if (!scenario.steps.empty() && *at < scenario.steps.back().at_s)
            return fail("time " + words[1] + " goes back before the line above");
        words.erase(words.begin(), words.begin() + 2);
        ControlResult tried = run_control(scratch, words);
        if (tried.status != 0) {
            std::string reason = tried.text.substr(0, tried.text.find('\n'));
            return fail(reason.empty() ? "the command is refused" : reason);
        }
        scenario.steps.push_back({*at, std::move(words), number});
    }
    return scenario;
}

std::optional<Scenario> load_scenario(const std::string &path, Model model, std::string &why) {
    std::ifstream file(path);
    if (!file) {
        why = "cannot read " + path;
        return std::nullopt;
    }
    std::stringstream text;
    text << file.rdbuf();
    std::optional<Scenario> scenario = parse_scenario(text.str(), model, why);
    if (!scenario) {
        why = path + ", " + why;
        return std::nullopt;
    }
    scenario->name = path;
    return scenario;
}

void run_until_now(Board &board) {
    Scenario &s = board.scenario;
    while (s.done < s.steps.size() && s.steps[s.done].at_s <= board.clock.now()) {
        const ScenarioStep &step = s.steps[s.done++];
        board.advance_to(step.at_s);
        run_control(board, step.words);
    }
    board.advance_to(board.clock.now());
}

}  // namespace boardsim
