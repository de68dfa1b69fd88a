# SPDX-License-Identifier: Apache-2.0
"""The ONIE TlvInfo image of the system EEPROM: an 11-byte header ("TlvInfo",
a NUL, version 0x01, the length of the TLVs, big-endian), then type-length-
value fields, the last of them a CRC-32 (zlib's) over every byte before its
own value.

The decoding is boardctl's (tools/tlvinfo.cpp): the field names and the
values as text are mirrored here because the C library gives only the bytes.
The tests compare both with 'boardctl-sim eeprom decode --json', so that the
two cannot drift apart.
"""

import zlib

HEADER_SIZE = 11
# The format's limit on the whole image, header included.
MAX_IMAGE_SIZE = 2048
CODE_CRC32 = 0xFE
_MAGIC = b"TlvInfo\0"
_VERSION = 0x01

NAMES = {
    0x21: "Product Name",
    0x22: "Part Number",
    0x23: "Serial Number",
    0x24: "Base MAC Address",
    0x25: "Manufacture Date",
    0x26: "Device Version",
    0x27: "Label Revision",
    0x28: "Platform Name",
    0x29: "ONIE Version",
    0x2A: "MAC Addresses",
    0x2B: "Manufacturer",
    0x2C: "Country Code",
    0x2D: "Vendor Name",
    0x2E: "Diag Version",
    0x2F: "Service Tag",
    0xFD: "Vendor Extension",
    0xFE: "CRC-32",
}


def header_length(header):
    """The length of the TLVs that follow a valid header; ValueError with
    boardctl's reason otherwise."""
    if header[:8] != _MAGIC:
        raise ValueError("no TlvInfo header")
    if header[8] != _VERSION:
        raise ValueError(f"TlvInfo version {header[8]} is not 1")
    total = header[9] << 8 | header[10]
    if HEADER_SIZE + total > MAX_IMAGE_SIZE:
        raise ValueError(f"TlvInfo length {total} is beyond the format's limit")
    return total


def field_name(code):
    """"Product Name" and the like; "Unknown" for a code the format does not name."""
    return NAMES.get(code, "Unknown")


def _hex_bytes(value, separator):
    return separator.join(f"{b:02x}" for b in value)


def field_text(code, value):
    """The value as text: MAC addresses as aa:bb:.., numbers in decimal, the
    CRC in hex, vendor extensions as hex bytes, strings as they are (other
    bytes as \\xNN)."""
    if code == 0x24:
        return _hex_bytes(value, ":" if len(value) == 6 else " ")
    if code in (0x26, 0x2A):
        return str(int.from_bytes(value, "big")) if len(value) <= 2 else _hex_bytes(value, " ")
    if code == CODE_CRC32:
        return f"0x{int.from_bytes(value, 'big'):08x}" if len(value) == 4 else _hex_bytes(value, " ")
    if code == 0xFD:
        return _hex_bytes(value, " ")
    return "".join(chr(c) if 0x20 <= c < 0x7F and c != 0x5C else f"\\x{c:02x}" for c in value)


def parse(image):
    """(version, [(code, value)], stored CRC or None, computed CRC or None)
    of a whole image; ValueError with boardctl's reason when the fields do
    not fit it."""
    if len(image) < HEADER_SIZE:
        raise ValueError("TlvInfo image shorter than its header")
    length = header_length(image[:HEADER_SIZE])
    if len(image) != HEADER_SIZE + length:
        raise ValueError("TlvInfo image size does not match its header")
    fields = []
    at = HEADER_SIZE
    while at < len(image):
        if at + 2 > len(image) or at + 2 + image[at + 1] > len(image):
            raise ValueError(f"the TLV at 0x{at:04x} runs past the TlvInfo length")
        fields.append((image[at], bytes(image[at + 2 : at + 2 + image[at + 1]])))
        at += 2 + image[at + 1]
    stored = computed = None
    # The CRC-32 field closes the image; its value covers everything before.
    if fields and fields[-1][0] == CODE_CRC32 and len(fields[-1][1]) == 4:
        stored = int.from_bytes(fields[-1][1], "big")
        computed = zlib.crc32(bytes(image[:-4]))
    return image[8], fields, stored, computed
