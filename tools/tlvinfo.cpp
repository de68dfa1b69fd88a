// SPDX-License-Identifier: Apache-2.0
#include "tlvinfo.h"

#include <zlib.h>

#include <cstdio>
#include <cstring>

namespace tlvinfo {

namespace {

// The eight header bytes that header_length compares with memcmp, the trailing NUL included; bytes
// 8, 9 and 10 then hold the version and the big-endian TLV length.
constexpr char MAGIC[8] = {'T', 'l', 'v', 'I', 'n', 'f', 'o', '\0'};
constexpr uint8_t VERSION = 0x01;

struct Name {
    uint8_t code;
    const char *name;
};

// Searched linearly by field_name; a code missing from this table, such as 0x30, gets "Unknown".
constexpr Name NAMES[] = {
    {0x21, "Product Name"},     {0x22, "Part Number"},      {0x23, "Serial Number"},
    {0x24, "Base MAC Address"}, {0x25, "Manufacture Date"}, {0x26, "Device Version"},
    {0x27, "Label Revision"},   {0x28, "Platform Name"},    {0x29, "ONIE Version"},
    {0x2A, "MAC Addresses"},    {0x2B, "Manufacturer"},     {0x2C, "Country Code"},
    {0x2D, "Vendor Name"},      {0x2E, "Diag Version"},     {0x2F, "Service Tag"},
    {0xFD, "Vendor Extension"}, {0xFE, "CRC-32"},
};

// Folds the bytes most significant first, so {0x01, 0x02} gives 258; a vector longer than four
// bytes keeps only its last four, because the earlier ones shift out of the 32-bit value.
uint32_t big_endian(const std::vector<uint8_t> &bytes) {
    uint32_t value = 0;
    for (uint8_t b : bytes)
        value = value << 8 | b;
    return value;
}

// Two lowercase hex digits per byte, joined by separator, so {0xaa, 0x0b} with ":" gives "aa:0b";
// an empty vector gives an empty string.
std::string hex_bytes(const std::vector<uint8_t> &bytes, const char *separator) {
    std::string text;
    char part[4];
    for (size_t i = 0; i < bytes.size(); ++i) {
        snprintf(part, sizeof part, "%02x", bytes[i]);
        if (i > 0) text += separator;
        text += part;
    }
    return text;
}

}  // namespace

// Checks the magic, then the version, and only then reads the length; length is written only on
// success. With bytes 9 and 10 at 0x07 0xf5 the total is 2037, and 11 + 2037 = 2048 passes, while
// 0x07f6 fails.
bool header_length(const uint8_t (&header)[HEADER_SIZE], size_t &length, std::string &why) {
    if (std::memcmp(header, MAGIC, sizeof MAGIC) != 0) {
        why = "no TlvInfo header";
        return false;
    }
    if (header[8] != VERSION) {
        why = "TlvInfo version " + std::to_string(header[8]) + " is not 1";
        return false;
    }
    size_t total = static_cast<size_t>(header[9]) << 8 | header[10];
    if (HEADER_SIZE + total > MAX_IMAGE_SIZE) {
        why = "TlvInfo length " + std::to_string(total) + " is beyond the format's limit";
        return false;
    }
    length = total;
    return true;
}

// Requires the image to be exactly the header plus the declared length, so trailing bytes are
// rejected; out is assigned only on success, so a failure leaves the caller's Image as it was.
bool parse(const std::vector<uint8_t> &image, Image &out, std::string &why) {
    if (image.size() < HEADER_SIZE) {
        why = "TlvInfo image shorter than its header";
        return false;
    }
    uint8_t header[HEADER_SIZE];
    std::memcpy(header, image.data(), HEADER_SIZE);
    size_t length = 0;
    if (!header_length(header, length, why)) return false;
    if (image.size() != HEADER_SIZE + length) {
        why = "TlvInfo image size does not match its header";
        return false;
    }
    Image parsed;
    parsed.version = header[8];
    for (size_t at = HEADER_SIZE; at < image.size();) {
        // Each TLV needs its type and length bytes, plus that many value bytes, inside the image;
        // a zero length is accepted and gives an empty value.
        if (at + 2 > image.size() || at + 2 + image[at + 1] > image.size()) {
            char text[64];
            snprintf(text, sizeof text, "the TLV at 0x%04zx runs past the TlvInfo length", at);
            why = text;
            return false;
        }
        Field field{image[at], {&image[at + 2], &image[at + 2] + image[at + 1]}};
        at += 2 + field.value.size();
        parsed.fields.push_back(std::move(field));
    }
    // The CRC-32 field closes the image; its value covers everything before.
    if (!parsed.fields.empty() && parsed.fields.back().code == CODE_CRC32 &&
        parsed.fields.back().value.size() == 4) {
        // Only a last field coded 0xFE with exactly four bytes counts, so a CRC field anywhere
        // else or of another size leaves has_crc false. The computed CRC starts from zlib's
        // initial value and stops four bytes before the end, covering the CRC field's type and
        // length bytes but not its value.
        parsed.has_crc = true;
        parsed.stored_crc = big_endian(parsed.fields.back().value);
        parsed.computed_crc = static_cast<uint32_t>(
            crc32(crc32(0, Z_NULL, 0), image.data(), static_cast<uInt>(image.size() - 4)));
    }
    out = std::move(parsed);
    return true;
}

const char *field_name(uint8_t code) {
    for (const Name &n : NAMES)
        if (n.code == code) return n.name;
    return "Unknown";
}

std::string field_text(const Field &field) {
    const std::vector<uint8_t> &v = field.value;
    switch (field.code) {
        case 0x24:  // base MAC address
            // A six-byte value prints as aa:bb:cc:dd:ee:ff; any other size falls back to spaced
            // hex, as the other fixed-layout codes do.
            return v.size() == 6 ? hex_bytes(v, ":") : hex_bytes(v, " ");
        case 0x26:  // device version
        case 0x2A:  // number of MAC addresses
            // A two-byte value 0x00 0x10 prints as 16.
            return v.size() <= 2 ? std::to_string(big_endian(v)) : hex_bytes(v, " ");
        case CODE_CRC32: {
            if (v.size() != 4) return hex_bytes(v, " ");
            char text[16];
            snprintf(text, sizeof text, "0x%08x", big_endian(v));
            return text;
        }
        case 0xFD:  // vendor extension
            return hex_bytes(v, " ");
        default:
            break;
    }
    std::string text;
    for (uint8_t c : v) {
        // Printable ASCII passes through except the backslash, which becomes \x5c, so every
        // backslash in the output starts an escape; byte 0x0a becomes \x0a.
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            text += static_cast<char>(c);
        } else {
            char escaped[8];
            snprintf(escaped, sizeof escaped, "\\x%02x", c);
            text += escaped;
        }
    }
    return text;
}

}  // namespace tlvinfo
