// SPDX-License-Identifier: Apache-2.0
// The chipset's GPIO lines through 32-bit I/O ports, and the pause the GPIO
// and watchdog operations wait with.

#include <errno.h>
#include <stdio.h>

#include "board/board.h"
#include "io_privilege.h"
#include "platform.h"

extern "C" {
uint32_t in_sus_val = 0;
}

namespace {

struct Block {
    uint16_t use_select;
    uint16_t io_select;  // set: input
    uint16_t level;
};

constexpr Block CORE{0x500, 0x504, 0x508};
constexpr Block SUS{0x580, 0x584, 0x588};
constexpr uint16_t DELAY_PORT = 0x80;
constexpr int LINES = 32;

// Each register access is followed by the customary delay write, which
// carries the low byte of the value just read or written.
uint32_t port_read(uint16_t port) {
    uint32_t value = plat_inl(port);
    plat_outb(static_cast<uint8_t>(value), DELAY_PORT);
    return value;
}

void port_write(uint16_t port, uint32_t value) {
    plat_outl(value, port);
    plat_outb(static_cast<uint8_t>(value), DELAY_PORT);
}

bool valid_line(int line) {
    return line >= 0 && line < LINES;
}

uint32_t bit_of(int line) {
    return 1u << static_cast<unsigned>(line);
}

void set_line_bit(uint16_t port, int line, bool on) {
    if (!valid_line(line)) return;
    uint32_t value = port_read(port);
    value = on ? value | bit_of(line) : value & ~bit_of(line);
    port_write(port, value);
}

uint8_t get_line_bit(uint16_t port, int line) {
    if (!valid_line(line)) return 0;
    return (port_read(port) & bit_of(line)) != 0 ? 1 : 0;
}

}  // namespace

extern "C" {

void gpio_core_init(int line) {
    set_line_bit(CORE.use_select, line, true);
}

void gpio_sus_init(int line) {
    set_line_bit(SUS.use_select, line, true);
}

// Direction 0 is an input, which the I/O-select register marks with a set bit.
void gpio_core_set_dir(int line, int direction) {
    set_line_bit(CORE.io_select, line, direction == 0);
}

void gpio_sus_set_dir(int line, int direction) {
    set_line_bit(SUS.io_select, line, direction == 0);
}

uint8_t gpio_core_get_value(int line) {
    return get_line_bit(CORE.level, line);
}

uint8_t gpio_sus_get_value(int line) {
    return get_line_bit(SUS.level, line);
}

void gpio_core_set_value(int line, uint8_t value) {
    set_line_bit(CORE.level, line, value != 0);
}

// The SUS level register is written from the shadow, never read, so every
// SUS line not set through here is driven low.
void gpio_sus_set_value(int line, uint8_t value) {
    if (!valid_line(line)) return;
    in_sus_val = value != 0 ? in_sus_val | bit_of(line) : in_sus_val & ~bit_of(line);
    port_write(SUS.level, in_sus_val);
}

// Milliseconds go to the boundary as one 64-bit microsecond count, which it
// splits into seconds and microseconds, so no count overflows or leaves the
// range the system call accepts.
int Sleep(int milliseconds) {
    if (milliseconds < 0) {
        errno = EINVAL;
        return -1;
    }
    return plat_sleep_us(static_cast<uint64_t>(milliseconds) * 1000u);
}

int getGpioVal(void) {
    board::set_io_privilege(board::IO_PRIVILEGE_PORTS);
    gpio_sus_init(0);
    gpio_sus_set_dir(0, 0);
    printf("GPIO_SUS0 val=%d\n", gpio_sus_get_value(0));
    gpio_sus_init(7);
    gpio_sus_set_dir(7, 0);
    int sus7 = gpio_sus_get_value(7);
    printf("GPIO_SUS7 val=%d\n", sus7);
    return sus7;
}
}
