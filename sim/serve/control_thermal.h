// SPDX-License-Identifier: Apache-2.0
// The control commands of the board's physics, sensors and fans:
//
//   set temp SENSOR DEGC    pin a sensor (index 0-6 or name) at a value
//   unpin SENSOR|all        let the thermal model drive it again
//   set load L              0 (idle) to 1 (full load)
//   set ambient DEGC
//   fan N present|absent|fault|ok|stall
//   fan N rpm RPM|auto      hold a fan's speed at RPM, or let it follow again
//
// They are registered on the command line of run_control, which applies
// them after parsing.
#ifndef SIM_CONTROL_THERMAL_H
#define SIM_CONTROL_THERMAL_H

#include <optional>
#include <string>

#include "board_state.h"
#include "control.h"

// The command-line library is only named here, so that the units that read
// the board's state through this header do not compile it.
namespace CLI {
class App;
}

namespace boardsim {

class ThermalControl {
  public:
    // set: the 'set' command, under which 'temp', 'load' and 'ambient' go.
    ThermalControl(CLI::App &app, CLI::App &set);

    // The parsed command applied to the board; nothing when the command
    // was none of these.
    std::optional<ControlResult> apply(Board &board);

    // Every value the commands fill back to its default, before a parse.
    void clear_values();

    // One line per command, for the help footer of 'boardsim ctl'.
    static const char *const HELP;

  private:
    ControlResult apply_fan(Board &board);

    CLI::App *set_temp_, *unpin_, *set_load_, *set_ambient_, *fan_;
    std::string sensor_;
    double degc_ = 0;
    double load_ = 0;
    int fan_index_ = 0;
    std::string fan_action_;
    std::string fan_value_;
};

}  // namespace boardsim

#endif
