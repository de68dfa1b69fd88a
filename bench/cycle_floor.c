// SPDX-License-Identifier: Apache-2.0
/*
 * The floor of the two daemon cycles: the same device operations, in the same
 * order, straight on the platform boundary, and nothing else. No trend, no
 * curve, no document: what any program that does this board's job must pay
 * at least. The benchmark checks, through the board's transaction log, that
 * these loops and the daemon's cycles send the board the same requests.
 */
#include "cycle_floor.h"

#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "board/cpld_dev.h"
#include "platform.h"

enum {
    SENSOR_COUNT = 7,
    FAN_MODULES = 3,
    SENSOR_ADDR = 0x1a,
    FAN_BUS = 23,
    FAN_ADDR = 0x4d,
    FAN_STATUS_REG = 0x25,
    CPLD_FAN_PRESENT = 0x234,
    CPLD_PSU_PRESENT = 0x204,
    PMBUS_READ_VIN = 0x88,
    PMBUS_READ_FAN_SPEED_1 = 0x90,
};

static const char *const SENSOR_BUS[SENSOR_COUNT] = {"/dev/i2c-3",  "/dev/i2c-3",  "/dev/i2c-11",
                                                     "/dev/i2c-11", "/dev/i2c-11", "/dev/i2c-11",
                                                     "/dev/i2c-11"};
static const unsigned char SENSOR_REG[SENSOR_COUNT] = {0x01, 0x02, 0x07, 0x01, 0x02, 0x03, 0x04};
static const unsigned char FAN_PWM_REG[FAN_MODULES] = {0x60, 0x40, 0x30};
static const unsigned char FAN_TACH_REG[FAN_MODULES] = {0x6e, 0x4e, 0x3e};
static const char *const PSU_BUS[2] = {"/dev/i2c-12", "/dev/i2c-13"};
static const unsigned char PSU_ADDR[2] = {0x5a, 0x5b};

/* One SMBus transfer to one device: open, select, transfer, close. */
static int smbus(const char *bus, unsigned long addr, unsigned char rw, unsigned char reg,
                 unsigned size, union i2c_smbus_data *data) {
    // Returns -1 if the bus cannot be opened; otherwise the result of the last ioctl. The transfer
    // runs only after the slave address is selected, and the descriptor is closed on every path
    // after a successful open.
    int fd = plat_open(bus, O_RDWR);
    if (fd < 0) return -1;
    int rc = plat_ioctl(fd, I2C_SLAVE, (void *)addr);
    if (rc >= 0) {
        struct i2c_smbus_ioctl_data args = {rw, reg, size, data};
        rc = plat_ioctl(fd, I2C_SMBUS, &args);
    }
    plat_close(fd);
    return rc;
}

static int cpld_read(unsigned short reg, unsigned char *value) {
    int fd = plat_open(CPLD_DEVICE_PATH, O_RDWR);
    if (fd < 0) return -1;
    struct cpld_request req = {reg, 0, CPLD_DIR_READ};
    int rc = plat_ioctl(fd, CPLD_IOC_READ_REG, &req);
    plat_close(fd);
    // The value is stored only on success; on failure the caller's variable keeps whatever it
    // held.
    if (rc >= 0) *value = req.value;
    return rc;
}

int floor_fan_cycle(int pwm) {
    union i2c_smbus_data data;
    int failed = 0;
    // All seven reads run even after one fails, and failed only records whether any did.
    for (int i = 0; i < SENSOR_COUNT; ++i)
        failed |= smbus(SENSOR_BUS[i], SENSOR_ADDR, I2C_SMBUS_READ, SENSOR_REG[i],
                        I2C_SMBUS_BYTE_DATA, &data) < 0;
    // With pwm -1 and seven good reads this returns 0 and writes nothing; with any failed read it
    // returns -1, whatever pwm is.
    if (pwm < 0 || failed) return failed ? -1 : 0;
    // Each of the three modules gets the same duty, in FAN_PWM_REG order; the write results are
    // not checked.
    for (int i = 0; i < FAN_MODULES; ++i) {
        data.byte = (unsigned char)pwm;
        smbus("/dev/i2c-23", FAN_ADDR, I2C_SMBUS_WRITE, FAN_PWM_REG[i], I2C_SMBUS_BYTE_DATA, &data);
    }
    return 0;
}

int floor_health_cycle(const char *document, size_t length, int udp, const struct sockaddr *to,
                       unsigned to_length, const void *heartbeat, size_t heartbeat_length) {
    union i2c_smbus_data data;
    unsigned char present = 0;
    // O_TRUNC makes the single write below replace the file's previous content.
    int file = plat_open_file("/sys/kernel/config/platform/hw_info/health",
                              O_RDWR | O_CREAT | O_TRUNC | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    struct stat st;
    // If the opened path is not a regular file, the device reads and the write are skipped, but
    // the heartbeat is still sent.
    if (file >= 0 && (fstat(file, &st) < 0 || !S_ISREG(st.st_mode))) {
        close(file);
        file = -1;
    }
    if (file >= 0) {
        for (int i = 0; i < FAN_MODULES; ++i) {
            // Each module reads presence, status, the tachometer register, pauses, then the
            // register after it. That makes three pauses of 50 ms, 150 ms per cycle.
            cpld_read(CPLD_FAN_PRESENT, &present);
            smbus("/dev/i2c-23", FAN_ADDR, I2C_SMBUS_READ, FAN_STATUS_REG, I2C_SMBUS_BYTE_DATA,
                  &data);
            smbus("/dev/i2c-23", FAN_ADDR, I2C_SMBUS_READ, FAN_TACH_REG[i], I2C_SMBUS_BYTE_DATA,
                  &data);
            plat_sleep_us(50000);
            smbus("/dev/i2c-23", FAN_ADDR, I2C_SMBUS_READ, FAN_TACH_REG[i] + 1, I2C_SMBUS_BYTE_DATA,
                  &data);
        }
        // Two separate loops: both supplies' fan speeds are read first, then both input voltages,
        // each behind its own presence read.
        for (int k = 0; k < 2; ++k) {
            cpld_read(CPLD_PSU_PRESENT, &present);
            smbus(PSU_BUS[k], PSU_ADDR[k], I2C_SMBUS_READ, PMBUS_READ_FAN_SPEED_1,
                  I2C_SMBUS_WORD_DATA, &data);
        }
        for (int k = 0; k < 2; ++k) {
            cpld_read(CPLD_PSU_PRESENT, &present);
            smbus(PSU_BUS[k], PSU_ADDR[k], I2C_SMBUS_READ, PMBUS_READ_VIN, I2C_SMBUS_WORD_DATA,
                  &data);
        }
        ssize_t written = write(file, document, length);
        (void)written;
        close(file);
    }
    // Only a failed sendto makes the result -1; failed device reads or a failed file write leave
    // it at 0.
    return sendto(udp, heartbeat, heartbeat_length, 0, to, to_length) < 0 ? -1 : 0;
}
