// The simulated board's own time. Model time runs at a chosen multiple of
// real time (serve --speed), can be held (speed 0) and moved on by hand, so
// that the devices' timings (the EEPROM's write cycle, the watchdog's
// countdown, the thermal model) can be tested without waiting.
#ifndef SIM_MODEL_CLOCK_H
#define SIM_MODEL_CLOCK_H

#include <chrono>
#include <cstdint>

namespace boardsim {

class ModelClock {
  public:
    explicit ModelClock(double speed = 1.0) : speed_(speed) {}

    // Model time since the board started.
    uint64_t now_us() const { return base_us_ + scaled_since_mark(); }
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
    // Back to model time 0 at the given speed.
    void restart(double speed) {
        base_us_ = 0;
        mark_ = Clock::now();
        speed_ = speed;
    }
    void skip(double seconds) { advance_us(static_cast<uint64_t>(seconds * 1e6)); }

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
