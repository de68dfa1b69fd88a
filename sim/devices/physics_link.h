// SPDX-License-Identifier: Apache-2.0
// What the sensor and fan chips see of the board's physics: temperatures
// in, fan speeds out. A temperature monitor reads the sensors, the fan
// controller and the supplies drive their fans and read the rotors back.
// The thermal model is the one behind it on the board; the devices know only
// this face of it.
#ifndef SIM_PHYSICS_LINK_H
#define SIM_PHYSICS_LINK_H

namespace boardsim {

inline constexpr int SENSOR_COUNT = 7;
inline constexpr int FAN_MODULES = 3;  // fans 0 to 2; fans 3 and 4 are the supplies'
inline constexpr int FAN_COUNT = 5;

class PhysicsLink {
  public:
    // Model seconds since the start.
    virtual double time() const = 0;
    virtual double ambient() const = 0;
    // A sensor's reading (0 to SENSOR_COUNT - 1), in degrees.
    virtual double temperature(int sensor) const = 0;

    // A fan (0 to FAN_COUNT - 1): the drive (0 to 1) its controller
    // commands, false when the value is not a finite number; its rotor's
    // speed; whether it is fitted and whether its rotor is blocked.
    virtual bool set_drive(int fan, double drive) = 0;
    virtual double rpm(int fan) const = 0;
    virtual bool present(int fan) const = 0;
    virtual bool stalled(int fan) const = 0;

  protected:
    ~PhysicsLink() = default;
};

}  // namespace boardsim

#endif
