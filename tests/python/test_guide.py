# SPDX-License-Identifier: Apache-2.0
"""docs/python.md as a reader uses it: the inventory script run as the page
shows it, its output compared with the page's; and the package's own
documentation."""

import os
import pydoc
import re
import subprocess
import sys

import pytest

import libboard

GUIDE = os.environ["PYTHON_GUIDE"]


def blocks(kind):
    """The page's fenced blocks of a kind, in order."""
    return re.findall(rf"^```{kind}\n(.*?)^```$", open(GUIDE).read(), re.M | re.S)


def inventory_script():
    scripts = [b for b in blocks("python") if b.startswith("#!/usr/bin/env python3\n")]
    assert len(scripts) == 1, "one inventory script on the page"
    return scripts[0]


def documented_output():
    text = open(GUIDE).read()
    m = re.search(r"^On a simulated board just started, it prints:\n\n```text\n(.*?)^```$", text,
                  re.M | re.S)
    assert m, "the script's output on the page"
    return m.group(1)


def run(board, script):
    return subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                          env=board.env(), timeout=60)


# Model time stands still, so that the temperatures stay as the board starts.
@pytest.mark.parametrize("board", [["--speed", "0"]], indirect=True)
def test_inventory_script_prints_what_the_page_shows(board):
    script = inventory_script()
    assert 15 <= len(script.splitlines()) <= 25
    r = run(board, script)
    assert (r.returncode, r.stderr) == (0, "")
    assert r.stdout == documented_output()


@pytest.mark.parametrize("board", [["--speed", "0"]], indirect=True)
def test_inventory_script_on_a_board_with_trouble(board):
    board.ctl("fan", 1, "fault")
    board.ctl("fan", 2, "absent")
    board.ctl("psu", 1, "absent")
    board.ctl("set", "cpld", "0x20c", "0x07")
    r = run(board, inventory_script())
    assert (r.returncode, r.stderr) == (0, "")
    changed = {
        "model: KVR-T5210B": "model: KVR-T5210BR",
        "sensor Q7001   +27 °C   warning at 85 °C": "sensor Q7001   +27 °C   warning at 90 °C",
        "fan    FAN2   ok    100 %  16016 rpm": "fan    FAN2   FAULT 100 %  16016 rpm",
        "fan    FAN3   ok    100 %  16016 rpm": "fan    FAN3   absent",
        "fan    FAN5   ok     40 %   9200 rpm": "fan    FAN5   absent",
        "supply PSUR   in 230.0 V 133.0 W, out 12.00 V 10.00 A, 35 °C": "supply PSUR   absent",
    }
    assert r.stdout.splitlines() == [changed.get(line, line)
                                     for line in documented_output().splitlines()]


def test_inventory_script_fails_with_the_reason(board):
    board.ctl("fault", "add", "i2c", 11, "0x1a", "0x02", "nack")
    r = run(board, inventory_script())
    assert r.returncode == 1
    assert r.stderr.splitlines()[-1] == (
        "OSError: [Errno 6] cannot read the temperature of Q7001: bus 11 address 0x1a "
        "register 0x02: no acknowledge")


def test_the_first_command_of_the_page(board):
    command = "python3 -c 'import libboard; print(libboard.model())'"
    assert command in "".join(blocks("sh"))
    r = subprocess.run([sys.executable, "-c", "import libboard; print(libboard.model())"],
                       capture_output=True, text=True, env=board.env(), timeout=60)
    assert (r.returncode, r.stdout, r.stderr) == (0, "KVR-T5210B\n", "")


def public_names():
    for name in libboard.__all__:
        obj = getattr(libboard, name)
        yield name, obj
        if isinstance(obj, type):
            for member, value in vars(obj).items():
                if not member.startswith("_") and callable(getattr(value, "__get__", None)):
                    yield f"{name}.{member}", value


def test_every_public_name_is_documented():
    assert libboard.__doc__ and libboard._c.__doc__
    undocumented = []
    for name, obj in public_names():
        if isinstance(obj, (str, int, tuple, dict)):
            continue
        if type(obj).__name__ == "member_descriptor":
            # A plain attribute: its class's docstring says what it holds.
            owner, member = name.split(".")
            if f"{member}" not in getattr(libboard, owner).__doc__:
                undocumented.append(name)
        elif not (getattr(obj, "__doc__", None) or "").strip():
            undocumented.append(name)
    assert undocumented == []
    text = pydoc.render_doc(libboard, renderer=pydoc.plaintext)
    for name in libboard.__all__:
        assert name in text


def test_every_public_name_exists_and_nothing_else_is_public():
    assert len(set(libboard.__all__)) == len(libboard.__all__)
    public = {n for n, v in vars(libboard).items()
              if not n.startswith("_") and getattr(v, "__module__", "libboard") == "libboard"
              and not isinstance(v, type(libboard))}
    assert public == set(libboard.__all__)
