/*
 * libboard: access to the switch board's CPLD registers and devices.
 *
 * Every operation opens the device node it needs, performs its transfers and
 * closes the node again, so the library keeps no state between calls and may
 * be called from any thread. Operations return an int: 0 (or, for the
 * register runs, a count) on success and a negative value on failure; values
 * come back through out-parameters, written only on success.
 *
 * Valid C and C++.
 */
#ifndef BOARD_BOARD_H
#define BOARD_BOARD_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* CPLD registers (16-bit register numbers, 8-bit contents). */

/* Reads one register into *value. 0, or -1 with *value untouched. A refused
 * request prints "\r  read_cpld error  85\n" on standard output. */
int read_cpld(int reg, uint8_t *value);

/* Writes the low 8 bits of value to one register. 0 or -1. A refused request
 * prints "\r  write_cpld error  108\n" on standard output. */
int write_cpld(int reg, int value);

/* Reads count consecutive registers from reg on (the register number wraps
 * at 16 bits) into buf. Returns how many were read, stopping at the first
 * refused request; -1 if the device cannot be opened. Prints nothing. */
int cpldRegRead(int reg, uint8_t *buf, int count);

/* Writes count consecutive registers from reg on. Returns how many were
 * written; -1 if the device cannot be opened. Prints nothing. */
int cpldRegWrite(int reg, const uint8_t *buf, int count);

#ifdef __cplusplus
}
#endif

#endif
