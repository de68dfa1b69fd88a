// The simulated board's model time: real monotonic time scaled by a speed
// factor, plus whatever time was skipped at once. Speed 0 stops the clock, so
// that model time moves only when skipped (for tests that step it).
#ifndef SIM_MODEL_CLOCK_H
#define SIM_MODEL_CLOCK_H

#include <chrono>

namespace boardsim {

class ModelClock {
  public:
    explicit ModelClock(double speed = 1.0)
        : start_(std::chrono::steady_clock::now()), speed_(speed) {}

    // Seconds of model time since the clock started.
    double now() const {
        std::chrono::duration<double> real = std::chrono::steady_clock::now() - start_;
        return real.count() * speed_ + skipped_;
    }
    void skip(double seconds) { skipped_ += seconds; }
    double speed() const { return speed_; }

  private:
    std::chrono::steady_clock::time_point start_;
    double speed_;
    double skipped_ = 0;
};

}  // namespace boardsim

#endif
