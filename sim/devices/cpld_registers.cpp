// SPDX-License-Identifier: Apache-2.0
// The CPLD's register file with the board's defaults.

#include "cpld_registers.h"

#include "hex_text.h"

namespace boardsim {

namespace {

// Registers the board defines; the state view lists these and every register
// written since start.
constexpr uint16_t NAMED_REGISTERS[] = {
    0x102,  // watchdog enable (bit 2)
    0x103,  // EEPROM enable, selector 0 (bit 0)
    0x123,  // BIOS flash enables (bits 2 and 3)
    0x125,  // power-supply status
    0x204,  // power-supply presence: bit 0 supply 0, bit 4 supply 1 (1 = absent)
    0x205,  // fan module 0 LED
    0x206,  // fan module 1 LED
    0x207,  // fan module 2 LED
    0x20A,  // power-supply LED
    0x20C,  // fan airflow: bits 0 to 2 for fan modules 0 to 2
    0x20E,  // EEPROM enable, other selectors (bit 0)
    0x222,  // PHY set-up
    0x234,  // fan module presence: bits 5 to 7 (1 = absent)
    0x303,  // system LED
};

constexpr uint16_t REG_AIRFLOW = 0x20C;

// The board's control registers by name, and what their bits mean to the
// board: an LED's colour, whether a write enable is open.
struct Control {
    const char *name;
    uint16_t reg;
    const char *(*meaning)(uint8_t value);
};

const char *fan_led(uint8_t v) {
    return (v & 0x02) != 0 ? "red" : "green";
}
const char *psu_led(uint8_t v) {
    return (v & 0xC0) == 0xC0 ? "on" : (v & 0xC0) == 0 ? "off" : "partly on";
}
const char *sys_led(uint8_t v) {
    return (v & 0x01) != 0 ? "off" : "on";
}
const char *eeprom(uint8_t v) {
    return (v & 0x01) != 0 ? "disabled" : "enabled";
}
const char *biosflash(uint8_t v) {
    return (v & 0x0C) == 0x0C ? "disabled" : (v & 0x0C) == 0 ? "enabled" : "partly enabled";
}
const char *phy(uint8_t v) {
    return v == 0x1F ? "set up" : "not set up";
}
const char *watchdog(uint8_t v) {
    return (v & 0x04) != 0 ? "enabled" : "disabled";
}

constexpr Control CONTROLS[] = {
    {"sys_led", 0x303, sys_led},
    {"psu_led", 0x20A, psu_led},
    {"fan0_led", 0x205, fan_led},
    {"fan1_led", 0x206, fan_led},
    {"fan2_led", 0x207, fan_led},
    {"eeprom_0_write", 0x103, eeprom},
    {"eeprom_write", 0x20E, eeprom},
    {"biosflash_write", 0x123, biosflash},
    {"phy", 0x222, phy},
    {"watchdog", 0x102, watchdog},
};

}  // namespace

CpldModel::CpldModel(Model model) {
    // Every fan module and power supply fitted (presence bits clear); the
    // airflow bits tell the two switch models apart.
    regs_[REG_AIRFLOW] = model == Model::BR ? 0x07 : 0x00;
    shown_.insert(std::begin(NAMED_REGISTERS), std::end(NAMED_REGISTERS));
}

json_object *CpldModel::to_json() const {
    json_object *regs = json_object_new_object();
    for (uint16_t reg : shown_)
        json_object_object_add(regs, hex(reg, 3).c_str(),
                               json_object_new_string(hex(regs_[reg], 2).c_str()));
    return regs;
}

json_object *CpldModel::controls_json() const {
    json_object *doc = json_object_new_object();
    for (const Control &c : CONTROLS) {
        json_object *one = json_object_new_object();
        json_object_object_add(one, "reg", json_object_new_string(hex(c.reg, 3).c_str()));
        json_object_object_add(one, "value", json_object_new_string(hex(regs_[c.reg], 2).c_str()));
        json_object_object_add(one, "state", json_object_new_string(c.meaning(regs_[c.reg])));
        json_object_object_add(doc, c.name, one);
    }
    return doc;
}

}  // namespace boardsim
