// SPDX-License-Identifier: Apache-2.0
// The board's hardware watchdog: switched on and off by a CPLD bit and
// serviced by a short low pulse on a core GPIO line.

#include <stdio.h>

#include "board/board.h"
#include "board_map.h"
#include "io_privilege.h"

namespace {

using board_map::CPLD_REG_WATCHDOG;
constexpr uint8_t WATCHDOG_ENABLE = 0x04;
constexpr int WDI_LINE = 15;  // core block
constexpr int PULSE_MS = 10;
constexpr int TOGGLE_MS = 30000;
constexpr int DIRECTION_OUTPUT = 1;

void make_wdi_output() {
    gpio_core_init(WDI_LINE);
    gpio_core_set_dir(WDI_LINE, DIRECTION_OUTPUT);
}

}  // namespace

extern "C" {

int wdo_kick(void) {
    board::set_io_privilege(board::IO_PRIVILEGE_PORTS);
    gpio_core_set_value(WDI_LINE, 0);
    Sleep(PULSE_MS);
    gpio_core_set_value(WDI_LINE, 1);
    board::set_io_privilege(board::IO_PRIVILEGE_NONE);
    return 0;
}

int wdo_enable(int enable) {
    uint8_t control = 0;
    if (enable == 0) {
        int rc = read_cpld(CPLD_REG_WATCHDOG, &control);
        if (rc < 0) return rc;
        return write_cpld(CPLD_REG_WATCHDOG, control & ~WATCHDOG_ENABLE);
    }
    board::set_io_privilege(board::IO_PRIVILEGE_PORTS);
    make_wdi_output();
    board::set_io_privilege(board::IO_PRIVILEGE_NONE);
    int rc = read_cpld(CPLD_REG_WATCHDOG, &control);
    if (rc < 0) return rc;
    // Serviced once before it is switched on, so its first period is whole.
    wdo_kick();
    return write_cpld(CPLD_REG_WATCHDOG, control | WATCHDOG_ENABLE);
}

int watchdog_enable(void) {
    return wdo_enable(1);
}

int watchdog_disable(void) {
    return wdo_enable(0);
}

int watchdog_service(void) {
    return wdo_kick();
}

void wdi_enable(void) {
    make_wdi_output();
    for (;;) {
        int level = gpio_core_get_value(WDI_LINE) != 0 ? 0 : 1;
        gpio_core_set_value(WDI_LINE, static_cast<uint8_t>(level));
        printf("set gpio val=%d\n", level);
        // The loop never ends, so each line must leave the buffer now.
        fflush(stdout);
        Sleep(TOGGLE_MS);
    }
}
}
