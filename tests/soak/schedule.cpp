// SPDX-License-Identifier: Apache-2.0
#include "schedule.h"

#include <algorithm>
#include <cstdio>

namespace soak {

namespace {

// Builds a bus target in Target's field order {cpld, bus, addr, reg}, with cpld false so faults()
// will draw one of the three bus fault types for it.
constexpr Target i2c(int bus, uint8_t addr, uint8_t reg) {
    return {false, bus, addr, reg};
}
// A CPLD target keeps bus and addr at zero; faults() writes only its register into the fault spec.
constexpr Target cpld(uint16_t reg) {
    return {true, 0, 0, reg};
}

// Supply voltages worth showing: whole volts, just under and over a volt,
// the usual mains and 12 V rails.
constexpr int VIN_MV[] = {0, 999, 1000, 11750, 12000, 110000, 230000, 230999, 264000};

}  // namespace

// Prints at least two hex digits after "0x": 5 gives "0x05" and 0x234 gives "0x234". The 16-byte
// buffer holds the widest 32-bit value, "0x" plus eight digits plus the terminator.
std::string hex(unsigned value) {
    char text[16];
    snprintf(text, sizeof text, "0x%02x", value);
    return text;
}

// Names used for the report's per-type counts; the empty string is reached only by a value outside
// the four enumerators.
const char *fault_name(FaultType type) {
    switch (type) {
        case FaultType::DeviceNack:
            return "device not answering";
        case FaultType::RegisterNack:
            return "register failed";
        case FaultType::MissingNode:
            return "node missing";
        case FaultType::CpldRefused:
            return "CPLD request refused";
    }
    return "";
}

// Built once on the first call and shared by reference afterwards: the seven sensor reads first,
// then the three module PWM registers.
const std::vector<Target> &fan_cycle_targets() {
    static const std::vector<Target> targets = {
        i2c(3, 0x1a, 0x01),  i2c(3, 0x1a, 0x02),  i2c(11, 0x1a, 0x07), i2c(11, 0x1a, 0x01),
        i2c(11, 0x1a, 0x02), i2c(11, 0x1a, 0x03), i2c(11, 0x1a, 0x04),  // the seven sensors
        i2c(23, 0x4d, 0x60), i2c(23, 0x4d, 0x40), i2c(23, 0x4d, 0x30),  // the modules' PWM
    };
    return targets;
}

// Each module's two-register reading opens with CPLD read 0x234 and register 0x25, and each supply
// reading opens with CPLD read 0x204, so a fault can land on any step of those sequences.
const std::vector<Target> &health_cycle_targets() {
    static const std::vector<Target> targets = {
        cpld(0x234), i2c(23, 0x4d, 0x25), i2c(23, 0x4d, 0x6e), i2c(23, 0x4d, 0x6f),
        cpld(0x234), i2c(23, 0x4d, 0x25), i2c(23, 0x4d, 0x4e), i2c(23, 0x4d, 0x4f),
        cpld(0x234), i2c(23, 0x4d, 0x25), i2c(23, 0x4d, 0x3e), i2c(23, 0x4d, 0x3f),
        cpld(0x204), i2c(12, 0x5a, 0x90),  // supply 0's fan
        cpld(0x204), i2c(13, 0x5b, 0x90),  // supply 1's fan
        cpld(0x204), i2c(12, 0x5a, 0x88),  // supply 0's input voltage
        cpld(0x204), i2c(13, 0x5b, 0x88),
    };
    return targets;
}

// Makes one chance() draw per target, so each target fails independently at fault_rate_. An i2c
// target then takes below(3), which maps 0, 1 and 2 onto DeviceNack, RegisterNack and MissingNode
// by enum order. For example, a RegisterNack on {bus 23, 0x4d, 0x60} gives "i2c 23 0x4d 0x60
// nack". The extra draw happens only on a hit, so later draws depend on all earlier ones, and that
// still stays fixed for a given seed.
std::vector<std::string> Schedule::faults(const std::vector<Target> &targets) {
    std::vector<std::string> specs;
    for (const Target &t : targets) {
        if (!chance(fault_rate_)) continue;
        FaultType type = t.cpld ? FaultType::CpldRefused : static_cast<FaultType>(below(3));
        // Counted when drawn, whether or not the cycle later makes the request the fault aims at.
        ++injected[static_cast<int>(type)];
        std::string spec;
        switch (type) {
            case FaultType::DeviceNack:
                spec = "i2c " + std::to_string(t.bus) + " " + hex(t.addr) + " nack";
                break;
            case FaultType::RegisterNack:
                spec =
                    "i2c " + std::to_string(t.bus) + " " + hex(t.addr) + " " + hex(t.reg) + " nack";
                break;
            case FaultType::MissingNode:
                spec = "i2c " + std::to_string(t.bus) + " missing";
                break;
            case FaultType::CpldRefused:
                spec = "cpld read " + hex(t.reg);
                break;
        }
        specs.push_back(spec);
    }
    return specs;
}

// The chance() draw comes before the size test, so a fourth draw is made even after three events.
// With the default rate of 0.05, about 95 % of cycles get no event.
std::vector<std::string> Schedule::events() {
    std::vector<std::string> commands;
    while (chance(hotplug_rate_) && commands.size() < 3)
        commands.push_back(event());
    return commands;
}

std::string Schedule::event() {
    auto count = [&](const char *kind) { ++events_by_kind[kind]; };
    // Each draw in its own statement: the order in which the operands of one
    // expression are evaluated is the compiler's choice.
    const uint64_t kind = below(12);
    const std::string module = std::to_string(below(3));
    const std::string fan = std::to_string(below(5));
    const std::string supply = std::to_string(below(2));
    // The 40 % branch picks the removed, stalled, faulted, below-zero or "unpin all" variant of
    // each kind.
    const bool off = chance(0.4);
    switch (kind) {
        case 0:
            count("fan module removed or fitted");
            return "fan " + module + (off ? " absent" : " present");
        case 1:
            count("fan stalled or freed");
            return "fan " + fan + (off ? " stall" : " ok");
        case 2:
            count("fan fault flagged or cleared");
            return "fan " + module + (off ? " fault" : " ok");
        case 3:
            count("supply removed or fitted");
            return "psu " + supply + (off ? " absent" : " present");
        case 4: {
            count("supply input voltage");
            // The off branch picks one of the listed voltages; otherwise the value is uniform from
            // 0 to 300000 mV.
            const uint64_t mv = off ? VIN_MV[below(std::size(VIN_MV))] : below(300001);
            return "psu " + supply + " vin " + std::to_string(mv);
        }
        case 5: {
            count("sensor pinned to an extreme");
            const int sensor = static_cast<int>(below(7));
            // Below zero, or above the curves' last degree.
            const int degc = static_cast<int>(below(128));
            // With degc 30: the off branch gives -31, otherwise 100 + 30 % 28 = 102. The range is
            // -128 to -1 below zero, or 100 to 127 above.
            pinned_[sensor] = off ? -1 - degc : 100 + degc % 28;
            return "set temp " + std::to_string(sensor) + " " + std::to_string(pinned_[sensor]);
        }
        case 6:
        case 7:
        case 8: {
            // Small steps and jumps on the sensors that drive the fans keep the
            // trend detector busy.
            count("sensor pinned in range");
            // Sensors 2 to 5 only.
            const int sensor = 2 + static_cast<int>(below(4));
            // A step from -4 to +4 degrees.
            const int step = static_cast<int>(below(9)) - 4;
            const int jump = static_cast<int>(below(100));
            // One time in five, jumps anywhere from 0 to 99; otherwise steps from the last pinned
            // value. That value may be an extreme from case 5, so -31 + 3 clamps to 0.
            pinned_[sensor] = chance(0.2) ? jump : std::clamp(pinned_[sensor] + step, 0, 99);
            return "set temp " + std::to_string(sensor) + " " + std::to_string(pinned_[sensor]);
        }
        case 9: {
            count("sensor released");
            const std::string sensor = std::to_string(below(7));
            return off ? "unpin all" : "unpin " + sensor;
        }
        case 10: {
            count("load changed");
            // A value from 0 to 100 in steps of 5, printed with two decimals: 5 gives "0.05", 35
            // gives "0.35" and 100 gives "1.00".
            const uint64_t percent = below(21) * 5;
            return "set load " + std::to_string(percent / 100) + "." +
                   std::to_string(percent % 100 / 10) + std::to_string(percent % 10);
        }
        default:
            count("ambient changed");
            // Ambient from -10 to 45 degrees.
            return "set ambient " + std::to_string(static_cast<int>(below(56)) - 10);
    }
}

}  // namespace soak
