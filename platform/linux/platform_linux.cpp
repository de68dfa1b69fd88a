// SPDX-License-Identifier: Apache-2.0
// The platform boundary on the real board: each call is the system call it names.

#include "platform.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__x86_64__) || defined(__i386__)
#include <sys/io.h>
#else
#error "the board's GPIO blocks are reached through x86 I/O ports"
#endif

extern "C" {

int plat_open(const char *path, int flags) {
    return open(path, flags);
}

int plat_close(int fd) {
    return close(fd);
}

int plat_ioctl(int fd, unsigned long request, void *arg) {
    return ioctl(fd, request, arg);
}

int plat_iopl(int level) {
    return iopl(level);
}

uint32_t plat_inl(uint16_t port) {
    return inl(port);
}

void plat_outl(uint32_t value, uint16_t port) {
    outl(value, port);
}

void plat_outb(uint8_t value, uint16_t port) {
    outb(value, port);
}

int plat_open_file(const char *path, int flags, mode_t mode) {
    return open(path, flags, mode);
}

int plat_make_dir(const char *path, mode_t mode) {
    return mkdir(path, mode);
}

// select(2) on no descriptors, with the time split into seconds and
// microseconds so that any count stays inside the range POSIX allows.
int plat_sleep_us(uint64_t us) {
    timeval timeout{static_cast<time_t>(us / 1000000), static_cast<suseconds_t>(us % 1000000)};
    return select(0, nullptr, nullptr, nullptr, &timeout) < 0 ? -1 : 0;
}
}
