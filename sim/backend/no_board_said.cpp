// SPDX-License-Identifier: Apache-2.0
// The daemon and the tests on the simulated board: a board that cannot be
// reached fails the call, as a device node that has gone would on the
// board, and the reason is said once a process rather than once a call.

#include <atomic>

#include "no_board.h"
#include "wire.h"

namespace boardsim {

void board_unreachable(const std::string &path, int error, bool) {
    static std::atomic<bool> said{false};
    if (!said.exchange(true)) report_unreachable(path, error);
}

}  // namespace boardsim
