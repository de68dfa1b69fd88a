// SPDX-License-Identifier: Apache-2.0
// The fan controller at 0x4d on bus 23. Fan modules 0, 1 and 2 are its
// channels k = 3, 1 and 0: the PWM register 0x30 + 16k holds the duty on a
// 0 to 255 scale, the tachometer count is read as a high byte at 0x3e + 16k
// and a low byte at 0x3f + 16k (count = 8 * 7864320 / rpm, saturated at
// 0xffff when the rotor stands or turns too slowly to count), bit k of
// status register 0x25 is the channel's fault flag, and 0x38 + k is the
// channel's set-up register. Reading the high byte latches
// the count, so that the low byte read after it belongs to the same count.
// A channel flags a fault when its rotor is stalled or its module removed,
// or when a fault is injected.
#ifndef SIM_FAN_CONTROLLER_MODEL_H
#define SIM_FAN_CONTROLLER_MODEL_H

#include <array>
#include <cstdint>
#include <optional>

#include "i2c_device.h"
#include "physics_link.h"

namespace boardsim {

inline constexpr int FAN_CONTROLLER_BUS = 23;
inline constexpr uint8_t FAN_CONTROLLER_ADDR = 0x4d;
inline constexpr uint8_t FAN_STATUS_REG = 0x25;
inline constexpr std::array<int, FAN_MODULES> FAN_CHANNEL = {3, 1, 0};
inline constexpr uint8_t pwm_reg(int channel) {
    return static_cast<uint8_t>(0x30 + 16 * channel);
}
inline constexpr uint8_t tach_high_reg(int channel) {
    return static_cast<uint8_t>(0x3E + 16 * channel);
}
inline constexpr uint8_t init_reg(int channel) {
    return static_cast<uint8_t>(0x38 + channel);
}

// The tachometer count for a speed: 0xffff when the rotor is too slow to
// count or stands.
uint16_t tach_count(double rpm);

class FanControllerModel : public I2cDevice {
  public:
    static constexpr uint8_t POWER_ON_PWM = 0xFF;

    explicit FanControllerModel(PhysicsLink &physics);

    const char *kind() const override { return "fan-controller"; }
    size_t write(const DeviceEnv &env, std::span<const uint8_t> bytes) override;
    void read(const DeviceEnv &env, std::span<uint8_t> out) override;
    void stop(const DeviceEnv &) override { read_pos_ = 0; }
    // Any register but the counts and the status, which the rotors and
    // faults decide.
    bool set_register(unsigned reg, unsigned value) override;
    json_object *to_json(const DeviceEnv &env) const override;

    // Per fan module.
    uint8_t pwm(int fan) const { return regs_[pwm_reg(FAN_CHANNEL[fan])]; }
    uint16_t count(int fan) const { return tach_count(physics_.rpm(fan)); }
    bool fault(int fan) const;
    void inject_fault(int fan, bool on) { injected_fault_[fan] = on; }
    uint64_t pwm_writes(int fan) const { return pwm_writes_[fan]; }
    // Model time of the last PWM write, in seconds; none before one.
    std::optional<double> last_pwm_write(int fan) const { return last_pwm_write_[fan]; }
    uint8_t status() const;

  private:
    std::optional<int> fan_of_pwm(uint8_t reg) const;
    uint8_t read_reg(uint8_t reg);
    void write_reg(uint8_t reg, uint8_t value);

    PhysicsLink &physics_;
    std::array<uint8_t, 256> regs_{};
    std::array<bool, FAN_MODULES> injected_fault_{};
    std::array<uint64_t, FAN_MODULES> pwm_writes_{};
    std::array<std::optional<double>, FAN_MODULES> last_pwm_write_{};
    std::array<std::optional<uint16_t>, FAN_MODULES> latched_{};
    uint8_t pointer_ = 0;
    unsigned read_pos_ = 0;
};

}  // namespace boardsim

#endif
