// SPDX-License-Identifier: Apache-2.0
// smartfan: the fan-control and health daemon's records, tables and
// operations. Start-up and the loops live in smartfan.cpp; each other concern
// has its own source file (profiles, duty curves, trend detector, fan
// control, health report and heartbeat).
#ifndef DAEMON_SMARTFAN_H
#define DAEMON_SMARTFAN_H

#include <netinet/in.h>
#include <uv.h>

#include <cstdint>

#include "profiles.h"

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

// Reads sensors 0 to sensor_count - 1 into their nodes: 0, or -1 at the
// first failed reading (or with no curve set), the earlier readings kept.
int smart_fsc_get_temp();

// Start-up: builds the duty tables, takes a first reading, seeds the two
// controlled nodes and the profile's duty, and sets every fan once.
void fsc_init();

// One fan control cycle; the wake-up handle is not used.
void fsc_run(uv_async_t *handle);

// ---------------------------------------------------- health and heartbeat

// The platform file that receives the health report.
inline constexpr const char *HEALTH_FILE = "/sys/kernel/config/platform/hw_info/health";

// The report's names of fans 0 to 4 (fan modules 0 to 2, then the fans of
// supplies 0 and 1) and of supplies 0 and 1; boardctl shows them beside its
// indexes.
inline constexpr const char *HEALTH_FAN_NAMES[] = {"FAN1", "FAN2", "FAN3", "FAN4", "FAN5"};
inline constexpr const char *HEALTH_PSU_NAMES[] = {"PSUL", "PSUR"};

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
