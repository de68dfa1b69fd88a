// SPDX-License-Identifier: Apache-2.0
// What a program on the simulated board does when the board cannot be
// reached. Two answers, chosen at link time as the backend itself is:
// no_board_said.cpp for the daemon and the tests (the call fails as the
// kernel's would, and the reason is said once), no_board_ends.cpp for the
// command-line tools (with no board at all the command ends at once).
#ifndef SIM_BACKEND_NO_BOARD_H
#define SIM_BACKEND_NO_BOARD_H

#include <string>

namespace boardsim {

// A connection to the board at path failed with error (connect_socket's
// errno); answered_before: whether the board answered this process earlier.
// Returns only when the call is to fail with that errno.
void board_unreachable(const std::string &path, int error, bool answered_before);

}  // namespace boardsim

#endif
