// SPDX-License-Identifier: Apache-2.0
// The devices of the simulated board, one file per chip, each a model of its
// registers and their side effects. A device knows this bus interface, the
// model clock's time handed in with each transfer, the board registers it is
// wired to (BoardRegisters) and, for the sensor and fan chips, the physics
// (physics_link.h): never the board that holds it, the wire protocol or the
// control commands. Uses base/ only.
//
// A device on one of the simulated board's I2C buses, as the i2c-dev
// emulation sees it. A device model is a register array with side effects:
// the bus hands it the bytes of each message after its address, and it
// answers with acknowledges and the bytes it sends. Chips that work at the
// SMBus level only (the register-file stub) take whole SMBus transactions
// instead.
#ifndef SIM_I2C_DEVICE_H
#define SIM_I2C_DEVICE_H

#include <json-c/json.h>
#include <linux/i2c.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace boardsim {

// The board's registers a device may look at, as the lines a chip's pins are
// wired to (a supply reads its presence bit in the CPLD), without the device
// knowing what holds them.
class BoardRegisters {
  public:
    virtual uint8_t get(uint16_t reg) const = 0;

  protected:
    ~BoardRegisters() = default;
};

// What a device may look at besides its own registers.
struct DeviceEnv {
    uint64_t now_us;  // model time
    const BoardRegisters &registers;
};

// One SMBus transaction, with the kernel's own data union.
struct SmbusXfer {
    bool read;
    uint8_t command;
    uint32_t size;  // I2C_SMBUS_QUICK ...
    i2c_smbus_data data;
};

class I2cDevice {
  public:
    virtual ~I2cDevice() = default;
    virtual const char *kind() const = 0;

    // Address phase of every message: whether the device acknowledges.
    virtual bool acknowledges(const DeviceEnv &) const { return true; }
    // The bytes of one write message; returns how many the device
    // acknowledged (the transfer fails at the first it does not).
    virtual size_t write(const DeviceEnv &env, std::span<const uint8_t> bytes) = 0;
    // One read message: the device sends out.size() bytes.
    virtual void read(const DeviceEnv &env, std::span<uint8_t> out) = 0;
    // The stop condition that ends a transfer.
    virtual void stop(const DeviceEnv &) {}
    // Whether the device sends a correct PEC byte after the data of a read
    // (a device that does not know PEC just sends its next byte).
    virtual bool sends_pec() const { return false; }

    // SMBus-level chips answer a whole transaction: 0 or a negative errno.
    // Nothing for a device on the wire, whose transactions the bus runs as
    // messages.
    virtual std::optional<int> smbus(SmbusXfer &) { return std::nullopt; }

    // Sets a modelled register from the control side; false when the device
    // has no such register or the value does not fit it.
    virtual bool set_register(unsigned reg, unsigned value) = 0;
    virtual json_object *to_json(const DeviceEnv &env) const = 0;

    uint64_t writes = 0;  // write transactions the device took
};

// The SMBus packet error code: CRC-8, polynomial x^8 + x^2 + x + 1, over
// every byte of the transaction including the address bytes.
uint8_t crc8(uint8_t crc, std::span<const uint8_t> bytes);

}  // namespace boardsim

#endif
