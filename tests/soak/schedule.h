// SPDX-License-Identifier: Apache-2.0
// The soak's seeded schedule of device faults and hot-plug events, in the
// words of the simulated board's control commands. The same seed gives the
// same commands in the same order.
#ifndef TESTS_SOAK_SCHEDULE_H
#define TESTS_SOAK_SCHEDULE_H

#include <array>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace soak {

// A byte or register number as the board's control words and log write it.
std::string hex(unsigned value);

enum class FaultType { DeviceNack, RegisterNack, MissingNode, CpldRefused };
inline constexpr int FAULT_TYPES = 4;
const char *fault_name(FaultType type);

// A device access that a cycle makes, as a fault can aim at it.
struct Target {
    bool cpld;
    int bus;  // i2c
    uint8_t addr;
    uint16_t reg;  // i2c register or CPLD register
};

// The accesses of a fan control cycle and of a health cycle when nothing
// fails and every fan is fitted.
const std::vector<Target> &fan_cycle_targets();
const std::vector<Target> &health_cycle_targets();

class Schedule {
  public:
    Schedule(uint64_t seed, double fault_rate, double hotplug_rate)
        : rng_(seed), fault_rate_(fault_rate), hotplug_rate_(hotplug_rate) {}

    // Faults for fault_rate of the targets, in the words of 'fault add' (each
    // is to take effect once).
    std::vector<std::string> faults(const std::vector<Target> &targets);
    // Hot-plug and sensor events to apply before a cycle (mostly none).
    std::vector<std::string> events();

    std::array<uint64_t, FAULT_TYPES> injected{};
    std::map<std::string, uint64_t> events_by_kind;

  private:
    uint64_t below(uint64_t n) { return rng_() % n; }
    bool chance(double p) { return static_cast<double>(rng_() >> 11) * 0x1p-53 < p; }
    std::string event();

    std::mt19937_64 rng_;  // fully specified by the standard: the same on every platform
    double fault_rate_;
    double hotplug_rate_;
    std::array<int, 7> pinned_{40, 40, 40, 40, 40, 40, 40};  // last pinned, per sensor
};

}  // namespace soak

#endif
