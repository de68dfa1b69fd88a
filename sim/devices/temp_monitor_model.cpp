// SPDX-License-Identifier: Apache-2.0
#include "temp_monitor_model.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "hex_text.h"
#include "number_text.h"

namespace boardsim {

namespace {

// Indexed in the board's sensor order of SENSORS. The two tables differ only at sensor 4 (Q7001),
// which warns at 85 degrees on the B table and at 90 on the BR table.
constexpr int WARN_B[SENSOR_COUNT] = {90, 90, 85, 85, 85, 85, 85};
constexpr int WARN_BR[SENSOR_COUNT] = {90, 90, 85, 85, 90, 85, 85};

// Register 0x00 is the monitor's own die, a few degrees above the air.
constexpr uint8_t LOCAL_REG = 0x00;
// Added to the model's ambient temperature when register 0x00 is read. With an ambient of 25
// degrees, that register reads 31.
constexpr double LOCAL_RISE = 6;

std::string lower(std::string word) {
    std::transform(word.begin(), word.end(), word.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    return word;
}

}  // namespace

// A word that parses as a number is taken only as an index, never matched against names, so "7"
// yields nothing. Any other word is compared lowercased on both sides, so "q7000" gives 3.
std::optional<int> parse_sensor(const std::string &word) {
    std::optional<uint64_t> index = parse_number(word);
    if (index)
        return *index < SENSOR_COUNT ? std::optional<int>(static_cast<int>(*index)) : std::nullopt;
    for (int s = 0; s < SENSOR_COUNT; ++s)
        if (lower(SENSORS[s].name) == lower(word)) return s;
    return std::nullopt;
}

// BR follows sensors 2 and 3 (U7273 and Q7000). Every other model follows sensors 4 and 5 (Q7001
// and Q7751).
std::array<int, 2> controlling_sensors(Model model) {
    return model == Model::BR ? std::array<int, 2>{2, 3} : std::array<int, 2>{4, 5};
}

int warn_limit(Model model, int sensor) {
    return model == Model::BR ? WARN_BR[sensor] : WARN_B[sensor];
}

uint8_t temperature_byte(double degc) {
    long whole = std::lround(std::clamp(degc, -128.0, 127.0));
    return static_cast<uint8_t>(static_cast<int8_t>(whole));
}

// Only the sensors wired to this monitor's bus get a limit. Each limit is whole degrees times 256,
// so 85 degrees becomes 0x5500. Registers with no sensor keep a limit of 0.
TempMonitorModel::TempMonitorModel(int bus, Model model, const PhysicsLink &physics)
    : bus_(bus), physics_(physics) {
    for (int s = 0; s < SENSOR_COUNT; ++s)
        if (SENSORS[s].bus == bus)
            limits_[SENSORS[s].reg] = static_cast<uint16_t>(warn_limit(model, s) * 256);
}

// Both buses use registers 0x01 and 0x02, so the bus has to match as well as the register.
std::optional<int> TempMonitorModel::sensor_at(uint8_t temp_reg) const {
    for (int s = 0; s < SENSOR_COUNT; ++s)
        if (SENSORS[s].bus == bus_ && SENSORS[s].reg == temp_reg) return s;
    return std::nullopt;
}

// The cast reads the stored word as signed, so a limit written above 0x7FFF comes back negative.
int16_t TempMonitorModel::limit(int sensor) const {
    return static_cast<int16_t>(limits_[SENSORS[sensor].reg]);
}

// Registers 0x00 to 0x0f are temperatures: the whole degrees, then the
// fraction byte (always 0 here). Registers 0x10 to 0x1f are the limits, most
// significant byte first. Anything else reads 0.
uint8_t TempMonitorModel::byte_at(uint8_t reg, unsigned pos) const {
    if (reg < TEMP_LIMIT_OFFSET) {
        // Only the first byte of a temperature register carries data. The fraction byte and any
        // byte after it read 0.
        if (pos != 0) return 0;
        if (reg == LOCAL_REG) return temperature_byte(physics_.ambient() + LOCAL_RISE);
        std::optional<int> sensor = sensor_at(reg);
        return sensor ? temperature_byte(physics_.temperature(*sensor)) : 0;
    }
    // Byte 0 is the high half and byte 1 the low half, so a limit of 0x5500 reads 0x55 and then
    // 0x00.
    if (reg < 2 * TEMP_LIMIT_OFFSET && pos < 2) {
        uint16_t value = limits_[reg - TEMP_LIMIT_OFFSET];
        return static_cast<uint8_t>(pos == 0 ? value >> 8 : value);
    }
    return 0;
}

size_t TempMonitorModel::write(const DeviceEnv &, std::span<const uint8_t> bytes) {
    // A read that follows starts at byte 0 of the new pointer. A write of the pointer alone just
    // sets up that read.
    read_pos_ = 0;
    if (bytes.empty()) return 0;
    pointer_ = bytes[0];
    if (bytes.size() == 1) return 1;
    // A limit takes its word most significant byte first; a lone byte sets
    // the high half. Temperatures are read-only.
    if (pointer_ >= TEMP_LIMIT_OFFSET && pointer_ < 2 * TEMP_LIMIT_OFFSET) {
        uint16_t &value = limits_[pointer_ - TEMP_LIMIT_OFFSET];
        // Example: a limit of 0x5580 written with the single byte 0x50 becomes 0x5080. Bytes after
        // the third are ignored but still acknowledged.
        value = static_cast<uint16_t>(bytes[1] << 8 | (bytes.size() > 2 ? bytes[2] : value & 0xFF));
    }
    return bytes.size();
}

void TempMonitorModel::read(const DeviceEnv &, std::span<uint8_t> out) {
    for (uint8_t &b : out)
        b = byte_at(pointer_, read_pos_++);
}

bool TempMonitorModel::set_register(unsigned reg, unsigned value) {
    // Only the limit registers 0x10 to 0x1f are accepted.
    if (reg < TEMP_LIMIT_OFFSET || reg >= 2 * TEMP_LIMIT_OFFSET || value > 0xFFFF) return false;
    limits_[reg - TEMP_LIMIT_OFFSET] = static_cast<uint16_t>(value);
    return true;
}

json_object *TempMonitorModel::to_json(const DeviceEnv &) const {
    json_object *doc = json_object_new_object();
    json_object *temps = json_object_new_object();
    json_object *limits = json_object_new_object();
    for (int s = 0; s < SENSOR_COUNT; ++s) {
        // Only this monitor's sensors are listed. Each limit is keyed by its limit register, which
        // is the temperature register plus 0x10.
        if (SENSORS[s].bus != bus_) continue;
        uint8_t reg = SENSORS[s].reg;
        json_object_object_add(temps, hex(reg, 2).c_str(),
                               json_object_new_string(hex(byte_at(reg, 0), 2).c_str()));
        json_object_object_add(limits, hex(reg + TEMP_LIMIT_OFFSET, 2).c_str(),
                               json_object_new_string(hex(limits_[reg], 4).c_str()));
    }
    json_object_object_add(doc, "temperatures", temps);
    json_object_object_add(doc, "limits", limits);
    return doc;
}

}  // namespace boardsim
