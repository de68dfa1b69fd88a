// SPDX-License-Identifier: Apache-2.0
// The system EEPROM on bus 0 at 0x56, holding the board's identification.
#ifndef SIM_EEPROM_MODEL_H
#define SIM_EEPROM_MODEL_H

#include <cstdint>
#include <memory>

#include "board_model.h"
#include "i2c_device.h"

namespace boardsim {

inline constexpr int EEPROM_BUS = 0;
inline constexpr uint8_t EEPROM_ADDR = 0x56;

// The EEPROM of a board of that model; while write_cycle is true, each write
// is followed by the part's write cycle.
std::unique_ptr<I2cDevice> make_eeprom(Model model, const bool &write_cycle);

}  // namespace boardsim

#endif
