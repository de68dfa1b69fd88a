# SPDX-License-Identifier: Apache-2.0
"""libboard._c: every function and variable of board.h under its C name,
with the header's argument and result types, called as in C."""

import ctypes
import errno
import os
import re
import subprocess
import sys

import pytest

from libboard import _c

SOURCE = os.path.join(os.path.dirname(__file__), "..", "..")
HEADER = os.path.join(SOURCE, "board", "include", "board", "board.h")
SYMBOLS_FILE = os.path.join(SOURCE, "contrib", "deb", "libboard0", "symbols")

# The header's C types as ctypes declares them.
C_TYPES = {
    "int": ctypes.c_int,
    "int8_t": ctypes.c_int8,
    "uint8_t": ctypes.c_uint8,
    "uint16_t": ctypes.c_uint16,
    "uint32_t": ctypes.c_uint32,
    "void": None,
    "int *": ctypes.POINTER(ctypes.c_int),
    "int16_t *": ctypes.POINTER(ctypes.c_int16),
    "uint8_t *": ctypes.POINTER(ctypes.c_uint8),
    "const uint8_t *": ctypes.POINTER(ctypes.c_uint8),
    "uint16_t *": ctypes.POINTER(ctypes.c_uint16),
    "const uint16_t *": ctypes.POINTER(ctypes.c_uint16),
    "psu_info *": ctypes.POINTER(_c.psu_info),
}


def header_declarations():
    """{name: (result type, [argument types])} of every function that
    board.h declares, and {name: type} of its variables."""
    text = open(HEADER).read()
    text = re.sub(r"/\*.*?\*/", " ", text, flags=re.S)
    text = re.sub(r"//.*$", " ", text, flags=re.M)
    text = re.sub(r"^#.*$", " ", text, flags=re.M)
    text = text.replace('extern "C" {', " ").replace("__attribute__((noreturn))", " ")
    text = re.sub(r"typedef struct \w+ \{.*?\} \w+;", " ", text, flags=re.S)
    functions, variables = {}, {}
    for declaration in (d.strip() for d in " ".join(text.split()).split(";")):
        if not declaration or declaration == "}":
            continue
        if declaration.startswith("extern "):
            kind, name = declaration[len("extern "):].rsplit(" ", 1)
            variables[name] = kind
            continue
        m = re.fullmatch(r"(.+?)\s*\b(\w+)\((.*)\)", declaration)
        assert m, f"not a declaration: {declaration}"
        result, name, args = m.groups()
        arg_types = []
        for arg in args.split(","):
            arg = arg.strip()
            if arg in ("void", ""):
                continue
            # The parameter's name goes; its type stays, '*' included.
            kind = re.sub(r"\w+$", "", arg)
            arg_types.append(" ".join(kind.replace("*", " * ").split()))
        functions[name] = (result.strip(), arg_types)
    return functions, variables


def test_every_function_of_the_header_with_its_types():
    functions, variables = header_declarations()
    assert len(functions) > 60, "the header was not read"
    assert set(_c.PROTOTYPES) == set(functions)
    assert list(_c.PROTOTYPES) == list(functions), "the header's order"
    for name, (result, args) in functions.items():
        restype, argtypes = _c.PROTOTYPES[name]
        assert restype is C_TYPES[result], name
        assert list(argtypes) == [C_TYPES[a] for a in args], name
    assert {n: C_TYPES[t] for n, t in variables.items()} == _c.VARIABLES


def test_the_names_are_symbols_the_library_package_promises():
    # No program may use the optional ones: the platform boundary and the
    # library's internal functions.
    promised = set()
    for line in open(SYMBOLS_FILE):
        m = re.match(r"^ (\w+)@Base ", line)
        if m:
            promised.add(m.group(1))
    assert set(_c.SYMBOLS) == promised


def test_psu_info_is_the_header_struct():
    text = open(HEADER).read()
    body = re.search(r"typedef struct psu_info \{(.*?)\}", text, re.S).group(1)
    fields = re.findall(r"int32_t (\w+);", body)
    assert [(n, t) for n, t in _c.psu_info._fields_] == [(n, ctypes.c_int32) for n in fields]


def test_dir_lists_the_c_names():
    assert {"read_cpld", "wdi_enable", "in_sus_val"} <= set(dir(_c))
    with pytest.raises(AttributeError):
        _c.no_such_function


def test_calls_as_in_c(board):
    board.ctl("set", "cpld", "0x20c", "0x05")
    board.ctl("set", "temp", "Q7001", 44)
    value = ctypes.c_uint8(0xEE)
    assert _c.read_cpld(0x20C, ctypes.byref(value)) == 0
    assert value.value == 0x05
    temp = ctypes.c_int16()
    assert _c.tsTempGet(4, ctypes.byref(temp)) == 0
    assert temp.value == 44
    info = _c.psu_info()
    assert _c.getPsuInfo(0, ctypes.byref(info)) == 0
    assert (info.vin, info.vout, info.temperature) == (230000, 12000, 35)
    buf = (ctypes.c_uint8 * 4)()
    assert _c.cpldRegRead(0x20C, buf, 4) == 4
    assert bytes(buf)[0] == 0x05
    word = ctypes.c_uint16(0xF398)
    assert _c.convert_linear(ctypes.byref(word)) == 23000


def test_a_failed_call_leaves_its_out_value_and_errno(board):
    board.ctl("fault", "add", "i2c", 3, "0x1a", "nack")
    temp = ctypes.c_int16(-99)
    ctypes.set_errno(0)
    assert _c.tsTempGet(0, ctypes.byref(temp)) == -1
    assert ctypes.get_errno() == errno.ENXIO
    assert temp.value == -99


def test_in_sus_val_is_the_library_variable(board):
    lib = _c.library()
    iopl = lib.plat_iopl
    iopl.argtypes = (ctypes.c_int,)
    assert iopl(3) == 0
    try:
        _c.in_sus_val.value = 0
        _c.gpio_sus_set_value(5, 1)
        assert _c.in_sus_val.value == 1 << 5
        assert board.state()["gpio"]["sus"]["latch"] == "0x00000020"
    finally:
        _c.in_sus_val.value = 0
        iopl(0)


def test_a_library_that_does_not_load_is_named():
    script = ("import libboard, pydoc\n"
              "assert 'cpld_read' in pydoc.render_doc(libboard, renderer=pydoc.plaintext)\n"
              "try:\n    libboard.cpld_read(0x20c)\nexcept OSError as e:\n    print(e)\n")
    env = dict(os.environ, LIBBOARD_LIBRARY="/nonexistent/libboard.so.0")
    r = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, env=env,
                       timeout=30)
    assert (r.returncode, r.stderr) == (0, "")
    assert r.stdout.startswith(
        "cannot load the board library /nonexistent/libboard.so.0 (LIBBOARD_LIBRARY names it, "
        "by default libboard.so.0 of package libboard0): /nonexistent/libboard.so.0: ")
