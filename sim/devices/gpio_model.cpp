// SPDX-License-Identifier: Apache-2.0
#include "gpio_model.h"

#include <string>

#include "hex_text.h"

namespace boardsim {

namespace {

constexpr uint16_t CORE_BASE = 0x500;
constexpr uint16_t SUS_BASE = 0x580;
constexpr uint16_t USE_SELECT = 0x0;
constexpr uint16_t IO_SELECT = 0x4;
constexpr uint16_t LEVEL = 0x8;

struct Register {
    GpioBlockId block;
    uint16_t offset;
};

// The subtraction wraps for ports below the base, so the port >= base test is what rejects them.
// Only exact offsets match. For example, 0x588 is Sus level, while 0x501, a byte inside a
// register, belongs to no block.
std::optional<Register> decode(uint16_t port) {
    for (auto [base, id] :
         {std::pair{CORE_BASE, GpioBlockId::Core}, {SUS_BASE, GpioBlockId::Sus}}) {
        uint16_t offset = static_cast<uint16_t>(port - base);
        if (port >= base && (offset == USE_SELECT || offset == IO_SELECT || offset == LEVEL))
            return Register{id, offset};
    }
    return std::nullopt;
}

json_object *hex32(uint32_t value) {
    return json_object_new_string(hex(value, 8).c_str());
}

}  // namespace

// The outside levels survive, so an input line reads the same level after power-on as before.
void GpioBlock::power_on() {
    uint32_t outside = external;
    *this = GpioBlock{};
    external = outside;
}

json_object *GpioBlock::to_json() const {
    json_object *doc = json_object_new_object();
    json_object_object_add(doc, "use_select", hex32(use_select));
    json_object_object_add(doc, "io_select", hex32(io_select));
    json_object_object_add(doc, "latch", hex32(latch));
    json_object_object_add(doc, "external", hex32(external));
    json_object_object_add(doc, "level", hex32(level()));
    return doc;
}

bool GpioModel::owns(uint16_t port) {
    return decode(port).has_value();
}

uint32_t GpioModel::read(uint16_t port) const {
    // Callers must have checked owns(port); an unowned port leaves decode empty.
    Register reg = *decode(port);
    const GpioBlock &b = block(reg.block);
    switch (reg.offset) {
        case USE_SELECT:
            return b.use_select;
        case IO_SELECT:
            return b.io_select;
        default:
            return b.level();
    }
}

GpioChange GpioModel::write(uint16_t port, int width, uint32_t value) {
    Register reg = *decode(port);
    GpioBlock &b = mutable_block(reg.block);
    // The level before the write is taken first, so that the lines the write changed can be found.
    uint32_t before = b.level();
    uint32_t &target = reg.offset == USE_SELECT  ? b.use_select
                       : reg.offset == IO_SELECT ? b.io_select
                                                 : b.latch;  // input lines keep reading outside
    // With a target of 0x12345678 and a width-1 write of 0xAB, the result is 0x123456AB. Any other
    // width replaces all 32 bits.
    target = width == 1 ? (target & ~0xFFu) | (value & 0xFFu) : value;
    // Only lines that are outputs after the write are reported. A line just switched to output
    // counts as changed when its latch differs from the outside level it showed before.
    return {reg.block, (before ^ b.level()) & b.outputs(), b.level()};
}

void GpioModel::set_external(GpioBlockId id, int line, bool high) {
    uint32_t bit = 1u << static_cast<unsigned>(line);
    GpioBlock &b = mutable_block(id);
    // The outside level shows in level() only for lines that are not driven outputs.
    b.external = high ? b.external | bit : b.external & ~bit;
}

void GpioModel::power_on() {
    core_.power_on();
    sus_.power_on();
}

json_object *GpioModel::to_json() const {
    json_object *doc = json_object_new_object();
    json_object_object_add(doc, "core", core_.to_json());
    json_object_object_add(doc, "sus", sus_.to_json());
    return doc;
}

std::optional<GpioBlockId> parse_gpio_block(const std::string &name) {
    if (name == "core") return GpioBlockId::Core;
    if (name == "sus") return GpioBlockId::Sus;
    return std::nullopt;
}

}  // namespace boardsim
