# SPDX-License-Identifier: Apache-2.0
"""The board controls on the CPLD, the GPIO lines and the hardware watchdog,
against the registers, ports and state of the board."""

import pytest

import libboard


def cpld(board, reg):
    return int(board.state()["cpld"][reg], 16)


# (call, register, its value before, its value after: the other bits kept)
CONTROLS = {
    "system LED on": (lambda: libboard.set_system_led(True), "0x303", 0x13, 0x10),
    "system LED off": (lambda: libboard.set_system_led(False), "0x303", 0x02, 0x13),
    "power-supply LED on": (lambda: libboard.set_psu_led(True), "0x20a", 0x01, 0xC1),
    "power-supply LED off": (lambda: libboard.set_psu_led(False), "0x20a", 0xC1, 0x01),
    "fan module LED red": (lambda: libboard.set_fan_led(1, "red"), "0x206", 0x00, 0x02),
    "fan module LED green": (lambda: libboard.set_fan_led(2, "green"), "0x207", 0x02, 0x00),
    "EEPROM 0 writes on": (lambda: libboard.eeprom_write_enable(0), "0x103", 0x03, 0x02),
    "EEPROM 0 writes off": (lambda: libboard.eeprom_write_disable(0x100), "0x103", 0x02, 0x03),
    "other EEPROM writes on": (lambda: libboard.eeprom_write_enable(1), "0x20e", 0x81, 0x80),
    "BIOS flash writes on": (libboard.bios_flash_write_enable, "0x123", 0x0F, 0x03),
    "BIOS flash writes off": (libboard.bios_flash_write_disable, "0x123", 0x01, 0x0D),
    "PHY set-up": (libboard.phy_init, "0x222", 0x00, 0x1F),
}


@pytest.mark.parametrize("case", CONTROLS.values(), ids=CONTROLS.keys())
def test_control_changes_its_register(board, case):
    call, reg, before, after = case
    board.ctl("set", "cpld", reg, before)
    assert call() is None
    assert cpld(board, reg) == after


def iopl_levels(board, since):
    return [e["level"] for e in board.log(since) if e["op"] == "iopl"]


def gpio(board, block, register):
    return int(board.state()["gpio"][block][register], 16)


# (calls, block, register, its value after)
GPIO = {
    "core line into GPIO use": ([("gpio_init", "core", 3)], "core", "use_select", 1 << 3),
    "SUS line into GPIO use": ([("gpio_init", "sus", 31)], "sus", "use_select", 1 << 31),
    "core line an output": ([("gpio_set_direction", "core", 15, "out")], "core", "io_select",
                            0xFFFFFFFF & ~(1 << 15)),
    "SUS line an output and back": ([("gpio_set_direction", "sus", 0, "out"),
                                     ("gpio_set_direction", "sus", 0, "in")],
                                    "sus", "io_select", 0xFFFFFFFF),
    # Each core line keeps the others' levels as the port reads them.
    "core lines driven": ([("gpio_init", "core", 1), ("gpio_init", "core", 9),
                           ("gpio_set_direction", "core", 1, "out"),
                           ("gpio_set_direction", "core", 9, "out"), ("gpio_set", "core", 1, 1),
                           ("gpio_set", "core", 9, True), ("gpio_set", "core", 1, 0)],
                          "core", "latch", 1 << 9),
    # The SUS level register is written whole from the library's record.
    "SUS lines driven": ([("gpio_set", "sus", 2, 1), ("gpio_set", "sus", 5, 1)], "sus", "latch",
                         1 << 2 | 1 << 5),
}


@pytest.mark.parametrize("case", GPIO.values(), ids=GPIO.keys())
def test_gpio_changes_its_port(board, case):
    calls, block, register, after = case
    since = board.seq()
    try:
        for name, *args in calls:
            assert getattr(libboard, name)(*args) is None
    finally:
        libboard._c.in_sus_val.value = 0
    assert gpio(board, block, register) == after
    # The I/O privilege is taken for each call and given back.
    assert iopl_levels(board, since) == [3, 0] * len(calls)


@pytest.mark.parametrize("block, line, level", [("core", 0, 1), ("core", 31, 0), ("sus", 7, 1),
                                                ("sus", 4, 0)])
def test_gpio_reads_the_level_outside(board, block, line, level):
    board.ctl("set", "gpio", block, line, level)
    assert libboard.gpio_get(block, line) == level
    assert board.boardctl("gpio", block, "get", line).stdout == f"{level}\n"


def test_watchdog_on_serviced_off(board):
    since = board.seq()
    libboard.watchdog_enable()
    state = board.state()
    assert state["watchdog"]["armed"] and cpld(board, "0x102") & 0x04
    services = state["watchdog"]["services"]
    libboard.watchdog_kick()
    # A pulse: the line driven low for 10 ms, then high.
    watchdog = board.state()["watchdog"]
    assert watchdog["services"] == services + 2
    assert watchdog["last_low_pulse_ms"] >= 10
    libboard.watchdog_disable()
    assert not board.state()["watchdog"]["armed"] and not cpld(board, "0x102") & 0x04
    # The privilege is back at 0 after every operation.
    assert iopl_levels(board, since)[-1] == 0
