// SPDX-License-Identifier: Apache-2.0
/*
 * The platform boundary: the only way the board library, the daemon,
 * boardctl (tools/) and what the programs share (common/) reach the
 * operating system's hardware interfaces (device nodes, ioctl requests, I/O
 * ports and the platform file tree).
 *
 * Three implementations exist and one is chosen at link time: platform/linux
 * calls the kernel directly; the simulated board's socket backend
 * (sim/backend/) forwards every call to the boardsim server; the in-process
 * board (sim/inproc/) hands every call to the board's models linked into the
 * calling process, on a virtual clock. All behave like the system calls they
 * stand for: -1 (or NULL) with errno set on failure. The boundary keeps no
 * state of its own and adds no retries, caching or other logic.
 */
#ifndef PLATFORM_PLATFORM_H
#define PLATFORM_PLATFORM_H

#include <stdint.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* open(2) / close(2) of a device node such as /dev/cpld or /dev/i2c-N. */
int plat_open(const char *path, int flags);
int plat_close(int fd);

/* ioctl(2) with a pointer argument, or, for requests such as I2C_SLAVE that
 * take a plain number, that number cast to a pointer-sized value. */
int plat_ioctl(int fd, unsigned long request, void *arg);

/* iopl(2) and the x86 port instructions. */
int plat_iopl(int level);
uint32_t plat_inl(uint16_t port);
void plat_outl(uint32_t value, uint16_t port);
void plat_outb(uint8_t value, uint16_t port);

/* open(2) of a file of the platform file tree (/sys/kernel/config/...,
 * /run/smartfan/...), with open(2)'s flags and the mode of a file it
 * creates. The descriptor is a plain one: close(2) closes it. */
int plat_open_file(const char *path, int flags, mode_t mode);

/* mkdir(2) of a directory of the platform file tree (/run/smartfan). */
int plat_make_dir(const char *path, mode_t mode);

/* Waits us microseconds: the library's pauses (tachometer, GPIO, watchdog).
 * 0 after the full time; -1 with errno EINTR when a signal cut it short. */
int plat_sleep_us(uint64_t us);

#ifdef __cplusplus
}
#endif

#endif
