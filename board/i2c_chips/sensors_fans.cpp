// SPDX-License-Identifier: Apache-2.0
// Temperature sensors and fan modules: the seven sensors on the two
// temperature monitors, the three fan modules on the fan controller, and the
// fans of the two power supplies, reached through the chip access helpers
// and the CPLD.

#include <cerrno>
#include <cstdint>

#include "board/board.h"
#include "board_map.h"
#include "platform.h"

namespace {

using board_map::FAN_MODULES;

// The sensor table and the fan table are the board map's: an entry holds
// the device's bus and address, a sensor's temperature and limit registers,
// a fan's speed and duty registers.
constexpr const auto &ts = board_map::SENSORS;
constexpr const auto &fan = board_map::FANS;
constexpr int TS_COUNT = board_map::SENSOR_COUNT;
constexpr int FAN_COUNT = board_map::FAN_COUNT;

constexpr uint8_t FAN_STATUS_BIT[FAN_MODULES] = {3, 1, 0};

constexpr uint64_t TACH_PAUSE_US = 50000;  // between the two bytes of a count
constexpr unsigned MAX_DUTY = 100;

bool valid_sensor(int index) {
    return index >= 0 && index < TS_COUNT;
}

// The fan controller counts tachometer ticks; a count of 0 means no pulse.
int rpm_of_count(unsigned count) {
    unsigned t = count / 8;
    if (t == 0 || t > 7864) return 0;  // no turn seen, or slower than 1000 rpm
    return static_cast<int>(7864320u / t);
}

}  // namespace

extern "C" {

int tsTempGet(int index, int16_t *temp) {
    if (!valid_sensor(index)) return -1;
    uint8_t raw = 0;
    int rc = chips_read_byte(ts[index].bus, static_cast<int8_t>(ts[index].addr), ts[index].temp_reg,
                             &raw);
    if (rc == 0) *temp = static_cast<int8_t>(raw);
    return rc;
}

int tsOsGet(int index, int16_t *limit) {
    if (!valid_sensor(index)) return -1;
    uint16_t word = 0;
    int rc = chips_read_word(ts[index].bus, static_cast<int8_t>(ts[index].addr),
                             ts[index].limit_reg, &word);
    if (rc == 0) {
        // The monitor sends the limit most significant byte first, in 1/256 degree.
        auto value = static_cast<int16_t>(static_cast<uint16_t>((word & 0xFF) << 8 | word >> 8));
        *limit = static_cast<int16_t>(value / 256);
    }
    return rc;
}

int getFanPresent(int index) {
    if (index < 0 || index >= FAN_COUNT) return 1;
    // A supply's fan is there when the supply is; a presence register that
    // cannot be read says nothing either way, and fails as for the modules.
    if (index >= FAN_MODULES) return getRk5PsuPresent(index - FAN_MODULES);
    uint8_t present = 0;
    int rc = read_cpld(board_map::CPLD_REG_FAN_PRESENT, &present);
    if (rc < 0) return rc;
    return (present >> (index + 5)) & 1;
}

int getFanStatus(int index) {
    if (static_cast<unsigned>(index) >= FAN_COUNT) return -1;
    if (index >= FAN_MODULES) return 0;  // the supplies report no fan fault here
    // A failed read leaves the byte clear: no fault is flagged.
    uint8_t status = 0;
    chips_read_byte(fan[index].bus, static_cast<int8_t>(fan[index].addr), board_map::FAN_STATUS_REG,
                    &status);
    return (status >> FAN_STATUS_BIT[index]) & 1;
}

int getFanAirflow(int index) {
    if (index == 3 || index == 4) return 0;
    if (static_cast<unsigned>(index) >= FAN_MODULES) return -1;
    uint8_t airflow = 0;
    int rc = read_cpld(board_map::CPLD_REG_FAN_AIRFLOW, &airflow);
    if (rc < 0) return rc;
    return (airflow >> index) & 1;
}

int fanSpeedSet(int index, int duty) {
    if (index < 0 || index >= FAN_COUNT) return -1;
    // Only the duty's low 16 bits count; above 100 % is full speed.
    unsigned percent = static_cast<uint16_t>(duty);
    if (percent > MAX_DUTY) percent = MAX_DUTY;
    const board_map::Fan &f = fan[index];
    if (index < FAN_MODULES)
        return chips_write_byte(f.bus, static_cast<int8_t>(f.addr), f.pwm_reg,
                                static_cast<uint8_t>(percent * 255 / 100));
    // A percent below 1024 is a LINEAR11 word with exponent 0 as it stands.
    return chips_write_word_pec(f.bus, static_cast<int8_t>(f.addr), board_map::PMBUS_FAN_COMMAND_1,
                                static_cast<uint16_t>(percent), 1);
}

int fanPwmGet(int index, int *duty) {
    if (static_cast<unsigned>(index) >= FAN_COUNT) {
        *duty = 0;
        return -1;
    }
    const board_map::Fan &f = fan[index];
    if (index >= FAN_MODULES) {
        uint16_t percent = 0;
        int rc = rk5_read_psu(f.bus, f.addr, board_map::PMBUS_FAN_COMMAND_1, &percent);
        if (rc >= 0) *duty = percent;
        return rc;
    }
    uint8_t pwm = 0;
    int rc = chips_read_byte(f.bus, static_cast<int8_t>(f.addr), f.pwm_reg, &pwm);
    *duty = pwm * 100 / 255;
    int why = errno;  // the read's reason, whatever the pause leaves
    plat_sleep_us(TACH_PAUSE_US);
    errno = why;
    return rc;
}

int fanSpeedGet(int index, int *speed) {
    if (static_cast<unsigned>(index) >= FAN_COUNT) {
        *speed = 0;
        return -1;
    }
    const board_map::Fan &f = fan[index];
    if (index >= FAN_MODULES) {
        uint16_t rpm = 0;
        int rc = rk5_read_psu(f.bus, f.addr, board_map::PMBUS_READ_FAN_SPEED_1, &rpm);
        if (rc >= 0) *speed = rpm;
        return rc;
    }
    // The controller latches the count's low byte when the high byte is
    // read; the two reads are separate transfers with a pause between them.
    uint8_t byte = 0;
    int high_rc = chips_read_byte(f.bus, static_cast<int8_t>(f.addr), f.speed_reg, &byte);
    int high_why = errno;
    unsigned count = byte * 256u;
    plat_sleep_us(TACH_PAUSE_US);
    int low_rc = chips_read_byte(f.bus, static_cast<int8_t>(f.addr),
                                 static_cast<uint8_t>(f.speed_reg + 1), &byte);
    // Without the high byte the count would be the low byte alone: no speed.
    if (high_rc != 0) {
        *speed = 0;
        errno = high_why;
        return -1;
    }
    if (low_rc == 0) count += byte;
    *speed = rpm_of_count(count);
    return low_rc;
}

int fanInit(void) {
    // Each fan module's channel set-up byte, then 40 % (0x66 on 0-255). Only
    // the duty write decides whether the next fan is initialised.
    int rc = 0;
    for (int i = 0; i < FAN_MODULES; ++i) {
        const board_map::Fan &f = fan[i];
        chips_write_byte(f.bus, static_cast<int8_t>(f.addr),
                         static_cast<uint8_t>((f.pwm_reg - 0x30) / 16 + 0x38), 0x33);
        rc = chips_write_byte(f.bus, static_cast<int8_t>(f.addr), f.pwm_reg, 0x66);
        if (rc != 0) return rc;
    }
    // The supplies' fans take their duty as a percent through FAN_COMMAND_1;
    // nothing else of theirs is written.
    for (int i = FAN_MODULES; i < FAN_COUNT; ++i) {
        rc = fanSpeedSet(i, 40);
        if (rc != 0) return rc;
    }
    return rc;
}
}
