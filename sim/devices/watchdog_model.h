// SPDX-License-Identifier: Apache-2.0
// The board's hardware watchdog. Bit 2 of CPLD register 0x102 going from 0 to
// 1 starts its countdown (writing the bit again while set does not restart
// it; clearing it stops the countdown); any level change of core GPIO line 15
// while that line is an output starts the countdown afresh. When the
// countdown runs out the board is reset. Times are model seconds.
#ifndef SIM_WATCHDOG_MODEL_H
#define SIM_WATCHDOG_MODEL_H

#include <json-c/json.h>

#include <cstdint>
#include <optional>

#include "gpio_model.h"

namespace boardsim {

class WatchdogModel {
  public:
    static constexpr uint16_t CONTROL_REG = 0x102;
    static constexpr uint8_t CONTROL_POWER_ON = 0x00;
    static constexpr uint8_t ENABLE_BIT = 0x04;
    static constexpr int WDI_LINE = 15;  // core block
    // Longer than the 30 s that a free-running toggle of the line takes.
    static constexpr double DEFAULT_TIMEOUT = 60.0;
    // The timeouts it takes: a millisecond to some 31 years.
    static constexpr double MIN_TIMEOUT = 0.001;
    static constexpr double MAX_TIMEOUT = 1e9;

    explicit WatchdogModel(double timeout = DEFAULT_TIMEOUT) { set_timeout(timeout); }

    // A write of the control register, from before to after.
    void control_written(uint8_t before, uint8_t after, double now);
    // A GPIO register write; services the watchdog when it moved line 15.
    void gpio_written(const GpioChange &change, double now);
    // True once when an armed countdown has run out: the board resets, and the
    // watchdog is disarmed and counts the reset.
    bool take_expiry(double now);

    // False, and the timeout stays, for one outside MIN_TIMEOUT to
    // MAX_TIMEOUT (NaN included, which would never run out).
    bool set_timeout(double timeout) {
        if (!(timeout >= MIN_TIMEOUT && timeout <= MAX_TIMEOUT)) return false;
        timeout_ = timeout;
        return true;
    }
    double timeout() const { return timeout_; }
    bool armed() const { return deadline_.has_value(); }
    uint64_t resets() const { return resets_; }
    uint64_t services() const { return services_; }
    json_object *to_json(double now) const;

  private:
    double timeout_ = DEFAULT_TIMEOUT;
    std::optional<double> deadline_;
    uint64_t resets_ = 0;
    uint64_t services_ = 0;
    std::optional<double> low_since_;  // the service line went low then
    double last_low_pulse_ = 0;        // how long it stayed low last time
};

}  // namespace boardsim

#endif
