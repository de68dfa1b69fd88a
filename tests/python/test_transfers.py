# SPDX-License-Identifier: Apache-2.0
"""CPLD registers, SMBus, PMBus and EEPROM transfers: what each returns, the
requests it made on the board and what the board holds after it."""

import zlib

import pytest

import libboard


def cpld(state, reg):
    return int(state["cpld"][reg], 16)


def psu_register(state, bus, addr, command):
    return int(state["i2c"]["buses"][str(bus)]["devices"][addr]["registers"][command], 16)


# (set-up control commands, call, result, requests, check of the state after)
CASES = {
    "cpld_read": (
        [("set", "cpld", "0x20c", "0x05")],
        lambda: libboard.cpld_read(0x20C), 0x05,
        ["cpld read 0x20c 0x05"], None),
    "cpld_write": (
        [], lambda: libboard.cpld_write(0x205, 0x02), None,
        ["cpld write 0x205 0x02"], lambda s: cpld(s, "0x205") == 0x02),
    "cpld_read_run": (
        [("set", "cpld", "0x205", "0x02"), ("set", "cpld", "0x207", "0x02")],
        lambda: libboard.cpld_read_run(0x205, 3), b"\x02\x00\x02",
        ["cpld read 0x205 0x02", "cpld read 0x206 0x00", "cpld read 0x207 0x02"], None),
    "cpld_write_run": (
        [], lambda: libboard.cpld_write_run(0x205, [2, 0, 2]), None,
        ["cpld write 0x205 0x02", "cpld write 0x206 0x00", "cpld write 0x207 0x02"],
        lambda s: [cpld(s, r) for r in ("0x205", "0x206", "0x207")] == [2, 0, 2]),
    "smbus_read_byte": (
        [("set", "temp", "Q5", 41)],
        lambda: libboard.smbus_read_byte(3, 0x1A, 0x01), 41,
        ["i2c-3 0x1a read byte_data 0x01 0x29"], None),
    "smbus_read_word": (
        [], lambda: libboard.smbus_read_word(12, 0x5A, 0x88), 0xF398,
        ["i2c-12 0x5a read word_data 0x88 0x98 0xf3"], None),
    "smbus_write_byte": (
        [], lambda: libboard.smbus_write_byte(23, 0x4D, 0x60, 0x80), None,
        ["i2c-23 0x4d write byte_data 0x60 0x80"], lambda s: s["fans"][0]["pwm"] == 0x80),
    "smbus_write_word with PEC": (
        [], lambda: libboard.smbus_write_word(12, 0x5A, 0x3B, 0x0032, pec=True), None,
        ["i2c-12 pec on", "i2c-12 0x5a write word_data 0x3b 0x32 0x00 pec"],
        lambda s: psu_register(s, 12, "0x5a", "0x3b") == 0x32),
    "smbus_write_word without PEC": (
        [], lambda: libboard.smbus_write_word(13, 0x5B, 0x3B, 0x0033), None,
        ["i2c-13 pec off", "i2c-13 0x5b write word_data 0x3b 0x33 0x00"],
        lambda s: psu_register(s, 13, "0x5b", "0x3b") == 0x33),
    "smbus_write_block": (
        [], lambda: libboard.smbus_write_block(23, 0x4D, 0x10, b"\x01\x02"), None,
        ["i2c-23 pec on", "i2c-23 0x4d write block_data 0x10 0x01 0x02 pec"], None),
    "smbus_read_bytes": (
        [("set", "temp", "Q7000", 50), ("set", "temp", "Q7001", -5)],
        lambda: libboard.smbus_read_bytes(11, 0x1A, 0x01, 2), bytes([50, 0xFB]),
        ["i2c-11 0x1a read byte_data 0x01 0x32", "i2c-11 0x1a read byte_data 0x02 0xfb"], None),
    "smbus_read_words": (
        [], lambda: libboard.smbus_read_words(12, 0x5A, 0x88, 2), [0xF398, 0xB252],
        ["i2c-12 0x5a read word_data 0x88 0x98 0xf3", "i2c-12 0x5a read word_data 0x89 0x52 0xb2"],
        None),
    "smbus_write_bytes": (
        [], lambda: libboard.smbus_write_bytes(23, 0x4D, 0x30, bytearray([0x40, 0x41])), None,
        ["i2c-23 0x4d write byte_data 0x30 0x40", "i2c-23 0x4d write byte_data 0x31 0x41"],
        lambda s: s["fans"][2]["pwm"] == 0x40),
    "smbus_write_words": (
        [], lambda: libboard.smbus_write_words(12, 0x5A, 0x3B, [0x0034]), None,
        ["i2c-12 0x5a write word_data 0x3b 0x34 0x00"],
        lambda s: psu_register(s, 12, "0x5a", "0x3b") == 0x34),
    "pmbus_read linear11": (
        [("psu", 0, "vin", 231500)],
        lambda: libboard.pmbus_read(12, 0x5A, 0x88), 231.5,
        None, None),
    "pmbus_read linear16": (
        [], lambda: libboard.pmbus_read(13, 0x5B, 0x8B, "linear16"), 12.0,
        ["i2c-13 0x5b read word_data 0x8b 0x00 0x18"], None),
    "psu_read_word": (
        [], lambda: libboard.psu_read_word(12, 0x5A, 0x3B), 40,
        ["cpld read 0x204 0x00", "i2c-12 0x5a read word_data 0x3b 0x28 0x00"], None),
    "psu_write_word": (
        [], lambda: libboard.psu_write_word(13, 0x5B, 0x3B, 60), None,
        ["cpld read 0x204 0x00", "i2c-13 pec on", "i2c-13 0x5b write word_data 0x3b 0x3c 0x00 pec"],
        lambda s: s["fans"][4]["duty"] == 60),
    "eeprom_read": (
        [], lambda: libboard.eeprom_read(0, 0x56, 0, 2), b"Tl",
        ["i2c-0 rdwr 0x56 write 0x00 0x00; 0x56 read 0x54",
         "i2c-0 rdwr 0x56 write 0x00 0x01; 0x56 read 0x6c"], None),
}


@pytest.mark.parametrize("case", CASES.values(), ids=CASES.keys())
def test_transfer(board, case):
    setup, call, result, requests, after = case
    for words in setup:
        board.ctl(*words)
    since = board.seq()
    assert call() == result
    if requests is not None:
        assert board.requests(since) == requests
    if after is not None:
        assert after(board.state())


def test_conversions_are_the_libraries():
    assert [libboard.linear11(w) for w in (0xF398, 0xB252, 0x0000, 0xEFFF)] == [230.0, 0.58, 0.0, -0.12]
    assert [libboard.linear16(w) for w in (0x1800, 0xFFFF)] == [12.0, 127.99]


@pytest.mark.parametrize("board", [["--no-eeprom-write-cycle"], []], indirect=True,
                         ids=["acknowledges at once", "5 ms write cycle"])
def test_eeprom_write_keeps_every_other_byte_and_reads_back(board):
    before = libboard.eeprom_read(0, 0x56, 0x1F00, 24)
    since = board.seq()
    libboard.eeprom_write(0, 0x56, 0x1F06, b"\xde\xad\xbe")
    after = libboard.eeprom_read(0, 0x56, 0x1F00, 24)
    assert after == before[:6] + b"\xde\xad\xbe" + before[9:]
    # The pages around the bytes, 0x1f00 and 0x1f08, written whole.
    writes = [r for r in board.requests(since) if ";" not in r]
    assert writes == [
        "i2c-0 rdwr 0x56 write 0x1f 0x00 " + " ".join(f"0x{b:02x}" for b in after[0:8]),
        "i2c-0 rdwr 0x56 write 0x1f 0x08 " + " ".join(f"0x{b:02x}" for b in after[8:16]),
    ]


def test_eeprom_write_names_what_it_could_not_read_back(board):
    board.ctl("fault", "add", "i2c", 0, "0x56", "rdwr", "nack", "--count", 1000)
    with pytest.raises(OSError) as e:
        libboard.eeprom_write(0, 0x56, 0x10, b"\x01")
    assert str(e.value) == "[Errno 6] cannot read bus 0 address 0x56 offsets 0x0010 to 0x0017: no acknowledge"


def test_tlvinfo_decodes_as_boardctl(board):
    """The Python decoding mirrors boardctl's: field names, values as text,
    the CRC."""
    expected = board.boardctl_json("eeprom", "decode", 0, "0x56")
    info = libboard.tlvinfo()
    assert info.version == expected["version"]
    assert [(f"0x{f.code:02x}", f.name, f.text) for f in info.fields] == [
        (f["code"], f["name"], f["value"]) for f in expected["fields"]]
    assert info.crc_valid and expected["crc_valid"]
    assert f"0x{info.computed_crc:08x}" == expected["crc_computed"]
    assert info["Product Name"] == "KVR-T5210B"
    assert info.get("Service Tag") is None


def test_tlvinfo_of_an_odd_image_decodes_as_boardctl(board):
    """Fields of every kind of text: a 5-byte MAC, a long number, unknown
    codes, bytes outside ASCII and a backslash, a vendor extension."""
    fields = [(0x21, b"A\\B\x01\xff"), (0x24, b"\x01\x02\x03\x04\x05"), (0x26, b"\x01\x02\x03"),
              (0x2A, b"\x01\x00"), (0x30, b"??"), (0xFD, b"\x00\x00\x01\x02")]
    body = b"".join(bytes([code, len(value)]) + value for code, value in fields)
    image = b"TlvInfo\0\x01" + (len(body) + 6).to_bytes(2, "big") + body + b"\xfe\x04"
    image += zlib.crc32(image).to_bytes(4, "big")
    libboard.eeprom_write(0, 0x56, 0, image)
    expected = board.boardctl_json("eeprom", "decode", 0, "0x56")
    info = libboard.tlvinfo()
    assert [(f"0x{f.code:02x}", f.name, f.text) for f in info.fields] == [
        (f["code"], f["name"], f["value"]) for f in expected["fields"]]
    assert info.crc_valid


# (EEPROM bytes written at an offset, TlvInfoError message, raised with the
# CRC check only)
BAD_IMAGES = {
    "no header": (0, b"TlvInfx", "no TlvInfo header", False),
    "version 2": (8, b"\x02", "TlvInfo version 2 is not 1", False),
    "too long": (9, b"\x08\x00", "TlvInfo length 2048 is beyond the format's limit", False),
    "CRC mismatch": (0x20, b"\x00", "TlvInfo CRC-32 mismatch: stored 0x3b34f20a, computed ", True),
}


@pytest.mark.parametrize("case", BAD_IMAGES.values(), ids=BAD_IMAGES.keys())
def test_tlvinfo_refuses_a_bad_image(board, case):
    offset, data, message, crc_only = case
    libboard.eeprom_write(0, 0x56, offset, data)
    with pytest.raises(libboard.TlvInfoError) as e:
        libboard.tlvinfo()
    assert str(e.value).startswith(message)
    assert isinstance(e.value, ValueError)
    if crc_only:
        assert not libboard.tlvinfo(check_crc=False).crc_valid
