// SPDX-License-Identifier: Apache-2.0
// The simulated board's control commands, the words of 'boardsim ctl' and of
// scenario files.
#ifndef SIM_CONTROL_H
#define SIM_CONTROL_H

#include <functional>
#include <string>
#include <vector>

#include "board_state.h"

namespace CLI {
class App;
}

namespace boardsim {

struct ControlResult {
    int status = 0;  // 0 done, STATUS_USAGE unknown or malformed command (nothing changed)
    std::string text;
};

inline constexpr int STATUS_USAGE = 2;

// The most words a command has; the longest real one has a dozen. A longer
// one is refused before it is parsed, so that no command holds the board's
// loop for long.
inline constexpr size_t MAX_COMMAND_WORDS = 64;

ControlResult run_control(Board &board, const std::vector<std::string> &words);

// Calls use with the command line that parses the control commands: the
// completion of 'boardsim ctl' offers its commands and their words.
void with_control_commands(const std::function<void(const CLI::App &)> &use);

}  // namespace boardsim

#endif
