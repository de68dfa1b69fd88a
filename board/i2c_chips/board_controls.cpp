// SPDX-License-Identifier: Apache-2.0
// Board controls on the CPLD: EEPROM and BIOS flash enables, LEDs and the PHY
// set-up. Each control changes one register; the library keeps no state.

#include "board/board.h"
#include "board_map.h"

namespace {

using namespace board_map;

constexpr uint8_t FAN_LED_GREEN = 0x00;
constexpr uint8_t FAN_LED_RED = 0x02;
constexpr uint8_t PHY_SETUP = 0x1F;

// Reads the register, keeps the bits of keep, sets the bits of set and
// writes it back. A failed read writes nothing: writing only our own bits
// would clear the register's other controls and still report success.
int update(int reg, uint8_t keep, uint8_t set) {
    uint8_t value = 0;
    int rc = read_cpld(reg, &value);
    if (rc < 0) return rc;
    return write_cpld(reg, (value & keep) | set);
}

int clear_bits(int reg, uint8_t bits) {
    return update(reg, static_cast<uint8_t>(~bits), 0);
}

int set_bits(int reg, uint8_t bits) {
    return update(reg, 0xFF, bits);
}

// Only the selector's low byte chooses the register.
int eeprom_register(int selector) {
    return (selector & 0xFF) != 0 ? CPLD_REG_EEPROM_ENABLE_OTHER : CPLD_REG_EEPROM_ENABLE_0;
}

int set_fan_led(int fan, uint8_t colour) {
    if (fan < 0 || fan >= FAN_MODULES) return -1;
    return write_cpld(CPLD_REG_FAN_LED_0 + fan, colour);
}

}  // namespace

extern "C" {

int eeprom_enable(int selector) {
    return clear_bits(eeprom_register(selector), 0x01);
}

int eeprom_disable(int selector) {
    return set_bits(eeprom_register(selector), 0x01);
}

int biosflash_enable(void) {
    return clear_bits(CPLD_REG_BIOSFLASH, 0x0C);
}

int biosflash_disable(void) {
    return set_bits(CPLD_REG_BIOSFLASH, 0x0C);
}

int setFanLedGreen(int fan) {
    return set_fan_led(fan, FAN_LED_GREEN);
}

int setFanLedRed(int fan) {
    return set_fan_led(fan, FAN_LED_RED);
}

int setPsuLedOn(void) {
    return set_bits(CPLD_REG_PSU_LED, 0xC0);
}

int setPsuLedOff(void) {
    return clear_bits(CPLD_REG_PSU_LED, 0xC0);
}

// The system LED's two controls use different masks on purpose: on clears
// bits 0 and 1, off sets bits 0 and 4.
int setSysLedOn(void) {
    return clear_bits(CPLD_REG_SYS_LED, 0x03);
}

int setSysLedOff(void) {
    return set_bits(CPLD_REG_SYS_LED, 0x11);
}

int H4417_PHYInit(void) {
    return write_cpld(CPLD_REG_PHY, PHY_SETUP);
}
}
