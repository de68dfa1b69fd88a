// SPDX-License-Identifier: Apache-2.0
// The system EEPROM, a 24C64-like part on bus 0 at address 0x56: 8 KiB
// addressed by a 16-bit offset sent high byte first, 32-byte pages, and an
// address pointer that a write sets and every byte read advances. Data bytes
// of one write stay inside their 32-byte page (the low five bits of the
// pointer wrap) and are stored at the stop; the part then runs its write
// cycle and does not acknowledge its address for 5 ms of model time.
//
// It holds the board's identification in the ONIE TlvInfo format: the header
// "TlvInfo\0", version 1 and the big-endian length of the TLVs, then the
// TLVs, the last a CRC-32 over everything before its value.

#include <zlib.h>

#include <array>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "eeprom_model.h"
#include "hex_text.h"

namespace boardsim {

namespace {

constexpr size_t SIZE = 8192;
constexpr unsigned PAGE = 32;
constexpr uint64_t WRITE_CYCLE_US = 5000;

std::vector<uint8_t> tlv_info_image(Model model) {
    const std::string product = model == Model::BR ? "KVR-T5210BR" : "KVR-T5210B";
    const std::pair<uint8_t, std::string> fields[] = {
        {0x21, product},                                                     // product name
        {0x22, model == Model::BR ? "R52-1002" : "R52-1001"},                // part number
        {0x23, model == Model::BR ? "KV52R2448000317" : "KV52B2448000211"},  // serial
        {0x24, std::string("\x02\x4b\x56\x52\x10\x00", 6)},                  // base MAC address
        {0x25, "11/28/2024 09:41:07"},                                       // manufacture date
        {0x26, std::string("\x02", 1)},                                      // device version
        {0x28, "x86_64-kvr_t5210-r0"},                                       // platform name
        {0x2A, std::string("\x00\x40", 2)},                                  // MAC addresses: 64
        {0x2B, "Kestrel Verde Networks"},                                    // manufacturer
        {0x2C, "TW"},                                                        // country code
    };
    std::vector<uint8_t> tlvs;
    for (const auto &[type, value] : fields) {
        tlvs.push_back(type);
        tlvs.push_back(static_cast<uint8_t>(value.size()));
        for (char c : value)
            tlvs.push_back(static_cast<uint8_t>(c));
    }
    tlvs.push_back(0xFE);
    tlvs.push_back(4);
    const size_t total = tlvs.size() + 4;

    std::vector<uint8_t> image{'T',
                               'l',
                               'v',
                               'I',
                               'n',
                               'f',
                               'o',
                               '\0',
                               0x01,
                               static_cast<uint8_t>(total >> 8),
                               static_cast<uint8_t>(total)};
    for (uint8_t b : tlvs)
        image.push_back(b);
    // zlib's CRC-32, the one the format names.
    uint32_t crc = static_cast<uint32_t>(crc32(0, image.data(), static_cast<uInt>(image.size())));
    for (int shift = 24; shift >= 0; shift -= 8)
        image.push_back(static_cast<uint8_t>(crc >> shift));
    return image;
}

class Eeprom : public I2cDevice {
  public:
    Eeprom(Model model, const bool &write_cycle) : write_cycle_(write_cycle) {
        mem_.fill(0xFF);
        std::vector<uint8_t> image = tlv_info_image(model);
        std::copy(image.begin(), image.end(), mem_.begin());
    }

    const char *kind() const override { return "eeprom"; }

    // Busy with its write cycle, the part ignores its address.
    bool acknowledges(const DeviceEnv &env) const override { return env.now_us >= busy_until_; }

    size_t write(const DeviceEnv &, std::span<const uint8_t> bytes) override {
        // The pointer takes both address bytes; a message with only the
        // first leaves it as it was.
        if (bytes.size() >= 2) pointer_ = static_cast<uint16_t>((bytes[0] << 8 | bytes[1]) % SIZE);
        for (uint8_t b : bytes.subspan(std::min<size_t>(bytes.size(), 2))) {
            pending_.emplace_back(pointer_, b);
            pointer_ =
                static_cast<uint16_t>((pointer_ & ~(PAGE - 1)) | ((pointer_ + 1) & (PAGE - 1)));
        }
        return bytes.size();
    }

    void read(const DeviceEnv &, std::span<uint8_t> out) override {
        for (uint8_t &b : out) {
            b = mem_[pointer_];
            pointer_ = static_cast<uint16_t>((pointer_ + 1) % SIZE);
        }
    }

    void stop(const DeviceEnv &env) override {
        if (pending_.empty()) return;
        for (const auto &[offset, value] : pending_)
            mem_[offset] = value;
        pending_.clear();
        if (write_cycle_) busy_until_ = env.now_us + WRITE_CYCLE_US;
    }

    bool set_register(unsigned offset, unsigned value) override {
        if (offset >= SIZE || value > 0xFF) return false;
        mem_[offset] = static_cast<uint8_t>(value);
        return true;
    }

    json_object *to_json(const DeviceEnv &env) const override {
        json_object *doc = json_object_new_object();
        json_object_object_add(doc, "size", json_object_new_int(SIZE));
        json_object_object_add(doc, "pointer", json_object_new_string(hex(pointer_, 4).c_str()));
        json_object_object_add(doc, "busy", json_object_new_boolean(env.now_us < busy_until_));
        return doc;
    }

  private:
    const bool &write_cycle_;
    std::array<uint8_t, SIZE> mem_;
    uint16_t pointer_ = 0;
    std::vector<std::pair<uint16_t, uint8_t>> pending_;  // written at the stop
    uint64_t busy_until_ = 0;
};

}  // namespace

std::unique_ptr<I2cDevice> make_eeprom(Model model, const bool &write_cycle) {
    return std::make_unique<Eeprom>(model, write_cycle);
}

}  // namespace boardsim
