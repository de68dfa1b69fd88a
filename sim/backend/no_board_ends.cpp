// SPDX-License-Identifier: Apache-2.0
// The command-line tools on the simulated board (boardctl-sim): with no board
// at all, every reading of the command would fail for the same reason, so
// the reason and its fix are said once and the command ends with status 1.
// A board that answered earlier and then went away is another matter, a
// device lost mid-run: its calls fail and the command says what failed, the
// reason said once.

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "no_board.h"
#include "wire.h"

namespace boardsim {

void board_unreachable(const std::string &path, int error, bool answered_before) {
    static std::atomic<bool> said{false};
    if (said.exchange(true)) return;
    report_unreachable(path, error);
    if (!answered_before) exit(1);
}

}  // namespace boardsim
