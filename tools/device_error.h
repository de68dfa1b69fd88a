// SPDX-License-Identifier: Apache-2.0
// Why a board operation failed, in the words an engineer expects: the device
// (its node path where the node could not be opened, else the bus, address
// and register, or the CPLD register) and the reason the failed call left in
// errno, with the I2C adapters' codes named as i2c-tools users know them.
#ifndef TOOLS_DEVICE_ERROR_H
#define TOOLS_DEVICE_ERROR_H

#include <string>

namespace device_error {

// "bus 12 address 0x5a register 0x88: no acknowledge", or, when the bus
// node could not be opened, "bus 99 address 0x5a register 0x88: /dev/i2c-99:
// No such file or directory". item names the register: "register 0x88",
// "offset 0x0010", "command 0x88".
std::string i2c(int bus, int addr, const std::string &item, int error);

// The reason alone, in the I2C adapters' words ("no acknowledge"), for a
// failure whose device the text names already.
std::string i2c_reason(int error);

// "CPLD register 0x20c: Input/output error", or "CPLD register 0x20c:
// /dev/cpld: No such file or directory".
std::string cpld(int reg, int error);

// The reason alone, for a CPLD access whose register the text names
// already: "/dev/cpld: No such file or directory" or "Input/output error".
std::string cpld_reason(int error);

// "0x20c": a register number as the messages write it.
std::string hex(unsigned value, int digits = 2);

}  // namespace device_error

#endif
