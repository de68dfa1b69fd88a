// SPDX-License-Identifier: Apache-2.0
#include "thermal_model.h"

#include <algorithm>
#include <cmath>

namespace boardsim {

namespace {

// Degrees above ambient at three modules running 40 %. The two sensors whose
// curves drive the fans on each model are set so that at idle they sit on
// the curves' floor (a few degrees below the last floor temperature), and at
// full load the loop settles near 90 %: there the rise, halved by the
// doubled airflow, puts both on their curves at about 90 %. The other
// sensors stay clear of their warning limits unless a fan module is lost at
// full load.
constexpr std::array<SensorHeat, SENSOR_COUNT> HEAT_B = {{
    {10, 30, 40},     // Q5
    {13, 32, 40},     // Q6
    {15, 35, 30},     // U7273
    {22, 40, 50},     // Q7000
    {4.5, 32.5, 30},  // Q7001: inlet side; idle 29.5, floor up to 31
    {22, 53, 45},     // Q7751: idle 47, floor up to 50
    {20, 40, 50},     // Q7752
}};

// The reversed airflow turns the board around: U7273 and Q7000 drive.
constexpr std::array<SensorHeat, SENSOR_COUNT> HEAT_BR = {{
    {10, 30, 40},  // Q5
    {13, 32, 40},  // Q6
    {3, 38, 30},   // U7273: inlet side; idle 28, floor up to 29
    {17, 56, 45},  // Q7000: idle 42, floor up to 45
    {20, 40, 40},  // Q7001
    {20, 40, 45},  // Q7751
    {20, 40, 50},  // Q7752
}};

// Longer spans of model time are taken in steps short enough for the fans'
// lag, and never in more steps than this.
constexpr double MAX_STEP_S = 0.25;
constexpr double MAX_STEPS = 20000;

double approach(double value, double target, double seconds, double tau) {
    return target + (value - target) * std::exp(-seconds / tau);
}

}  // namespace

ThermalModel::ThermalModel(Model model) : ThermalModel(model == Model::BR ? HEAT_BR : HEAT_B) {}

ThermalModel::ThermalModel(const std::array<SensorHeat, SENSOR_COUNT> &heat) : heat_(heat) {
    for (int fan = 0; fan < FAN_COUNT; ++fan) {
        fans_[fan].drive = fan < FAN_MODULES ? MODULE_POWER_ON_DRIVE : PSU_FAN_POWER_ON_DRIVE;
        fans_[fan].rpm = target_rpm(fan);
    }
    for (int s = 0; s < SENSOR_COUNT; ++s)
        temp_[s] = steady_temperature(s);
}

double ThermalModel::target_rpm(int fan) const {
    const Fan &f = fans_[fan];
    if (f.pinned_rpm) return *f.pinned_rpm;
    if (!f.present || f.stalled) return 0;
    return full_rpm(fan) * std::clamp(f.drive, 0.0, 1.0);
}

double ThermalModel::rpm(int fan) const {
    const Fan &f = fans_[fan];
    return f.pinned_rpm ? *f.pinned_rpm : f.rpm;
}

double ThermalModel::airflow() const {
    double sum = 0;
    for (int fan = 0; fan < FAN_MODULES; ++fan)
        sum += std::clamp(rpm(fan) / MODULE_FULL_RPM, 0.0, 1.0);
    return sum / FAN_MODULES;
}

double ThermalModel::steady_temperature(int sensor) const {
    const SensorHeat &h = heat_[sensor];
    double rise = h.idle_rise + load_ * h.load_rise;
    return ambient_ + rise * (C0 + A_REF) / (C0 + airflow());
}

double ThermalModel::temperature(int sensor) const {
    return pinned_[sensor] ? *pinned_[sensor] : temp_[sensor];
}

void ThermalModel::advance(double seconds) {
    if (!(seconds > 0) || !std::isfinite(seconds)) return;
    time_ += seconds;
    double step = std::max(MAX_STEP_S, seconds / MAX_STEPS);
    while (seconds > 0) {
        double h = std::min(step, seconds);
        this->step(h);
        seconds -= h;
    }
}

void ThermalModel::step(double seconds) {
    for (int fan = 0; fan < FAN_COUNT; ++fan) {
        Fan &f = fans_[fan];
        double target = target_rpm(fan);
        f.rpm = approach(f.rpm, target, seconds, target > f.rpm ? SPIN_UP_TAU_S : RUN_DOWN_TAU_S);
    }
    // Pinned sensors go on being modelled underneath, so that releasing one
    // returns it to where the board has got to.
    for (int s = 0; s < SENSOR_COUNT; ++s)
        temp_[s] = approach(temp_[s], steady_temperature(s), seconds, heat_[s].tau_s);
}

}  // namespace boardsim
