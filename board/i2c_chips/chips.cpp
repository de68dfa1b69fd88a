// SPDX-License-Identifier: Apache-2.0
// Chip access: one register access on one device per call, over the SMBus
// operations of i2c_dev, and single bytes of EEPROMs with a 16-bit offset.

#include <linux/i2c.h>

#include <cstdint>

#include "board/board.h"
#include "i2c_dev.h"

namespace {

// The chip helpers take the address as a signed byte; I2C addresses lie
// below 0x80, so it reaches the SMBus layer unchanged.
uint16_t device(int8_t addr) {
    return static_cast<uint16_t>(addr);
}

uint8_t high_byte(int value) {
    return static_cast<uint8_t>(value >> 8);
}

uint8_t low_byte(int value) {
    return static_cast<uint8_t>(value);
}

}  // namespace

extern "C" {

int chips_read_byte(int bus, int8_t addr, uint8_t reg, uint8_t *value) {
    return i2_smbus_read(bus, device(addr), reg, 0, 1, value);
}

int chips_read_word(int bus, int8_t addr, uint8_t reg, uint16_t *value) {
    uint8_t bytes[2];
    int result = i2_smbus_read(bus, device(addr), reg, 1, 1, bytes);
    if (result >= 0) *value = static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
    return result;
}

int chips_write_byte(int bus, int8_t addr, uint8_t reg, uint8_t value) {
    return i2c_smbus_write(bus, device(addr), reg, 0, 1, &value);
}

// High byte first: the reverse of the SMBus word order of the two below.
int chips_write_word(int bus, int8_t addr, uint8_t reg, int value) {
    const uint8_t bytes[2] = {high_byte(value), low_byte(value)};
    return i2c_smbus_write(bus, device(addr), reg, 1, 1, bytes);
}

int chips_write_word_pec(int bus, int8_t addr, uint8_t reg, uint16_t value, int pec) {
    const uint8_t bytes[2] = {low_byte(value), high_byte(value)};
    return i2c_smbus_write_pec(bus, device(addr), reg, 1, pec, bytes);
}

int chips_write_block(int bus, int8_t addr, uint8_t reg, uint8_t len, const uint8_t *data) {
    return i2c_smbus_write_block_data(bus, device(addr), reg, len, data);
}

// A random read in two transactions: a byte-data write whose command and data
// are the offset's two bytes sets the address pointer and ends with a stop;
// a receive byte on a fresh descriptor then reads at the pointer.
int eeprom_read_byte(int bus, int8_t addr, int offset, uint8_t *value) {
    uint8_t low = low_byte(offset);
    int result = i2c_smbus_write(bus, device(addr), high_byte(offset), 0, 1, &low);
    if (result < 0) return result;

    board::FdGuard dev = board::open_bus(bus);
    if (!dev.valid() || board::select_device(dev, device(addr)) < 0) return -1;
    i2c_smbus_data data{};
    if (board::smbus_access(dev, I2C_SMBUS_READ, 0, I2C_SMBUS_BYTE, &data) != 0) return -1;
    *value = data.byte;
    return 0;
}

// Offset high byte as the command, then the offset's low byte and the value
// as the two bytes of a word write; no pause for the write cycle.
int eeprom_write_byte(int bus, int8_t addr, int offset, int value) {
    const uint8_t bytes[2] = {low_byte(offset), low_byte(value)};
    return i2c_smbus_write(bus, device(addr), high_byte(offset), 1, 1, bytes);
}
}
