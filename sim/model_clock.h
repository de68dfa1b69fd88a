// The board's model time: real time scaled by the speed given to 'serve', so
// that slow processes (a watchdog's timeout, warming and cooling) can be run
// faster or slower than they happen on the board.
#ifndef SIM_MODEL_CLOCK_H
#define SIM_MODEL_CLOCK_H

#include <chrono>

namespace boardsim {

class ModelClock {
  public:
    using Real = std::chrono::steady_clock;

    explicit ModelClock(double speed = 1.0) : speed_(speed), start_(Real::now()) {}

    double speed() const { return speed_; }
    // Model seconds since the board started.
    double now() const {
        return std::chrono::duration<double>(Real::now() - start_).count() * speed_;
    }

  private:
    double speed_;  // model seconds per real second
    Real::time_point start_;
};

}  // namespace boardsim

#endif
