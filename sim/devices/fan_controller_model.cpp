// SPDX-License-Identifier: Apache-2.0
#include "fan_controller_model.h"

#include <cmath>

#include "hex_text.h"

namespace boardsim {

namespace {

// The count is this constant divided by the speed in rpm. At 3000 rpm it gives 62914560 / 3000 =
// 20971.52, rounded to 20972 (0x51EC). Any speed below about 960 rpm gives more than 0xFFFF.
constexpr double TACH_CONSTANT = 8.0 * 7864320.0;

}  // namespace

// The controller counts clock ticks over a number of tachometer pulses: a
// rotor that stands, or turns too slowly, runs the counter up to its end,
// where it stays.
uint16_t tach_count(double rpm) {
    constexpr uint16_t MAX_COUNT = 0xFFFF;
    // The negated test also catches zero, negative speeds and NaN, because every comparison with
    // NaN is false, so a NaN speed reads as a standing rotor.
    if (!(rpm > 0)) return MAX_COUNT;
    double count = std::round(TACH_CONSTANT / rpm);
    return count > MAX_COUNT ? MAX_COUNT : static_cast<uint16_t>(count);
}

// Each module starts at full duty. The physics gets the same 1.0 drive, so the register and the
// rotor agree before any write. This start value is not counted in pwm_writes_ or last_pwm_write_.
FanControllerModel::FanControllerModel(PhysicsLink &physics) : physics_(physics) {
    for (int fan = 0; fan < FAN_MODULES; ++fan) {
        regs_[pwm_reg(FAN_CHANNEL[fan])] = POWER_ON_PWM;
        physics_.set_drive(fan, POWER_ON_PWM / 255.0);
    }
}

std::optional<int> FanControllerModel::fan_of_pwm(uint8_t reg) const {
    for (int fan = 0; fan < FAN_MODULES; ++fan)
        if (reg == pwm_reg(FAN_CHANNEL[fan])) return fan;
    return std::nullopt;
}

bool FanControllerModel::fault(int fan) const {
    return injected_fault_[fan] || physics_.stalled(fan) || !physics_.present(fan);
}

// The bit follows the channel, not the module. A removed module 1 sets bit 1 (0x02), and a stalled
// module 0 sets bit 3 (0x08).
uint8_t FanControllerModel::status() const {
    uint8_t bits = 0;
    for (int fan = 0; fan < FAN_MODULES; ++fan)
        if (fault(fan)) bits |= static_cast<uint8_t>(1u << FAN_CHANNEL[fan]);
    return bits;
}

uint8_t FanControllerModel::read_reg(uint8_t reg) {
    if (reg == FAN_STATUS_REG) return status();
    for (int fan = 0; fan < FAN_MODULES; ++fan) {
        uint8_t high = tach_high_reg(FAN_CHANNEL[fan]);
        // Reading the high byte stores the whole count. The next low-byte read then returns the
        // low half of that same count, even if the rotor's speed has changed in between.
        if (reg == high) {
            latched_[fan] = count(fan);
            return static_cast<uint8_t>(*latched_[fan] >> 8);
        }
        if (reg == high + 1) {
            // A low byte read without a high byte first uses the live count. Either way, the latch
            // is cleared, so each latch serves one low-byte read.
            uint16_t value = latched_[fan].value_or(count(fan));
            latched_[fan].reset();
            return static_cast<uint8_t>(value);
        }
    }
    return regs_[reg];
}

void FanControllerModel::write_reg(uint8_t reg, uint8_t value) {
    // Writes to the status or count registers are dropped silently. write() still reports every
    // byte as acknowledged.
    if (reg == FAN_STATUS_REG) return;
    for (int fan = 0; fan < FAN_MODULES; ++fan) {
        uint8_t high = tach_high_reg(FAN_CHANNEL[fan]);
        if (reg == high || reg == high + 1) return;  // counts are read-only
    }
    regs_[reg] = value;
    // Duty goes to the physics on a 0 to 1 scale: 128 gives 0.502. The write count and the
    // model-time stamp give the control side a view of how the driver behaves.
    if (std::optional<int> fan = fan_of_pwm(reg)) {
        physics_.set_drive(*fan, value / 255.0);
        ++pwm_writes_[*fan];
        last_pwm_write_[*fan] = physics_.time();
    }
}

size_t FanControllerModel::write(const DeviceEnv &, std::span<const uint8_t> bytes) {
    // A new write restarts reads at the pointer. Reads then walk upward from it through read_pos_
    // until a stop or another write. The uint8_t cast wraps 0xFF to 0x00.
    read_pos_ = 0;
    if (bytes.empty()) return 0;
    pointer_ = bytes[0];
    // Further bytes go to consecutive registers.
    for (size_t i = 1; i < bytes.size(); ++i)
        write_reg(static_cast<uint8_t>(pointer_ + i - 1), bytes[i]);
    return bytes.size();
}

void FanControllerModel::read(const DeviceEnv &, std::span<uint8_t> out) {
    for (uint8_t &b : out)
        b = read_reg(static_cast<uint8_t>(pointer_ + read_pos_++));
}

// This rejects the status and count registers with false, where a bus write would be dropped. A
// PWM value still reaches the physics, but it is not counted as a driver write.
bool FanControllerModel::set_register(unsigned reg, unsigned value) {
    if (reg > 0xFF || value > 0xFF || reg == FAN_STATUS_REG) return false;
    for (int fan = 0; fan < FAN_MODULES; ++fan) {
        unsigned high = tach_high_reg(FAN_CHANNEL[fan]);
        if (reg == high || reg == high + 1) return false;
    }
    regs_[reg] = static_cast<uint8_t>(value);
    if (std::optional<int> fan = fan_of_pwm(static_cast<uint8_t>(reg)))
        physics_.set_drive(*fan, value / 255.0);
    return true;
}

json_object *FanControllerModel::to_json(const DeviceEnv &) const {
    json_object *doc = json_object_new_object();
    json_object *regs = json_object_new_object();
    json_object_object_add(regs, hex(FAN_STATUS_REG, 2).c_str(),
                           json_object_new_string(hex(status(), 2).c_str()));
    for (int fan = 0; fan < FAN_MODULES; ++fan) {
        int k = FAN_CHANNEL[fan];
        // The view shows the live count and never takes or clears a latch, so it does not disturb
        // a read in progress on the bus.
        uint16_t c = count(fan);
        auto add = [&](uint8_t reg, unsigned value) {
            json_object_object_add(regs, hex(reg, 2).c_str(),
                                   json_object_new_string(hex(value, 2).c_str()));
        };
        add(pwm_reg(k), regs_[pwm_reg(k)]);
        add(init_reg(k), regs_[init_reg(k)]);
        add(tach_high_reg(k), c >> 8);
        add(tach_high_reg(k) + 1, c & 0xFF);
    }
    json_object_object_add(doc, "registers", regs);
    return doc;
}

}  // namespace boardsim
