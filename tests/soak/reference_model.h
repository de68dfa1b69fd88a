// SPDX-License-Identifier: Apache-2.0
// The soak's reference model of the control law: what the fan control and
// the health report must do with the readings the board gave them. It is
// written from the board's documented behaviour (profiles, duty curves,
// trend detector, fan control cycle, health report, power supplies and the
// sensor and fan operations beneath them) and shares no code with the
// daemon, so that a fault in the daemon cannot hide in both.
//
// The model does not talk to a board. Every device access the law makes is
// put to a DeviceAnswers, which answers with what the board actually gave
// that access (or nothing when it failed), and every fan write the law makes
// is handed to it for comparison with the write the daemon made.
#ifndef TESTS_SOAK_REFERENCE_MODEL_H
#define TESTS_SOAK_REFERENCE_MODEL_H

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace soak {

class DeviceAnswers {
  public:
    virtual ~DeviceAnswers() = default;
    // One CPLD register read.
    virtual std::optional<uint8_t> cpld_read(uint16_t reg) = 0;
    // One SMBus byte-data or word-data read (word: low byte first on the wire).
    virtual std::optional<uint8_t> read_byte(int bus, uint8_t addr, uint8_t reg) = 0;
    virtual std::optional<uint16_t> read_word(int bus, uint8_t addr, uint8_t reg) = 0;
    // One SMBus byte-data write that the law makes.
    virtual void write_byte(int bus, uint8_t addr, uint8_t reg, uint8_t value) = 0;
};

inline constexpr int SENSORS = 7;
inline constexpr int FAN_MODULES = 3;
inline constexpr int FANS = 5;  // the modules, then the supplies' fans
inline constexpr int SUPPLIES = 2;

// LINEAR11 word to hundredths of its unit, truncated toward zero.
int64_t linear11_hundredths(uint16_t word);
// A fan module's speed for its tachometer count.
int module_rpm(unsigned count);
// Duty, in percent, of a curve whose floor ends at floor_temp and that climbs
// slope percent per degree, at temperature t (clamped to 0 to 99).
int curve_duty(int floor_temp, int slope, int t);

// Profile index from the airflow register: 1 when fans 0 to 2 all blow the
// reversed way, else 0.
int profile_of_airflow(uint8_t reg);

class ControlModel {
  public:
    explicit ControlModel(int profile);

    // The start-up operation: first reading, seeding, every fan set once.
    void start(DeviceAnswers &board);
    // One fan control cycle.
    void fan_cycle(DeviceAnswers &board);
    // One health cycle: the health document's text.
    std::string health_document(DeviceAnswers &board) const;

    int duty() const { return duty_; }
    int temperature(int sensor) const { return temp_[sensor]; }
    // Cycles that wrote the fans, and that a failed reading cut short.
    uint64_t acting_cycles() const { return acting_; }
    uint64_t skipped_cycles() const { return skipped_; }

  private:
    struct Node {
        int rise_floor;  // last temperature of the rise curve's floor
        int slope;       // percent per degree
        int init_duty;
        int hysteresis;
        int confirm;
        int state = 1;  // 1 rising, 2 falling
        int rise_count = 0;
        int fall_count = 0;
        int prev = 0;
        int duty = 0;
        bool acted = false;
    };

    // Reads sensors 0 to 6 into temp_ until one fails: true when all were read.
    bool read_sensors(DeviceAnswers &board);
    void evaluate_trend(Node &node, int temp);
    int node_duty(const Node &node, int temp) const;
    void set_fans(DeviceAnswers &board) const;

    std::array<int, 2> controlled_;  // node indexes
    std::array<Node, 2> nodes_;
    std::array<int, SENSORS> warn_;
    std::array<int, SENSORS> temp_{};
    int duty_ = 40;
    uint64_t acting_ = 0;
    uint64_t skipped_ = 0;
};

}  // namespace soak

#endif
