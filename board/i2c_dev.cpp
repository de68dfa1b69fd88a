// SPDX-License-Identifier: Apache-2.0
// SMBus and raw I2C transfers through the kernel's i2c-dev interface. Every
// operation opens its bus node, selects the device, makes its transfers and
// closes the node on every path; nothing is cached, retried or delayed.

#include "i2c_dev.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "board/board.h"

using board::FdGuard;

namespace {

// Long enough for "/dev/i2c-" and any int, sign included, and the NUL.
constexpr size_t BUS_PATH_SIZE = sizeof "/dev/i2c-" + sizeof "-2147483648" - 1;

// The largest 7-bit address. The raw transfers carry the address in their
// messages and go on after a refused I2C_SLAVE, so they check it themselves:
// i2c_msg.addr would take a wider one and the wire would get it truncated.
constexpr uint16_t ADDR_MAX = 0x7F;

// Requests such as I2C_SLAVE and I2C_PEC take their argument as a number.
void *number(unsigned long value) {
    return reinterpret_cast<void *>(value);
}

uint32_t run_size(int word) {
    return word ? I2C_SMBUS_WORD_DATA : I2C_SMBUS_BYTE_DATA;
}

uint16_t word_at(const uint8_t *bytes) {
    return static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
}

// A refusal of the layer's own, with the reason a caller reads in errno.
int refuse(int error) {
    errno = error;
    return -1;
}

// One I2C_RDWR transfer. i2c-dev answers with the number of messages the
// adapter completed: anything short of all of them is a failure too, an
// I/O error since no call reported one.
int transfer(const FdGuard &dev, i2c_msg *msgs, uint32_t count) {
    i2c_rdwr_ioctl_data xfer{msgs, count};
    int result = plat_ioctl(dev.get(), I2C_RDWR, &xfer);
    if (result < 0) return result;
    return result == static_cast<int>(count) ? 0 : refuse(EIO);
}

void put_offset(uint8_t *out, uint16_t offset) {
    out[0] = static_cast<uint8_t>(offset >> 8);
    out[1] = static_cast<uint8_t>(offset);
}

// The start of the two 16-bit-offset runs: the device is selected, but only
// a run of no bytes takes the selection's result as its own.
struct RawRun {
    FdGuard dev;
    int selected;
};

RawRun open_raw_run(int bus, uint16_t addr) {
    FdGuard dev = board::open_bus(bus);
    int selected = dev.valid() ? board::select_device(dev, addr) : -1;
    return RawRun{std::move(dev), selected};
}

}  // namespace

namespace board {

FdGuard open_bus(int bus) {
    if (bus < 0) {
        refuse(EINVAL);
        return FdGuard(-1);
    }
    char path[BUS_PATH_SIZE];
    int length = snprintf(path, sizeof path, "/dev/i2c-%d", bus);
    if (length < 0 || static_cast<size_t>(length) >= sizeof path) {
        refuse(EINVAL);
        return FdGuard(-1);
    }
    return FdGuard::open(path, O_RDWR);
}

int select_device(const FdGuard &dev, uint16_t addr) {
    return plat_ioctl(dev.get(), I2C_SLAVE, number(addr));
}

int smbus_access(const FdGuard &dev, uint8_t read_write, uint8_t command, uint32_t size,
                 i2c_smbus_data *data) {
    i2c_smbus_ioctl_data args{read_write, command, size, data};
    return plat_ioctl(dev.get(), I2C_SMBUS, &args);
}

}  // namespace board

extern "C" {

int i2_smbus_read(int bus, uint16_t addr, uint8_t reg, int word, int count, uint8_t *buf) {
    FdGuard dev = board::open_bus(bus);
    if (!dev.valid() || board::select_device(dev, addr) < 0) return -1;
    for (int i = 0; i < count; ++i) {
        i2c_smbus_data data{};
        uint8_t command = static_cast<uint8_t>(reg + i);
        if (board::smbus_access(dev, I2C_SMBUS_READ, command, run_size(word), &data) != 0)
            return -1;
        size_t at = static_cast<size_t>(i);
        if (word) {
            buf[2 * at] = static_cast<uint8_t>(data.word);
            buf[2 * at + 1] = static_cast<uint8_t>(data.word >> 8);
        } else {
            buf[at] = data.byte;
        }
    }
    return 0;
}

int i2c_smbus_write(int bus, uint16_t addr, uint8_t reg, int word, int count, const uint8_t *buf) {
    FdGuard dev = board::open_bus(bus);
    if (!dev.valid() || board::select_device(dev, addr) < 0) return -1;
    for (int i = 0; i < count; ++i) {
        i2c_smbus_data data{};
        size_t at = static_cast<size_t>(i);
        if (word)
            data.word = word_at(&buf[2 * at]);
        else
            data.byte = buf[at];
        uint8_t command = static_cast<uint8_t>(reg + i);
        int result = board::smbus_access(dev, I2C_SMBUS_WRITE, command, run_size(word), &data);
        if (result != 0) return result;
    }
    return 0;
}

int i2c_smbus_write_pec(int bus, uint16_t addr, uint8_t reg, int word, int pec,
                        const uint8_t *data) {
    FdGuard dev = board::open_bus(bus);
    if (!dev.valid() || board::select_device(dev, addr) < 0) return -1;
    plat_ioctl(dev.get(), I2C_PEC, number(pec != 0));  // a refusal shows in the write
    i2c_smbus_data out{};
    if (word)
        out.word = word_at(data);
    else
        out.byte = data[0];
    return board::smbus_access(dev, I2C_SMBUS_WRITE, reg, run_size(word), &out);
}

int i2c_smbus_write_block_data(int bus, uint16_t addr, uint8_t reg, uint8_t len,
                               const uint8_t *data) {
    if (len > I2C_SMBUS_BLOCK_MAX) len = I2C_SMBUS_BLOCK_MAX;
    i2c_smbus_data block{};
    block.block[0] = len;
    if (len > 0) std::memcpy(&block.block[1], data, len);
    FdGuard dev = board::open_bus(bus);
    if (!dev.valid() || board::select_device(dev, addr) < 0) return -1;
    // Block writes always go with PEC, whatever the caller.
    plat_ioctl(dev.get(), I2C_PEC, number(1));
    return board::smbus_access(dev, I2C_SMBUS_WRITE, reg, I2C_SMBUS_BLOCK_DATA, &block);
}

int i2c_smbus_read_16reg(int bus, uint16_t addr, uint16_t offset, int count, uint8_t *buf) {
    if (addr > ADDR_MAX) return refuse(EINVAL);
    RawRun run = open_raw_run(bus, addr);
    if (!run.dev.valid()) return -1;
    if (count <= 0) return run.selected;
    for (int i = 0; i < count; ++i) {
        uint8_t where[2];
        put_offset(where, static_cast<uint16_t>(offset + i));
        // Received into a byte of our own: a transfer that fails or stops
        // short leaves the caller's byte as it was.
        uint8_t byte = 0;
        i2c_msg msgs[2] = {{addr, 0, 2, where}, {addr, I2C_M_RD, 1, &byte}};
        int result = transfer(run.dev, msgs, 2);
        if (result != 0) return result;
        buf[i] = byte;
    }
    return 0;
}

int i2c_smbus_write_16reg(int bus, uint16_t addr, uint16_t offset, int count, const uint8_t *buf) {
    if (addr > ADDR_MAX) return refuse(EINVAL);
    RawRun run = open_raw_run(bus, addr);
    if (!run.dev.valid()) return -1;
    if (count <= 0) return run.selected;
    for (int i = 0; i < count; ++i) {
        uint8_t bytes[3];
        put_offset(bytes, static_cast<uint16_t>(offset + i));
        bytes[2] = buf[i];
        i2c_msg msg{addr, 0, 3, bytes};
        int result = transfer(run.dev, &msg, 1);
        if (result != 0) return result;
    }
    return 0;
}

int i2c_smbus_write_16reg_8byte(int bus, uint16_t addr, uint16_t offset, int count,
                                const uint8_t *buf) {
    constexpr size_t PAGE = 8;
    if (addr > ADDR_MAX) return refuse(EINVAL);
    FdGuard dev = board::open_bus(bus);
    if (!dev.valid()) return -1;
    if (count <= 0) return refuse(EINVAL);
    size_t pages = static_cast<size_t>(count - 1) / PAGE + 1;
    for (size_t k = 0; k < pages; ++k) {
        uint8_t bytes[2 + PAGE];
        put_offset(bytes, static_cast<uint16_t>(offset + PAGE * k));
        std::memcpy(&bytes[2], &buf[PAGE * k], PAGE);
        i2c_msg msg{addr, 0, sizeof bytes, bytes};
        int result = transfer(dev, &msg, 1);
        if (result != 0) return result;
    }
    return 0;
}
}
