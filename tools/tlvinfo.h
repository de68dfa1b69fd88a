// SPDX-License-Identifier: Apache-2.0
// The ONIE TlvInfo image of the system EEPROM: an 11-byte header ("TlvInfo",
// a NUL, version 0x01, the length of the TLVs, big-endian), then type-length-
// value fields, the last of them a CRC-32 (zlib's) over every byte before its
// own value.
#ifndef TOOLS_TLVINFO_H
#define TOOLS_TLVINFO_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tlvinfo {

inline constexpr size_t HEADER_SIZE = 11;
// The format's limit on the whole image, header included.
inline constexpr size_t MAX_IMAGE_SIZE = 2048;
inline constexpr uint8_t CODE_CRC32 = 0xFE;

struct Field {
    uint8_t code;
    std::vector<uint8_t> value;
};

struct Image {
    int version = 0;
    std::vector<Field> fields;  // in image order, the CRC-32 field included
    bool has_crc = false;
    uint32_t stored_crc = 0;
    uint32_t computed_crc = 0;

    bool crc_valid() const { return has_crc && stored_crc == computed_crc; }
};

// The length of the TLVs that follow a valid header; false with the reason.
bool header_length(const uint8_t (&header)[HEADER_SIZE], size_t &length, std::string &why);

// Splits a whole image (header and TLVs) into its fields and checks the CRC.
// False with the reason when the fields do not fit the image.
bool parse(const std::vector<uint8_t> &image, Image &out, std::string &why);

// "Product Name" and the like; "Unknown" for a code the format does not name.
const char *field_name(uint8_t code);

// The value as text: MAC addresses as aa:bb:.., numbers in decimal, the
// CRC in hex, vendor extensions as hex bytes, strings as they are (other
// bytes as \xNN).
std::string field_text(const Field &field);

}  // namespace tlvinfo

#endif
