// SPDX-License-Identifier: Apache-2.0
// The TlvInfo image that boardctl eeprom decode reads: header, fields, CRC-32.

#include "tlvinfo.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// A whole image around the given fields, its length and CRC-32 made right.
Bytes image_of(const Bytes &fields, bool with_crc = true) {
    // The length counts the fields plus the 6-byte CRC field: type 0xFE, length 4 and four CRC
    // bytes. FIELDS is 17 bytes, so its length is 23.
    size_t length = fields.size() + (with_crc ? 6 : 0);
    // The length is given explicitly so that the NUL inside the 9-byte magic and version is kept.
    const std::string magic_and_version("TlvInfo\0\x01", 9);
    Bytes image(magic_and_version.begin(), magic_and_version.end());
    image.reserve(tlvinfo::HEADER_SIZE + length);
    // The length is stored big-endian, high byte first.
    image.push_back(static_cast<uint8_t>(length >> 8));
    image.push_back(static_cast<uint8_t>(length));
    for (uint8_t b : fields)
        image.push_back(b);
    if (!with_crc) return image;
    image.push_back(0xFE);
    image.push_back(4);
    // The CRC covers every byte so far, including the CRC field's own type and length bytes, and
    // is appended big-endian.
    uint32_t crc = static_cast<uint32_t>(crc32(0, image.data(), static_cast<uInt>(image.size())));
    for (int shift = 24; shift >= 0; shift -= 8)
        image.push_back(static_cast<uint8_t>(crc >> shift));
    return image;
}

// Three fields. With the CRC field, parse must return four.
const Bytes FIELDS = {
    0x21, 3, 'K',  'V',  'R',                  // product name
    0x24, 6, 0x02, 0x4b, 0x56, 0x52, 0x10, 0,  // base MAC address
    0x2A, 2, 0,    64,                         // number of MAC addresses
};

TEST(Tlvinfo, Parse_GoodImage_FieldsAsTextAndCrcValid) {
    tlvinfo::Image image;
    std::string why;
    ASSERT_TRUE(tlvinfo::parse(image_of(FIELDS), image, why)) << why;
    ASSERT_EQ(image.fields.size(), 4u);
    EXPECT_EQ(tlvinfo::field_text(image.fields[0]), "KVR");
    EXPECT_EQ(tlvinfo::field_text(image.fields[1]), "02:4b:56:52:10:00");
    EXPECT_EQ(tlvinfo::field_text(image.fields[2]), "64");
    EXPECT_STREQ(tlvinfo::field_name(image.fields[3].code), "CRC-32");
    EXPECT_TRUE(image.crc_valid());
}

TEST(Tlvinfo, Parse_DamagedImages_RefusedOrCrcInvalid) {
    struct Case {
        const char *what;
        Bytes image;
        bool parses;
        bool crc_valid;
    };
    Bytes flipped = image_of(FIELDS);
    // Index 13 is the first data byte of the first field, after the 11-byte header and that
    // field's type and length.
    flipped[13] ^= 0x20;  // a letter of the first field
    // The field claims 9 bytes but holds 1. Without a CRC, the stored length covers exactly these
    // 3 bytes.
    Bytes overrun = image_of({0x21, 9, 'K'}, false);
    Bytes bad_magic = image_of(FIELDS);
    bad_magic[0] = 't';
    Bytes bad_version = image_of(FIELDS);
    bad_version[8] = 2;
    Bytes truncated = image_of(FIELDS);
    // Dropping the last CRC byte leaves the image one byte shorter than its stored length.
    truncated.pop_back();
    const Case cases[] = {
        {"one byte changed", flipped, true, false},
        {"no CRC field", image_of(FIELDS, false), true, false},
        {"a field longer than the image", overrun, false, false},
        {"not TlvInfo", bad_magic, false, false},
        {"version 2", bad_version, false, false},
        {"shorter than its length", truncated, false, false},
    };
    for (const Case &c : cases) {
        tlvinfo::Image image;
        std::string why;
        EXPECT_EQ(tlvinfo::parse(c.image, image, why), c.parses) << c.what;
        // crc_valid is checked only on a parsed image. A refusal must give its reason in why.
        if (c.parses)
            EXPECT_EQ(image.crc_valid(), c.crc_valid) << c.what;
        else
            EXPECT_FALSE(why.empty()) << c.what;
    }
}

}  // namespace
