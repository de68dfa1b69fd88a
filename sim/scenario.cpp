/*
 * Reads, checks and runs scenarios of timed control commands. load_scenario reads a size-bounded
 * file and hands its text to parse_scenario, which splits it into lines and words, checks each 'at
 * TIME COMMAND' line's time and order, and tries the command with run_control on a scratch board
 * of the same model before keeping it as a step. run_until_now later works through the board's own
 * scenario from its done count, running each step that has come due at its own model time, then
 * brings the board's physics up to the present model time.
 */
#include "scenario.h"

#include <algorithm>

#include "board_state.h"
#include "bounded_file.h"
#include "control.h"
#include "number_arg.h"

namespace boardsim {

namespace {

struct Unit {
    std::string_view suffix;
    double seconds;
};
// Longest suffix first, so that "ms" is not taken for "s".
constexpr Unit UNITS[] = {{"ms", 0.001}, {"s", 1}, {"m", 60}, {"h", 3600}};

constexpr double LATEST_S = static_cast<double>(ModelClock::YEAR_US) / 1e6;
constexpr std::string_view BLANKS = " \t\r\v\f";

std::vector<std::string> words_of(std::string_view line) {
    std::vector<std::string> words;
    for (;;) {
        size_t start = line.find_first_not_of(BLANKS);
        if (start == std::string_view::npos) return words;
        line.remove_prefix(start);
        size_t end = std::min(line.find_first_of(BLANKS), line.size());
        words.emplace_back(line.substr(0, end));
        line.remove_prefix(end);
    }
}

}  // namespace

std::string clipped(std::string_view text, size_t most) {
    if (text.size() <= most) return std::string(text);
    // Cut before a character, not inside one.
    size_t cut = most;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut;
    return std::string(text.substr(0, cut)) + "...";
}

std::optional<double> parse_duration(std::string_view text) {
    double scale = 1;
    for (const Unit &unit : UNITS) {
        if (text.size() > unit.suffix.size() && text.ends_with(unit.suffix)) {
            text.remove_suffix(unit.suffix.size());
            scale = unit.seconds;
            break;
        }
    }
    std::optional<double> value = parse_real(text);
    if (!value || !(*value >= 0) || *value > LATEST_S / scale) return std::nullopt;
    return *value * scale;
}

std::optional<Scenario> parse_scenario(std::string_view text, Model model, std::string &why) {
    Scenario scenario;
    // Commands are tried on a board of their own, which nobody sees.
    Board scratch(model, "");
    // Model time is held on the scratch board, so its clock stays at 0 while the commands are
    // tried.
    scratch.clock.set_speed(0);
    int number = 0;
    while (!text.empty()) {
        size_t newline = std::min(text.find('\n'), text.size());
        std::string_view line = text.substr(0, newline);
        text.remove_prefix(std::min(newline + 1, text.size()));
        ++number;
        std::vector<std::string> words = words_of(line);
        if (words.empty() || words[0].starts_with("#")) continue;
        auto fail = [&](const std::string &reason) {
            why = "line " + std::to_string(number) + ": " + clipped(reason, MAX_QUOTED * 2);
            return std::nullopt;
        };
        if (words[0] != "at" || words.size() < 3)
            return fail("expected 'at TIME COMMAND', got '" + clipped(line, MAX_QUOTED) + "'");
        std::optional<double> at = parse_duration(words[1]);
        if (!at)
            return fail("'" + clipped(words[1], MAX_QUOTED) +
                        "' is not a time from 0 to a year (365 days), such as 30s, 500ms, 2m "
                        "or 1h");
        if (!scenario.steps.empty() && *at < scenario.steps.back().at_s)
            return fail("time " + clipped(words[1], MAX_QUOTED) +
                        " goes back before the line above");
        words.erase(words.begin(), words.begin() + 2);
        // The scratch board keeps what each command did, so a later line is tried on the state the
        // earlier lines left, as the steps would run in order.
        ControlResult tried = run_control(scratch, words);
        if (tried.status != 0) {
            // Only the first line of the command's output becomes the reason.
            std::string reason = tried.text.substr(0, tried.text.find('\n'));
            return fail(reason.empty() ? "the command is refused" : reason);
        }
        scenario.steps.push_back({*at, std::move(words), number});
    }
    return scenario;
}

std::optional<Scenario> load_scenario(const std::string &path, Model model, std::string &why) {
    bounded_file::Text file = bounded_file::read_path(path, MAX_SCENARIO_BYTES);
    if (!file.ok) {
        why = "cannot read " + path + ": " + file.error;
        return std::nullopt;
    }
    std::optional<Scenario> scenario = parse_scenario(file.text, model, why);
    if (!scenario) {
        // parse_scenario's "line N: ..." gets the path in front of it.
        why = path + ", " + why;
        return std::nullopt;
    }
    scenario->name = path;
    return scenario;
}

void run_until_now(Board &board) {
    Scenario &s = board.scenario;
    // now() is read afresh on each turn, so a step that moves the clock on (clock advance) can
    // bring later steps due within the same call.
    while (s.done < s.steps.size() && s.steps[s.done].at_s <= board.clock.now()) {
        // done moves on before the command runs, so each step is run once whatever its result.
        const ScenarioStep &step = s.steps[s.done++];
        // The physics is brought to the step's own time first, so the command takes effect at that
        // time and not at the time of the call.
        board.advance_to(step.at_s);
        run_control(board, step.words);
    }
    board.advance_to(board.clock.now());
}

}  // namespace boardsim
