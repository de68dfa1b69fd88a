// SPDX-License-Identifier: Apache-2.0
/*
 * libboard: access to the switch board's CPLD registers and devices.
 *
 * Every operation opens the device node it needs, performs its transfers and
 * closes the node again, so the library keeps no state between calls and may
 * be called from any thread. Operations return an int: 0 (or, for the
 * register runs, a count) on success and a negative value on failure; values
 * come back through out-parameters, written only on success.
 *
 * errno: after a failure that a system call reported (a device node that
 * cannot be opened, a request the driver or the I2C adapter refused), errno
 * holds what that call left there, whatever the operation did on its way
 * out (closing the node, printing its error line). The i2c-dev transfers set
 * it where they refuse by themselves: EINVAL for a negative bus, an address
 * above 0x7f or a page write of no bytes, EIO for an I2C_RDWR transfer the
 * adapter completed only in part; read_psu and write_psu set ENODEV when no
 * fitted supply answers at the address. A failure of the library's own (an
 * index outside its table, an absent supply elsewhere) leaves errno alone.
 *
 * Names: the names and results below are the board library's established
 * interface, which programs written for the board already call, so they
 * stay as they are where they read oddly. The presence reads getFanPresent
 * and getRk5PsuPresent answer whether the part is missing: 1 absent, 0
 * fitted. i2_smbus_read is the SMBus register read beside i2c_smbus_write;
 * Sleep waits milliseconds; H4417_PHYInit sets up the PHYs; the rk5_
 * functions read and write a power supply's PMBus words. The access layers
 * are named in lower case with underscores, the board operations in lower
 * camel case, with a few capitalised.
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

/* SMBus and raw I2C transfers over i2c-dev (/dev/i2c-BUS). Each call opens the
 * bus node, selects the device and closes the node on every path; nothing is
 * cached, retried or delayed. bus is the N of /dev/i2c-N: a negative one gives
 * -1 before anything is opened. addr is the 7-bit device address. */

/* Reads count registers from reg on (reg + i wraps at 256), one SMBus
 * byte-data (word 0) or word-data (word non-zero) read each, into buf: count
 * bytes, or 2 x count bytes for words, each word low byte first as it came on
 * the bus. 0, or -1 at the first failure with the earlier elements stored.
 * A count of 0 or less only selects the device: 0, or -1. */
int i2_smbus_read(int bus, uint16_t addr, uint8_t reg, int word, int count, uint8_t *buf);

/* Writes count registers from reg on, from buf in the same layout as
 * i2_smbus_read, without PEC. 0, or the failing request's result (-1) with the
 * earlier elements written. A count of 0 or less only selects the device. */
int i2c_smbus_write(int bus, uint16_t addr, uint8_t reg, int word, int count, const uint8_t *buf);

/* One byte-data (word 0: data[0]) or word-data (data[0] low, data[1] high)
 * write to reg, with packet error checking switched on when pec is non-zero.
 * 0 or -1. */
int i2c_smbus_write_pec(int bus, uint16_t addr, uint8_t reg, int word, int pec,
                        const uint8_t *data);

/* One SMBus block write of len bytes (more than 32 are cut to 32) to reg,
 * always with PEC. 0 or -1. */
int i2c_smbus_write_block_data(int bus, uint16_t addr, uint8_t reg, uint8_t len,
                               const uint8_t *data);

/* Reads count bytes from a device with a 16-bit internal offset (EEPROM),
 * offset + i wrapping at 65536: one combined write-offset/read-byte transfer
 * per byte. 0, or a negative result at the first failure with the earlier
 * bytes stored and the failing one untouched. A count of 0 or less only
 * selects the device: 0, or -1. An address above 0x7f: -1, nothing opened. */
int i2c_smbus_read_16reg(int bus, uint16_t addr, uint16_t offset, int count, uint8_t *buf);

/* Writes count bytes from offset on, one offset-and-byte transfer per byte.
 * Results as i2c_smbus_read_16reg. No pause for the device's write cycle. */
int i2c_smbus_write_16reg(int bus, uint16_t addr, uint16_t offset, int count, const uint8_t *buf);

/* Writes count bytes rounded up to whole pages of 8: page k is one transfer of
 * buf[8k] to buf[8k + 7] at offset + 8k (wrapping at 65536), so buf must hold
 * the rounded-up count. Pages are not aligned to the device's own page and
 * nothing waits for its write cycle between them. 0, or a negative result at
 * the first failing page; -1 for a count of 0 or less or an address above
 * 0x7f (nothing opened for the address). */
int i2c_smbus_write_16reg_8byte(int bus, uint16_t addr, uint16_t offset, int count,
                                const uint8_t *buf);

/* One register access on one chip. addr is the 7-bit address. Results are 0
 * or -1; out-values are written only on success. */

int chips_read_byte(int bus, int8_t addr, uint8_t reg, uint8_t *value);
/* The first byte on the bus is the low byte of *value (SMBus word order). */
int chips_read_word(int bus, int8_t addr, uint8_t reg, uint16_t *value);
int chips_write_byte(int bus, int8_t addr, uint8_t reg, uint8_t value);
/* Sends the high byte of the low 16 bits of value first: the reverse of
 * chips_read_word and chips_write_word_pec. */
int chips_write_word(int bus, int8_t addr, uint8_t reg, int value);
/* Sends the low byte first (SMBus word order), with PEC when pec is non-zero. */
int chips_write_word_pec(int bus, int8_t addr, uint8_t reg, uint16_t value, int pec);
/* At most 32 bytes, always with PEC. */
int chips_write_block(int bus, int8_t addr, uint8_t reg, uint8_t len, const uint8_t *data);

/* One byte of an EEPROM with a 16-bit internal offset (the low 16 bits of
 * offset count). The read is two transactions: a write that sets the address
 * pointer, then a receive byte on a fresh descriptor; another access to the
 * same EEPROM between them moves the pointer. Returns 0, the pointer write's
 * negative result, or -1. */
int eeprom_read_byte(int bus, int8_t addr, int offset, uint8_t *value);
/* Offset high byte, offset low byte and the low 8 bits of value in one
 * transfer; returns without waiting for the write cycle. */
int eeprom_write_byte(int bus, int8_t addr, int offset, int value);

/* PMBus formats: readings in hundredths of their unit, integer arithmetic. */

/* A LINEAR11 word (5-bit exponent, 11-bit mantissa, both two's complement)
 * times 100, truncated toward zero; saturated to the int range for the few
 * exponent-15 words beyond it. */
int convert_linear(const uint16_t *word);
/* A LINEAR16 output-voltage word with the supplies' fixed exponent -9, times
 * 100, rounded down: 0 to 12799. */
int convert_vol(const uint16_t *word);

/* Presence of power supply 0 or 1 from CPLD register 0x204 (bit 0, bit 4):
 * 0 fitted, 1 absent; -1 for another index or when the register cannot be
 * read (the register is read in every case). */
int getRk5PsuPresent(int index);
/* Reads the LINEAR11 word at cmd and stores its whole-unit value (truncated
 * toward zero, two's complement when negative). 0 or -1. */
int rk5_read_psu(int bus, uint8_t addr, uint8_t cmd, uint16_t *value);
/* Writes value to cmd low byte first with PEC. 0 or -1. */
int rk5_write_psu(int bus, uint8_t addr, uint8_t cmd, uint16_t value);

/* Temperature sensors and fans. Sensors 0 to 6: Q5, Q6 (bus 3), U7273,
 * Q7000, Q7001, Q7751, Q7752 (bus 11). Fans 0 to 2: the fan modules on the
 * fan controller of bus 23; fans 3 and 4: the fans of power supplies 0 and 1. */

/* Temperature of sensor index in whole degrees (signed). 0, or -1 with *temp
 * untouched (also for an index outside 0 to 6). */
int tsTempGet(int index, int16_t *temp);

/* Limit of sensor index in whole degrees, truncated toward zero. 0 or -1. */
int tsOsGet(int index, int16_t *limit);

/* 1 absent, 0 present, negative when the CPLD read fails; 1 for an index
 * outside 0 to 4. Fans 3 and 4 follow their supply's presence
 * (getRk5PsuPresent): -1 when register 0x204 cannot be read. */
int getFanPresent(int index);

/* 1 when the fan controller flags a fault for the fan, else 0; -1 for an
 * index outside 0 to 4. The supplies' fans never report one. */
int getFanStatus(int index);

/* Airflow bit of fan module index (0 or 1); 0 for fans 3 and 4; negative
 * when the CPLD read fails; -1 for another index. */
int getFanAirflow(int index);

/* Sets fan index to duty percent. Only the low 16 bits of duty count, as an
 * unsigned number, and above 100 counts as 100 (so -1 is 100 % and 65536 is
 * 0 %). 0, or the write's negative result; -1 for an index outside 0 to 4. */
int fanSpeedSet(int index, int duty);

/* The duty the fan runs at, in percent. The read's result; -1 and a duty of
 * 0 for an index outside 0 to 4. Fans 0 to 2 store a duty even when the read
 * fails (0), and pause 50 ms after the read. */
int fanPwmGet(int index, int *duty);

/* The fan's speed in rpm. 0 on success, else the failing read's negative
 * result; -1 and a speed of 0 for an index outside 0 to 4. Fans 0 to 2 read
 * the tachometer count in two bytes 50 ms apart and always store a speed: 0
 * when the high byte cannot be read; the high byte's speed alone when only
 * the low byte's read fails (that failure is returned with it). A count of
 * 0, or one of a fan slower than 1000 rpm, gives 0 rpm. Fans 3 and 4 store
 * a speed only on success. */
int fanSpeedGet(int index, int *speed);

/* Puts every fan at 40 %: fan modules 0 to 2 through their set-up and duty
 * registers, fans 3 and 4 through fanSpeedSet. Stops at the first failed
 * duty write and returns its result; 0 when all five were set. */
int fanInit(void);

/* Power-supply telemetry. Supply 0: bus 12, address 0x5a; supply 1: bus 13,
 * address 0x5b. */

/* The seven readings of a supply: voltages in mV, currents in mA, powers in
 * mW (each a multiple of 10), temperature in whole degrees. */
typedef struct psu_info {
    int32_t vin;
    int32_t iin;
    int32_t vout;
    int32_t iout;
    int32_t pout;
    int32_t pin;
    int32_t temperature;
} psu_info;

/* All seven readings of supply index. 0; -1 when the supply is absent, the
 * index is not 0 or 1, or its presence cannot be read; else the failing
 * read's result, with *info untouched. */
int getPsuInfo(int index, psu_info *info);

/* Input voltage of supply index in mV. 0, or negative with *millivolt
 * untouched; -1 for an index other than 0 and 1. No presence test. */
int read_psu_vin(int index, int *millivolt);

/* Bit (0 to 7) of the CPLD's power-supply status register 0x125: 0 or 1;
 * negative when the register cannot be read; -1 for another bit. */
int getPsuStatus(int bit);

/* Raw PMBus word of a fitted supply (bus 12 address 0x5a or bus 13 address
 * 0x5b only): 0 with *word as received, -1 when refused, or the read's
 * negative result. */
int read_psu(int bus, uint8_t addr, uint8_t command, uint16_t *word);

/* Writes the low 16 bits of word with PEC to a fitted supply (as read_psu
 * guards it): the write's result, or -1 when refused. */
int write_psu(int bus, uint8_t addr, uint8_t command, int word);

/* Board controls: each changes one CPLD register. The read-modify-write
 * controls read the register, apply their mask and write it back; when the
 * read fails they return its negative result and write nothing, so that a
 * failed read never clears the register's other control bits. Results are
 * those of the final write: 0, or -1. */

/* EEPROM write enable: register 0x20E when the selector's low byte is
 * nonzero, 0x103 when it is 0. Enable clears bit 0, disable sets it. */
int eeprom_enable(int selector);
int eeprom_disable(int selector);

/* BIOS flash enables, register 0x123 bits 2 and 3: enable clears them,
 * disable sets them. */
int biosflash_enable(void);
int biosflash_disable(void);

/* Fan module LEDs, registers 0x205 to 0x207 for fan modules 0 to 2: green
 * writes 0x00, red 0x02. Any other fan module number gives -1 without
 * touching the CPLD. */
int setFanLedGreen(int fan);
int setFanLedRed(int fan);

/* Power-supply LED, register 0x20A bits 6 and 7: on sets both, off clears
 * both. */
int setPsuLedOn(void);
int setPsuLedOff(void);

/* System LED, register 0x303. The two are not mirror images: on clears bits
 * 0 and 1 and leaves bit 4; off sets bits 0 and 4 and leaves bit 1. */
int setSysLedOn(void);
int setSysLedOff(void);

/* PHY set-up: writes 0x1F to register 0x222. */
int H4417_PHYInit(void);

/* GPIO lines of the chipset's two blocks, core and SUS, reached through 32-bit
 * I/O ports (core 0x500 use select, 0x504 I/O select, 0x508 level; SUS 0x580,
 * 0x584, 0x588). Every port access is followed by a one-byte write to port
 * 0x80 carrying the low byte of the value just read or written. Lines are 0
 * to 31; for any other number the primitives touch no port and the get
 * operations return 0. The caller must hold I/O privilege level 3. */

/* The SUS level register as last written by gpio_sus_set_value, 0 at start:
 * the only state the library keeps between calls. */
extern uint32_t in_sus_val;

/* Take a line into GPIO use (set its use-select bit). */
void gpio_core_init(int line);
void gpio_sus_init(int line);

/* Direction 0 makes the line an input (sets its I/O-select bit); any other
 * value makes it an output (clears the bit). */
void gpio_core_set_dir(int line, int direction);
void gpio_sus_set_dir(int line, int direction);

/* 1 when the line's level bit is set, else 0. */
uint8_t gpio_core_get_value(int line);
uint8_t gpio_sus_get_value(int line);

/* Level 0 low, any other value high. The core operation keeps every other
 * line's level as read from the port; the SUS operation does not read the
 * port: it writes the whole of in_sus_val, so every SUS line never set
 * through it is driven low. */
void gpio_core_set_value(int line, uint8_t value);
void gpio_sus_set_value(int line, uint8_t value);

/* Waits the given milliseconds: 0 after the full time, -1 when a signal cut
 * the wait short (-1 at once for a negative count). */
int Sleep(int milliseconds);

/* Reads SUS lines 0 and 7 as inputs, printing "GPIO_SUS0 val=%d\n" and
 * "GPIO_SUS7 val=%d\n" on standard output, and returns line 7's level. Raises
 * the I/O privilege to 3 itself and leaves it there. */
int getGpioVal(void);

/* The hardware watchdog: switched on and off by bit 2 of CPLD register 0x102,
 * serviced by a 10 ms low pulse on core GPIO line 15.
 *
 * wdo_kick, wdo_enable and the watchdog_* operations raise the I/O privilege
 * to 3 for their port accesses and lower it to 0 afterwards; when the
 * privilege cannot be changed they print the system's message with the
 * prefix "iopl" on standard error and end the process with status 1. */

/* One service pulse. Returns 0. */
int wdo_kick(void);
/* enable 0: clears bit 2 of register 0x102 (no port access). Otherwise makes
 * line 15 a GPIO output, gives one service pulse and sets bit 2. The other
 * bits of 0x102 are kept. The final write's result, or the negative result of
 * a failed read of 0x102 (then nothing is written to the CPLD). */
int wdo_enable(int enable);
int watchdog_enable(void);  /* wdo_enable(1) */
int watchdog_disable(void); /* wdo_enable(0) */
int watchdog_service(void); /* wdo_kick() */

/* Makes line 15 a GPIO output and inverts its level every 30 s without end,
 * printing "set gpio val=%d\n" with each new level. Runs with the caller's
 * I/O privilege, which must be 3. Never returns. */
__attribute__((noreturn)) void wdi_enable(void);

#ifdef __cplusplus
}
#endif

#endif
