// SPDX-License-Identifier: Apache-2.0
// Scenario files: the input is the file's text. A scenario that parses has
// its steps in time order with whole commands, and replays on a fresh board
// exactly as its lines were tried; one that does not says which line.
#include <cmath>
#include <cstdint>
#include <string>

#include "board_state.h"
#include "control.h"
#include "fuzz_check.h"
#include "scenario_runner.h"

using namespace boardsim;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string_view text(reinterpret_cast<const char *>(data), size);

    // Each line's first word read as a duration, on its own.
    size_t end = text.find_first_of(" \t\n");
    std::optional<double> duration = parse_duration(text.substr(0, end));
    if (duration) FUZZ_CHECK(*duration >= 0 && *duration <= 365 * 24 * 3600.0);

    std::string why;
    std::optional<Scenario> scenario = parse_scenario(text, Model::BR, why);
    if (!scenario) {
        // The reason quotes only a part of a long line.
        FUZZ_CHECK(why.starts_with("line ") && why.size() < 400);
        return 0;
    }
    FUZZ_CHECK(scenario->done == 0);
    Board board(Model::BR, "");
    board.clock.set_speed(0);
    double last = 0;
    int last_line = 0;
    for (const ScenarioStep &step : scenario->steps) {
        FUZZ_CHECK(step.at_s >= last && step.at_s <= 365 * 24 * 3600.0);
        FUZZ_CHECK(step.line > last_line);
        FUZZ_CHECK(!step.words.empty());
        last = step.at_s;
        last_line = step.line;
        FUZZ_CHECK(run_control(board, step.words).status == 0);
    }
    return 0;
}
