// SPDX-License-Identifier: Apache-2.0
/*
 * The CPLD character device's interface (/dev/cpld): the request record and
 * the two request codes the driver understands. This is a driver ABI: the
 * layout is fixed and shared by the library and anything that stands in for
 * the driver.
 */
#ifndef BOARD_CPLD_DEV_H
#define BOARD_CPLD_DEV_H

#include <linux/ioctl.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define CPLD_DEVICE_PATH "/dev/cpld"

/* Direction byte of the record. */
#define CPLD_DIR_READ 0
#define CPLD_DIR_WRITE 1

struct cpld_request {
    uint16_t reg;  /* register number, host byte order */
    uint8_t value; /* value to write; filled in by the driver on a read */
    uint8_t dir;   /* CPLD_DIR_READ or CPLD_DIR_WRITE */
};

/* The read code is encoded as read-only although the register number travels
 * in the record: the driver takes the record in for both requests and copies
 * it back for the read. */
#define CPLD_IOC_MAGIC 0x89
#define CPLD_IOC_READ_REG _IOR(CPLD_IOC_MAGIC, 5, struct cpld_request)
#define CPLD_IOC_WRITE_REG _IOW(CPLD_IOC_MAGIC, 8, struct cpld_request)

#ifdef __cplusplus
}
static_assert(sizeof(cpld_request) == 4, "the driver takes a 4-byte record");
static_assert(CPLD_IOC_READ_REG == 0x80048905u);
static_assert(CPLD_IOC_WRITE_REG == 0x40048908u);
#endif

#endif
