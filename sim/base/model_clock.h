// SPDX-License-Identifier: Apache-2.0
// The simulated board's own time. Model time runs at a chosen multiple of
// real time (serve --speed), can be held (speed 0) and moved on by hand, so
// that the devices' timings (the EEPROM's write cycle, the watchdog's
// countdown, the thermal model) can be tested without waiting.
#ifndef SIM_MODEL_CLOCK_H
#define SIM_MODEL_CLOCK_H

#include <chrono>
#include <cstdint>
#include <limits>

namespace boardsim {

class ModelClock {
  public:
    // The fastest model time runs: a thousand times real time.
    static constexpr double MAX_SPEED = 1000;
    // A year of model time: the most one move of the clock takes it on.
    static constexpr uint64_t YEAR_US = 365ull * 24 * 3600 * 1000000;
    // Model time stands still here rather than wrap (after some 584,000
    // years).
    static constexpr uint64_t END_US = std::numeric_limits<uint64_t>::max();

    explicit ModelClock(double speed = 1.0) { set_speed(speed); }

    // Model time since the board started.
    uint64_t now_us() const { return saturating_add(base_us_, scaled_since_mark()); }
    double now() const { return static_cast<double>(now_us()) / 1e6; }

    // Whether the speed can be had: 0 to MAX_SPEED. Anything else (NaN, an
    // infinity, a negative speed) is refused and the clock runs on as it
    // did.
    static bool valid_speed(double speed) { return speed >= 0 && speed <= MAX_SPEED; }

    double speed() const { return speed_; }
    bool set_speed(double speed) {
        if (!valid_speed(speed)) return false;
        rebase();
        speed_ = speed;
        return true;
    }
    void advance_us(uint64_t us) {
        rebase();
        base_us_ = saturating_add(base_us_, us);
    }
    // Back to model time 0 at the given speed (0 when the speed is refused).
    void restart(double speed) {
        base_us_ = 0;
        mark_ = Clock::now();
        speed_ = valid_speed(speed) ? speed : 0;
    }

  private:
    using Clock = std::chrono::steady_clock;
    static uint64_t saturating_add(uint64_t a, uint64_t b) {
        return b > END_US - a ? END_US : a + b;
    }
    uint64_t scaled_since_mark() const {
        auto real = std::chrono::duration<double, std::micro>(Clock::now() - mark_).count();
        double scaled = real * speed_;
        // 2^64 as a double; anything from there on stands at the end.
        return scaled >= 18446744073709551616.0 ? END_US : static_cast<uint64_t>(scaled);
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
