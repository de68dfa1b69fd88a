// SPDX-License-Identifier: Apache-2.0
// CPLD register access through the CPLD character device. Each call opens
// /dev/cpld, issues its requests and closes the device again.

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>

#include "board/board.h"
#include "board/cpld_dev.h"
#include "fd_guard.h"

namespace {

using board::FdGuard;

cpld_request make_request(int reg, uint8_t value, uint8_t dir) {
    return cpld_request{static_cast<uint16_t>(reg), value, dir};
}

int issue(const FdGuard &dev, unsigned long code, cpld_request &req) {
    return plat_ioctl(dev.get(), code, &req);
}

// The error line of a refused request; errno stays the request's.
void say_refused(const char *operation, int line) {
    int saved = errno;
    printf("\r  %s error  %d\n", operation, line);
    errno = saved;
}

}  // namespace

extern "C" {

int read_cpld(int reg, uint8_t *value) {
    FdGuard dev = FdGuard::open(CPLD_DEVICE_PATH, O_RDWR);
    if (!dev.valid()) return -1;
    cpld_request req = make_request(reg, 0, CPLD_DIR_READ);
    if (issue(dev, CPLD_IOC_READ_REG, req) < 0) {
        dev.reset();
        say_refused("read_cpld", 85);
        return -1;
    }
    *value = req.value;
    return 0;
}

int write_cpld(int reg, int value) {
    FdGuard dev = FdGuard::open(CPLD_DEVICE_PATH, O_RDWR);
    if (!dev.valid()) return -1;
    cpld_request req = make_request(reg, static_cast<uint8_t>(value), CPLD_DIR_WRITE);
    if (issue(dev, CPLD_IOC_WRITE_REG, req) < 0) {
        dev.reset();
        say_refused("write_cpld", 108);
        return -1;
    }
    return 0;
}

// The runs reuse one record and move its register number on after each
// request; the 16-bit field wraps like the driver's register space. Unlike
// the single-register operations they stop at any non-zero result.
int cpldRegRead(int reg, uint8_t *buf, int count) {
    FdGuard dev = FdGuard::open(CPLD_DEVICE_PATH, O_RDWR);
    if (!dev.valid()) return -1;
    cpld_request req = make_request(reg, 0, CPLD_DIR_READ);
    int done = 0;
    for (; done < count; ++done, ++req.reg) {
        if (issue(dev, CPLD_IOC_READ_REG, req) != 0) break;
        buf[done] = req.value;
    }
    return done;
}

int cpldRegWrite(int reg, const uint8_t *buf, int count) {
    FdGuard dev = FdGuard::open(CPLD_DEVICE_PATH, O_RDWR);
    if (!dev.valid()) return -1;
    cpld_request req = make_request(reg, 0, CPLD_DIR_WRITE);
    int done = 0;
    for (; done < count; ++done, ++req.reg) {
        req.value = buf[done];
        if (issue(dev, CPLD_IOC_WRITE_REG, req) != 0) break;
    }
    return done;
}
}
