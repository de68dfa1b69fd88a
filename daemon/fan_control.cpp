// SPDX-License-Identifier: Apache-2.0
// Fan control: the start-up operation, which seeds the control and sets every
// fan once, and the cycle run on every wake-up of the fan-control loop, which
// reads the sensors, lets the trend detector judge the two controlled nodes
// and writes the larger of their duties to the fans when either acted.

#include <algorithm>
#include <cstdint>

#include "board/board.h"
#include "smartfan.h"

namespace {

// A controlled node and its pair of duty curves.
struct controlled_node {
    int node;
    const uint8_t *rise;
    const uint8_t *drop;
};

// The two nodes a curve set controls, in the order they are evaluated.
struct controlled_pair {
    controlled_node first;
    controlled_node second;
};

const controlled_pair &controlled_nodes(int32_t curve_set) {
    static const controlled_pair foa{{4, foa_rise_q7001, foa_drop_q7001},
                                     {5, foa_rise_q7751, foa_drop_q7751}};
    static const controlled_pair roa{{2, roa_rise_q7273, roa_drop_q7273},
                                     {3, roa_rise_q7000, roa_drop_q7000}};
    return curve_set == CURVE_SET_ROA ? roa : foa;
}

// The profile's duty goes to fans 0 to fan_count - 1; a failed write is not
// retried here: the next acting cycle writes the fan again.
void set_fans(const thermal_profile &profile) {
    for (int i = 0; i < profile.fan_count; ++i)
        fanSpeedSet(i, profile.duty);
}

int32_t larger_duty(const controlled_pair &pair) {
    return std::max(profile_node(pair.first.node).duty, profile_node(pair.second.node).duty);
}

}  // namespace

int smart_fsc_get_temp() {
    thermal_profile &profile = current_profile();
    if (!profile_has_curves(profile)) return -1;
    const int count = std::min(profile.sensor_count, NODE_COUNT);
    for (int i = 0; i < count; ++i) {
        int16_t temp = 0;
        if (tsTempGet(i, &temp) < 0) return -1;
        // Stored at once: a later failure keeps the readings taken so far.
        set_node_temp(profile.nodes[i], temp);
    }
    return 0;
}

void fsc_init() {
    thermal_profile &profile = current_profile();
    if (!profile_has_curves(profile)) return;
    fsc_build_duty_tables();

    const bool read = smart_fsc_get_temp() == 0;
    const controlled_pair &pair = controlled_nodes(profile.curve_set);
    for (const controlled_node &c : {pair.first, pair.second}) {
        threshold_node &node = profile_node(c.node);
        node.prev_temp = node_temp(node);
        // Every node starts rising, so a good reading takes the rise curve.
        node.duty = read ? fsc_duty_lookup(c.node, c.rise, c.drop) : node.init_duty;
    }
    profile.duty = larger_duty(pair);
    set_fans(profile);
}

void fsc_run(uv_async_t * /*handle*/) {
    thermal_profile &profile = current_profile();
    if (!profile_has_curves(profile)) return;
    // A failed reading skips the whole cycle: the fans keep their duty and
    // the trend is not advanced.
    if (smart_fsc_get_temp() != 0) return;

    const controlled_pair &pair = controlled_nodes(profile.curve_set);
    smart_fsc_trend(pair.first.node);
    smart_fsc_trend(pair.second.node);
    bool acted = false;
    for (const controlled_node &c : {pair.first, pair.second}) {
        threshold_node &node = profile_node(c.node);
        node.duty = fsc_duty_lookup(c.node, c.rise, c.drop);
        acted = acted || node.change == CHANGE_SET_FANS;
    }
    profile.duty = larger_duty(pair);
    if (acted) set_fans(profile);
}
