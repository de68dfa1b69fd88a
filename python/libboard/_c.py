# SPDX-License-Identifier: Apache-2.0
"""libboard's C operations under their own names, for those who read board.h.

Each name is the C function of <board/board.h> with its argument types and
result type declared, called exactly as in C: out-parameters are ctypes
objects passed with ctypes.byref(), buffers are ctypes arrays, and the
result is the C result (0, a count, or a negative value). Nothing is checked
or converted beyond what ctypes does; the Pythonic layer in libboard does
that. errno after a call is ctypes.get_errno().

    >>> import ctypes
    >>> from libboard import _c
    >>> value = ctypes.c_uint8()
    >>> _c.read_cpld(0x20c, ctypes.byref(value))
    0

The shared library is loaded at the first use of any of these names: the one
that the environment variable LIBBOARD_LIBRARY names, else libboard.so.0
(libboard-sim.so.0 is the library of the simulated board, which finds the
board through BOARDSIM_SOCKET).

in_sus_val is the library's variable itself, a ctypes.c_uint32: read and set
it through its value attribute.
"""

import ctypes
import os
import threading
from ctypes import POINTER, Structure, c_int, c_int8, c_int16, c_int32, c_uint8, c_uint16, c_uint32

DEFAULT_LIBRARY = "libboard.so.0"


class psu_info(Structure):
    """struct psu_info: the seven readings of a supply (mV, mA, mW, degrees)."""

    _fields_ = [
        ("vin", c_int32),
        ("iin", c_int32),
        ("vout", c_int32),
        ("iout", c_int32),
        ("pout", c_int32),
        ("pin", c_int32),
        ("temperature", c_int32),
    ]


_u8p = POINTER(c_uint8)
_u16p = POINTER(c_uint16)
_i16p = POINTER(c_int16)
_intp = POINTER(c_int)

# Every function of board.h: result type, then argument types, in the
# header's order. The package's dependency on libboard0 is the version that
# contrib/deb/libboard0/symbols gives the newest of these names.
PROTOTYPES = {
    # CPLD registers
    "read_cpld": (c_int, (c_int, _u8p)),
    "write_cpld": (c_int, (c_int, c_int)),
    "cpldRegRead": (c_int, (c_int, _u8p, c_int)),
    "cpldRegWrite": (c_int, (c_int, _u8p, c_int)),
    # SMBus and raw I2C transfers
    "i2_smbus_read": (c_int, (c_int, c_uint16, c_uint8, c_int, c_int, _u8p)),
    "i2c_smbus_write": (c_int, (c_int, c_uint16, c_uint8, c_int, c_int, _u8p)),
    "i2c_smbus_write_pec": (c_int, (c_int, c_uint16, c_uint8, c_int, c_int, _u8p)),
    "i2c_smbus_write_block_data": (c_int, (c_int, c_uint16, c_uint8, c_uint8, _u8p)),
    "i2c_smbus_read_16reg": (c_int, (c_int, c_uint16, c_uint16, c_int, _u8p)),
    "i2c_smbus_write_16reg": (c_int, (c_int, c_uint16, c_uint16, c_int, _u8p)),
    "i2c_smbus_write_16reg_8byte": (c_int, (c_int, c_uint16, c_uint16, c_int, _u8p)),
    # One register of one chip; one EEPROM byte
    "chips_read_byte": (c_int, (c_int, c_int8, c_uint8, _u8p)),
    "chips_read_word": (c_int, (c_int, c_int8, c_uint8, _u16p)),
    "chips_write_byte": (c_int, (c_int, c_int8, c_uint8, c_uint8)),
    "chips_write_word": (c_int, (c_int, c_int8, c_uint8, c_int)),
    "chips_write_word_pec": (c_int, (c_int, c_int8, c_uint8, c_uint16, c_int)),
    "chips_write_block": (c_int, (c_int, c_int8, c_uint8, c_uint8, _u8p)),
    "eeprom_read_byte": (c_int, (c_int, c_int8, c_int, _u8p)),
    "eeprom_write_byte": (c_int, (c_int, c_int8, c_int, c_int)),
    # PMBus formats and power supplies
    "convert_linear": (c_int, (_u16p,)),
    "convert_vol": (c_int, (_u16p,)),
    "getRk5PsuPresent": (c_int, (c_int,)),
    "rk5_read_psu": (c_int, (c_int, c_uint8, c_uint8, _u16p)),
    "rk5_write_psu": (c_int, (c_int, c_uint8, c_uint8, c_uint16)),
    # Sensors and fans
    "tsTempGet": (c_int, (c_int, _i16p)),
    "tsOsGet": (c_int, (c_int, _i16p)),
    "getFanPresent": (c_int, (c_int,)),
    "getFanStatus": (c_int, (c_int,)),
    "getFanAirflow": (c_int, (c_int,)),
    "fanSpeedSet": (c_int, (c_int, c_int)),
    "fanPwmGet": (c_int, (c_int, _intp)),
    "fanSpeedGet": (c_int, (c_int, _intp)),
    "fanInit": (c_int, ()),
    # Power-supply telemetry
    "getPsuInfo": (c_int, (c_int, POINTER(psu_info))),
    "read_psu_vin": (c_int, (c_int, _intp)),
    "getPsuStatus": (c_int, (c_int,)),
    "read_psu": (c_int, (c_int, c_uint8, c_uint8, _u16p)),
    "write_psu": (c_int, (c_int, c_uint8, c_uint8, c_int)),
    # Board controls
    "eeprom_enable": (c_int, (c_int,)),
    "eeprom_disable": (c_int, (c_int,)),
    "biosflash_enable": (c_int, ()),
    "biosflash_disable": (c_int, ()),
    "setFanLedGreen": (c_int, (c_int,)),
    "setFanLedRed": (c_int, (c_int,)),
    "setPsuLedOn": (c_int, ()),
    "setPsuLedOff": (c_int, ()),
    "setSysLedOn": (c_int, ()),
    "setSysLedOff": (c_int, ()),
    "H4417_PHYInit": (c_int, ()),
    # GPIO lines (the caller holds I/O privilege level 3)
    "gpio_core_init": (None, (c_int,)),
    "gpio_sus_init": (None, (c_int,)),
    "gpio_core_set_dir": (None, (c_int, c_int)),
    "gpio_sus_set_dir": (None, (c_int, c_int)),
    "gpio_core_get_value": (c_uint8, (c_int,)),
    "gpio_sus_get_value": (c_uint8, (c_int,)),
    "gpio_core_set_value": (None, (c_int, c_uint8)),
    "gpio_sus_set_value": (None, (c_int, c_uint8)),
    "Sleep": (c_int, (c_int,)),
    "getGpioVal": (c_int, ()),
    # The hardware watchdog
    "wdo_kick": (c_int, ()),
    "wdo_enable": (c_int, (c_int,)),
    "watchdog_enable": (c_int, ()),
    "watchdog_disable": (c_int, ()),
    "watchdog_service": (c_int, ()),
    "wdi_enable": (None, ()),
}

# The library's one variable.
VARIABLES = {
    "in_sus_val": c_uint32,
}

# Every name of board.h this module gives.
SYMBOLS = tuple(PROTOTYPES) + tuple(VARIABLES)

_lock = threading.Lock()
_library = None
_names = {}


def library_name():
    """The shared library to load: LIBBOARD_LIBRARY, else libboard.so.0."""
    return os.environ.get("LIBBOARD_LIBRARY") or DEFAULT_LIBRARY


def library():
    """The loaded library (a ctypes.CDLL keeping errno), loading it once.

    Raises OSError when it cannot be loaded, naming the file and the
    variable that chooses it.
    """
    global _library
    with _lock:
        if _library is None:
            name = library_name()
            try:
                lib = ctypes.CDLL(name, use_errno=True)
            except OSError as e:
                raise OSError(
                    f"cannot load the board library {name} (LIBBOARD_LIBRARY names it, by "
                    f"default {DEFAULT_LIBRARY} of package libboard0): {e}"
                ) from None
            names = {}
            for symbol, (restype, argtypes) in PROTOTYPES.items():
                try:
                    function = getattr(lib, symbol)
                except AttributeError:
                    raise OSError(f"the board library {name} has no {symbol}: it is older "
                                  "than this module") from None
                function.restype = restype
                function.argtypes = argtypes
                names[symbol] = function
            for symbol, ctype in VARIABLES.items():
                names[symbol] = ctype.in_dll(lib, symbol)
            _names.update(names)
            _library = lib
        return _library


def __getattr__(name):
    if name in PROTOTYPES or name in VARIABLES:
        library()
        return _names[name]
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")


def __dir__():
    return sorted(set(globals()) | set(SYMBOLS))
