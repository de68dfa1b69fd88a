// SPDX-License-Identifier: Apache-2.0
// A generic register-file chip that tests place at any bus and address. At
// the SMBus level it answers every transaction exactly as a chip of the
// kernel's i2c-stub driver does: 256 16-bit word registers whose byte
// accesses use the low byte, a register pointer, and SMBus blocks kept per
// command. On a board bus it also takes raw messages as a plain register
// chip: the first byte written sets the pointer, and data follows it.

#include <array>
#include <cerrno>
#include <map>
#include <vector>

#include "hex_text.h"
#include "stub_chip_model.h"

namespace boardsim {

namespace {

class StubChip : public I2cDevice {
  public:
    const char *kind() const override { return "stub"; }

    std::optional<int> smbus(SmbusXfer &x) override {
        switch (x.size) {
            case I2C_SMBUS_QUICK:
                return 0;
            case I2C_SMBUS_BYTE:
                if (x.read)
                    x.data.byte = low(pointer_++);
                else
                    pointer_ = x.command;
                return 0;
            case I2C_SMBUS_BYTE_DATA:
                if (x.read) {
                    x.data.byte = low(x.command);
                } else {
                    set_low(x.command, x.data.byte);
                    ++writes;
                }
                pointer_ = static_cast<uint8_t>(x.command + 1);
                return 0;
            case I2C_SMBUS_WORD_DATA:
                if (x.read) {
                    x.data.word = words_[x.command];
                } else {
                    words_[x.command] = x.data.word;
                    ++writes;
                }
                return 0;
            case I2C_SMBUS_I2C_BLOCK_DATA: {
                // Clipped so as not to run past the last register.
                if (x.data.block[0] > 256 - x.command)
                    x.data.block[0] = static_cast<uint8_t>(256 - x.command);
                for (unsigned i = 0; i < x.data.block[0]; ++i) {
                    if (x.read)
                        x.data.block[1 + i] = low(x.command + i);
                    else
                        set_low(x.command + i, x.data.block[1 + i]);
                }
                if (!x.read) ++writes;
                return 0;
            }
            case I2C_SMBUS_BLOCK_DATA:
                return x.read ? block_read(x) : block_write(x);
            default:
                return -EOPNOTSUPP;
        }
    }

    size_t write(const DeviceEnv &, std::span<const uint8_t> bytes) override {
        if (bytes.empty()) return 0;
        pointer_ = bytes[0];
        for (uint8_t b : bytes.subspan(1))
            set_low(pointer_++, b);
        return bytes.size();
    }

    void read(const DeviceEnv &, std::span<uint8_t> out) override {
        for (uint8_t &b : out)
            b = low(pointer_++);
    }

    bool set_register(unsigned reg, unsigned value) override {
        if (reg > 0xFF || value > 0xFFFF) return false;
        words_[reg] = static_cast<uint16_t>(value);
        return true;
    }

    json_object *to_json(const DeviceEnv &) const override {
        json_object *doc = json_object_new_object();
        json_object_object_add(doc, "pointer", json_object_new_string(hex(pointer_, 2).c_str()));
        json_object *words = json_object_new_object();
        for (unsigned reg = 0; reg < words_.size(); ++reg)
            if (words_[reg] != 0)
                json_object_object_add(words, hex(reg, 2).c_str(),
                                       json_object_new_string(hex(words_[reg], 4).c_str()));
        json_object_object_add(doc, "words", words);
        json_object *blocks = json_object_new_object();
        for (const auto &[command, block] : blocks_) {
            json_object *bytes = json_object_new_array();
            for (uint8_t b : block)
                json_object_array_add(bytes, json_object_new_string(hex(b, 2).c_str()));
            json_object_object_add(blocks, hex(command, 2).c_str(), bytes);
        }
        json_object_object_add(doc, "blocks", blocks);
        return doc;
    }

  private:
    uint8_t low(unsigned reg) const { return words_[reg & 0xFF] & 0xFF; }
    void set_low(unsigned reg, uint8_t value) {
        uint16_t &word = words_[reg & 0xFF];
        word = static_cast<uint16_t>((word & 0xFF00) | value);
    }

    int block_write(SmbusXfer &x) {
        const uint8_t len = x.data.block[0];
        if (len == 0 || len > I2C_SMBUS_BLOCK_MAX) return -EINVAL;
        std::vector<uint8_t> &block = blocks_[x.command];
        // The longest write so far sets the length a block read returns.
        if (len > block.size()) block.resize(len);
        std::copy(x.data.block + 1, x.data.block + 1 + len, block.begin());
        // Byte and word reads of the command see the block's first byte and
        // its length.
        words_[x.command] = static_cast<uint16_t>(block[0] << 8 | block.size());
        ++writes;
        return 0;
    }

    int block_read(SmbusXfer &x) {
        auto it = blocks_.find(x.command);
        if (it == blocks_.end()) return -EOPNOTSUPP;  // no block written there yet
        x.data.block[0] = static_cast<uint8_t>(it->second.size());
        std::copy(it->second.begin(), it->second.end(), x.data.block + 1);
        return 0;
    }

    std::array<uint16_t, 256> words_{};
    uint8_t pointer_ = 0;
    std::map<uint8_t, std::vector<uint8_t>> blocks_;
};

}  // namespace

std::unique_ptr<I2cDevice> make_stub_chip() {
    return std::make_unique<StubChip>();
}

}  // namespace boardsim
