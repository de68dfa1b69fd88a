// SPDX-License-Identifier: Apache-2.0
// The I/O privilege level that port access needs. The operations that change
// it themselves cannot go on without it, so a refusal ends the process.
#ifndef BOARD_IO_PRIVILEGE_H
#define BOARD_IO_PRIVILEGE_H

#include <stdio.h>
#include <stdlib.h>

#include "platform.h"

namespace board {

inline constexpr int IO_PRIVILEGE_PORTS = 3;
inline constexpr int IO_PRIVILEGE_NONE = 0;

inline void set_io_privilege(int level) {
    if (plat_iopl(level) < 0) {
        perror("iopl");
        exit(1);
    }
}

}  // namespace board

#endif
