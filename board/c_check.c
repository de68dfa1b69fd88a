// SPDX-License-Identifier: Apache-2.0
/* Compiled as C only to prove that the library's headers are valid C. */
#include "board/board.h"
#include "board/cpld_dev.h"

int board_h_c_check(uint16_t reg) {
    struct cpld_request req = {reg, 0, CPLD_DIR_READ};
    uint8_t value = 0;
    return read_cpld(req.reg, &value);
}
