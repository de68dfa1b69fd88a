// The simulated board's model time: real time scaled by a speed, which a
// test may set to 0 to hold the clock and then move it on by exact steps.
// Everything on the board that takes time (the EEPROM's write cycle, the
// thermal model, fan spin-up, scenarios) runs on this one clock.
#ifndef SIM_MODEL_CLOCK_H
#define SIM_MODEL_CLOCK_H

#include <chrono>
#include <cstdint>

namespace boardsim {

class ModelClock {
  public:
    explicit ModelClock(double speed = 1.0) : speed_(speed) {}

    uint64_t now_us() const { return base_us_ + scaled_since_mark(); }
    // Model seconds since the board started.
    double now() const { return static_cast<double>(now_us()) / 1e6; }
    double speed() const { return speed_; }
    void set_speed(double speed) {
        rebase();
        speed_ = speed;
    }
    void advance_us(uint64_t us) {
        rebase();
        base_us_ += us;
    }

  private:
    using Clock = std::chrono::steady_clock;
    uint64_t scaled_since_mark() const {
        auto real = std::chrono::duration<double, std::micro>(Clock::now() - mark_).count();
        return static_cast<uint64_t>(real * speed_);
    }
    void rebase() {
        base_us_ = now_us();
        mark_ = Clock::now();
    }

    uint64_t base_us_ = 0;
    Clock::time_point mark_ = Clock::now();
    double speed_ = 1.0;
};

}  // namespace boardsim

#endif
