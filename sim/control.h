// The simulated board's control commands, the words of 'boardsim ctl' and of
// scenario files.
#ifndef SIM_CONTROL_H
#define SIM_CONTROL_H

#include <string>
#include <vector>

#include "board_state.h"

namespace boardsim {

struct ControlResult {
    int status = 0;  // 0 done, 2 unknown or malformed command (nothing changed)
    std::string text;
};

ControlResult run_control(Board &board, const std::vector<std::string> &words);

}  // namespace boardsim

#endif
