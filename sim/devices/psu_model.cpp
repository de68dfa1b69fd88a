// SPDX-License-Identifier: Apache-2.0
// A PMBus power supply: supply 0 on bus 12 at 0x5a, supply 1 on bus 13 at
// 0x5b. Its telemetry registers hold LINEAR11 words (READ_VOUT a LINEAR16
// word with the exponent -9 that VOUT_MODE states); the control side sets
// them in physical units. FAN_COMMAND_1 takes a duty in percent and the fan
// speed follows it. A write may end with a PEC byte, which the supply checks
// (a bad one is not acknowledged, and the write is dropped); reads send a
// correct PEC when the controller asks for one. A supply whose CPLD presence
// bit (register 0x204, bit 0 or bit 4, 1 = absent) says absent does not
// answer at all. Commands the supply does not know are not acknowledged, nor
// are the commands of the reads the control side makes fail.

#include "psu_model.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <map>
#include <set>

#include "hex_text.h"

namespace boardsim {

namespace {

enum : uint8_t {
    VOUT_MODE = 0x20,
    CAPABILITY = 0x19,
    FAN_CONFIG_1_2 = 0x3A,
    FAN_COMMAND_1 = 0x3B,
    STATUS_WORD = 0x79,
    READ_VIN = 0x88,
    READ_IIN = 0x89,
    READ_VOUT = 0x8B,
    READ_IOUT = 0x8C,
    READ_TEMPERATURE_1 = 0x8D,
    READ_FAN_SPEED_1 = 0x90,
    READ_POUT = 0x96,
    READ_PIN = 0x97,
};

constexpr int VOUT_EXPONENT = -9;
constexpr int64_t RPM_PER_PERCENT = 230;

int64_t round_div(int64_t a, int64_t b) {
    return (a >= 0 ? a + b / 2 : a - b / 2) / b;
}

// The closest LINEAR11 word to a value in milli-units: the smallest exponent
// whose mantissa fits gives the finest resolution.
uint16_t linear11(int64_t milli) {
    for (int n = -16; n <= 15; ++n) {
        int64_t y = n <= 0 ? round_div(milli * (int64_t{1} << -n), 1000)
                           : round_div(milli, int64_t{1000} << n);
        if (y >= -1024 && y <= 1023) return static_cast<uint16_t>((n & 0x1F) << 11 | (y & 0x7FF));
    }
    return static_cast<uint16_t>(15 << 11 | (milli < 0 ? 0x400 : 0x3FF));
}

int64_t linear11_value(uint16_t word) {
    int n = word >> 11;
    if (n >= 16) n -= 32;
    int64_t y = word & 0x7FF;
    if (y >= 1024) y -= 2048;
    return n >= 0 ? y * (int64_t{1} << n) : y / (int64_t{1} << -n);
}

// A LINEAR11 word in milli-units, truncated toward zero.
int64_t linear11_milli(uint16_t word) {
    int n = word >> 11;
    if (n >= 16) n -= 32;
    int64_t y = word & 0x7FF;
    if (y >= 1024) y -= 2048;
    return n >= 0 ? y * 1000 * (int64_t{1} << n) : y * 1000 / (int64_t{1} << -n);
}

uint16_t linear16(int64_t milli) {
    int64_t v = round_div(milli * (int64_t{1} << -VOUT_EXPONENT), 1000);
    return static_cast<uint16_t>(std::clamp<int64_t>(v, 0, 0xFFFF));
}

int64_t linear16_milli(uint16_t word) {
    return int64_t{word} * 1000 / (int64_t{1} << -VOUT_EXPONENT);
}

// The readings the control side sets, in the order of PsuReading, with the
// supply's values at start.
struct ReadingSpec {
    const char *name;
    uint8_t command;
    uint16_t (*encode)(int64_t milli);
    int64_t (*decode)(uint16_t word);
    int64_t initial;
};
constexpr ReadingSpec READINGS[] = {
    {"vin", READ_VIN, linear11, linear11_milli, 230000},            // mV
    {"iin", READ_IIN, linear11, linear11_milli, 580},               // mA
    {"vout", READ_VOUT, linear16, linear16_milli, 12000},           // mV
    {"iout", READ_IOUT, linear11, linear11_milli, 10000},           // mA
    {"pout", READ_POUT, linear11, linear11_milli, 120000},          // mW
    {"pin", READ_PIN, linear11, linear11_milli, 133000},            // mW
    {"temp", READ_TEMPERATURE_1, linear11, linear11_milli, 35000},  // m°C
};

// The reads that can be made to fail: the readings', then the fan speed's.
constexpr const char *FAN_READING = "fan";
std::optional<uint8_t> failable_command(const std::string &name) {
    for (const ReadingSpec &spec : READINGS)
        if (name == spec.name) return spec.command;
    if (name == FAN_READING) return READ_FAN_SPEED_1;
    return std::nullopt;
}

struct Register {
    uint16_t value;
    uint8_t width;  // bytes
    bool writable;
};

class Psu : public I2cDevice {
  public:
    Psu(int index, uint8_t addr) : index_(index), addr_(addr) {
        regs_[CAPABILITY] = {0xB0, 1, false};  // PEC, 400 kHz, SMBALERT#
        regs_[VOUT_MODE] = {static_cast<uint16_t>(VOUT_EXPONENT & 0x1F), 1, false};
        regs_[FAN_CONFIG_1_2] = {0x90, 1, true};
        regs_[FAN_COMMAND_1] = {40, 2, true};  // percent, exponent 0
        regs_[STATUS_WORD] = {0, 2, false};
        regs_[READ_FAN_SPEED_1] = {0, 2, false};
        for (uint8_t reg :
             {READ_VIN, READ_IIN, READ_VOUT, READ_IOUT, READ_TEMPERATURE_1, READ_POUT, READ_PIN})
            regs_[reg] = {0, 2, false};
        for (const ReadingSpec &spec : READINGS)
            regs_[spec.command].value = spec.encode(spec.initial);
        follow_fan_command();
    }

    const char *kind() const override { return "psu"; }

    bool acknowledges(const DeviceEnv &env) const override {
        return (env.registers.get(REG_PSU_PRESENCE) & PSU_PRESENCE_BIT[index_]) == 0;
    }

    size_t write(const DeviceEnv &, std::span<const uint8_t> bytes) override {
        read_pos_ = 0;
        if (bytes.empty() || failing_.contains(bytes[0])) return 0;
        auto it = regs_.find(bytes[0]);
        if (it == regs_.end()) return 0;  // unknown command
        command_ = bytes[0];
        if (bytes.size() == 1) return 1;  // the command of a read
        Register &reg = it->second;
        if (!reg.writable) return 1;
        const size_t data = bytes.size() - 1;
        if (data > reg.width + 1u) return reg.width + 2u;  // more than data and PEC
        if (data < reg.width) return bytes.size();         // incomplete: dropped
        const bool pec = data == reg.width + 1u;
        if (pec) {
            const uint8_t aw = static_cast<uint8_t>(addr_ << 1);
            if (crc8(crc8(0, {&aw, 1}), bytes.first(bytes.size() - 1)) != bytes.back()) {
                ++pec_errors_;
                return bytes.size() - 1;
            }
        }
        reg.value = reg.width == 2 ? static_cast<uint16_t>(bytes[1] | bytes[2] << 8) : bytes[1];
        if (command_ == FAN_COMMAND_1) {
            fan_command_pec_ = pec;
            if (fan_ != nullptr) {
                ++fan_->writes;
                fan_->last_write = physics_->time();
            }
            follow_fan_command();
        }
        return bytes.size();
    }

    // The bytes of the last command's register; past them, or before any
    // command, the bus floats high.
    void read(const DeviceEnv &, std::span<uint8_t> out) override {
        if (command_ == READ_FAN_SPEED_1 && fan_ != nullptr && read_pos_ == 0)
            regs_[READ_FAN_SPEED_1].value =
                linear11(static_cast<int64_t>(std::lround(physics_->rpm(fan_index_))) * 1000);
        auto it = regs_.find(command_);
        for (uint8_t &b : out) {
            b = it != regs_.end() && read_pos_ < it->second.width
                    ? static_cast<uint8_t>(it->second.value >> (8 * read_pos_))
                    : 0xFF;
            ++read_pos_;
        }
    }

    void stop(const DeviceEnv &) override { read_pos_ = 0; }
    bool sends_pec() const override { return true; }

    bool set_register(unsigned reg, unsigned value) override {
        auto it = regs_.find(static_cast<uint8_t>(reg));
        if (reg > 0xFF || it == regs_.end() || value >= 1u << (8 * it->second.width)) return false;
        it->second.value = static_cast<uint16_t>(value);
        return true;
    }

    void set_reading(PsuReading reading, int64_t milli) {
        const ReadingSpec &spec = READINGS[static_cast<size_t>(reading)];
        regs_[spec.command].value = spec.encode(milli);
    }

    void set_failing(uint8_t command, bool failing) {
        if (failing)
            failing_.insert(command);
        else
            failing_.erase(command);
    }
    void clear_failing() { failing_.clear(); }

    json_object *state_json(const DeviceEnv &env) const {
        json_object *doc = json_object_new_object();
        json_object_object_add(doc, "index", json_object_new_int(index_));
        json_object_object_add(doc, "bus", json_object_new_int(PSU_PLACES[index_].bus));
        json_object_object_add(doc, "addr", json_object_new_string(hex(addr_, 2).c_str()));
        json_object_object_add(doc, "present", json_object_new_boolean(acknowledges(env)));
        json_object *readings = json_object_new_object();
        for (const ReadingSpec &spec : READINGS)
            json_object_object_add(
                readings, spec.name,
                json_object_new_int64(spec.decode(regs_.at(spec.command).value)));
        json_object_object_add(doc, "readings", readings);
        json_object *failing = json_object_new_array();
        for (const ReadingSpec &spec : READINGS)
            if (failing_.contains(spec.command))
                json_object_array_add(failing, json_object_new_string(spec.name));
        if (failing_.contains(READ_FAN_SPEED_1))
            json_object_array_add(failing, json_object_new_string(FAN_READING));
        json_object_object_add(doc, "failing", failing);
        return doc;
    }

    json_object *to_json(const DeviceEnv &) const override {
        json_object *doc = json_object_new_object();
        json_object *regs = json_object_new_object();
        for (const auto &[command, reg] : regs_)
            json_object_object_add(regs, hex(command, 2).c_str(),
                                   json_object_new_string(hex(reg.value, 2 * reg.width).c_str()));
        json_object_object_add(doc, "registers", regs);
        json_object_object_add(doc, "fan_command_pec", json_object_new_boolean(fan_command_pec_));
        json_object_object_add(doc, "pec_errors", json_object_new_uint64(pec_errors_));
        return doc;
    }

  private:
    // The supply's fan follows the commanded duty: at once, or through the
    // board's thermal model (with its spin-up lag) once linked to it.
    void follow_fan_command() {
        int64_t percent = std::clamp<int64_t>(linear11_value(regs_[FAN_COMMAND_1].value), 0, 100);
        if (fan_ != nullptr) {
            fan_->command = static_cast<int>(percent);
            physics_->set_drive(fan_index_, static_cast<double>(percent) / 100);
            return;
        }
        regs_[READ_FAN_SPEED_1].value = linear11(percent * RPM_PER_PERCENT * 1000);
    }

  public:
    void link(PhysicsLink &physics, SupplyFan &fan, int fan_index) {
        physics_ = &physics;
        fan_ = &fan;
        fan_index_ = fan_index;
        follow_fan_command();
    }

  private:
    PhysicsLink *physics_ = nullptr;
    SupplyFan *fan_ = nullptr;
    int fan_index_ = 0;

    int index_;
    uint8_t addr_;
    std::map<uint8_t, Register> regs_;
    uint8_t command_ = 0;  // no command of the supply
    unsigned read_pos_ = 0;
    bool fan_command_pec_ = false;  // the last FAN_COMMAND_1 write came with PEC
    uint64_t pec_errors_ = 0;
    std::set<uint8_t> failing_;  // commands not acknowledged: their reads fail
};

}  // namespace

std::unique_ptr<I2cDevice> make_psu(int index, uint8_t addr) {
    return std::make_unique<Psu>(index, addr);
}

void link_supply_fan(I2cDevice &psu, PhysicsLink &physics, SupplyFan &fan, int fan_index) {
    if (auto *p = dynamic_cast<Psu *>(&psu)) p->link(physics, fan, fan_index);
}

std::optional<PsuReading> parse_psu_reading(const std::string &name) {
    for (size_t i = 0; i < std::size(READINGS); ++i)
        if (name == READINGS[i].name) return static_cast<PsuReading>(i);
    return std::nullopt;
}

std::vector<std::string> psu_reading_names(bool failable) {
    std::vector<std::string> names;
    for (const ReadingSpec &spec : READINGS)
        names.push_back(spec.name);
    if (failable) names.push_back(FAN_READING);
    return names;
}

void set_psu_reading(I2cDevice &psu, PsuReading reading, int64_t milli) {
    if (auto *p = dynamic_cast<Psu *>(&psu)) p->set_reading(reading, milli);
}

bool set_psu_failing(I2cDevice &psu, const std::string &name, bool failing) {
    std::optional<uint8_t> command = failable_command(name);
    auto *p = dynamic_cast<Psu *>(&psu);
    if (!command || p == nullptr) return false;
    p->set_failing(*command, failing);
    return true;
}

void clear_psu_failing(I2cDevice &psu) {
    if (auto *p = dynamic_cast<Psu *>(&psu)) p->clear_failing();
}

json_object *psu_json(const I2cDevice &psu, const DeviceEnv &env) {
    const auto *p = dynamic_cast<const Psu *>(&psu);
    return p != nullptr ? p->state_json(env) : nullptr;
}

}  // namespace boardsim
