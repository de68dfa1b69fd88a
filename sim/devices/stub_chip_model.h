// SPDX-License-Identifier: Apache-2.0
// A register-file chip as the kernel's i2c-stub driver models one, placed by
// tests at any bus and address.
#ifndef SIM_STUB_CHIP_MODEL_H
#define SIM_STUB_CHIP_MODEL_H

#include <memory>

#include "i2c_device.h"

namespace boardsim {

std::unique_ptr<I2cDevice> make_stub_chip();

}  // namespace boardsim

#endif
