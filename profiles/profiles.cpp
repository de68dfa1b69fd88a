// SPDX-License-Identifier: Apache-2.0
// Platform profiles: the two switch models, their sensor-node tables, and
// the selection of a profile from the fans' airflow bits.

#include <algorithm>
#include <string>

#include "board/board.h"
#include "board_map.h"
#include "profiles.h"

namespace {

// Node n belongs to sensor n of the board map and bears its name.
static_assert(board_map::SENSOR_COUNT == NODE_COUNT);
constexpr bool sensor_names_fit() {
    for (const board_map::Sensor &s : board_map::SENSORS)
        if (std::char_traits<char>::length(s.name) >= sizeof(threshold_node::name)) return false;
    return true;
}
static_assert(sensor_names_fit());

constexpr threshold_node make_node(int sensor, uint8_t drop_low, uint8_t rise_low,
                                   uint8_t drop_high, uint8_t rise_high, uint8_t warn_limit,
                                   int32_t init_duty, int32_t reserved1, int32_t confirm_count) {
    const char *name = board_map::SENSORS[sensor].name;
    threshold_node node{};
    std::copy_n(name, std::char_traits<char>::length(name), node.name);
    node.drop_low = drop_low;
    node.rise_low = rise_low;
    node.drop_high = drop_high;
    node.rise_high = rise_high;
    node.warn_limit = warn_limit;
    node.state = NODE_RISING;
    node.init_duty = init_duty;
    node.reserved1 = reserved1;
    node.reserved2 = 121;
    node.duty = 0;
    node.reserved3 = 0;
    node.hysteresis = 2;
    node.confirm_count = confirm_count;
    node.change = CHANGE_NONE;
    return node;
}

template <std::size_t N>
constexpr thermal_profile make_profile(const char (&name)[N], int32_t curve_set, int32_t reserved,
                                       threshold_node *nodes) {
    static_assert(N <= sizeof(thermal_profile::model_name));
    thermal_profile profile{};
    std::copy_n(name, N, profile.model_name);
    profile.curve_set = curve_set;
    profile.sensor_count = NODE_COUNT;
    profile.reserved = reserved;
    profile.duty = 40;
    profile.fan_count = 3;
    profile.nodes = nodes;
    return profile;
}

}  // namespace

int32_t SwitchModel;

// clang-format off
//          sensor drop  rise  drop  rise  warn  init  res1  confirm
//                 low   low   high  high        duty
constinit threshold_node t5210b_threshold_nodes[NODE_COUNT] = {
    make_node(0,   40,   48,   76,   81,   90,   122,  255,  2),
    make_node(1,   45,   54,   79,   84,   90,   122,  255,  2),
    make_node(2,   43,   52,   80,   85,   85,   40,   100,  2),
    make_node(3,   57,   69,   94,   99,   85,   40,   100,  2),
    make_node(4,   29,   31,   44,   46,   85,   40,   100,  2),
    make_node(5,   48,   50,   63,   65,   85,   40,   100,  2),
    make_node(6,   51,   59,   72,   77,   85,   40,   100,  2),
};

constinit threshold_node t5210br_threshold_nodes[NODE_COUNT] = {
    make_node(0,   40,   48,   76,   81,   90,   121,  255,  2),
    make_node(1,   45,   54,   79,   84,   90,   121,  255,  2),
    make_node(2,   27,   29,   47,   49,   85,   40,   100,  2),
    make_node(3,   43,   45,   63,   65,   85,   40,   100,  2),
    make_node(4,   47,   58,   68,   73,   90,   40,   100,  2),
    make_node(5,   49,   50,   63,   65,   85,   40,   100,  20),
    make_node(6,   51,   59,   72,   77,   85,   40,   100,  2),
};

constinit thermal_profile switch_thermal_threshold[PROFILE_COUNT] = {
    make_profile("KVR-T5210B",  CURVE_SET_FOA, 0, t5210b_threshold_nodes),
    make_profile("KVR-T5210BR", CURVE_SET_ROA, 1, t5210br_threshold_nodes),
};
// clang-format on

int GetSwitchModelFromFanAirflow() {
    uint8_t airflow = 0;
    int rc = read_cpld(board_map::CPLD_REG_FAN_AIRFLOW, &airflow);
    if (rc < 0) return rc;
    // Bits 0 to 2 are the airflow bits of fan modules 0 to 2; only all three
    // set selects the second model.
    return (airflow & 0x07) == 0x07 ? 1 : 0;
}
