// SPDX-License-Identifier: Apache-2.0
#include "watchdog_model.h"

#include <algorithm>

#include "json_number.h"

namespace boardsim {

void WatchdogModel::control_written(uint8_t before, uint8_t after, double now) {
    bool was = (before & ENABLE_BIT) != 0;
    bool is = (after & ENABLE_BIT) != 0;
    // The deadline is set only on the enable bit's rising edge, so rewriting the control register
    // with enable still set does not extend it.
    if (!was && is) deadline_ = now + timeout_;
    if (!is) deadline_.reset();
}

void WatchdogModel::gpio_written(const GpioChange &change, double now) {
    // Only changes driven on the WDI line of the Core block count as a service.
    if (change.block != GpioBlockId::Core || (change.driven_changed & (1u << WDI_LINE)) == 0)
        return;
    ++services_;
    // A service restarts the countdown only while the watchdog is armed.
    if (deadline_) deadline_ = now + timeout_;
    if ((change.level & (1u << WDI_LINE)) == 0) {
        low_since_ = now;
    } else if (low_since_) {
        // This is the width of the last low pulse, from its falling edge to its rising edge. For
        // example, low at 10.0 s and high at 10.05 s gives 0.05, reported as 50 ms.
        last_low_pulse_ = now - *low_since_;
        low_since_.reset();
    }
}

bool WatchdogModel::take_expiry(double now) {
    if (!deadline_ || now < *deadline_) return false;
    // Expiry fires once. The watchdog then stays disarmed until the enable bit rises again.
    deadline_.reset();
    low_since_.reset();
    ++resets_;
    return true;
}

json_object *WatchdogModel::to_json(double now) const {
    json_object *doc = json_object_new_object();
    json_object_object_add(doc, "armed", json_object_new_boolean(armed()));
    json_object_object_add(doc, "timeout_s", json_real(timeout_));
    if (deadline_)
        json_object_object_add(doc, "remaining_s", json_real(std::max(0.0, *deadline_ - now)));
    json_object_object_add(doc, "services", json_object_new_uint64(services_));
    json_object_object_add(doc, "last_low_pulse_ms", json_real(last_low_pulse_ * 1000.0));
    json_object_object_add(doc, "resets", json_object_new_uint64(resets_));
    return doc;
}

}  // namespace boardsim
