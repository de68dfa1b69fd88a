// smartfan: the fan-control and health daemon's records, tables and
// operations. Start-up and the loops live in smartfan.cpp; each other concern
// has its own source file (profiles, duty curves, trend detector, fan
// control, health report and heartbeat).
#ifndef DAEMON_SMARTFAN_H
#define DAEMON_SMARTFAN_H

#include <netinet/in.h>
#include <uv.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

// ---------------------------------------------------------------- profiles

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

// CPLD register whose bits 0 to 2 hold the airflow direction of fans 0 to 2.
inline constexpr int CPLD_REG_FAN_AIRFLOW = 0x20C;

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

// ------------------------------------------------------------- duty curves

inline constexpr int DUTY_TABLE_SIZE = 100;  // one entry per degree, 0 to 99

extern uint8_t roa_rise_q7273[DUTY_TABLE_SIZE];
extern uint8_t roa_drop_q7273[DUTY_TABLE_SIZE];
extern uint8_t roa_rise_q7000[DUTY_TABLE_SIZE];
extern uint8_t roa_drop_q7000[DUTY_TABLE_SIZE];
extern uint8_t foa_rise_q7001[DUTY_TABLE_SIZE];
extern uint8_t foa_drop_q7001[DUTY_TABLE_SIZE];
extern uint8_t foa_rise_q7751[DUTY_TABLE_SIZE];
extern uint8_t foa_drop_q7751[DUTY_TABLE_SIZE];

// Each builder stores its curve's duty for temperature t (0 to 99) in entry t.
void Roa_Q7273_Rise(int t);
void Roa_Q7273_Drop(int t);
void Roa_Q7000_Rise(int t);
void Roa_Q7000_Drop(int t);
void Foa_Q7001_Rise(int t);
void Foa_Q7001_Drop(int t);
void Foa_Q7751_Rise(int t);
void Foa_Q7751_Drop(int t);

// Fills all eight tables.
void fsc_build_duty_tables();

// Duty for node's cur_temp: rise table in state 1, drop table otherwise;
// temperatures outside 0 to 99 are clamped into the table.
int fsc_duty_lookup(int node, const uint8_t *rise, const uint8_t *drop);

// ---------------------------------------------------------- trend detector

// Evaluates the trend of one node of the selected profile.
void smart_fsc_trend(int node);

// ------------------------------------------------------------- fan control

void fsc_init();
void fsc_run(uv_async_t *handle);

// ---------------------------------------------------- health and heartbeat

inline constexpr int HEARTBEAT_SIZE = 16;
inline constexpr int HEARTBEAT_PORT = 11000;
inline constexpr const char *HEARTBEAT_ADDR = "127.0.0.1";

struct heartbeat_sender {
    sockaddr_in destination;
    int32_t pid;
    uv_udp_t handle;
    uv_udp_send_t req;
    uv_loop_t *loop;
    uv_buf_t buf;
    bool in_flight;  // the one send request is pending: it must not be reused yet
};

extern heartbeat_sender heartbeat_sender_config;
extern uint8_t msg[HEARTBEAT_SIZE];

// Writes the process ID and twelve zero bytes into msg and describes it.
uv_buf_t make_heartbeat_msg();

// Sets the heartbeat up on the health loop. 0, or the event library's error.
int heartbeat_setup(uv_loop_t *loop);

void heartbeat_health_update(uv_async_t *handle);
void on_send(uv_udp_send_t *req, int status);

#endif
