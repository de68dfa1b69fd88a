// SPDX-License-Identifier: Apache-2.0
#include "thermal_state.h"

#include <cmath>

#include "fan_controller_model.h"
#include "hex_text.h"
#include "json_number.h"
#include "temp_monitor_model.h"

namespace boardsim {

namespace {

// Rounds value to the nearest whole multiple of unit, so a number shows only the digits that
// matter: 23.456 with unit 0.01 gives round(2345.6) = 2346, then 23.46.
json_object *number(double value, double unit) {
    return json_real(std::round(value / unit) * unit);
}

// An empty optional becomes a null object, which json-c writes as null under its key, so
// "last_write" reads null for a fan never written; a set time is rounded to the millisecond.
json_object *model_seconds(std::optional<double> seconds) {
    return seconds ? number(*seconds, 0.001) : nullptr;
}

// Builds the "thermal" object from the thermal model and the clock: time, load and airflow are
// rounded to 0.001 and ambient to 0.01, while the clock's speed goes in unrounded. The "scenario"
// object appears only when the scenario has a name, and then reports how many of its steps are
// done out of the total.
json_object *physics_json(const Board &board) {
    const ThermalModel &thermal = board.thermal;
    json_object *physics = json_object_new_object();
    json_object_object_add(physics, "model_time", number(thermal.time(), 0.001));
    json_object_object_add(physics, "speed", json_real(board.clock.speed()));
    json_object_object_add(physics, "load", number(thermal.load(), 0.001));
    json_object_object_add(physics, "ambient", number(thermal.ambient(), 0.01));
    json_object_object_add(physics, "airflow", number(thermal.airflow(), 0.001));
    if (!board.scenario.name.empty()) {
        json_object *s = json_object_new_object();
        // A path is bytes: shown as a log entry shows one, valid UTF-8.
        json_object_object_add(s, "file", path_json(board.scenario.name));
        json_object_object_add(s, "done", json_object_new_uint64(board.scenario.done));
        json_object_object_add(s, "steps", json_object_new_uint64(board.scenario.steps.size()));
        json_object_object_add(physics, "scenario", s);
    }
    return physics;
}

json_object *sensors_json(const Board &board) {
    const ThermalModel &thermal = board.thermal;
    // The model's two controlling sensors; a sensor's "controls" flag is true when its index is
    // either of them.
    std::array<int, 2> controlling = controlling_sensors(board.model);
    json_object *sensors = json_object_new_array();
    for (int s = 0; s < SENSOR_COUNT; ++s) {
        const SensorWiring &w = SENSORS[s];
        // A sensor on sensor 0's bus takes its limit from the first monitor, and every other
        // sensor takes it from the second; both monitor pointers must be set before the state is
        // read.
        const TempMonitorModel &monitor = *board.monitors[w.bus == SENSORS[0].bus ? 0 : 1];
        json_object *o = json_object_new_object();
        json_object_object_add(o, "index", json_object_new_int(s));
        json_object_object_add(o, "name", json_object_new_string(w.name));
        json_object_object_add(o, "bus", json_object_new_int(w.bus));
        json_object_object_add(o, "reg", json_object_new_string(hex(w.reg, 2).c_str()));
        json_object_object_add(o, "temp", number(thermal.temperature(s), 0.01));
        // The byte the sensor would return, cast to int8_t so that a byte above 0x7f shows as a
        // negative number, e.g. 0xf6 as -10.
        json_object_object_add(
            o, "reading",
            json_object_new_int(static_cast<int8_t>(temperature_byte(thermal.temperature(s)))));
        json_object_object_add(o, "pinned", json_object_new_boolean(thermal.pinned(s)));
        // The monitor's limit divided by 256, e.g. a limit of 20480 shows as 80.0.
        json_object_object_add(o, "limit", json_real(monitor.limit(s) / 256.0));
        json_object_object_add(o, "controls",
                               json_object_new_boolean(s == controlling[0] || s == controlling[1]));
        json_object_array_add(sensors, o);
    }
    return sensors;
}

json_object *fans_json(const Board &board) {
    const ThermalModel &thermal = board.thermal;
    json_object *fans = json_object_new_array();
    const FanControllerModel &fc = *board.fan_controller;
    for (int fan = 0; fan < FAN_COUNT; ++fan) {
        json_object *o = json_object_new_object();
        json_object_object_add(o, "index", json_object_new_int(fan));
        // Indices below FAN_MODULES are module fans, read from the fan controller; the rest are
        // power-supply fans, and supply fan fan - FAN_MODULES holds their last commanded duty and
        // write count.
        bool module = fan < FAN_MODULES;
        json_object_object_add(o, "kind", json_object_new_string(module ? "module" : "psu"));
        json_object_object_add(o, "present", json_object_new_boolean(thermal.present(fan)));
        json_object_object_add(o, "stalled", json_object_new_boolean(thermal.stalled(fan)));
        json_object_object_add(
            o, "rpm", json_object_new_int(static_cast<int>(std::lround(thermal.rpm(fan)))));
        json_object_object_add(o, "rpm_pinned", json_object_new_boolean(thermal.rpm_pinned(fan)));
        if (module) {
            json_object_object_add(o, "channel", json_object_new_int(FAN_CHANNEL[fan]));
            json_object_object_add(o, "fault", json_object_new_boolean(fc.fault(fan)));
            json_object_object_add(o, "pwm", json_object_new_int(fc.pwm(fan)));
            // The PWM byte as a whole percent with integer division: pwm 128 gives 12800 / 255 =
            // 50, and pwm 255 gives 100.
            json_object_object_add(o, "duty", json_object_new_int(fc.pwm(fan) * 100 / 255));
            json_object_object_add(o, "count", json_object_new_int(fc.count(fan)));
            json_object_object_add(o, "writes", json_object_new_uint64(fc.pwm_writes(fan)));
            json_object_object_add(o, "last_write", model_seconds(fc.last_pwm_write(fan)));
        } else {
            const SupplyFan &sf = board.supply_fans[fan - FAN_MODULES];
            json_object_object_add(o, "psu", json_object_new_int(fan - FAN_MODULES));
            json_object_object_add(o, "duty", json_object_new_int(sf.command));
            json_object_object_add(o, "writes", json_object_new_uint64(sf.writes));
            json_object_object_add(o, "last_write", model_seconds(sf.last_write));
        }
        json_object_array_add(fans, o);
    }
    return fans;
}

}  // namespace

// Adds the three objects under "thermal", "sensors" and "fans"; json-c hands each one's ownership
// to the state document.
void add_thermal_state(const Board &board, json_object *state) {
    json_object_object_add(state, "thermal", physics_json(board));
    json_object_object_add(state, "sensors", sensors_json(board));
    json_object_object_add(state, "fans", fans_json(board));
}

}  // namespace boardsim
