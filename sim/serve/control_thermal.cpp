// SPDX-License-Identifier: Apache-2.0
#include "control_thermal.h"

#include <cmath>

#include "completion.h"
#include "fan_controller_model.h"
#include "hex_text.h"
#include "json_number.h"
#include "number_arg.h"
#include "temp_monitor_model.h"
#include "wire.h"

namespace boardsim {

namespace {

// Registers the thermal commands (sensor pins, load, ambient, fans) on the control command line,
// with each option writing into a member field, and applies whichever command was parsed to the
// board's thermal model, fan controller and CPLD. clear_values has to run before each parse, and
// apply after it. apply returns nothing when none of these commands was parsed, so the caller can
// try its other command groups. A fan's presence bit sits at PRESENCE_FIRST_BIT plus its index:
// fan 1 uses 1 << 6, which is 0x40.
constexpr uint16_t REG_FAN_PRESENCE = 0x234;
constexpr int PRESENCE_FIRST_BIT = 5;

// The text starts with "Error: " and ends in a newline; a scenario check keeps only the text up to
// that first newline.
ControlResult usage(const std::string &why) {
    return {STATUS_USAGE, "Error: " + why + "\n"};
}

}  // namespace

const char *const ThermalControl::HELP =
    "  set temp SENSOR DEGC         pin a sensor (0-6 or Q5, Q6, U7273, Q7000, Q7001,\n"
    "                               Q7751, Q7752) at a temperature\n"
    "  unpin SENSOR|all             let the thermal model drive the sensor again\n"
    "  set load L                   board load, 0 (idle) to 1 (full)\n"
    "  set ambient DEGC             air temperature at the inlet\n"
    "  fan N present|absent         fit or remove fan module N (0-2)\n"
    "  fan N fault|ok|stall         flag a fault on fan N, clear it, or block its rotor\n"
    "                               (stall and ok also on the supplies' fans 3 and 4)\n"
    "  fan N rpm RPM|auto           hold fan N (0-4) at a speed, or let it follow again\n";

// set temp and set ambient share degc_, each with its own range check, because a command line
// parses only one of them.
ThermalControl::ThermalControl(CLI::App &app, CLI::App &set) {
    // The completion offers each sensor's index and name.
    std::vector<std::string> sensors;
    for (size_t i = 0; i < SENSORS.size(); ++i)
        sensors.push_back(std::to_string(i));
    for (const SensorWiring &sensor : SENSORS)
        sensors.push_back(sensor.name);
    set_temp_ = set.add_subcommand(
        "temp", "Pin a sensor at a temperature until 'unpin': set temp SENSOR DEGC");
    set_temp_->add_option("SENSOR", sensor_, "Sensor index 0-6 or name (Q5 ... Q7752)")
        ->required()
        ->check(completion::offers(sensors));
    set_temp_->add_option("DEGC", degc_, "Degrees Celsius, -128 to 127")
        ->required()
        ->transform(real_arg(-128, 127));

    unpin_ = app.add_subcommand("unpin", "Let the thermal model drive a pinned sensor again");
    // Appended only now, so that the list passed to unpin includes 'all'; apply handles 'all' only
    // for unpin.
    sensors.push_back("all");
    unpin_->add_option("SENSOR", sensor_, "Sensor index 0-6, name, or 'all'")
        ->required()
        ->check(completion::offers(sensors));

    set_load_ = set.add_subcommand("load", "Set the board's load: set load L");
    set_load_->add_option("L", load_, "0 (idle) to 1 (full load)")
        ->required()
        ->transform(real_arg(0, 1));

    set_ambient_ = set.add_subcommand("ambient", "Set the inlet air temperature: set ambient DEGC");
    set_ambient_->add_option("DEGC", degc_, "Degrees Celsius, -40 to 85")
        ->required()
        ->transform(real_arg(-40, 85));

    fan_ = app.add_subcommand(
        "fan",
        "Fit, remove, fault, stall or hold a fan: fan N present|absent|fault|ok|stall, "
        "fan N rpm RPM|auto");
    fan_->add_option("N", fan_index_, "Fan 0-2 (modules), 3-4 (supplies' fans)")
        ->required()
        ->transform(number_arg(0, FAN_COUNT - 1));
    fan_->add_option("ACTION", fan_action_, "present, absent, fault, ok, stall or rpm")
        ->required()
        ->check(CLI::IsMember({"present", "absent", "fault", "ok", "stall", "rpm"}));
    fan_->add_option("RPM", fan_value_, "With rpm: a speed in rpm, or 'auto'")
        ->check(completion::offers({"auto"}));
}

// The command line leaves an absent option's member as it was, so without this reset a value could
// carry over. For example, the RPM from "fan 0 rpm 500" would make a later "fan 0 fault" fail the
// RPM check.
void ThermalControl::clear_values() {
    sensor_.clear();
    degc_ = 0;
    load_ = 0;
    fan_index_ = 0;
    fan_action_.clear();
    fan_value_.clear();
}

// The first parsed command in this order is the one applied; the result with status 0 and no text
// means it was done.
std::optional<ControlResult> ThermalControl::apply(Board &board) {
    ThermalModel &thermal = board.thermal;
    if (set_temp_->parsed() || unpin_->parsed()) {
        // With set temp, 'all' is never accepted, so a sensor that parse_sensor rejects is refused
        // before *sensor is read.
        bool all = unpin_->parsed() && sensor_ == "all";
        std::optional<int> sensor = parse_sensor(sensor_);
        if (!all && !sensor)
            return usage("SENSOR: '" + sensor_ + "' is neither 0 to 6 nor a sensor's name");
        if (set_temp_->parsed()) {
            thermal.pin(*sensor, degc_);
        } else {
            // Unpins every sensor for 'all', otherwise only the named one.
            for (int s = 0; s < SENSOR_COUNT; ++s)
                if (all || s == *sensor) thermal.unpin(s);
        }
        return ControlResult{};
    }
    if (set_load_->parsed()) {
        thermal.set_load(load_);
        return ControlResult{};
    }
    if (set_ambient_->parsed()) {
        thermal.set_ambient(degc_);
        return ControlResult{};
    }
    if (fan_->parsed()) return apply_fan(board);
    return std::nullopt;
}

ControlResult ThermalControl::apply_fan(Board &board) {
    ThermalModel &thermal = board.thermal;
    // Fans at FAN_MODULES and above are the supplies' fans. They take only ok, stall and rpm, so
    // "fan 3 present" is refused here.
    bool module = fan_index_ < FAN_MODULES;
    bool supply_ok = fan_action_ == "ok" || fan_action_ == "stall" || fan_action_ == "rpm";
    if (!module && !supply_ok)
        return usage("fan " + std::to_string(fan_index_) + ": '" + fan_action_ +
                     "' applies to the fan modules 0 to 2 only");
    // RPM must be given exactly when the action is rpm. "fan 0 rpm" lacks it, and "fan 0 fault 5"
    // has one that is not expected.
    if ((fan_action_ == "rpm") == fan_value_.empty())
        return usage(fan_action_ == "rpm" ? "fan N rpm needs RPM or 'auto'"
                                          : "'" + fan_value_ + "' is not expected here");
    if (fan_action_ == "present" || fan_action_ == "absent") {
        uint8_t bit = static_cast<uint8_t>(1u << (PRESENCE_FIRST_BIT + fan_index_));
        uint8_t reg = board.cpld.get(REG_FAN_PRESENCE);
        // A set bit means absent. Only this fan's bit changes; the register's other bits are kept.
        board.cpld.set(REG_FAN_PRESENCE, fan_action_ == "absent" ? reg | bit : reg & ~bit);
    } else if (fan_action_ == "fault") {
        board.fan_controller->inject_fault(fan_index_, true);
    } else if (fan_action_ == "ok") {
        // Only the fan modules carry a controller fault; ok on a supply's fan clears just its
        // stall.
        if (module) board.fan_controller->inject_fault(fan_index_, false);
        thermal.set_stalled(fan_index_, false);
    } else if (fan_action_ == "stall") {
        thermal.set_stalled(fan_index_, true);
    } else if (fan_value_ == "auto") {
        thermal.unpin_rpm(fan_index_);
    } else {
        std::optional<uint64_t> rpm = parse_number(fan_value_);
        // Speeds above 100000 are refused before the value is pinned as a double.
        if (!rpm || *rpm > 100000)
            return usage("RPM: '" + fan_value_ + "' is not a speed from 0 to 100000 or 'auto'");
        thermal.pin_rpm(fan_index_, static_cast<double>(*rpm));
    }
    return ControlResult{};
}

}  // namespace boardsim
