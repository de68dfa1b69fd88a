// SPDX-License-Identifier: Apache-2.0
// The physics of the simulated board: the thermal model, which reaches the
// devices only through their PhysicsLink, and the scenario file format.
// Uses devices/ (that link) and base/.
//
// The board's physics: the temperature of each of the seven sensors and the
// rotor speed of each of the five fans, as functions of model time.
//
// Every sensor follows a first-order lag toward its steady temperature:
//
//   steady = ambient + (idle_rise + load * load_rise) * (C0 + A_REF) / (C0 + airflow)
//
// where airflow (0 to 1) is the mean speed of the three fan modules as a
// fraction of their full speed, A_REF the airflow of three modules at 40 %
// (the rises are given for it) and C0 the natural convection of a board
// whose fans stand still. A stalled or removed module adds no airflow, so
// the board warms. Each fan's rotor follows its drive with a spin-up lag
// (a slower run-down); a removed or stalled fan runs down to a stop.
//
// The model knows nothing of registers: the device models turn its values
// into register contents and register writes into drives.
#ifndef SIM_THERMAL_MODEL_H
#define SIM_THERMAL_MODEL_H

#include <array>
#include <cmath>
#include <optional>

#include "board_model.h"
#include "physics_link.h"

namespace boardsim {

// How one sensor warms: degrees above ambient at the reference airflow, idle
// and added at full load, and the time constant of its lag.
struct SensorHeat {
    double idle_rise;
    double load_rise;
    double tau_s;
};

class ThermalModel final : public PhysicsLink {
  public:
    static constexpr double C0 = 0.1;
    static constexpr double A_REF = 0.4;
    static constexpr double MODULE_FULL_RPM = 16000;
    static constexpr double PSU_FAN_FULL_RPM = 23000;
    static constexpr double SPIN_UP_TAU_S = 1.5;
    static constexpr double RUN_DOWN_TAU_S = 4.0;
    static constexpr double AMBIENT_DEFAULT = 25;
    // Until the management processor sets them, the fan modules run at full
    // duty and the supplies' fans at their own default.
    static constexpr double MODULE_POWER_ON_DRIVE = 1.0;
    static constexpr double PSU_FAN_POWER_ON_DRIVE = 0.4;

    // The board's sensors warm as the switch model's airflow direction
    // makes them; the model starts at the steady state of its power-on
    // drives at idle and the default ambient.
    explicit ThermalModel(Model model);
    explicit ThermalModel(const std::array<SensorHeat, SENSOR_COUNT> &heat);

    // Every value the model takes is a finite number: a NaN or an infinity
    // would spread through the whole model at the next step and stay there.
    // Such a value is refused (false) and nothing changes.

    // Moves model time on by seconds (> 0 and finite; anything else is
    // ignored).
    void advance(double seconds);
    // Model seconds advanced since the start.
    double time() const override { return time_; }

    bool set_load(double load) { return take(load_, load); }  // 0 idle to 1 full
    bool set_ambient(double degc) { return take(ambient_, degc); }
    double load() const { return load_; }
    double ambient() const override { return ambient_; }

    // The sensor's reading: its pin when pinned, else the modelled value.
    double temperature(int sensor) const override;
    double modelled_temperature(int sensor) const { return temp_[sensor]; }
    bool pin(int sensor, double degc) {
        if (!std::isfinite(degc)) return false;
        pinned_[sensor] = degc;
        return true;
    }
    void unpin(int sensor) { pinned_[sensor].reset(); }
    bool pinned(int sensor) const { return pinned_[sensor].has_value(); }
    // Where the sensor heads under the present conditions.
    double steady_temperature(int sensor) const;

    // Fans: the drive (0 to 1) the controller or supply commands; whether
    // the fan is fitted and whether its rotor is blocked; a speed held at an
    // exact value regardless of all that (until released).
    bool set_drive(int fan, double drive) override { return take(fans_[fan].drive, drive); }
    // A removed fan takes its rotor with it at once; fitted again, it spins
    // up from a stop.
    void set_present(int fan, bool present) {
        fans_[fan].present = present;
        if (!present) fans_[fan].rpm = 0;
    }
    void set_stalled(int fan, bool stalled) { fans_[fan].stalled = stalled; }
    bool pin_rpm(int fan, double rpm) {
        if (!std::isfinite(rpm)) return false;
        fans_[fan].pinned_rpm = rpm;
        return true;
    }
    void unpin_rpm(int fan) { fans_[fan].pinned_rpm.reset(); }
    double drive(int fan) const { return fans_[fan].drive; }
    bool present(int fan) const override { return fans_[fan].present; }
    bool stalled(int fan) const override { return fans_[fan].stalled; }
    bool rpm_pinned(int fan) const { return fans_[fan].pinned_rpm.has_value(); }
    double rpm(int fan) const override;
    // The speed the rotor heads for.
    double target_rpm(int fan) const;

    // Mean speed of the fan modules as a fraction of full speed, 0 to 1.
    double airflow() const;

  private:
    struct Fan {
        double drive = 0;
        double rpm = 0;
        bool present = true;
        bool stalled = false;
        std::optional<double> pinned_rpm;
    };
    static double full_rpm(int fan) {
        return fan < FAN_MODULES ? MODULE_FULL_RPM : PSU_FAN_FULL_RPM;
    }
    void step(double seconds);
    static bool take(double &into, double value) {
        if (!std::isfinite(value)) return false;
        into = value;
        return true;
    }

    std::array<SensorHeat, SENSOR_COUNT> heat_;
    std::array<double, SENSOR_COUNT> temp_{};
    std::array<std::optional<double>, SENSOR_COUNT> pinned_{};
    std::array<Fan, FAN_COUNT> fans_{};
    double time_ = 0;
    double load_ = 0;
    double ambient_ = AMBIENT_DEFAULT;
};

}  // namespace boardsim

#endif
