// SPDX-License-Identifier: Apache-2.0
// The simulated board inside the calling process: a third implementation of
// the platform boundary that serves every call from the board's own device
// models directly (no socket, no server thread), with model time that moves
// only when the caller waits or says so. Benchmarks, the soak and the fuzzers
// link it in place of the Linux or socket platform; boardsim and the -sim
// programs do not use it.
#ifndef SIM_INPROC_INPROC_BOARD_H
#define SIM_INPROC_INPROC_BOARD_H

#include <cstdint>
#include <string>

#include "board_state.h"
#include "control.h"

namespace boardsim::inproc {

// Starts a fresh board that serves this process's platform calls; an earlier
// board is dropped with its open handles. Model time stands still: it moves
// only through plat_sleep_us (the library's pauses) and advance_us(). root is
// the platform file tree (plat_open_file opens root + path); with no root
// plat_open_file fails with ENOENT.
Board &start(Model model = Model::B, const std::string &root = {});
// The current board; a model B board with no root is started on first use.
Board &board();
// Drops the board; the next call starts a default one.
void stop();

// Moves model time on by us and runs the thermal model, the scenario and the
// watchdog up to it.
void advance_us(uint64_t us);
// One command in the words of 'boardsim ctl', separated by spaces.
ControlResult control(const std::string &command);
// The transaction log on (the default) or off.
void set_logging(bool on);

// True on this thread while a platform call is being served: an allocation
// counter tells the board's own allocations from the caller's with it.
bool serving();
// Microseconds asked of plat_sleep_us since start().
uint64_t slept_us();

}  // namespace boardsim::inproc

#endif
