// SPDX-License-Identifier: Apache-2.0
/* The floor loops of the cycle benchmark: see cycle_floor.c. */
#ifndef BENCH_CYCLE_FLOOR_H
#define BENCH_CYCLE_FLOOR_H

#include <stddef.h>
#include <sys/socket.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Reads the seven sensors; with pwm 0 to 255, then writes it to the three
 * fan modules. -1 when a reading failed (nothing written then). */
int floor_fan_cycle(int pwm);

/* Opens the health file, reads what the health report reads (fan presence,
 * status and tachometer with its pauses, the supplies' fans, presence and
 * input voltage), writes document into the file in one piece and sends the
 * heartbeat datagram on the UDP socket udp. */
int floor_health_cycle(const char *document, size_t length, int udp, const struct sockaddr *to,
                       unsigned to_length, const void *heartbeat, size_t heartbeat_length);

#ifdef __cplusplus
}
#endif

#endif
