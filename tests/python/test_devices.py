# SPDX-License-Identifier: Apache-2.0
"""The model, the sensors, the fans and the supplies as the board holds them,
and as boardctl-sim shows the same board."""

import pytest

import libboard


@pytest.mark.parametrize("board, name", [("b", "KVR-T5210B"), ("br", "KVR-T5210BR")],
                         indirect=["board"])
def test_model_and_warning_limits_are_the_daemons(board, name):
    """The package's mirror of the daemon's tables against boardctl's, on
    both models."""
    status = board.boardctl_json("status")
    assert libboard.model() == name == status["model"]["name"]
    assert [(s.name, s.warn_limit) for s in libboard.sensors()] == [
        (s["name"], s["warn_limit_c"]) for s in status["sensors"]]
    assert libboard.MODELS[status["model"]["profile"]] == name


@pytest.mark.parametrize("airflow, name", [(0x07, "KVR-T5210BR"), (0x03, "KVR-T5210B"),
                                           (0xFF, "KVR-T5210BR"), (0x00, "KVR-T5210B")])
def test_model_takes_all_three_airflow_bits(board, airflow, name):
    board.ctl("set", "cpld", "0x20c", airflow)
    assert libboard.model() == name
    assert board.boardctl_json("model")["model"] == name


@pytest.mark.parametrize("sensor, degrees", [("Q5", 41), ("Q6", -12), ("U7273", 0),
                                             ("Q7000", 127), ("Q7001", -128), ("Q7751", 85),
                                             ("Q7752", 86)])
def test_sensor_reads_the_pinned_temperature(board, sensor, degrees):
    board.ctl("set", "temp", sensor, degrees)
    s = libboard.sensor(sensor)
    assert (s.name, s.temp) == (sensor, degrees)
    state = board.state()["sensors"][s.index]
    assert (state["name"], state["reading"]) == (sensor, degrees)
    assert s.limit == state["limit"]
    assert (s.bus, s.addr) == (state["bus"], 0x1A)


def test_sensors_as_boardctl_shows_them(board):
    temps = board.boardctl_json("temp")
    assert [(s.index, s.name, s.temp, s.limit) for s in libboard.sensors()] == [
        (t["index"], t["name"], t["temp_c"], t["limit_c"]) for t in temps]


def test_fans_as_boardctl_shows_them(board):
    board.ctl("fan", 1, "rpm", 9000)
    board.ctl("fan", 2, "absent")
    board.ctl("set", "cpld", "0x20c", "0x01")
    shown = board.boardctl_json("fan")
    fans = libboard.fans()
    assert [f.name for f in fans] == [s["name"] for s in shown] == list(libboard.FAN_NAMES)
    for f, s in zip(fans, shown):
        assert (f.index, f.what, f.present, f.fault, f.airflow) == (
            s["index"], s["what"], s["present"], s["fault"], s["airflow"]), f.name
        if f.present:
            assert (f.duty, f.speed) == (s["duty_pct"], s["speed_rpm"]), f.name
    # The tachometer count gives the pinned speed to within its resolution.
    assert abs(fans[1].speed - 9000) < 90


# (control command, fan, property, value)
FAN_STATES = {
    "module removed": (("fan", 0, "absent"), 0, "present", False),
    "module fitted": (("fan", 0, "present"), 0, "present", True),
    "supply removed takes its fan": (("psu", 1, "absent"), 4, "present", False),
    "module fault": (("fan", 2, "fault"), 2, "fault", True),
    "module fault cleared": (("fan", 2, "ok"), 2, "fault", False),
    "module held still": (("fan", 1, "rpm", 0), 1, "speed", 0),
    "module slower than 1000 rpm": (("fan", 1, "rpm", 900), 1, "speed", 0),
    "reverse airflow": (("set", "cpld", "0x20c", "0x04"), 2, "airflow", "roa"),
    "forward airflow": (("set", "cpld", "0x20c", "0x03"), 2, "airflow", "foa"),
    "supply fan has no airflow bit": (("set", "cpld", "0x20c", "0x07"), 3, "airflow", None),
}


@pytest.mark.parametrize("case", FAN_STATES.values(), ids=FAN_STATES.keys())
def test_fan_follows_the_board(board, case):
    command, index, prop, value = case
    board.ctl(*command)
    assert getattr(libboard.fan(index), prop) == value


@pytest.mark.parametrize("index, percent, pwm", [(0, 60, 153), (1, 0, 0), (2, 100, 255),
                                                 (3, 55, None), (4, 100, None)])
def test_fan_duty_set_in_per_cent(board, index, percent, pwm):
    f = libboard.fan(index)
    since = board.seq()
    f.duty = percent
    state = board.state()["fans"][index]
    assert state["duty"] == percent
    if pwm is not None:
        assert state["pwm"] == pwm
        assert board.requests(since) == [f"i2c-23 0x4d write byte_data {('0x60', '0x40', '0x30')[index]} 0x{pwm:02x}"]
    else:
        bus = 12 + index - 3
        assert board.requests(since) == [
            f"i2c-{bus} pec on", f"i2c-{bus} {f.addr:#x} write word_data 0x3b 0x{percent:02x} 0x00 pec"]
    assert f.duty == percent


def test_init_fans_puts_every_fan_at_40(board):
    libboard.init_fans()
    assert [f.duty for f in libboard.fans()] == [40] * 5
    assert [f["duty"] for f in board.state()["fans"]] == [40] * 5


# (control commands, supply, readings in SI units)
READINGS = {
    "as shipped": ([], 0, libboard.PsuReadings(230.0, 0.58, 12.0, 10.0, 120.0, 133.0, 35)),
    "set readings": (
        [("psu", 1, "vin", 207250), ("psu", 1, "iout", 12500), ("psu", 1, "vout", 11980),
         ("psu", 1, "temp", 47000), ("psu", 1, "pin", 250000)],
        1, libboard.PsuReadings(207.25, 0.58, 11.98, 12.5, 120.0, 250.0, 47)),
}


@pytest.mark.parametrize("case", READINGS.values(), ids=READINGS.keys())
def test_supply_readings_in_si_units(board, case):
    commands, index, expected = case
    for words in commands:
        board.ctl(*words)
    p = libboard.supply(index)
    assert p.present
    assert p.readings() == expected
    shown = board.boardctl_json("status")["psus"][index]
    assert (shown["name"], shown["present"]) == (p.name, True)
    assert [shown[k] for k in ("vin_v", "iin_a", "vout_v", "iout_a", "pout_w", "pin_w", "temp_c")] == [
        expected.vin, expected.iin, expected.vout, expected.iout, expected.pout, expected.pin,
        expected.temperature]


def test_supplies_presence_and_their_fans(board):
    board.ctl("psu", 0, "absent")
    assert [(p.name, p.present) for p in libboard.supplies()] == [("PSUL", False), ("PSUR", True)]
    assert (libboard.supply("PSUL").fan.name, libboard.supply(1).fan.present) == ("FAN4", True)
    assert int(board.state()["cpld"]["0x204"], 16) & 0x01


@pytest.mark.parametrize("value", [0x00, 0x81, 0xFF])
def test_supply_status_bits(board, value):
    board.ctl("set", "cpld", "0x125", value)
    assert [libboard.supply_status(bit) for bit in range(8)] == [bool(value >> b & 1) for b in range(8)]
