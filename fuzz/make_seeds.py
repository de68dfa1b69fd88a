#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Writes the fuzz targets' seed corpora into fuzz/corpus/<target>/.

The seeds are committed; run this again only to add seeds. Inputs that once
broke a target are kept beside them under names starting with 'crash-'.
"""
import os
import random
import struct

HERE = os.path.dirname(os.path.abspath(__file__))

I2C_SLAVE, I2C_FUNCS, I2C_RDWR, I2C_PEC, I2C_SMBUS = 0x0703, 0x0705, 0x0707, 0x0708, 0x0720
I2C_SLAVE_FORCE, I2C_TIMEOUT = 0x0706, 0x0702
CPLD_IOC_READ_REG, CPLD_IOC_WRITE_REG = 0x80048905, 0x40048908
OP_OPEN, OP_IOCTL, OP_CLOSE, OP_IOPL, OP_PORTIN, OP_PORTOUT, OP_ROOT, OP_CONTROL = range(1, 9)


def write(target, name, data):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode())


def frame(payload):
    return struct.pack("<I", len(payload)) + payload


def open_(path):
    return frame(bytes([OP_OPEN]) + struct.pack("<i", 2) + path.encode())


def ioctl(request, value, record=b""):
    return frame(bytes([OP_IOCTL]) + struct.pack("<QQ", request, value) + record)


def control(*words):
    return frame(bytes([OP_CONTROL]) + b"".join(w.encode() + b"\0" for w in words))


def smbus_record(rw, command, size, data=b""):
    return struct.pack("<BBIB", rw, command, size, 1) + data


def wire_frames():
    t = "wire_frames_fuzz"
    close = frame(bytes([OP_CLOSE]))
    write(t, "psu-read-word", open_("/dev/i2c-12") + ioctl(I2C_SLAVE, 0x5A) + ioctl(I2C_PEC, 1)
          + ioctl(I2C_SMBUS, 1, smbus_record(1, 0x88, 3)) + close)
    write(t, "eeprom-rdwr", open_("/dev/i2c-0") + ioctl(
        I2C_RDWR, 1, struct.pack("<IB", 2, 1) + struct.pack("<HHHB", 0x56, 0, 2, 1) + b"\x00\x00"
        + struct.pack("<HHHB", 0x56, 1, 4, 1) + b"\0\0\0\0") + close)
    write(t, "funcs", open_("/dev/i2c-23") + ioctl(I2C_FUNCS, 1) + close)
    write(t, "cpld", open_("/dev/cpld") + ioctl(CPLD_IOC_READ_REG, 1, struct.pack("<HBB", 0x20C, 0, 0))
          + ioctl(CPLD_IOC_WRITE_REG, 1, struct.pack("<HBB", 0x20C, 5, 1)) + close)
    # Port accesses name the calling thread, whose privilege it is.
    tid = 4243
    write(t, "ports", frame(bytes([OP_IOPL]) + struct.pack("<ii", tid, 3))
          + frame(bytes([OP_PORTIN]) + struct.pack("<iBH", tid, 4, 0x500))
          + frame(bytes([OP_PORTOUT]) + struct.pack("<iBHI", tid, 1, 0x500, 1))
          + frame(bytes([OP_PORTIN]) + struct.pack("<iBH", tid + 1, 4, 0x500)) + frame(bytes([OP_ROOT])))
    # Request codes are taken as 32 bits; a held address refuses I2C_SLAVE.
    write(t, "request-high-bits", control("i2c", "claim", "0", "0x56") + open_("/dev/i2c-0")
          + ioctl((1 << 32) | I2C_SLAVE, 0x56) + ioctl((1 << 40) | I2C_SLAVE_FORCE, 0x56)
          + ioctl(I2C_TIMEOUT, 214748365) + close)
    write(t, "control", control("set", "cpld", "0x20c", "1") + control("fault", "add", "cpld", "missing")
          + open_("/dev/cpld") + control("state"))
    write(t, "short-frame", struct.pack("<I", 9) + b"\x02abc")
    # Frames longer than their operation may be: refused as announced, their bytes skipped.
    write(t, "control-too-long", struct.pack("<I", 70000) + bytes([OP_CONTROL]) + b"state\0" * 40
          + control("state"))
    write(t, "request-too-long", struct.pack("<I", (1 << 20) + 1) + bytes([OP_OPEN]) + b"\0" * 64)
    write(t, "frame-beyond-any", struct.pack("<I", (64 << 20) + 1) + bytes([OP_CONTROL]) + control("state"))
    write(t, "reply", struct.pack("<iI", -1, 6) + b"data")


def control_seeds():
    t = "control_fuzz"
    commands = [
        ["state"], ["set", "cpld", "0x20c", "0x7"], ["set", "gpio", "core", "3", "1"],
        ["set", "watchdog-timeout", "30"], ["set", "i2c", "12", "0x5a", "0x88", "0x1234"],
        ["set", "i2c", "0", "0x56", "0x10", "0xab"], ["i2c", "add", "40", "0x20"],
        ["i2c", "remove", "40", "0x20"], ["psu", "1", "vin", "-230000"], ["psu", "0", "absent"],
        ["eeprom", "write-cycle", "off"], ["clock", "speed", "10"], ["clock", "advance", "1000000"],
        ["fault", "add", "i2c", "12", "0x5a", "0x88", "nack", "--count", "2"],
        ["fault", "add", "cpld", "slow", "20"], ["fault", "clear"], ["log", "--since", "0x10"],
        ["set", "temp", "Q5", "-12.5"], ["unpin", "all"], ["set", "load", "0.9"],
        ["set", "ambient", "45"], ["fan", "1", "stall"], ["fan", "2", "rpm", "9000"], ["--help"],
        # Numbers that are not numbers, or lie beyond their range.
        ["clock", "speed", "nan"], ["clock", "speed", "inf"], ["set", "load", "-inf"],
        ["set", "ambient", "1e308"], ["set", "temp", "Q5", "1e309"], ["set", "watchdog-timeout", "nan"],
        ["clock", "advance", "9223372036854775808"], ["clock", "advance", "31536000000000"],
        ["set", "i2c", "4294967296", "0x56", "0", "0x41"], ["set", "i2c", "0", "0x56", "4294967296", "0x42"],
        ["psu", "0", "vin", "1e308"], ["i2c", "add", "12", "0x5a", "--cover"],
        # The buses' controllers, addresses held by drivers, faults of one transfer kind.
        ["i2c", "adapter", "0", "smbus"], ["i2c", "adapter", "40", "i2c"], ["i2c", "claim", "0", "0x56"],
        ["i2c", "unclaim", "12", "0x5a"], ["fault", "add", "i2c", "0", "0x56", "receive", "nack"],
        ["fault", "add", "i2c", "23", "0x4d", "block-process-call", "nack", "--count", "1"],
    ]
    for words in commands:
        write(t, "cmd-" + "-".join(words).strip("-")[:60], b"".join(w.encode() + b"\0" for w in words))


def scenario_seeds():
    t = "scenario_fuzz"
    for name in sorted(os.listdir(os.path.join(HERE, "..", "sim", "scenarios"))):
        with open(os.path.join(HERE, "..", "sim", "scenarios", name), "rb") as f:
            write(t, name, f.read())
    write(t, "units", "at 500ms set load 0.2\nat 1.5m psu 0 vout 11900\n# note\n\nat 2h fault clear\n")
    write(t, "backwards", "at 10s state\nat 5s state\n")
    write(t, "not-numbers", "at nan set load 0.5\nat 0s set load nan\nat 1s clock speed inf\n")
    write(t, "far-times", "at 8760h set load 1\nat 1e308h state\nat 8761h state\n")


def number_arg_seeds():
    t = "number_arg_fuzz"
    for i, text in enumerate(["0", "010", "4294967295", "18446744073709551615", "18446744073709551616",
                              "0x", "0x7f", "0XFFFFFFFFFFFFFFFF", "0x10000000000000000", "-1", "+1",
                              " 1", "1e3", "0x0x5", "2147483648",
                              # real numbers, and what is not one
                              "nan", "-nan", "inf", "-inf", "infinity", "1e308", "1e309", "-1e309",
                              "1e-400", "4.9e-324", "0.1", "-0", ".5", "5.", "1e", "0x1p3", "-12.5"]):
        write(t, f"seed-{i:02}", text)


def pmbus_seeds():
    t = "pmbus_fuzz"
    words = [0x0000, 0x07FF, 0x0400, 0x7BFF, 0x7C00, 0x8000, 0xF800, 0xFFFF, 0xD340, 0x1A90, 0x6000]
    write(t, "edges", b"".join(struct.pack("<H", w) for w in words))


def smbus_marshal_seeds():
    t = "smbus_marshal_fuzz"
    rng = random.Random(12)
    for n in (8, 24, 64, 160, 400, 1000):
        write(t, f"random-{n}", bytes(rng.randrange(256) for _ in range(n)))


def health_report_seeds():
    t = "health_report_fuzz"
    def entry(name, status, key, value):
        return '{ "name": "%s", "status": "%s", "%s": "%s" }' % (name, status, key, value)
    def doc(sensors, fans, psus):
        lists = [("sensor", "temp", sensors), ("fan", "speed", fans), ("psu", "voltage", psus)]
        def array(key, es):
            return "[ " + "".join(entry(*e[:2], key, e[2]) + ", " for e in es)[:-2] + " ]" if es else "[ ]"
        return "{ " + ", ".join('"%s": %s' % (k, array(v, es)) for k, v, es in lists) + " }"
    daemon = doc([("Q5", "OK", "35"), ("Q6", "WARN", "-3")], [("FAN1", "OK", "7680"), ("FAN4", "NA", "0")],
                 [("PSUL", "OK", "230"), ("PSUR", "ERR", "0")])
    write(t, "daemon", daemon)
    write(t, "empty-lists", doc([], [], []))
    for i, shape in enumerate(['{}', '{"sensor":5}', '{"sensor":{}}', '{"sensor":[1,2]}', '[]', '"x"',
                               '{"sensor":[],"fan":[],"psu":[{"name":"PSUL","status":"OK","voltage":230}]}',
                               '{"sensor":[],"fan":[],"psu":[{"name":null}]}']):
        write(t, f"shape-{i}", shape)
    write(t, "garbage-after", daemon + " x")
    write(t, "two-documents", daemon + daemon)
    write(t, "half-written", daemon[:len(daemon) // 2])
    write(t, "injection", doc([("Q5\\\"} 1\\nfake 1\\n#", "O\\\\K", "35"), ("Q6", "OK", "NaN"),
                               ("\\u0000", "OK", "1"), ("\\ud800", "OK", "-0.5e3")], [], []))
    write(t, "invalid-utf8", doc([("\xc0\x80", "OK", "1")], [], []).encode("latin-1"))
    write(t, "terminal", doc([("\\u001b]0;x\\u0007\\u001b[2J", "OK", "1"), ("\\u009b31m", "OK", "2"),
                              ("Q5\\u202e1TAW", "O\\rK", "3")], [], []))
    besides = daemon[:-2] + ', "x": [NaN, Infinity, -Infinity, 1e400, 123456789012345678901234567890, ' \
        '18446744073709551615, -9223372036854775809] }'
    write(t, "values-besides", besides)


if __name__ == "__main__":
    wire_frames()
    control_seeds()
    scenario_seeds()
    number_arg_seeds()
    pmbus_seeds()
    smbus_marshal_seeds()
    health_report_seeds()
