// SPDX-License-Identifier: Apache-2.0
// Duty curves: fan duty in percent for each whole degree from 0 to 99, one
// rising and one falling curve per controlling sensor. Tables are filled once
// at start-up so the control loop only ever does a table read.
#include <algorithm>
#include <cstdint>

#include "duty_curves.h"
#include "profiles.h"

uint8_t roa_rise_q7273[DUTY_TABLE_SIZE];
uint8_t roa_drop_q7273[DUTY_TABLE_SIZE];
uint8_t roa_rise_q7000[DUTY_TABLE_SIZE];
uint8_t roa_drop_q7000[DUTY_TABLE_SIZE];
uint8_t foa_rise_q7001[DUTY_TABLE_SIZE];
uint8_t foa_drop_q7001[DUTY_TABLE_SIZE];
uint8_t foa_rise_q7751[DUTY_TABLE_SIZE];
uint8_t foa_drop_q7751[DUTY_TABLE_SIZE];

namespace {

// A falling curve is its rising curve moved this many degrees down, so the
// fans do not hunt when a sensor wobbles around one temperature.
constexpr int DROP_OFFSET = 2;

// A curve holds FLOOR_DUTY up to floor_temp, then climbs slope percent per
// degree until it reaches FULL_DUTY at full_temp.
struct duty_curve {
    uint8_t *table;
    int floor_temp;
    int slope;
    int full_temp;
};

constexpr int curve_duty(const duty_curve &c, int t) {
    return std::min(FULL_DUTY, std::max(FLOOR_DUTY, FLOOR_DUTY + c.slope * (t - c.floor_temp)));
}

constexpr duty_curve ROA_RISE_Q7273{roa_rise_q7273, 29, 3, 49};
constexpr duty_curve ROA_DROP_Q7273{roa_drop_q7273, 27, 3, 47};
constexpr duty_curve ROA_RISE_Q7000{roa_rise_q7000, 45, 3, 65};
constexpr duty_curve ROA_DROP_Q7000{roa_drop_q7000, 43, 3, 63};
constexpr duty_curve FOA_RISE_Q7001{foa_rise_q7001, 31, 4, 46};
constexpr duty_curve FOA_DROP_Q7001{foa_drop_q7001, 29, 4, 44};
constexpr duty_curve FOA_RISE_Q7751{foa_rise_q7751, 50, 4, 65};
constexpr duty_curve FOA_DROP_Q7751{foa_drop_q7751, 48, 4, 63};

// The curve really starts climbing right after floor_temp, first hits
// FULL_DUTY at full_temp, and does so inside the table.
constexpr bool bounds_hold(const duty_curve &c) {
    return curve_duty(c, c.floor_temp) == FLOOR_DUTY &&
           curve_duty(c, c.floor_temp + 1) > FLOOR_DUTY &&
           curve_duty(c, c.full_temp - 1) < FULL_DUTY && curve_duty(c, c.full_temp) == FULL_DUTY &&
           c.floor_temp >= 0 && c.full_temp < DUTY_TABLE_SIZE;
}

constexpr bool is_drop_of(const duty_curve &drop, const duty_curve &rise) {
    return drop.slope == rise.slope && drop.floor_temp == rise.floor_temp - DROP_OFFSET &&
           drop.full_temp == rise.full_temp - DROP_OFFSET;
}

static_assert(bounds_hold(ROA_RISE_Q7273) && bounds_hold(ROA_DROP_Q7273));
static_assert(bounds_hold(ROA_RISE_Q7000) && bounds_hold(ROA_DROP_Q7000));
static_assert(bounds_hold(FOA_RISE_Q7001) && bounds_hold(FOA_DROP_Q7001));
static_assert(bounds_hold(FOA_RISE_Q7751) && bounds_hold(FOA_DROP_Q7751));
static_assert(is_drop_of(ROA_DROP_Q7273, ROA_RISE_Q7273));
static_assert(is_drop_of(ROA_DROP_Q7000, ROA_RISE_Q7000));
static_assert(is_drop_of(FOA_DROP_Q7001, FOA_RISE_Q7001));
static_assert(is_drop_of(FOA_DROP_Q7751, FOA_RISE_Q7751));

void store_duty(const duty_curve &c, int t) {
    // A temperature outside the table has no entry to fill.
    if (t < 0 || t >= DUTY_TABLE_SIZE) return;
    c.table[t] = static_cast<uint8_t>(curve_duty(c, t));
}

// Each builder stores its curve's duty for temperature t (0 to 99) in entry t.
void Roa_Q7273_Rise(int t) {
    store_duty(ROA_RISE_Q7273, t);
}
void Roa_Q7273_Drop(int t) {
    store_duty(ROA_DROP_Q7273, t);
}
void Roa_Q7000_Rise(int t) {
    store_duty(ROA_RISE_Q7000, t);
}
void Roa_Q7000_Drop(int t) {
    store_duty(ROA_DROP_Q7000, t);
}
void Foa_Q7001_Rise(int t) {
    store_duty(FOA_RISE_Q7001, t);
}
void Foa_Q7001_Drop(int t) {
    store_duty(FOA_DROP_Q7001, t);
}
void Foa_Q7751_Rise(int t) {
    store_duty(FOA_RISE_Q7751, t);
}
void Foa_Q7751_Drop(int t) {
    store_duty(FOA_DROP_Q7751, t);
}

}  // namespace

// All eight are built whatever the profile, so every table is valid however
// the board was detected.
void fsc_build_duty_tables() {
    for (int t = 0; t < DUTY_TABLE_SIZE; ++t) {
        Roa_Q7273_Rise(t);
        Roa_Q7273_Drop(t);
        Roa_Q7000_Rise(t);
        Roa_Q7000_Drop(t);
        Foa_Q7001_Rise(t);
        Foa_Q7001_Drop(t);
        Foa_Q7751_Rise(t);
        Foa_Q7751_Drop(t);
    }
}

int fsc_duty_lookup(int node, const uint8_t *rise, const uint8_t *drop) {
    threshold_node &n = profile_node(node);
    const uint8_t *table = n.state == NODE_RISING ? rise : drop;
    const int32_t t = std::clamp<int32_t>(node_temp(n), 0, DUTY_TABLE_SIZE - 1);
    return table[t];
}
