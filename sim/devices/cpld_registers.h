// SPDX-License-Identifier: Apache-2.0
// The CPLD's register file: the board's presence, airflow, LED, enable and
// PHY registers, with their defaults for the switch model.
#ifndef SIM_CPLD_REGISTERS_H
#define SIM_CPLD_REGISTERS_H

#include <json-c/json.h>

#include <array>
#include <cstdint>
#include <functional>
#include <set>

#include "board_model.h"
#include "i2c_device.h"

namespace boardsim {

class CpldModel final : public BoardRegisters {
  public:
    static constexpr size_t REGISTERS = 0x10000;
    explicit CpldModel(Model model);
    uint8_t get(uint16_t reg) const override { return regs_[reg]; }
    void set(uint16_t reg, uint8_t value) {
        uint8_t before = regs_[reg];
        regs_[reg] = value;
        shown_.insert(reg);
        if (on_write) on_write(reg, before, value);
    }
    // Told of every register write, for the devices that a register controls.
    std::function<void(uint16_t reg, uint8_t before, uint8_t after)> on_write;
    json_object *to_json() const;
    // The LED, enable and PHY registers by name, with what they mean.
    json_object *controls_json() const;

  private:
    std::array<uint8_t, REGISTERS> regs_{};
    std::set<uint16_t> shown_;  // the board's named registers and every one written
};

}  // namespace boardsim

#endif
