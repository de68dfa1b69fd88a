# SPDX-License-Identifier: Apache-2.0
"""The board of the KVR-T5210B and KVR-T5210BR switches from Python.

libboard is the board access library (libboard(3)) under Python's
conventions: the model, the temperature sensors, the fans, the power
supplies, CPLD registers, SMBus, PMBus and EEPROM transfers, the board's
controls, GPIO lines and the hardware watchdog.

    >>> import libboard
    >>> libboard.model()
    'KVR-T5210B'
    >>> [(s.name, s.temp) for s in libboard.sensors()][:2]
    [('Q5', 30), ('Q6', 31)]
    >>> libboard.fans()[0].duty = 60

Sensors, fans and supplies are objects whose properties read the board each
time they are read: nothing is cached. Values are whole degrees Celsius,
duties in per cent, speeds in rpm, and the supplies' readings in volts,
amperes, watts and degrees Celsius.

Arguments are checked before anything reaches the board: a value of the
wrong type raises TypeError, a number outside its range ValueError. An
operation that fails raises OSError with the errno of the call that failed
and boardctl's words for it, for example

    OSError: [Errno 6] cannot read bus 12 address 0x5a register 0x88: no acknowledge

and returns nothing. (A failure of the library's own, which leaves errno
alone, is raised as EIO.)

The shared library is the one the environment variable LIBBOARD_LIBRARY
names, else libboard.so.0 (package libboard0). On the simulated board it is
libboard-sim.so.0 of the source tree's build, which finds the board through
BOARDSIM_SOCKET, as boardctl-sim does:

    LIBBOARD_LIBRARY=build/default/libboard-sim.so.0 \\
    BOARDSIM_SOCKET=/tmp/board/board.sock python3 script.py

It is loaded at the first operation. libboard._c holds every function of
<board/board.h> under its C name, for what this layer does not cover.

On the board the operations need root, as boardctl does. The library writes
a line of its own to standard output when the CPLD refuses a request.
"""

import contextlib
import ctypes
import dataclasses
import errno as _errno
import time

from . import _c
from . import _errors
from . import _tlvinfo

__all__ = [
    "MODELS", "WARN_LIMITS", "SENSOR_NAMES", "FAN_NAMES", "PSU_NAMES",
    "SYSTEM_EEPROM_BUS", "SYSTEM_EEPROM_ADDR",
    "model",
    "Sensor", "sensors", "sensor",
    "Fan", "fans", "fan", "init_fans",
    "Supply", "PsuReadings", "supplies", "supply", "supply_status",
    "cpld_read", "cpld_write", "cpld_read_run", "cpld_write_run",
    "smbus_read_byte", "smbus_read_word", "smbus_write_byte", "smbus_write_word",
    "smbus_write_block", "smbus_read_bytes", "smbus_write_bytes", "smbus_read_words",
    "smbus_write_words",
    "linear11", "linear16", "pmbus_read", "psu_read_word", "psu_write_word",
    "eeprom_read", "eeprom_write", "tlvinfo", "TlvInfo", "TlvField", "TlvInfoError",
    "set_system_led", "set_psu_led", "set_fan_led", "eeprom_write_enable",
    "eeprom_write_disable", "bios_flash_write_enable", "bios_flash_write_disable", "phy_init",
    "gpio_init", "gpio_set_direction", "gpio_get", "gpio_set",
    "watchdog_enable", "watchdog_disable", "watchdog_kick",
]

# The two models and the daemon's warning limit of each sensor on each, in
# whole degrees. These are the daemon's tables (profiles/profiles.cpp), which
# the C library does not give: they are mirrored here, and the tests compare
# them with 'boardctl-sim status --json' on both models so that they cannot
# drift apart.
MODELS = ("KVR-T5210B", "KVR-T5210BR")
WARN_LIMITS = {
    "KVR-T5210B": (90, 90, 85, 85, 85, 85, 85),
    "KVR-T5210BR": (90, 90, 85, 85, 90, 85, 85),
}

SENSOR_NAMES = ("Q5", "Q6", "U7273", "Q7000", "Q7001", "Q7751", "Q7752")
FAN_NAMES = ("FAN1", "FAN2", "FAN3", "FAN4", "FAN5")
PSU_NAMES = ("PSUL", "PSUR")

SYSTEM_EEPROM_BUS = 0
SYSTEM_EEPROM_ADDR = 0x56

# Where each device sits, so that a failure names it: the board's fixed
# layout, as board.h describes it.
_SENSOR_PLACES = ((3, 0x01), (3, 0x02), (11, 0x07), (11, 0x01), (11, 0x02), (11, 0x03), (11, 0x04))
_SENSOR_ADDR = 0x1A
_FAN_PLACES = (
    # what, bus, addr, duty item, speed item
    ("fan module 0", 23, 0x4D, "register 0x60", "registers 0x6e and 0x6f"),
    ("fan module 1", 23, 0x4D, "register 0x40", "registers 0x4e and 0x4f"),
    ("fan module 2", 23, 0x4D, "register 0x30", "registers 0x3e and 0x3f"),
    ("power supply 0 fan", 12, 0x5A, "command 0x3b", "command 0x90"),
    ("power supply 1 fan", 13, 0x5B, "command 0x3b", "command 0x90"),
)
_FAN_MODULES = 3
_FAN_STATUS_ITEM = "register 0x25"
_PSU_PLACES = ((12, 0x5A), (13, 0x5B))
_CPLD_FAN_PRESENCE = 0x234
_CPLD_PSU_PRESENCE = 0x204
_CPLD_AIRFLOW = 0x20C
_CPLD_PSU_STATUS = 0x125

# Addresses below 0x03 and above 0x77 are reserved on I2C, as boardctl and
# i2cget refuse them.
_ADDR_FIRST = 0x03
_ADDR_LAST = 0x77
_SMBUS_BLOCK_MAX = 32
_OFFSET_END = 0x10000
_REG_END = 0x10000
_BUS_LAST = 2**31 - 1
# eeprom_write sends 8-byte pages starting at multiples of 8, so no page
# crosses the page of a 24C64-like part or of smaller ones, and waits up to
# this long for the EEPROM's write cycle after each.
_EEPROM_PAGE = 8
_WRITE_CYCLE_LIMIT = 0.2
_POLL_INTERVAL = 0.0005
_IO_PRIVILEGE_PORTS = 3
_IO_PRIVILEGE_NONE = 0


class TlvInfoError(ValueError):
    """The system EEPROM does not hold a sound TlvInfo image."""


# ----------------------------------------------------------------- checks


def _integer(name, value, low, high, hex_digits=0):
    if isinstance(value, bool) or not isinstance(value, int):
        raise TypeError(f"{name} must be an int, not {type(value).__name__}")
    if not low <= value <= high:

        def text(n):
            return _errors.hex_text(n, hex_digits) if hex_digits and n > 0 else str(n)

        raise ValueError(f"{name}: {text(value)} is not a number from {text(low)} to {text(high)}")
    return value


def _bus(bus):
    return _integer("bus", bus, 0, _BUS_LAST)


def _addr(addr):
    return _integer("addr", addr, _ADDR_FIRST, _ADDR_LAST, 2)


def _reg(reg):
    return _integer("reg", reg, 0, 0xFF, 2)


def _device(bus, addr):
    return _bus(bus), _addr(addr)


def _data(name, data, low, high):
    """data as bytes, low to high of them: bytes, bytearray, memoryview, or a
    list or tuple of ints 0 to 0xff."""
    if not isinstance(data, (bytes, bytearray, memoryview, list, tuple)):
        raise TypeError(f"{name} must be bytes, not {type(data).__name__}")
    if isinstance(data, memoryview):
        data = data.tobytes()
    # The length first, so that a huge argument is refused before it is read.
    if not low <= len(data) <= high:
        raise ValueError(f"{name}: {len(data)} bytes; {low} to {high} are taken")
    for b in data if isinstance(data, (list, tuple)) else ():
        _integer(f"each byte of {name}", b, 0, 0xFF, 2)
    return bytes(data)


def _words(name, words, low, high):
    if not isinstance(words, (list, tuple)):
        raise TypeError(f"{name} must be a list of ints, not {type(words).__name__}")
    if not low <= len(words) <= high:
        raise ValueError(f"{name}: {len(words)} words; {low} to {high} are taken")
    for w in words:
        _integer(f"each word of {name}", w, 0, 0xFFFF, 4)
    return list(words)


def _choice(name, value, choices):
    if not isinstance(value, str):
        raise TypeError(f"{name} must be a str, not {type(value).__name__}")
    if value not in choices:
        raise ValueError(f"{name}: {value!r} is not one of {', '.join(map(repr, choices))}")
    return value


def _level(value):
    if isinstance(value, bool):
        return int(value)
    return _integer("level", value, 0, 1)


# ------------------------------------------------------------------- calls


def _call(function, *args):
    """The C function's result and the errno it left (0 when it left none)."""
    ctypes.set_errno(0)
    result = function(*args)
    return result, ctypes.get_errno()


def _cpld_failure(verb, reg, error):
    return _errors.failure(error, f"cannot {verb} {_errors.cpld(reg, error)}")


def _i2c_failure(verb, bus, addr, item, error):
    return _errors.failure(error, f"cannot {verb} {_errors.i2c(bus, addr, item, error)}")


# ------------------------------------------------------------------- model


def _airflow_bits():
    value = ctypes.c_uint8()
    rc, error = _call(_c.read_cpld, _CPLD_AIRFLOW, ctypes.byref(value))
    if rc < 0:
        raise _errors.failure(
            error, f"cannot read the fan airflow bits: {_errors.cpld(_CPLD_AIRFLOW, error)}"
        )
    return value.value


def model():
    """The switch's model: "KVR-T5210B", or "KVR-T5210BR" when the airflow
    bits of all three fan modules are set (CPLD register 0x20c), as the
    daemon selects its profile."""
    return MODELS[1] if _airflow_bits() & 0x07 == 0x07 else MODELS[0]


# ----------------------------------------------------------------- sensors


def _index(kind, key, names):
    if isinstance(key, str):
        if key not in names:
            raise ValueError(f"{kind}: {key!r} is not one of {', '.join(names)}")
        return names.index(key)
    return _integer(kind, key, 0, len(names) - 1)


class Sensor:
    """A temperature sensor: Q5 and Q6 on bus 3, U7273, Q7000, Q7001, Q7751
    and Q7752 on bus 11, all at address 0x1a. Each property reads the board
    when it is read.

    Attributes: index (0 to 6), name ("Q5"), bus and addr (its monitor's)."""

    __slots__ = ("index", "name", "bus", "addr", "_reg")

    def __init__(self, key):
        """The sensor of index 0 to 6 or of its name ("Q5" ... "Q7752")."""
        self.index = _index("sensor", key, SENSOR_NAMES)
        self.name = SENSOR_NAMES[self.index]
        self.bus, self._reg = _SENSOR_PLACES[self.index]
        self.addr = _SENSOR_ADDR

    def __repr__(self):
        return f"<libboard.Sensor {self.index} {self.name}>"

    def _read(self, function, what, reg):
        value = ctypes.c_int16()
        rc, error = _call(function, self.index, ctypes.byref(value))
        if rc != 0:
            raise _i2c_failure(f"read the {what} of {self.name}:", self.bus, self.addr,
                               _errors.register_item(reg), error)
        return value.value

    @property
    def temp(self):
        """The temperature in whole degrees Celsius (signed)."""
        return self._read(_c.tsTempGet, "temperature", self._reg)

    @property
    def limit(self):
        """The limit held in the sensor's monitor, in whole degrees."""
        return self._read(_c.tsOsGet, "limit", self._reg + 0x10)

    @property
    def warn_limit(self):
        """The daemon's warning limit for this sensor on the board's model,
        in whole degrees: its health report says WARN from this temperature
        on."""
        return WARN_LIMITS[model()][self.index]


def sensors():
    """The seven temperature sensors, in the board's order (Q5 ... Q7752)."""
    return [Sensor(i) for i in range(len(SENSOR_NAMES))]


def sensor(key):
    """One sensor, by index (0 to 6) or name ("Q7001")."""
    return Sensor(key)


def _presence(function, index, label, reg):
    # The library's presence reads give 0 for fitted and 1 for absent, and a
    # negative result when the presence register does not read.
    rc, error = _call(function, index)
    if rc < 0:
        raise _errors.failure(
            error, f"cannot read the presence of {label}: {_errors.cpld(reg, error)}")
    return rc == 0


# -------------------------------------------------------------------- fans


class Fan:
    """A fan: FAN1 to FAN3 are the fan modules on the fan controller of bus
    23, FAN4 and FAN5 the fans of power supplies PSUL and PSUR. Each property
    reads the board when it is read; setting duty sets the fan.

    Attributes: index (0 to 4), name ("FAN1"), what ("fan module 0", "power
    supply 0 fan"), bus and addr (of the fan controller or the supply)."""

    __slots__ = ("index", "name", "what", "bus", "addr")

    def __init__(self, key):
        """The fan of index 0 to 4 or of its name ("FAN1" ... "FAN5")."""
        self.index = _index("fan", key, FAN_NAMES)
        self.name = FAN_NAMES[self.index]
        self.what, self.bus, self.addr = _FAN_PLACES[self.index][:3]

    def __repr__(self):
        return f"<libboard.Fan {self.index} {self.name} ({self.what})>"

    def _label(self):
        return f"{self.name} ({self.what})"

    @property
    def present(self):
        """True when the fan is fitted (a supply's fan: when its supply is)."""
        reg = _CPLD_FAN_PRESENCE if self.index < _FAN_MODULES else _CPLD_PSU_PRESENCE
        return _presence(_c.getFanPresent, self.index, self._label(), reg)

    @property
    def fault(self):
        """True when the fan controller flags a fault for the fan; the
        supplies' fans never report one."""
        # The library takes a status register that does not read for one
        # that flags nothing; the errno the read left tells them apart.
        rc, error = _call(_c.getFanStatus, self.index)
        if error:
            raise _i2c_failure(f"read the fault of {self._label()}:", self.bus, self.addr,
                               _FAN_STATUS_ITEM, error)
        return rc == 1

    @property
    def airflow(self):
        """The fan module's airflow direction in the profiles' words: "foa"
        (the KVR-T5210B's) or "roa" (the KVR-T5210BR's); None for the
        supplies' fans."""
        if self.index >= _FAN_MODULES:
            return None
        rc, error = _call(_c.getFanAirflow, self.index)
        if rc < 0:
            raise _errors.failure(error, f"cannot read the airflow of {self._label()}: "
                                  f"{_errors.cpld(_CPLD_AIRFLOW, error)}")
        return "roa" if rc else "foa"

    @property
    def duty(self):
        """The duty in per cent, 0 to 100. Set it to run the fan at that
        duty (an int from 0 to 100)."""
        value = ctypes.c_int()
        rc, error = _call(_c.fanPwmGet, self.index, ctypes.byref(value))
        if rc != 0:
            raise _i2c_failure(f"read the duty of {self._label()}:", self.bus, self.addr,
                               _FAN_PLACES[self.index][3], error)
        return value.value

    @duty.setter
    def duty(self, percent):
        _integer("duty", percent, 0, 100)
        rc, error = _call(_c.fanSpeedSet, self.index, percent)
        if rc < 0:
            raise _i2c_failure(f"set the duty of {self._label()}:", self.bus, self.addr,
                               _FAN_PLACES[self.index][3], error)

    @property
    def speed(self):
        """The speed in rpm (0 when the fan does not turn, or turns slower
        than 1000 rpm). A fan module's reading takes 50 ms."""
        value = ctypes.c_int()
        rc, error = _call(_c.fanSpeedGet, self.index, ctypes.byref(value))
        if rc != 0:
            raise _i2c_failure(f"read the speed of {self._label()}:", self.bus, self.addr,
                               _FAN_PLACES[self.index][4], error)
        return value.value


def fans():
    """The five fans, FAN1 to FAN5."""
    return [Fan(i) for i in range(len(FAN_NAMES))]


def fan(key):
    """One fan, by index (0 to 4) or name ("FAN2")."""
    return Fan(key)


def init_fans():
    """Puts every fan at 40 %, the fan modules through their set-up
    registers too; stops at the first duty write that fails."""
    rc, error = _call(_c.fanInit)
    if rc != 0:
        raise _errors.failure(
            error,
            "cannot put every fan at 40 %: a duty write failed on the fan modules (bus 23 "
            "address 0x4d) or the supplies' fans (bus 12 address 0x5a, bus 13 address 0x5b): "
            + _errors.i2c_reason(error),
        )


# ---------------------------------------------------------------- supplies


@dataclasses.dataclass(frozen=True)
class PsuReadings:
    """The readings of a power supply in SI units: volts, amperes, watts,
    degrees Celsius."""

    vin: float
    iin: float
    vout: float
    iout: float
    pout: float
    pin: float
    temperature: int


class Supply:
    """A power supply: PSUL (supply 0, bus 12 address 0x5a) or PSUR (supply
    1, bus 13 address 0x5b). Each property reads the board when it is read.

    Attributes: index (0 or 1), name ("PSUL"), bus and addr."""

    __slots__ = ("index", "name", "bus", "addr")

    def __init__(self, key):
        """The supply of index 0 or 1 or of its name ("PSUL", "PSUR")."""
        self.index = _index("supply", key, PSU_NAMES)
        self.name = PSU_NAMES[self.index]
        self.bus, self.addr = _PSU_PLACES[self.index]

    def __repr__(self):
        return f"<libboard.Supply {self.index} {self.name}>"

    def _label(self):
        return f"{self.name} (power supply {self.index})"

    @property
    def present(self):
        """True when the supply is fitted (CPLD register 0x204)."""
        return _presence(_c.getRk5PsuPresent, self.index, self._label(), _CPLD_PSU_PRESENCE)

    @property
    def fan(self):
        """The supply's own fan (FAN4 or FAN5)."""
        return Fan(_FAN_MODULES + self.index)

    def readings(self):
        """All seven readings at once, as a PsuReadings: input and output
        voltage (V), current (A) and power (W), and the temperature (degrees
        Celsius). OSError ENODEV when the supply is absent."""
        if not self.present:
            raise OSError(_errno.ENODEV, f"cannot read the readings of {self._label()}: "
                          "the supply is absent")
        info = _c.psu_info()
        rc, error = _call(_c.getPsuInfo, self.index, ctypes.byref(info))
        if rc != 0:
            if not error:
                raise OSError(_errno.ENODEV, f"cannot read the readings of {self._label()}: "
                              "the supply is absent")
            raise _i2c_failure(f"read the readings of {self._label()}:", self.bus, self.addr,
                               "", error)
        return PsuReadings(
            vin=info.vin / 1000, iin=info.iin / 1000, vout=info.vout / 1000,
            iout=info.iout / 1000, pout=info.pout / 1000, pin=info.pin / 1000,
            temperature=info.temperature,
        )


def supplies():
    """The two power supplies, PSUL and PSUR."""
    return [Supply(i) for i in range(len(PSU_NAMES))]


def supply(key):
    """One supply, by index (0 or 1) or name ("PSUR")."""
    return Supply(key)


def supply_status(bit):
    """Bit 0 to 7 of the CPLD's power-supply status register 0x125, as a
    bool; what each bit means is the board's."""
    _integer("bit", bit, 0, 7)
    rc, error = _call(_c.getPsuStatus, bit)
    if rc < 0:
        raise _errors.failure(
            error, f"cannot read the supplies' status: {_errors.cpld(_CPLD_PSU_STATUS, error)}"
        )
    return rc == 1


# -------------------------------------------------------------------- CPLD


def _cpld_reg(reg):
    return _integer("reg", reg, 0, 0xFFFF, 3)


def cpld_read(reg):
    """The value (0 to 0xff) of CPLD register reg (0 to 0xffff)."""
    _cpld_reg(reg)
    value = ctypes.c_uint8()
    rc, error = _call(_c.read_cpld, reg, ctypes.byref(value))
    if rc < 0:
        raise _cpld_failure("read", reg, error)
    return value.value


def cpld_write(reg, value):
    """Writes value (0 to 0xff) to CPLD register reg (0 to 0xffff)."""
    _cpld_reg(reg)
    _integer("value", value, 0, 0xFF, 2)
    rc, error = _call(_c.write_cpld, reg, value)
    if rc < 0:
        raise _cpld_failure("write", reg, error)


def cpld_read_run(reg, count):
    """count (1 to 65536) consecutive CPLD registers from reg on, as bytes;
    the register number wraps at 0xffff."""
    _cpld_reg(reg)
    _integer("count", count, 1, _REG_END)
    buf = (ctypes.c_uint8 * count)()
    done, error = _call(_c.cpldRegRead, reg, buf, count)
    if done < 0:
        raise _cpld_failure("read", reg, error)
    if done < count:
        raise _errors.failure(error, "the run stopped: cannot read "
                              + _errors.cpld((reg + done) & 0xFFFF, error))
    return bytes(buf)


def cpld_write_run(reg, data):
    """Writes data (1 to 65536 bytes) to consecutive CPLD registers from reg
    on; the register number wraps at 0xffff."""
    _cpld_reg(reg)
    data = _data("data", data, 1, _REG_END)
    buf = (ctypes.c_uint8 * len(data)).from_buffer_copy(data)
    done, error = _call(_c.cpldRegWrite, reg, buf, len(data))
    if done < 0:
        raise _cpld_failure("write", reg, error)
    if done < len(data):
        raise _errors.failure(
            error, f"the run stopped after {done} of {len(data)} registers: cannot write "
            + _errors.cpld((reg + done) & 0xFFFF, error))


# ------------------------------------------------------------------- SMBus


def smbus_read_byte(bus, addr, reg):
    """One SMBus byte-data read: the value (0 to 0xff) of register reg of
    the device at addr (0x03 to 0x77) on bus (the N of /dev/i2c-N)."""
    _device(bus, addr)
    _reg(reg)
    value = ctypes.c_uint8()
    rc, error = _call(_c.chips_read_byte, bus, addr, reg, ctypes.byref(value))
    if rc < 0:
        raise _i2c_failure("read", bus, addr, _errors.register_item(reg), error)
    return value.value


def smbus_read_word(bus, addr, reg):
    """One SMBus word-data read (0 to 0xffff; the first byte on the bus is
    the low byte)."""
    _device(bus, addr)
    _reg(reg)
    value = ctypes.c_uint16()
    rc, error = _call(_c.chips_read_word, bus, addr, reg, ctypes.byref(value))
    if rc < 0:
        raise _i2c_failure("read", bus, addr, _errors.register_item(reg), error)
    return value.value


def smbus_write_byte(bus, addr, reg, value):
    """One SMBus byte-data write of value (0 to 0xff) to register reg."""
    _device(bus, addr)
    _reg(reg)
    _integer("value", value, 0, 0xFF, 2)
    rc, error = _call(_c.chips_write_byte, bus, addr, reg, value)
    if rc < 0:
        raise _i2c_failure("write", bus, addr, _errors.register_item(reg), error)


def smbus_write_word(bus, addr, reg, value, pec=False):
    """One SMBus word-data write of value (0 to 0xffff), low byte first as
    SMBus sends words, with packet error checking when pec is true."""
    _device(bus, addr)
    _reg(reg)
    _integer("value", value, 0, 0xFFFF, 4)
    if not isinstance(pec, bool):
        raise TypeError(f"pec must be a bool, not {type(pec).__name__}")
    rc, error = _call(_c.chips_write_word_pec, bus, addr, reg, value, int(pec))
    if rc < 0:
        raise _i2c_failure("write", bus, addr, _errors.register_item(reg), error)


def smbus_write_block(bus, addr, reg, data):
    """One SMBus block write of data (1 to 32 bytes) to register reg,
    always with packet error checking."""
    _device(bus, addr)
    _reg(reg)
    data = _data("data", data, 1, _SMBUS_BLOCK_MAX)
    buf = (ctypes.c_uint8 * len(data)).from_buffer_copy(data)
    rc, error = _call(_c.chips_write_block, bus, addr, reg, len(data), buf)
    if rc != 0:
        raise _i2c_failure("write a block to", bus, addr, _errors.register_item(reg), error)


def _smbus_run(bus, addr, reg, word, count):
    buf = (ctypes.c_uint8 * (count * (2 if word else 1)))()
    rc, error = _call(_c.i2_smbus_read, bus, addr, reg, int(word), count, buf)
    if rc != 0:
        raise _i2c_failure("read", bus, addr, _errors.register_item(reg, count), error)
    return bytes(buf)


def smbus_read_bytes(bus, addr, reg, count):
    """count (1 to 256) registers from reg on (wrapping at 0xff), one SMBus
    byte-data read each, as bytes."""
    _device(bus, addr)
    _reg(reg)
    _integer("count", count, 1, 256)
    return _smbus_run(bus, addr, reg, False, count)


def smbus_read_words(bus, addr, reg, count):
    """count (1 to 256) registers from reg on (wrapping at 0xff), one SMBus
    word-data read each, as a list of ints."""
    _device(bus, addr)
    _reg(reg)
    _integer("count", count, 1, 256)
    raw = _smbus_run(bus, addr, reg, True, count)
    return [raw[i] | raw[i + 1] << 8 for i in range(0, len(raw), 2)]


def _smbus_write_run(bus, addr, reg, word, count, raw):
    buf = (ctypes.c_uint8 * len(raw)).from_buffer_copy(raw)
    rc, error = _call(_c.i2c_smbus_write, bus, addr, reg, int(word), count, buf)
    if rc != 0:
        raise _i2c_failure("write", bus, addr, _errors.register_item(reg, count), error)


def smbus_write_bytes(bus, addr, reg, data):
    """Writes data (1 to 256 bytes) to the registers from reg on, one SMBus
    byte-data write each, without PEC."""
    _device(bus, addr)
    _reg(reg)
    data = _data("data", data, 1, 256)
    _smbus_write_run(bus, addr, reg, False, len(data), data)


def smbus_write_words(bus, addr, reg, words):
    """Writes words (a list of 1 to 256 ints, each 0 to 0xffff) to the
    registers from reg on, one SMBus word-data write each, low byte first,
    without PEC."""
    _device(bus, addr)
    _reg(reg)
    words = _words("words", words, 1, 256)
    raw = b"".join(w.to_bytes(2, "little") for w in words)
    _smbus_write_run(bus, addr, reg, True, len(words), raw)


# ------------------------------------------------------------------- PMBus


def _pmbus_word(name, word):
    return _integer(name, word, 0, 0xFFFF, 4)


def linear11(word):
    """A PMBus LINEAR11 word (0 to 0xffff) as a number of its unit, to two
    decimals (truncated toward zero)."""
    value = ctypes.c_uint16(_pmbus_word("word", word))
    return _c.convert_linear(ctypes.byref(value)) / 100


def linear16(word):
    """A LINEAR16 output-voltage word with the supplies' exponent -9, in
    volts to two decimals (rounded down)."""
    value = ctypes.c_uint16(_pmbus_word("word", word))
    return _c.convert_vol(ctypes.byref(value)) / 100


def pmbus_read(bus, addr, command, format="linear11"):
    """Reads PMBus command (0 to 0xff) of the device at addr on bus and
    converts it: format "linear11" (most readings) or "linear16" (the
    output voltage, exponent -9). Read the raw word with smbus_read_word."""
    _device(bus, addr)
    _integer("command", command, 0, 0xFF, 2)
    _choice("format", format, ("linear11", "linear16"))
    word = ctypes.c_uint16()
    rc, error = _call(_c.chips_read_word, bus, addr, command, ctypes.byref(word))
    if rc < 0:
        raise _i2c_failure("read", bus, addr, f"command {_errors.hex_text(command)}", error)
    convert = _c.convert_vol if format == "linear16" else _c.convert_linear
    return convert(ctypes.byref(word)) / 100


def psu_read_word(bus, addr, command):
    """The raw PMBus word (0 to 0xffff) of command of a fitted supply: bus
    12 address 0x5a or bus 13 address 0x5b only; OSError ENODEV when no
    fitted supply answers there."""
    _device(bus, addr)
    _integer("command", command, 0, 0xFF, 2)
    word = ctypes.c_uint16()
    rc, error = _call(_c.read_psu, bus, addr, command, ctypes.byref(word))
    if rc != 0:
        raise _i2c_failure("read", bus, addr, f"command {_errors.hex_text(command)}", error)
    return word.value


def psu_write_word(bus, addr, command, word):
    """Writes word (0 to 0xffff) to command of a fitted supply, low byte
    first with PEC (bus 12 address 0x5a or bus 13 address 0x5b only)."""
    _device(bus, addr)
    _integer("command", command, 0, 0xFF, 2)
    _pmbus_word("word", word)
    rc, error = _call(_c.write_psu, bus, addr, command, word)
    if rc != 0:
        raise _i2c_failure("write", bus, addr, f"command {_errors.hex_text(command)}", error)


# ------------------------------------------------------------------ EEPROM


def _eeprom_range(offset, count):
    _integer("offset", offset, 0, _OFFSET_END - 1, 4)
    if offset + count > _OFFSET_END:
        raise ValueError("the bytes run past offset 0xffff")


def _read_range(bus, addr, offset, count):
    buf = (ctypes.c_uint8 * count)()
    rc, error = _call(_c.i2c_smbus_read_16reg, bus, addr, offset, count, buf)
    return (bytes(buf) if rc == 0 else None), error


def eeprom_read(bus, addr, offset, count=1):
    """count (1 to 65536) bytes from offset (0 to 0xffff) on of an EEPROM
    with a 16-bit internal offset, as bytes. The transfers are raw I2C
    messages: the bus needs an I2C controller."""
    _device(bus, addr)
    _integer("count", count, 1, _OFFSET_END)
    _eeprom_range(offset, count)
    data, error = _read_range(bus, addr, offset, count)
    if data is None:
        raise _i2c_failure("read", bus, addr, _errors.offset_item(offset, count), error)
    return data


def eeprom_write(bus, addr, offset, data):
    """Writes data from offset on, leaving every other byte as it was: the
    8-byte pages around the bytes are read first and written back whole, one
    page at a time, waiting up to 200 ms for the EEPROM's write cycle after
    each and reading the page back. The EEPROM's write protection must be
    off (eeprom_write_enable). A failure names the page; the pages before
    it stay written."""
    _device(bus, addr)
    data = _data("data", data, 1, _OFFSET_END)
    _eeprom_range(offset, len(data))
    first = offset // _EEPROM_PAGE * _EEPROM_PAGE
    end = (offset + len(data) + _EEPROM_PAGE - 1) // _EEPROM_PAGE * _EEPROM_PAGE
    pages, error = _read_range(bus, addr, first, end - first)
    if pages is None:
        raise _i2c_failure("read", bus, addr, _errors.offset_item(first, end - first), error)
    pages = bytearray(pages)
    pages[offset - first : offset - first + len(data)] = data
    for page in range(first, end, _EEPROM_PAGE):
        chunk = bytes(pages[page - first : page - first + _EEPROM_PAGE])
        buf = (ctypes.c_uint8 * _EEPROM_PAGE).from_buffer_copy(chunk)
        rc, error = _call(_c.i2c_smbus_write_16reg_8byte, bus, addr, page, _EEPROM_PAGE, buf)
        if rc != 0:
            raise _i2c_failure("write", bus, addr, _errors.offset_item(page, _EEPROM_PAGE), error)
        _wait_and_verify(bus, addr, page, chunk)


# Acknowledge polling: the EEPROM does not answer while its write cycle runs.
# Reading the page back ends the wait and shows what it holds now.
def _wait_and_verify(bus, addr, page, expected):
    give_up = time.monotonic() + _WRITE_CYCLE_LIMIT
    while True:
        back, error = _read_range(bus, addr, page, _EEPROM_PAGE)
        if back is not None:
            break
        if time.monotonic() >= give_up:
            raise _errors.failure(
                error, "the EEPROM does not answer after the write: "
                + _errors.i2c(bus, addr, _errors.offset_item(page, _EEPROM_PAGE), error))
        time.sleep(_POLL_INTERVAL)
    if back != expected:
        raise OSError(_errno.EIO, "the EEPROM does not hold what was written: bus "
                      f"{bus} address {_errors.hex_text(addr)} "
                      f"{_errors.offset_item(page, _EEPROM_PAGE)}")


class TlvField:
    """One field of a TlvInfo image.

    Attributes: code (its type, 0x21), name ("Product Name"), value (its
    bytes) and text (the value as text: MAC addresses as aa:bb:.., numbers
    in decimal, the CRC in hex, strings as they are)."""

    __slots__ = ("code", "name", "value", "text")

    def __init__(self, code, value):
        self.code = code
        self.name = _tlvinfo.field_name(code)
        self.value = value
        self.text = _tlvinfo.field_text(code, value)

    def __repr__(self):
        return f"<libboard.TlvField 0x{self.code:02x} {self.name}: {self.text}>"


class TlvInfo:
    """The decoded identification image of an EEPROM (ONIE TlvInfo).

    Attributes: version (of the format), fields (TlvFields in image order,
    the CRC-32 field included), stored_crc and computed_crc (None when the
    image has no CRC-32 field).

    info["Serial Number"] is the text of the first field of that name (a
    KeyError when there is none); info.get(name) gives None instead."""

    __slots__ = ("version", "fields", "stored_crc", "computed_crc")

    def __init__(self, version, fields, stored_crc, computed_crc):
        self.version = version
        self.fields = tuple(TlvField(code, value) for code, value in fields)
        self.stored_crc = stored_crc
        self.computed_crc = computed_crc

    @property
    def crc_valid(self):
        """True when the image ends in a CRC-32 field that matches it."""
        return self.stored_crc is not None and self.stored_crc == self.computed_crc

    def __getitem__(self, name):
        for f in self.fields:
            if f.name == name:
                return f.text
        raise KeyError(name)

    def get(self, name, default=None):
        """The text of the first field named name, else default."""
        try:
            return self[name]
        except KeyError:
            return default

    def __repr__(self):
        return f"<libboard.TlvInfo version {self.version}, {len(self.fields)} fields>"


def tlvinfo(bus=SYSTEM_EEPROM_BUS, addr=SYSTEM_EEPROM_ADDR, check_crc=True):
    """The TlvInfo identification image of an EEPROM (the system EEPROM, bus
    0 address 0x56, unless told otherwise), decoded as a TlvInfo.

    TlvInfoError (a ValueError) when the EEPROM holds no sound image, and,
    unless check_crc is false, when its CRC-32 is missing or does not match.
    """
    _device(bus, addr)
    header, error = _read_range(bus, addr, 0, _tlvinfo.HEADER_SIZE)
    if header is None:
        raise _i2c_failure("read", bus, addr, _errors.offset_item(0, _tlvinfo.HEADER_SIZE), error)
    try:
        length = _tlvinfo.header_length(header)
    except ValueError as e:
        raise TlvInfoError(str(e)) from None
    fields = b""
    if length:
        fields, error = _read_range(bus, addr, _tlvinfo.HEADER_SIZE, length)
        if fields is None:
            raise _i2c_failure("read", bus, addr,
                               _errors.offset_item(_tlvinfo.HEADER_SIZE, length), error)
    try:
        info = TlvInfo(*_tlvinfo.parse(header + fields))
    except ValueError as e:
        raise TlvInfoError(str(e)) from None
    if check_crc and info.stored_crc is None:
        raise TlvInfoError("the TlvInfo image has no CRC-32 at its end")
    if check_crc and not info.crc_valid:
        raise TlvInfoError(f"TlvInfo CRC-32 mismatch: stored 0x{info.stored_crc:08x}, "
                           f"computed 0x{info.computed_crc:08x}")
    return info


# ---------------------------------------------------------- board controls


def _change(what, function, *args):
    rc, error = _call(function, *args)
    if rc < 0:
        raise _errors.failure(error, f"could not {what}: {_errors.cpld_reason(error)}")


def _on(name, on):
    if not isinstance(on, bool):
        raise TypeError(f"{name} must be a bool, not {type(on).__name__}")
    return on


def set_system_led(on):
    """Switches the system LED on (True) or off (False): CPLD register 0x303."""
    _on("on", on)
    _change(f"switch the system LED {'on' if on else 'off'} (CPLD register 0x303)",
            _c.setSysLedOn if on else _c.setSysLedOff)


def set_psu_led(on):
    """Switches the power-supply LED on (True) or off (False): CPLD register
    0x20a."""
    _on("on", on)
    _change(f"switch the power-supply LED {'on' if on else 'off'} (CPLD register 0x20a)",
            _c.setPsuLedOn if on else _c.setPsuLedOff)


def set_fan_led(module, colour):
    """Sets fan module 0 to 2's LED "green" or "red": CPLD registers 0x205
    to 0x207."""
    _integer("module", module, 0, _FAN_MODULES - 1)
    _choice("colour", colour, ("green", "red"))
    _change(f"set fan module {module}'s LED {colour} (CPLD register 0x20{5 + module})",
            _c.setFanLedRed if colour == "red" else _c.setFanLedGreen, module)


def _eeprom_selector(selector):
    _integer("selector", selector, 0, _BUS_LAST)
    return "0x20e" if selector & 0xFF else "0x103"


def eeprom_write_enable(selector=0):
    """Opens an EEPROM for writing: selector 0 uses CPLD register 0x103, any
    other 0x20e (only the selector's low byte counts)."""
    reg = _eeprom_selector(selector)
    _change(f"enable EEPROM writes for selector {selector} (CPLD register {reg})",
            _c.eeprom_enable, selector)


def eeprom_write_disable(selector=0):
    """Closes an EEPROM for writing, as eeprom_write_enable opens it."""
    reg = _eeprom_selector(selector)
    _change(f"disable EEPROM writes for selector {selector} (CPLD register {reg})",
            _c.eeprom_disable, selector)


def bios_flash_write_enable():
    """Opens the BIOS flash for writing (CPLD register 0x123 bits 2 and 3)."""
    _change("enable BIOS flash writes (CPLD register 0x123)", _c.biosflash_enable)


def bios_flash_write_disable():
    """Closes the BIOS flash for writing (CPLD register 0x123 bits 2 and 3)."""
    _change("disable BIOS flash writes (CPLD register 0x123)", _c.biosflash_disable)


def phy_init():
    """Sets up the PHYs: writes 0x1f to CPLD register 0x222."""
    _change("set up the PHYs (write 0x1f to CPLD register 0x222)", _c.H4417_PHYInit)


# ---------------------------------------------------- GPIO and the watchdog

_iopl_function = None


def _iopl():
    # The I/O privilege as the library's own operations take it: through the
    # loaded library's platform (on the simulated board, the simulated
    # processor's), else the system's iopl(2).
    global _iopl_function
    if _iopl_function is None:
        try:
            function = _c.library().plat_iopl
        except AttributeError:
            function = ctypes.CDLL(None, use_errno=True).iopl
        function.restype = ctypes.c_int
        function.argtypes = (ctypes.c_int,)
        _iopl_function = function
    return _iopl_function


def _raise_io_privilege(what):
    # The port instructions fault without it, and the library's watchdog
    # operations end the process when they cannot have it: it is taken
    # first, so that a refusal is an OSError instead.
    rc, error = _call(_iopl(), _IO_PRIVILEGE_PORTS)
    if rc < 0:
        error = error or _errno.EPERM
        raise OSError(error, f"could not {what}: iopl: {_errors.strerror(error)}")


@contextlib.contextmanager
def _io_privilege(what):
    _raise_io_privilege(what)
    try:
        yield
    finally:
        _call(_iopl(), _IO_PRIVILEGE_NONE)


_BLOCKS = ("core", "sus")


def _gpio(block, line):
    _choice("block", block, _BLOCKS)
    _integer("line", line, 0, 31)
    label = "core" if block == "core" else "SUS"
    return f"{label} GPIO line {line}", (block == "sus")


def gpio_init(block, line):
    """Takes line 0 to 31 of block "core" or "sus" into GPIO use."""
    name, sus = _gpio(block, line)
    with _io_privilege(f"take {name} into GPIO use"):
        (_c.gpio_sus_init if sus else _c.gpio_core_init)(line)


def gpio_set_direction(block, line, direction):
    """Makes a line an input ("in") or an output ("out")."""
    name, sus = _gpio(block, line)
    _choice("direction", direction, ("in", "out"))
    out = direction == "out"
    with _io_privilege(f"make {name} {'an output' if out else 'an input'}"):
        (_c.gpio_sus_set_dir if sus else _c.gpio_core_set_dir)(line, int(out))


def gpio_get(block, line):
    """A line's level, 0 or 1."""
    name, sus = _gpio(block, line)
    with _io_privilege(f"read {name}"):
        return int((_c.gpio_sus_get_value if sus else _c.gpio_core_get_value)(line))


def gpio_set(block, line, level):
    """Drives a line low (0) or high (1).

    A SUS line: the SUS level register is written whole from the library's
    record of the levels it set (libboard._c.in_sus_val), which starts all
    low, so every SUS line never set through it is driven low."""
    name, sus = _gpio(block, line)
    level = _level(level)
    with _io_privilege(f"drive {name} {'high' if level else 'low'}"):
        (_c.gpio_sus_set_value if sus else _c.gpio_core_set_value)(line, level)


def watchdog_enable():
    """Gives the hardware watchdog one service pulse, then switches it on
    (CPLD register 0x102 bit 2): from then on it must be serviced
    (watchdog_kick), or the board resets."""
    what = "switch the hardware watchdog on (CPLD register 0x102 bit 2)"
    _raise_io_privilege(what)
    _change(what, _c.watchdog_enable)


def watchdog_disable():
    """Switches the hardware watchdog off."""
    _change("switch the hardware watchdog off", _c.watchdog_disable)


def watchdog_kick():
    """Services the hardware watchdog: a 10 ms low pulse on core GPIO line 15."""
    what = "service the hardware watchdog (a 10 ms low pulse on core GPIO line 15)"
    _raise_io_privilege(what)
    _change(what, _c.watchdog_service)
