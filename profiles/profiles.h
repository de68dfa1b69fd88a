// SPDX-License-Identifier: Apache-2.0
// Platform profiles: the two switch models' profile records and sensor-node
// tables, and the selection of a profile from the fans' airflow bits.
//
// profiles/ holds the daemon's tables that boardctl reads as well: these
// profiles, the duty curves (duty_curves.h) and the health report's file and
// names (health_names.h). It uses only libboard; the daemon and the tools
// stand on it.
#ifndef PROFILES_PROFILES_H
#define PROFILES_PROFILES_H

#include <atomic>
#include <cstddef>
#include <cstdint>

inline constexpr int NODE_COUNT = 7;
inline constexpr int PROFILE_COUNT = 2;

// Trend state of a node.
inline constexpr int32_t NODE_RISING = 1;
inline constexpr int32_t NODE_FALLING = 2;

// Change flag of a node.
inline constexpr int32_t CHANGE_NONE = 1;
inline constexpr int32_t CHANGE_SET_FANS = 2;

// Curve sets: which duty curves drive the fans.
inline constexpr int32_t CURVE_SET_FOA = 0;  // nodes 4 and 5
inline constexpr int32_t CURVE_SET_ROA = 1;  // nodes 2 and 3

// One board temperature sensor: fixed settings and live control state.
struct threshold_node {
    char name[32];
    uint8_t drop_low;
    uint8_t rise_low;
    uint8_t drop_high;
    uint8_t rise_high;
    uint8_t warn_limit;
    int32_t state;
    int32_t init_duty;
    int32_t reserved1;
    int32_t reserved2;
    int32_t duty;
    int32_t reserved3;
    int32_t hysteresis;
    int32_t confirm_count;
    int32_t rise_count;
    int32_t fall_count;
    int32_t cur_temp;  // shared with the health thread: use node_temp()/set_node_temp()
    int32_t prev_temp;
    int32_t change;
};

struct thermal_profile {
    char model_name[32];
    int32_t curve_set;
    int32_t sensor_count;
    int32_t reserved;
    int32_t duty;
    int32_t fan_count;
    threshold_node *nodes;
};

extern int32_t SwitchModel;
extern thermal_profile switch_thermal_threshold[PROFILE_COUNT];
extern threshold_node t5210b_threshold_nodes[NODE_COUNT];
extern threshold_node t5210br_threshold_nodes[NODE_COUNT];

// Reads the airflow register: 1 when the airflow bits of all three fans are
// set, 0 otherwise, or the negative result of the failed register read.
int GetSwitchModelFromFanAirflow();

// The profile selected at start-up.
inline thermal_profile &current_profile() {
    return switch_thermal_threshold[SwitchModel];
}
inline threshold_node &profile_node(int n) {
    return current_profile().nodes[n];
}

// Only curve sets 0 and 1 control fans and write health reports.
inline bool profile_has_curves(const thermal_profile &profile) {
    return profile.curve_set == CURVE_SET_FOA || profile.curve_set == CURVE_SET_ROA;
}

// The fan-control thread writes cur_temp while the health thread reads it:
// each access is one indivisible 32-bit load or store.
static_assert(offsetof(threshold_node, cur_temp) % std::atomic_ref<int32_t>::required_alignment ==
              0);
inline int32_t node_temp(threshold_node &node) {
    return std::atomic_ref<int32_t>(node.cur_temp).load(std::memory_order_relaxed);
}
inline void set_node_temp(threshold_node &node, int32_t temp) {
    std::atomic_ref<int32_t>(node.cur_temp).store(temp, std::memory_order_relaxed);
}

#endif
