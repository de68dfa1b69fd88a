// SPDX-License-Identifier: Apache-2.0
// The two temperature monitors at 0x1a, one on bus 3 (sensors Q5 and Q6) and
// one on bus 11 (the other five). A channel's temperature register holds its
// sensor's reading in whole degrees as a signed byte; its limit register, the
// temperature register plus 0x10, holds a 16-bit limit in 1/256 degree that
// the monitor sends and takes most significant byte first.
#ifndef SIM_TEMP_MONITOR_MODEL_H
#define SIM_TEMP_MONITOR_MODEL_H

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "board_model.h"
#include "i2c_device.h"
#include "physics_link.h"

namespace boardsim {

inline constexpr uint8_t TEMP_MONITOR_ADDR = 0x1a;
inline constexpr uint8_t TEMP_LIMIT_OFFSET = 0x10;

// Where each of the seven sensors is wired, in the board's sensor order.
struct SensorWiring {
    const char *name;
    int bus;
    uint8_t reg;  // temperature register
};
inline constexpr std::array<SensorWiring, SENSOR_COUNT> SENSORS = {{
    {"Q5", 3, 0x01},
    {"Q6", 3, 0x02},
    {"U7273", 11, 0x07},
    {"Q7000", 11, 0x01},
    {"Q7001", 11, 0x02},
    {"Q7751", 11, 0x03},
    {"Q7752", 11, 0x04},
}};

// The sensor named by its index (0 to 6) or its name, in any case.
std::optional<int> parse_sensor(const std::string &word);

// The two sensors whose temperatures drive the fans on the model.
std::array<int, 2> controlling_sensors(Model model);

// The warning limit of each sensor, in whole degrees: the monitors' limit
// registers start at these.
int warn_limit(Model model, int sensor);

// The byte a temperature register holds for a reading: rounded to whole
// degrees, clamped to the signed byte's range.
uint8_t temperature_byte(double degc);

class TempMonitorModel : public I2cDevice {
  public:
    TempMonitorModel(int bus, Model model, const PhysicsLink &physics);

    const char *kind() const override { return "temp-monitor"; }
    size_t write(const DeviceEnv &env, std::span<const uint8_t> bytes) override;
    void read(const DeviceEnv &env, std::span<uint8_t> out) override;
    void stop(const DeviceEnv &) override { read_pos_ = 0; }
    // A limit register takes a 16-bit value; temperatures are set through
    // the thermal model instead.
    bool set_register(unsigned reg, unsigned value) override;
    json_object *to_json(const DeviceEnv &env) const override;

    // The limit of a sensor on this monitor, in 1/256 degree.
    int16_t limit(int sensor) const;

  private:
    std::optional<int> sensor_at(uint8_t temp_reg) const;
    uint8_t byte_at(uint8_t reg, unsigned pos) const;

    int bus_;
    const PhysicsLink &physics_;
    std::array<uint16_t, 16> limits_{};  // by temperature register
    uint8_t pointer_ = 0;
    unsigned read_pos_ = 0;
};

}  // namespace boardsim

#endif
