// SPDX-License-Identifier: Apache-2.0
// The duty curves: for each controlling sensor a rising and a falling table
// of fan duty in percent, one entry per whole degree, built once at start-up.
// The daemon's fan control reads them; boardctl curves shows them.
#ifndef PROFILES_DUTY_CURVES_H
#define PROFILES_DUTY_CURVES_H

#include <cstdint>

inline constexpr int DUTY_TABLE_SIZE = 100;  // one entry per degree, 0 to 99

// The duties every curve runs between: the fans never run slower than the
// floor while the daemon controls them.
inline constexpr int FLOOR_DUTY = 40;
inline constexpr int FULL_DUTY = 100;

extern uint8_t roa_rise_q7273[DUTY_TABLE_SIZE];
extern uint8_t roa_drop_q7273[DUTY_TABLE_SIZE];
extern uint8_t roa_rise_q7000[DUTY_TABLE_SIZE];
extern uint8_t roa_drop_q7000[DUTY_TABLE_SIZE];
extern uint8_t foa_rise_q7001[DUTY_TABLE_SIZE];
extern uint8_t foa_drop_q7001[DUTY_TABLE_SIZE];
extern uint8_t foa_rise_q7751[DUTY_TABLE_SIZE];
extern uint8_t foa_drop_q7751[DUTY_TABLE_SIZE];

// Fills all eight tables, each with its own curve.
void fsc_build_duty_tables();

// Duty for node's cur_temp: rise table in state 1, drop table otherwise;
// temperatures outside 0 to 99 are clamped into the table.
int fsc_duty_lookup(int node, const uint8_t *rise, const uint8_t *drop);

#endif
