# SPDX-License-Identifier: Apache-2.0
"""Why a board operation failed, in boardctl's words: the device (its node
path where the node could not be opened, else the bus, address and register,
or the CPLD register) and the reason the failed call left in errno, with the
I2C adapters' codes named as i2c-tools users know them."""

import errno as E
import os

# Errors of opening a node: the node's path is the place to name.
_AT_NODE = {E.ENOENT, E.EACCES, E.EPERM, E.ENOTDIR, E.ELOOP, E.ENAMETOOLONG, E.EMFILE,
            E.ENFILE, E.EROFS, E.EISDIR}

# The adapters' codes as the kernel's I2C fault codes describe them.
_I2C_REASONS = {
    E.ENXIO: "no acknowledge",
    E.EREMOTEIO: "no acknowledge",
    E.EBADMSG: "bad PEC",
    E.ETIMEDOUT: "timed out",
    E.EOPNOTSUPP: "the controller cannot make this transfer",
    E.EBUSY: "busy: a kernel driver holds the address, or the bus stays busy",
    E.EAGAIN: "arbitration lost",
    E.EPROTO: "the device broke the SMBus protocol",
    E.ESHUTDOWN: "the controller is suspended",
    E.EIO: "I/O error (the transfer failed or stopped short)",
}


def strerror(error):
    # A failure of the library's own leaves errno 0: it only failed.
    return os.strerror(error) if error else "failed"


def hex_text(value, digits=2):
    """0x20c, 0x5a: a number as the messages write it."""
    return f"0x{value:0{digits}x}"


def i2c_reason(error):
    """The reason alone, in the I2C adapters' words ("no acknowledge")."""
    return _I2C_REASONS.get(error) or strerror(error)


def i2c(bus, addr, item, error):
    """"bus 12 address 0x5a register 0x88: no acknowledge", or, when the bus
    node could not be opened, "...: /dev/i2c-99: No such file or directory"."""
    place = f"bus {bus} address {hex_text(addr)}" + (f" {item}" if item else "")
    if error in _AT_NODE:
        return f"{place}: /dev/i2c-{bus}: {strerror(error)}"
    return f"{place}: {i2c_reason(error)}"


def cpld_reason(error):
    """"/dev/cpld: No such file or directory" or "Input/output error"."""
    return f"/dev/cpld: {strerror(error)}" if error in _AT_NODE else strerror(error)


def cpld(reg, error):
    """"CPLD register 0x20c: Input/output error"."""
    return f"CPLD register {hex_text(reg, 3)}: {cpld_reason(error)}"


def register_item(reg, count=1):
    """"register 0x10", or "registers 0x10 to 0x1f"."""
    if count <= 1:
        return f"register {hex_text(reg)}"
    return f"registers {hex_text(reg)} to {hex_text((reg + count - 1) & 0xFF)}"


def offset_item(offset, count=1):
    """"offset 0x0010", or "offsets 0x0010 to 0x001f"."""
    if count <= 1:
        return f"offset {hex_text(offset, 4)}"
    return f"offsets {hex_text(offset, 4)} to {hex_text(offset + count - 1, 4)}"


def failure(error, message):
    """The OSError a failed operation raises: errno and boardctl's words.

    A failure of the library's own leaves errno alone; it is raised as EIO,
    and its message says only that it failed.
    """
    return OSError(error or E.EIO, message)
