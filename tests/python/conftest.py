# SPDX-License-Identifier: Apache-2.0
"""The simulated board for the Python package's tests: each test gets a
boardsim server of its own on a socket in a private temporary directory, and
the package (the source tree's, over the build's libboard-sim.so.0) reaches
it through BOARDSIM_SOCKET, as boardctl-sim does.

ctest gives the programs' and files' paths in the environment: BOARDSIM,
BOARDCTL_SIM, LIBBOARD_LIBRARY, PYTHONPATH and PYTHON_GUIDE."""

import json
import os
import shutil
import signal
import subprocess
import tempfile
import time

import pytest

BOARDSIM = os.environ["BOARDSIM"]
BOARDCTL_SIM = os.environ["BOARDCTL_SIM"]


class Board:
    """A running boardsim: its control commands, state and transaction log."""

    def __init__(self, serve_options):
        self.dir = tempfile.mkdtemp(prefix="libboard-py-")
        self.socket = os.path.join(self.dir, "board.sock")
        os.makedirs(os.path.join(self.dir, "root"))
        self.process = subprocess.Popen(
            [BOARDSIM, "serve", "--socket", self.socket, "--root", os.path.join(self.dir, "root"),
             *serve_options],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        line = self.process.stdout.readline()
        if "listening" not in line:
            self.process.kill()
            raise RuntimeError(f"boardsim did not start: {line}{self.process.stderr.read()}")

    def env(self):
        return dict(os.environ, BOARDSIM_SOCKET=self.socket)

    def ctl(self, *words):
        """One control command; it must succeed. Its output."""
        r = subprocess.run([BOARDSIM, "ctl", "--socket", self.socket, *map(str, words)],
                           capture_output=True, text=True, timeout=30)
        assert r.returncode == 0, r.stderr
        return r.stdout

    def state(self):
        return json.loads(self.ctl("state"))

    def seq(self):
        return self.state()["log_seq"]

    def log(self, since):
        """The log entries after sequence number since that this process made."""
        entries = [json.loads(line) for line in self.ctl("log", "--since", since).splitlines()]
        return [e for e in entries if e["pid"] == os.getpid()]

    def requests(self, since):
        """The requests this process made after since, each as one line of
        text: "cpld write 0x205 0x02", "i2c-23 0x4d write byte_data 0x60
        0x80", "i2c-12 pec on", "outl 0x508 0x00008000". The opens, closes,
        device selections and the port 0x80 writes that follow every port
        access are left out."""
        lines = []
        for e in self.log(since):
            cmd = e.get("cmd")
            node = e.get("path", "").removeprefix("/dev/")
            if e["op"] in ("inl", "outl"):
                lines.append(f"{e['op']} {e['port']} {e['value']}")
            elif cmd in ("read", "write"):
                lines.append(" ".join(["cpld", cmd, e["reg"]] + ([e["value"]] if "value" in e else [])))
            elif cmd == "smbus":
                words = [node, e["addr"], e["rw"], e["size"], e["command"], *e.get("data", [])]
                lines.append(" ".join(words) + (" pec" if e["pec"] else ""))
            elif cmd == "pec":
                lines.append(f"{node} pec {'on' if e['pec'] else 'off'}")
            elif cmd == "rdwr":
                messages = ("{} {} {}".format(m["addr"], "read" if int(m["flags"], 16) & 1 else "write",
                                               " ".join(m.get("data", []))) for m in e["msgs"])
                lines.append(f"{node} rdwr " + "; ".join(messages))
        return lines

    def boardctl(self, *args):
        """boardctl-sim on this board: the completed process."""
        return subprocess.run([BOARDCTL_SIM, *map(str, args)], capture_output=True, text=True,
                              env=self.env(), timeout=30)

    def boardctl_json(self, *args):
        r = self.boardctl(*args, "--json")
        return json.loads(r.stdout)

    def stop(self):
        self.process.send_signal(signal.SIGTERM)
        try:
            status = self.process.wait(timeout=10)
        finally:
            if self.process.poll() is None:
                self.process.kill()
            self.process.stdout.close()
            self.process.stderr.close()
            shutil.rmtree(self.dir, ignore_errors=True)
        assert status == 0, "boardsim did not stop cleanly"


@pytest.fixture
def board(request, monkeypatch):
    """A board of the model the test names by indirect parametrization ("b",
    the default, or "br"), or served with the options it names (a list).
    The test ends with every device it opened closed."""
    param = getattr(request, "param", "b")
    b = Board(["--model", param] if isinstance(param, str) else param)
    monkeypatch.setenv("BOARDSIM_SOCKET", b.socket)
    try:
        yield b
        assert b.state()["open_handles"] == 0, "a device was left open"
    finally:
        b.stop()


def wait_until(predicate, seconds=10):
    end = time.monotonic() + seconds
    while not predicate():
        if time.monotonic() > end:
            return False
        time.sleep(0.05)
    return True
