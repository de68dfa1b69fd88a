// SPDX-License-Identifier: Apache-2.0
// The primitives of the i2c-dev layer that the chip helpers share: opening a
// bus node, selecting a device and issuing one SMBus request. Internal to
// libboard.
#ifndef BOARD_I2C_DEV_H
#define BOARD_I2C_DEV_H

#include <linux/i2c.h>

#include <cstdint>

#include "fd_guard.h"

namespace board {

// Opens /dev/i2c-BUS for reading and writing. A bus with no node name (a
// negative number) gives an invalid guard without any open.
FdGuard open_bus(int bus);

// I2C_SLAVE: the address the SMBus requests on this descriptor go to.
int select_device(const FdGuard &dev, uint16_t addr);

// One I2C_SMBUS request; data is the caller's union (or null for a quick
// transaction).
int smbus_access(const FdGuard &dev, uint8_t read_write, uint8_t command, uint32_t size,
                 i2c_smbus_data *data);

}  // namespace board

#endif
