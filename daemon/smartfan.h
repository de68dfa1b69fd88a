// SPDX-License-Identifier: Apache-2.0
// smartfan: the fan-control and health daemon's records, tables and
// operations. Start-up and the loops live in smartfan.cpp; each other concern
// has its own source file (trend detector, fan control, health report and
// heartbeat). The tables boardctl reads too (profiles, duty curves, the
// health report's names) live below, in profiles/.
#ifndef DAEMON_SMARTFAN_H
#define DAEMON_SMARTFAN_H

#include <netinet/in.h>
#include <uv.h>

#include <cstdint>

#include "duty_curves.h"
#include "health_names.h"
#include "profiles.h"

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

inline constexpr int HEARTBEAT_SIZE = 16;
inline constexpr int HEARTBEAT_PORT = 11000;
inline constexpr const char *HEARTBEAT_ADDR = "127.0.0.1";

struct heartbeat_sender {
    sockaddr_in destination;
    int32_t pid;
    uv_udp_t handle;
    uv_udp_send_t req;
    // The loop that owns the handle (the health loop): one of the sender
    // record's established fields, set at set-up and kept, though the daemon
    // itself reaches the loop through the handle.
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
