// SPDX-License-Identifier: Apache-2.0
// Power-supply telemetry: the input voltage, the full set of readings, the
// CPLD's power-supply status bits, and a raw PMBus word access guarded by
// the supply's presence. Where each supply answers is the board map's.

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "board/board.h"
#include "board_map.h"

namespace {

using board_map::SUPPLIES;
constexpr int PSU_COUNT = board_map::SUPPLY_COUNT;

constexpr uint8_t PMBUS_READ_VIN = 0x88;
constexpr uint8_t PMBUS_READ_IIN = 0x89;
constexpr uint8_t PMBUS_READ_VOUT = 0x8B;
constexpr uint8_t PMBUS_READ_IOUT = 0x8C;
constexpr uint8_t PMBUS_READ_TEMPERATURE_1 = 0x8D;
constexpr uint8_t PMBUS_READ_POUT = 0x96;
constexpr uint8_t PMBUS_READ_PIN = 0x97;

// Hundredths to thousandths. The largest readings do not fit an int once
// scaled: they stop at the largest value that still ends in 0.
constexpr int64_t MILLI_LIMIT = 2147483640;
int32_t milli(int hundredths) {
    return static_cast<int32_t>(
        std::clamp<int64_t>(int64_t{hundredths} * 10, -MILLI_LIMIT, MILLI_LIMIT));
}

bool valid_psu(int index) {
    return index >= 0 && index < PSU_COUNT;
}

// The supply that answers at addr on bus, if it is fitted; -1 otherwise,
// with errno ENODEV, or as the presence read left it when that failed.
int guarded_psu(int bus, uint8_t addr) {
    for (int i = 0; i < PSU_COUNT; ++i) {
        if (bus != SUPPLIES[i].bus || addr != SUPPLIES[i].addr) continue;
        int present = getRk5PsuPresent(i);
        if (present == 0) return i;
        if (present > 0) errno = ENODEV;
        return -1;
    }
    errno = ENODEV;
    return -1;
}

int read_word(int index, uint8_t command, uint16_t *word) {
    return chips_read_word(SUPPLIES[index].bus, static_cast<int8_t>(SUPPLIES[index].addr), command,
                           word);
}

}  // namespace

extern "C" {

int getPsuInfo(int index, psu_info *info) {
    if (getRk5PsuPresent(index) != 0) return -1;
    // All seven words are read before any field is stored: a failure leaves
    // the record as it was.
    static constexpr uint8_t commands[] = {
        PMBUS_READ_VIN,  PMBUS_READ_IIN, PMBUS_READ_VOUT,         PMBUS_READ_IOUT,
        PMBUS_READ_POUT, PMBUS_READ_PIN, PMBUS_READ_TEMPERATURE_1};
    uint16_t words[sizeof commands] = {};
    for (size_t i = 0; i < sizeof commands; ++i)
        if (int rc = read_word(index, commands[i], &words[i]); rc != 0) return rc;
    info->vin = milli(convert_linear(&words[0]));
    info->iin = milli(convert_linear(&words[1]));
    info->vout = convert_vol(&words[2]) * 10;
    info->iout = milli(convert_linear(&words[3]));
    info->pout = milli(convert_linear(&words[4]));
    info->pin = milli(convert_linear(&words[5]));
    info->temperature = convert_linear(&words[6]) / 100;
    return 0;
}

int read_psu_vin(int index, int *millivolt) {
    if (!valid_psu(index)) return -1;
    uint16_t word = 0;
    int rc = read_word(index, PMBUS_READ_VIN, &word);
    if (rc != 0) return rc;
    *millivolt = milli(convert_linear(&word));
    return 0;
}

int getPsuStatus(int bit) {
    if (bit < 0 || bit > 7) return -1;
    uint8_t status = 0;
    int rc = read_cpld(board_map::CPLD_REG_PSU_STATUS, &status);
    if (rc < 0) return rc;
    return (status >> bit) & 1;
}

int read_psu(int bus, uint8_t addr, uint8_t command, uint16_t *word) {
    if (guarded_psu(bus, addr) < 0) return -1;
    uint16_t raw = 0;
    int rc = chips_read_word(bus, static_cast<int8_t>(addr), command, &raw);
    if (rc == 0) *word = raw;
    return rc;
}

int write_psu(int bus, uint8_t addr, uint8_t command, int word) {
    if (guarded_psu(bus, addr) < 0) return -1;
    return chips_write_word_pec(bus, static_cast<int8_t>(addr), command,
                                static_cast<uint16_t>(word), 1);
}
}
