// SPDX-License-Identifier: Apache-2.0
#include "scenario.h"

#include <algorithm>

#include "model_clock.h"
#include "number_text.h"
#include "terminal_text.h"

namespace boardsim {

namespace {

// A unit suffix of parse_duration and how many seconds one of it is.
struct Unit {
    std::string_view suffix;
    double seconds;
};
// Longest suffix first, so that "ms" is not taken for "s".
constexpr Unit UNITS[] = {{"ms", 0.001}, {"s", 1}, {"m", 60}, {"h", 3600}};

// A year of model time in seconds, the latest time a step may name.
constexpr double LATEST_S = static_cast<double>(ModelClock::YEAR_US) / 1e6;
// Carriage return is a blank too, so a line ending in CRLF leaves none on its last word.
constexpr std::string_view BLANKS = " \t\r\v\f";

std::vector<std::string> words_of(std::string_view line) {
    std::vector<std::string> words;
    for (;;) {
        size_t start = line.find_first_not_of(BLANKS);
        if (start == std::string_view::npos) return words;
        line.remove_prefix(start);
        // find_first_of gives npos for the last word, which min turns into the line's end.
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
    // text[cut] is the first byte left out, and a byte 10xxxxxx continues a UTF-8 character: for
    // most 3 and "ab" followed by a two-byte character, text[3] is its second byte, cut falls to 2
    // and the result is "ab...".
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut;
    return std::string(text.substr(0, cut)) + "...";
}

std::optional<double> parse_duration(std::string_view text) {
    double scale = 1;
    for (const Unit &unit : UNITS) {
        // A suffix must leave something before it: "1.5m" becomes 1.5 at 60 seconds, 90 seconds,
        // while "s" alone keeps scale 1 and goes whole to parse_real.
        if (text.size() > unit.suffix.size() && text.ends_with(unit.suffix)) {
            text.remove_suffix(unit.suffix.size());
            scale = unit.seconds;
            break;
        }
    }
    std::optional<double> value = parse_real(text);
    // !(value >= 0) also turns away NaN, and the year is divided by the scale rather than the
    // value multiplied, so the bound is checked before any product is formed.
    if (!value || !(*value >= 0) || *value > LATEST_S / scale) return std::nullopt;
    return *value * scale;
}

std::optional<Scenario> parse_scenario(std::string_view text, const StepCheck &check,
                                       std::string &why) {
    Scenario scenario;
    int number = 0;
    while (!text.empty()) {
        size_t newline = std::min(text.find('\n'), text.size());
        std::string_view line = text.substr(0, newline);
        text.remove_prefix(std::min(newline + 1, text.size()));
        // Counted before blank and '#' lines are skipped, so a reported number is the file's own
        // line number.
        ++number;
        std::vector<std::string> words = words_of(line);
        if (words.empty() || words[0].starts_with("#")) continue;
        auto fail = [&](const std::string &reason) {
            // The reason quotes the line: shown inert, whatever the file holds.
            why = "line " + std::to_string(number) + ": " +
                  terminal_text::visible(reason, MAX_QUOTED * 2);
            return std::nullopt;
        };
        if (words[0] != "at" || words.size() < 3)
            return fail("expected 'at TIME COMMAND', got '" + clipped(line, MAX_QUOTED) + "'");
        std::optional<double> at = parse_duration(words[1]);
        if (!at)
            return fail("'" + clipped(words[1], MAX_QUOTED) +
                        "' is not a time from 0 to a year (365 days), such as 30s, 500ms, 2m "
                        "or 1h");
        // Only going back fails: steps may share a time and keep their file order.
        if (!scenario.steps.empty() && *at < scenario.steps.back().at_s)
            return fail("time " + clipped(words[1], MAX_QUOTED) +
                        " goes back before the line above");
        words.erase(words.begin(), words.begin() + 2);
        if (std::optional<std::string> refused = check(words))
            return fail(refused->empty() ? "the command is refused" : *refused);
        scenario.steps.push_back({*at, std::move(words), number});
    }
    return scenario;
}

}  // namespace boardsim
