# SPDX-License-Identifier: Apache-2.0
"""Failures: an operation that fails raises OSError with the errno of the
call that failed and boardctl's words for it, and returns nothing; a bad
argument raises TypeError or ValueError before anything reaches the board."""

import errno
import subprocess
import sys

import pytest

import libboard


def set_duty(fan, percent):
    libboard.fan(fan).duty = percent


# (fault to inject, call, errno, message, the boardctl-sim command that fails
# with the same message, or None)
FAILURES = {
    "missing bus": (
        None, lambda: libboard.smbus_read_byte(99, 0x5A, 0x88), errno.ENOENT,
        "cannot read bus 99 address 0x5a register 0x88: /dev/i2c-99: No such file or directory",
        ["smbus", "get", 99, "0x5a", "0x88"]),
    "missing bus, word": (
        ("i2c", 12, "missing"), lambda: libboard.smbus_read_word(12, 0x5A, 0x88), errno.ENOENT,
        "cannot read bus 12 address 0x5a register 0x88: /dev/i2c-12: No such file or directory",
        ["smbus", "get", 12, "0x5a", "0x88", "w"]),
    "no acknowledge": (
        ("i2c", 12, "0x5a", "nack"), lambda: libboard.smbus_read_word(12, 0x5A, 0x88), errno.ENXIO,
        "cannot read bus 12 address 0x5a register 0x88: no acknowledge",
        ["smbus", "get", 12, "0x5a", "0x88", "w"]),
    "no acknowledge to a write": (
        ("i2c", 23, "0x4d", "nack"), lambda: libboard.smbus_write_byte(23, 0x4D, 0x60, 1),
        errno.ENXIO, "cannot write bus 23 address 0x4d register 0x60: no acknowledge",
        ["smbus", "set", 23, "0x4d", "0x60", 1, "-y"]),
    "no acknowledge to a block": (
        ("i2c", 12, "0x5a", "nack"), lambda: libboard.smbus_write_block(12, 0x5A, 0x3B, b"\x01"),
        errno.ENXIO, "cannot write a block to bus 12 address 0x5a register 0x3b: no acknowledge",
        ["smbus", "block", 12, "0x5a", "0x3b", 1, "-y"]),
    "no acknowledge in a run": (
        ("i2c", 11, "0x1a", "0x02", "nack"), lambda: libboard.smbus_read_bytes(11, 0x1A, 0x01, 3),
        errno.ENXIO, "cannot read bus 11 address 0x1a registers 0x01 to 0x03: no acknowledge",
        None),
    "PMBus reading": (
        ("i2c", 12, "0x5a", "0x88", "nack"), lambda: libboard.pmbus_read(12, 0x5A, 0x88),
        errno.ENXIO, "cannot read bus 12 address 0x5a command 0x88: no acknowledge",
        ["pmbus", "get", 12, "0x5a", "0x88"]),
    "EEPROM": (
        ("i2c", 0, "0x56", "nack"), lambda: libboard.eeprom_read(0, 0x56, 0x10, 16), errno.ENXIO,
        "cannot read bus 0 address 0x56 offsets 0x0010 to 0x001f: no acknowledge",
        ["eeprom", "read", 0, "0x56", "0x10", 16]),
    "missing CPLD": (
        ("cpld", "missing"), lambda: libboard.cpld_read(0x20C), errno.ENOENT,
        "cannot read CPLD register 0x20c: /dev/cpld: No such file or directory",
        ["cpld", "read", "0x20c"]),
    "CPLD read refused": (
        ("cpld", "read", "0x20c"), lambda: libboard.cpld_read(0x20C), errno.EIO,
        "cannot read CPLD register 0x20c: Input/output error", ["cpld", "read", "0x20c"]),
    "CPLD write refused": (
        ("cpld", "write", "0x205"), lambda: libboard.cpld_write(0x205, 2), errno.EIO,
        "cannot write CPLD register 0x205: Input/output error",
        ["cpld", "write", "0x205", 2, "-y"]),
    "CPLD run stopped": (
        ("cpld", "read", "0x206"), lambda: libboard.cpld_read_run(0x204, 4), errno.EIO,
        "the run stopped: cannot read CPLD register 0x206: Input/output error",
        ["cpld", "read", "0x204", 4]),
    "CPLD write run stopped": (
        ("cpld", "write", "0x206"), lambda: libboard.cpld_write_run(0x205, b"\x00\x00\x00"),
        errno.EIO,
        "the run stopped after 1 of 3 registers: cannot write CPLD register 0x206: "
        "Input/output error", ["cpld", "write", "0x205", 0, 0, 0, "-y"]),
    "model": (
        ("cpld", "read", "0x20c"), libboard.model, errno.EIO,
        "cannot read the fan airflow bits: CPLD register 0x20c: Input/output error", ["model"]),
    "temperature": (
        ("i2c", 3, "0x1a", "nack"), lambda: libboard.sensor("Q5").temp, errno.ENXIO,
        "cannot read the temperature of Q5: bus 3 address 0x1a register 0x01: no acknowledge",
        ["temp", "Q5"]),
    "limit": (
        ("i2c", 11, "0x1a", "0x14", "nack"), lambda: libboard.sensor(6).limit, errno.ENXIO,
        "cannot read the limit of Q7752: bus 11 address 0x1a register 0x14: no acknowledge",
        ["temp", "Q7752"]),
    "fan presence": (
        ("cpld", "read", "0x234"), lambda: libboard.fan(0).present, errno.EIO,
        "cannot read the presence of FAN1 (fan module 0): CPLD register 0x234: Input/output error",
        None),
    "supply fan presence": (
        ("cpld", "read", "0x204"), lambda: libboard.fan("FAN5").present, errno.EIO,
        "cannot read the presence of FAN5 (power supply 1 fan): CPLD register 0x204: "
        "Input/output error", None),
    "fan fault": (
        ("i2c", 23, "0x4d", "0x25", "nack"), lambda: libboard.fan(1).fault, errno.ENXIO,
        "cannot read the fault of FAN2 (fan module 1): bus 23 address 0x4d register 0x25: "
        "no acknowledge", None),
    "fan airflow": (
        ("cpld", "read", "0x20c"), lambda: libboard.fan(2).airflow, errno.EIO,
        "cannot read the airflow of FAN3 (fan module 2): CPLD register 0x20c: Input/output error",
        None),
    "fan duty": (
        ("i2c", 23, "0x4d", "0x40", "nack"), lambda: libboard.fan(1).duty, errno.ENXIO,
        "cannot read the duty of FAN2 (fan module 1): bus 23 address 0x4d register 0x40: "
        "no acknowledge", None),
    "fan speed": (
        ("i2c", 13, "0x5b", "0x90", "nack"), lambda: libboard.fan(4).speed, errno.ENXIO,
        "cannot read the speed of FAN5 (power supply 1 fan): bus 13 address 0x5b command 0x90: "
        "no acknowledge", None),
    "fan set": (
        ("i2c", 23, "0x4d", "nack"), lambda: set_duty(0, 60), errno.ENXIO,
        "cannot set the duty of FAN1 (fan module 0): bus 23 address 0x4d register 0x60: "
        "no acknowledge", ["fan", "set", 0, 60, "-y"]),
    "supply fan set": (
        ("i2c", 12, "0x5a", "nack"), lambda: set_duty("FAN4", 60), errno.ENXIO,
        "cannot set the duty of FAN4 (power supply 0 fan): bus 12 address 0x5a command 0x3b: "
        "no acknowledge", ["fan", "set", 3, 60, "-y"]),
    "fan init": (
        ("i2c", 13, "0x5b", "nack"), libboard.init_fans, errno.ENXIO,
        "cannot put every fan at 40 %: a duty write failed on the fan modules (bus 23 address "
        "0x4d) or the supplies' fans (bus 12 address 0x5a, bus 13 address 0x5b): no acknowledge",
        ["fan", "init", "-y"]),
    "supply presence": (
        ("cpld", "read", "0x204"), lambda: libboard.supply(0).present, errno.EIO,
        "cannot read the presence of PSUL (power supply 0): CPLD register 0x204: "
        "Input/output error", None),
    "supply readings": (
        ("i2c", 13, "0x5b", "0x8d", "nack"), lambda: libboard.supply("PSUR").readings(),
        errno.ENXIO, "cannot read the readings of PSUR (power supply 1): bus 13 address 0x5b: "
        "no acknowledge", None),
    "supply status": (
        ("cpld", "read", "0x125"), lambda: libboard.supply_status(0), errno.EIO,
        "cannot read the supplies' status: CPLD register 0x125: Input/output error", None),
    "raw PMBus of a supply that does not answer": (
        ("i2c", 12, "0x5a", "nack"), lambda: libboard.psu_read_word(12, 0x5A, 0x88), errno.ENXIO,
        "cannot read bus 12 address 0x5a command 0x88: no acknowledge",
        ["psu", "raw", "get", 12, "0x5a", "0x88"]),
    "raw PMBus where no supply is": (
        None, lambda: libboard.psu_write_word(12, 0x5B, 0x3B, 1), errno.ENODEV,
        "cannot write bus 12 address 0x5b command 0x3b: No such device",
        ["psu", "raw", "set", 12, "0x5b", "0x3b", 1, "-y"]),
    "LED": (
        ("cpld", "read", "0x303"), lambda: libboard.set_system_led(True), errno.EIO,
        "could not switch the system LED on (CPLD register 0x303): Input/output error",
        ["led", "sys", "on", "-y"]),
    "fan LED": (
        ("cpld", "write", "0x206"), lambda: libboard.set_fan_led(1, "red"), errno.EIO,
        "could not set fan module 1's LED red (CPLD register 0x206): Input/output error",
        ["led", "fan", 1, "red", "-y"]),
    "EEPROM write enable": (
        ("cpld", "missing"), lambda: libboard.eeprom_write_enable(0x100), errno.ENOENT,
        "could not enable EEPROM writes for selector 256 (CPLD register 0x103): /dev/cpld: "
        "No such file or directory", ["eeprom-ctl", "enable", "0x100", "-y"]),
    "BIOS flash": (
        ("cpld", "read", "0x123"), libboard.bios_flash_write_disable, errno.EIO,
        "could not disable BIOS flash writes (CPLD register 0x123): Input/output error",
        ["biosflash", "disable", "-y"]),
    "PHY": (
        ("cpld", "write", "0x222"), libboard.phy_init, errno.EIO,
        "could not set up the PHYs (write 0x1f to CPLD register 0x222): Input/output error",
        ["phy", "init", "-y"]),
    "watchdog": (
        ("cpld", "read", "0x102"), libboard.watchdog_disable, errno.EIO,
        "could not switch the hardware watchdog off: Input/output error",
        ["watchdog", "disable", "-y"]),
    "watchdog, I/O privilege refused": (
        ("iopl",), libboard.watchdog_kick, errno.EPERM,
        "could not service the hardware watchdog (a 10 ms low pulse on core GPIO line 15): "
        "iopl: Operation not permitted", None),
    "GPIO, I/O privilege refused": (
        ("iopl",), lambda: libboard.gpio_get("sus", 7), errno.EPERM,
        "could not read SUS GPIO line 7: iopl: Operation not permitted", None),
}


@pytest.mark.parametrize("case", FAILURES.values(), ids=FAILURES.keys())
def test_failure_raises_oserror_in_boardctls_words(board, case):
    fault, call, code, message, boardctl_args = case
    if fault:
        board.ctl("fault", "add", *fault)
    with pytest.raises(OSError) as e:
        call()
    assert (e.value.errno, e.value.strerror) == (code, message)
    if boardctl_args:
        r = board.boardctl(*boardctl_args)
        assert r.returncode == 1
        assert f"Error: {message}\n" in r.stderr


def test_absent_supply(board):
    board.ctl("psu", 1, "absent")
    assert not libboard.supply(1).present
    since = board.seq()
    with pytest.raises(OSError) as e:
        libboard.supply(1).readings()
    assert (e.value.errno, e.value.strerror) == (
        errno.ENODEV, "cannot read the readings of PSUR (power supply 1): the supply is absent")
    assert not any("i2c-13" in r for r in board.requests(since))
    with pytest.raises(OSError) as e:
        libboard.psu_read_word(13, 0x5B, 0x88)
    assert e.value.errno == errno.ENODEV


def test_the_process_survives_what_the_library_would_end_it_for(board):
    """The library's watchdog operations end the process when the I/O
    privilege is refused; through the package they raise, and the same
    script goes on once it is given again."""
    script = ("import libboard\n"
              "try:\n    libboard.watchdog_enable()\nexcept OSError as e:\n    print(e.errno)\n"
              "libboard.watchdog_enable()\nprint('on')\n")
    board.ctl("fault", "add", "iopl", "--count", 1)
    r = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                       env=board.env(), timeout=30)
    assert (r.returncode, r.stdout, r.stderr) == (0, f"{errno.EPERM}\non\n", "")
    assert board.state()["watchdog"]["armed"]


# (call, exception, message)
BAD_ARGUMENTS = {
    "register too high": (lambda: libboard.cpld_read(0x10000), ValueError,
                          "reg: 0x10000 is not a number from 0 to 0xffff"),
    "negative register": (lambda: libboard.cpld_read(-1), ValueError,
                          "reg: -1 is not a number from 0 to 0xffff"),
    "register as text": (lambda: libboard.cpld_read("0x20c"), TypeError,
                         "reg must be an int, not str"),
    "value too high": (lambda: libboard.cpld_write(0x205, 0x100), ValueError,
                       "value: 0x100 is not a number from 0 to 0xff"),
    "empty run": (lambda: libboard.cpld_read_run(0x205, 0), ValueError,
                  "count: 0 is not a number from 1 to 65536"),
    "empty write run": (lambda: libboard.cpld_write_run(0x205, b""), ValueError,
                        "data: 0 bytes; 1 to 65536 are taken"),
    "reserved address": (lambda: libboard.smbus_read_byte(3, 0x78, 0), ValueError,
                         "addr: 0x78 is not a number from 0x03 to 0x77"),
    "address 0": (lambda: libboard.smbus_read_byte(3, 0, 0), ValueError,
                  "addr: 0 is not a number from 0x03 to 0x77"),
    "negative bus": (lambda: libboard.smbus_read_byte(-1, 0x1A, 0), ValueError,
                     "bus: -1 is not a number from 0 to 2147483647"),
    "bus as float": (lambda: libboard.smbus_read_byte(3.0, 0x1A, 0), TypeError,
                     "bus must be an int, not float"),
    "SMBus register too high": (lambda: libboard.smbus_read_byte(3, 0x1A, 0x100), ValueError,
                                "reg: 0x100 is not a number from 0 to 0xff"),
    "register as bool": (lambda: libboard.smbus_read_byte(3, 0x1A, True), TypeError,
                         "reg must be an int, not bool"),
    "word too high": (lambda: libboard.smbus_write_word(12, 0x5A, 0x3B, 0x10000), ValueError,
                      "value: 0x10000 is not a number from 0 to 0xffff"),
    "PEC as int": (lambda: libboard.smbus_write_word(12, 0x5A, 0x3B, 1, pec=1), TypeError,
                   "pec must be a bool, not int"),
    "block too long": (lambda: libboard.smbus_write_block(12, 0x5A, 0x3B, bytes(33)), ValueError,
                       "data: 33 bytes; 1 to 32 are taken"),
    "empty block": (lambda: libboard.smbus_write_block(12, 0x5A, 0x3B, b""), ValueError,
                    "data: 0 bytes; 1 to 32 are taken"),
    "block as text": (lambda: libboard.smbus_write_block(12, 0x5A, 0x3B, "abc"), TypeError,
                      "data must be bytes, not str"),
    "byte too high": (lambda: libboard.smbus_write_bytes(23, 0x4D, 0x30, [1, 256]), ValueError,
                      "each byte of data: 0x100 is not a number from 0 to 0xff"),
    "run too long": (lambda: libboard.smbus_read_bytes(3, 0x1A, 0, 257), ValueError,
                     "count: 257 is not a number from 1 to 256"),
    "words as bytes": (lambda: libboard.smbus_write_words(12, 0x5A, 0x3B, b"\x01"), TypeError,
                       "words must be a list of ints, not bytes"),
    "EEPROM run past its end": (lambda: libboard.eeprom_read(0, 0x56, 0xFFFF, 2), ValueError,
                                "the bytes run past offset 0xffff"),
    "EEPROM write past its end": (lambda: libboard.eeprom_write(0, 0x56, 0xFFFF, b"ab"),
                                  ValueError, "the bytes run past offset 0xffff"),
    "EEPROM offset too high": (lambda: libboard.eeprom_read(0, 0x56, 0x10000), ValueError,
                               "offset: 0x10000 is not a number from 0 to 0xffff"),
    "PMBus format": (lambda: libboard.pmbus_read(12, 0x5A, 0x88, "linear8"), ValueError,
                     "format: 'linear8' is not one of 'linear11', 'linear16'"),
    "PMBus word": (lambda: libboard.linear11(-1), ValueError,
                   "word: -1 is not a number from 0 to 0xffff"),
    "supply word": (lambda: libboard.psu_write_word(12, 0x5A, 0x3B, 0x10000), ValueError,
                    "word: 0x10000 is not a number from 0 to 0xffff"),
    "sensor index": (lambda: libboard.sensor(7), ValueError, "sensor: 7 is not a number from 0 to 6"),
    "sensor name": (lambda: libboard.sensor("Q8"), ValueError,
                    "sensor: 'Q8' is not one of Q5, Q6, U7273, Q7000, Q7001, Q7751, Q7752"),
    "fan index": (lambda: libboard.fan(5), ValueError, "fan: 5 is not a number from 0 to 4"),
    "supply name": (lambda: libboard.supply("PSU1"), ValueError,
                    "supply: 'PSU1' is not one of PSUL, PSUR"),
    "duty too high": (lambda: set_duty(0, 101), ValueError, "duty: 101 is not a number from 0 to 100"),
    "negative duty": (lambda: set_duty(3, -1), ValueError, "duty: -1 is not a number from 0 to 100"),
    "duty as float": (lambda: set_duty(0, 50.0), TypeError, "duty must be an int, not float"),
    "status bit": (lambda: libboard.supply_status(8), ValueError, "bit: 8 is not a number from 0 to 7"),
    "LED as int": (lambda: libboard.set_psu_led(1), TypeError, "on must be a bool, not int"),
    "fan module LED": (lambda: libboard.set_fan_led(3, "red"), ValueError,
                       "module: 3 is not a number from 0 to 2"),
    "LED colour": (lambda: libboard.set_fan_led(0, "blue"), ValueError,
                   "colour: 'blue' is not one of 'green', 'red'"),
    "EEPROM selector": (lambda: libboard.eeprom_write_enable(-1), ValueError,
                        "selector: -1 is not a number from 0 to 2147483647"),
    "GPIO block": (lambda: libboard.gpio_get("north", 1), ValueError,
                   "block: 'north' is not one of 'core', 'sus'"),
    "GPIO line": (lambda: libboard.gpio_init("core", 32), ValueError,
                  "line: 32 is not a number from 0 to 31"),
    "GPIO level": (lambda: libboard.gpio_set("sus", 1, 2), ValueError,
                   "level: 2 is not a number from 0 to 1"),
    "GPIO direction": (lambda: libboard.gpio_set_direction("core", 1, "up"), ValueError,
                       "direction: 'up' is not one of 'in', 'out'"),
}


@pytest.mark.parametrize("case", BAD_ARGUMENTS.values(), ids=BAD_ARGUMENTS.keys())
def test_bad_argument_is_refused_before_any_request(board, case):
    call, exception, message = case
    since = board.seq()
    with pytest.raises(exception) as e:
        call()
    assert str(e.value) == message
    assert board.seq() == since, "a request reached the board"
