// SPDX-License-Identifier: Apache-2.0
// The chipset's two GPIO blocks, core and SUS: three 32-bit registers each
// (use select, I/O select, level), one bit per line. A line drives its output
// latch only while it is in GPIO use and an output; every other line reads
// the level that the outside world puts on it, which the control commands set.
#ifndef SIM_GPIO_MODEL_H
#define SIM_GPIO_MODEL_H

#include <json-c/json.h>

#include <cstdint>
#include <optional>
#include <string>

namespace boardsim {

enum class GpioBlockId { Core, Sus };

struct GpioBlock {
    // Power-on values: no line in GPIO use, every line an input, latch low.
    uint32_t use_select = 0;
    uint32_t io_select = 0xFFFFFFFFu;  // set: input
    uint32_t latch = 0;
    uint32_t external = 0;  // levels the outside world drives

    uint32_t outputs() const { return use_select & ~io_select; }
    uint32_t level() const { return (latch & outputs()) | (external & ~outputs()); }
    void power_on();  // registers back to power-on values; the outside world stays
    json_object *to_json() const;
};

// What a register write changed on the lines that are outputs afterwards.
struct GpioChange {
    GpioBlockId block;
    uint32_t driven_changed;  // output lines whose level differs from before
    uint32_t level;           // the block's levels after the write
};

class GpioModel {
  public:
    static bool owns(uint16_t port);
    uint32_t read(uint16_t port) const;
    // A write of width 1 changes the register's low byte only.
    GpioChange write(uint16_t port, int width, uint32_t value);

    void set_external(GpioBlockId block, int line, bool high);
    void power_on();
    const GpioBlock &block(GpioBlockId id) const { return id == GpioBlockId::Core ? core_ : sus_; }
    json_object *to_json() const;

  private:
    GpioBlock &mutable_block(GpioBlockId id) { return id == GpioBlockId::Core ? core_ : sus_; }
    GpioBlock core_;
    GpioBlock sus_;
};

std::optional<GpioBlockId> parse_gpio_block(const std::string &name);

}  // namespace boardsim

#endif
