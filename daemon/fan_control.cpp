// Fan control: the start-up operation and the cycle run on every wake-up of
// the fan-control loop.

#include "smartfan.h"

void fsc_init() {
    if (!profile_has_curves(current_profile())) return;
    fsc_build_duty_tables();
}

// One fan control cycle per wake-up. Sensor reading and fan writes are not
// part of the cycle yet; the wake-up itself is what the loop delivers.
void fsc_run(uv_async_t * /*handle*/) {}
