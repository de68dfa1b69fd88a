// SPDX-License-Identifier: Apache-2.0
#include "reference_model.h"

#include <algorithm>
#include <vector>

namespace soak {

namespace {

// Where the sensors and fans sit.
constexpr uint8_t MONITOR_ADDR = 0x1a;
// Sensors 0 and 1 are on bus 3, all others on bus 11; each is read at MONITOR_ADDR from its
// SENSOR_REG entry.
constexpr int sensor_bus(int sensor) {
    return sensor < 2 ? 3 : 11;
}
constexpr uint8_t SENSOR_REG[SENSORS] = {0x01, 0x02, 0x07, 0x01, 0x02, 0x03, 0x04};

constexpr int FAN_BUS = 23;
constexpr uint8_t FAN_ADDR = 0x4d;
constexpr uint8_t FAN_STATUS_REG = 0x25;
constexpr uint8_t FAN_PWM_REG[FAN_MODULES] = {0x60, 0x40, 0x30};
// Indexed by fan module. The count spans two registers in a row, e.g. module 0 reads 0x6e and then
// 0x6f.
constexpr uint8_t FAN_TACH_REG[FAN_MODULES] = {0x6e, 0x4e, 0x3e};  // high byte; low byte next
// The bit of FAN_STATUS_REG that flags a fault for each module; when it is set, the fan reports
// ERR.
constexpr int FAN_STATUS_BIT[FAN_MODULES] = {3, 1, 0};

constexpr uint16_t CPLD_FAN_PRESENCE = 0x234;  // bits 5 to 7, 1 = absent
constexpr uint16_t CPLD_PSU_PRESENCE = 0x204;  // bit 0 and bit 4, 1 = absent
constexpr int PSU_PRESENCE_BIT[SUPPLIES] = {0, 4};
constexpr uint8_t PSU_ADDR[SUPPLIES] = {0x5a, 0x5b};
// Supply 0 is on bus 12 and supply 1 on bus 13.
constexpr int psu_bus(int supply) {
    return supply + 12;
}
constexpr uint8_t READ_VIN = 0x88;
constexpr uint8_t READ_FAN_SPEED_1 = 0x90;

constexpr const char *SENSOR_NAME[SENSORS] = {"Q5",    "Q6",    "U7273", "Q7000",
                                              "Q7001", "Q7751", "Q7752"};
constexpr const char *FAN_NAME[FANS] = {"FAN1", "FAN2", "FAN3", "FAN4", "FAN5"};
constexpr const char *PSU_NAME[SUPPLIES] = {"PSUL", "PSUR"};

// The two profiles: which nodes drive the fans and how, and the warning
// limits of all seven sensors.
struct ProfileLaw {
    // controlled holds the sensor indices that drive node 0 and node 1; rise_floor is where each
    // rise curve leaves FLOOR_DUTY; slope is duty percent per degree; confirm is how many small
    // steps make a node act; warn is each sensor's WARN threshold.
    std::array<int, 2> controlled;
    std::array<int, 2> rise_floor;
    int slope;
    std::array<int, 2> confirm;
    std::array<int, SENSORS> warn;
};
// Indexed by the result of profile_of_airflow.
constexpr ProfileLaw LAWS[2] = {
    {{4, 5}, {31, 50}, 4, {2, 2}, {90, 90, 85, 85, 85, 85, 85}},  // KVR-T5210B, foa curves
    {{2, 3}, {29, 45}, 3, {2, 2}, {90, 90, 85, 85, 90, 85, 85}},  // KVR-T5210BR, roa curves
};
constexpr int FLOOR_DUTY = 40;
constexpr int FULL_DUTY = 100;
constexpr int DROP_SHIFT = 2;  // the drop curve is the rise curve two degrees lower
constexpr int INIT_DUTY = 40;
constexpr int HYSTERESIS = 2;

bool bit(uint8_t value, int n) {
    return (value >> n & 1) != 0;
}

// The document's text form: one line, a space inside every bracket and
// brace and after every colon, no space before a comma.
struct Element {
    const char *name;
    const char *status;
    std::string value;
};

// Emits every value as a quoted string, without escaping, e.g. [ { "name": "Q5", "status": "OK",
// "temp": "41" } ].
std::string json_list(const char *value_key, const std::vector<Element> &elements) {
    if (elements.empty()) return "[ ]";
    std::string text = "[";
    for (size_t i = 0; i < elements.size(); ++i) {
        const Element &e = elements[i];
        text += i == 0 ? " " : ", ";
        text += std::string("{ \"name\": \"") + e.name + "\", \"status\": \"" + e.status +
                "\", \"" + value_key + "\": \"" + e.value + "\" }";
    }
    return text + " ]";
}

}  // namespace

// The top five bits are a signed exponent and the low eleven a signed mantissa; the result is
// mantissa times 2^exponent in hundredths. For 0xF8C8, the exponent 31 becomes -1 and the mantissa
// is 200, so the result is 200*100/2 = 10000.
int64_t linear11_hundredths(uint16_t word) {
    int64_t exponent = word >> 11;
    if (exponent >= 16) exponent -= 32;
    int64_t mantissa = word & 0x7FF;
    if (mantissa >= 1024) mantissa -= 2048;
    if (exponent >= 0) return mantissa * (int64_t{1} << exponent) * 100;
    return mantissa * 100 / (int64_t{1} << -exponent);  // C++ division truncates toward zero
}

// For example, a count of 3840 gives an eighth of 480 and 7864320/480 = 16384 rpm. Any count below
// 8 gives 0.
int module_rpm(unsigned count) {
    unsigned eighth = count / 8;
    if (eighth == 0 || eighth > 7864) return 0;  // no pulse seen, or below 1000 rpm
    return static_cast<int>(7864320u / eighth);
}

// Duty climbs slope percent per degree above floor_temp: floor 31, slope 4 and t 40 give 40 + 36 =
// 76. t is held to 0..99 first and the result to 40..100.
int curve_duty(int floor_temp, int slope, int t) {
    t = std::clamp(t, 0, 99);
    return std::clamp(FLOOR_DUTY + slope * (t - floor_temp), FLOOR_DUTY, FULL_DUTY);
}

// Only the low three bits all set select profile 1; any other pattern selects profile 0.
int profile_of_airflow(uint8_t reg) {
    return (reg & 7) == 7 ? 1 : 0;
}

// profile must be 0 or 1, the indices of LAWS. Both nodes share the profile's slope and start from
// INIT_DUTY.
ControlModel::ControlModel(int profile) {
    const ProfileLaw &law = LAWS[profile];
    controlled_ = law.controlled;
    warn_ = law.warn;
    for (int i = 0; i < 2; ++i)
        nodes_[i] = Node{law.rise_floor[i], law.slope, INIT_DUTY, HYSTERESIS, law.confirm[i]};
}

// Stops at the first failed read, so later temp_ entries keep the previous cycle's values and no
// further sensor reads happen this cycle. Each byte is taken as signed, so 0xFB is -5.
bool ControlModel::read_sensors(DeviceAnswers &board) {
    for (int s = 0; s < SENSORS; ++s) {
        std::optional<uint8_t> byte = board.read_byte(sensor_bus(s), MONITOR_ADDR, SENSOR_REG[s]);
        if (!byte) return false;
        temp_[s] = static_cast<int8_t>(*byte);
    }
    return true;
}

// State 1 uses the rise curve; any other state uses the curve DROP_SHIFT degrees lower, which
// gives more duty. With floor 31, slope 4 and 40 degrees, that is 76 in state 1 and 84 otherwise.
int ControlModel::node_duty(const Node &node, int temp) const {
    int floor_temp = node.state == 1 ? node.rise_floor : node.rise_floor - DROP_SHIFT;
    return curve_duty(floor_temp, node.slope, temp);
}

// Moves a node between state 1 and state 2. A step of at least hysteresis acts at once. Smaller
// steps add to rise_count or fall_count until confirm is reached, and each takes one off the
// opposite counter. acted tells whether the state was set this call.
void ControlModel::evaluate_trend(Node &node, int temp) {
    node.acted = false;
    const int d = temp - node.prev;
    node.prev = temp;
    auto rise_acts = [&] {
        node.state = 1;
        node.rise_count = 1;
        node.fall_count = 0;
        node.acted = true;
    };
    auto fall_acts = [&] {
        node.state = 2;
        node.rise_count = 0;
        node.fall_count = 1;
        node.acted = true;
    };
    // A node whose state is neither 1 nor 2 stays so, since only the lambdas below set state.
    if (d == 0 || (node.state != 1 && node.state != 2)) return;
    if (d > 0) {
        if (d >= node.hysteresis) return rise_acts();
        if (++node.rise_count >= node.confirm) return rise_acts();
        if (node.fall_count > 0) --node.fall_count;
        return;
    }
    // A fall in the falling state acts at once only when strictly larger.
    const bool large = node.state == 1 ? -d >= node.hysteresis : -d > node.hysteresis;
    if (large) return fall_acts();
    if (++node.fall_count >= node.confirm) return fall_acts();
    if (node.rise_count > 0) --node.rise_count;
}

// Every module gets the same duty, scaled to 0..255 with truncation: 76 percent gives 193.
void ControlModel::set_fans(DeviceAnswers &board) const {
    for (int fan = 0; fan < FAN_MODULES; ++fan)
        board.write_byte(FAN_BUS, FAN_ADDR, FAN_PWM_REG[fan],
                         static_cast<uint8_t>(duty_ * 255 / 100));
}

// If any sensor read fails, every node starts at init_duty. The fans are written either way.
void ControlModel::start(DeviceAnswers &board) {
    const bool read = read_sensors(board);
    for (int i = 0; i < 2; ++i) {
        Node &node = nodes_[i];
        const int temp = temp_[controlled_[i]];
        node.prev = temp;
        node.duty = read ? node_duty(node, temp) : node.init_duty;
    }
    duty_ = std::max(nodes_[0].duty, nodes_[1].duty);
    set_fans(board);
}

// A failed sensor read skips the whole cycle, leaving node state and duty_ unchanged. Duty is
// recomputed on every other cycle, but the fans are written only when some node acted.
void ControlModel::fan_cycle(DeviceAnswers &board) {
    if (!read_sensors(board)) {
        ++skipped_;
        return;
    }
    bool acted = false;
    for (int i = 0; i < 2; ++i) {
        Node &node = nodes_[i];
        const int temp = temp_[controlled_[i]];
        evaluate_trend(node, temp);
        node.duty = node_duty(node, temp);
        acted = acted || node.acted;
    }
    duty_ = std::max(nodes_[0].duty, nodes_[1].duty);
    if (!acted) return;
    ++acting_;
    set_fans(board);
}

// The order of reads here fixes the order of accesses that a LogAnswers board expects. The
// fan-presence register is read once per module; the supply-presence register once per supply fan
// and again once per supply.
std::string ControlModel::health_document(DeviceAnswers &board) const {
    std::vector<Element> sensors;
    for (int s = 0; s < SENSORS; ++s)
        sensors.push_back(
            {SENSOR_NAME[s], temp_[s] < warn_[s] ? "OK" : "WARN", std::to_string(temp_[s])});

    // A failed presence read is no "absent": the fan is then asked on.
    auto supply_absent = [&](int supply) {
        std::optional<uint8_t> reg = board.cpld_read(CPLD_PSU_PRESENCE);
        return reg && bit(*reg, PSU_PRESENCE_BIT[supply]);
    };
    std::vector<Element> fans;
    for (int fan = 0; fan < FANS; ++fan) {
        const bool module = fan < FAN_MODULES;
        bool absent = false;
        if (module) {
            std::optional<uint8_t> reg = board.cpld_read(CPLD_FAN_PRESENCE);
            absent = reg && bit(*reg, fan + 5);
        } else {
            absent = supply_absent(fan - FAN_MODULES);
        }
        if (absent) {
            fans.push_back({FAN_NAME[fan], "NA", "0"});
            continue;
        }
        if (module) {
            // A failed status read counts as no fault flagged.
            std::optional<uint8_t> status = board.read_byte(FAN_BUS, FAN_ADDR, FAN_STATUS_REG);
            if (status && bit(*status, FAN_STATUS_BIT[fan])) {
                fans.push_back({FAN_NAME[fan], "ERR", "0"});
                continue;
            }
            // Both bytes are read even when the high one fails, so the number of accesses does not
            // depend on the outcome.
            std::optional<uint8_t> high = board.read_byte(FAN_BUS, FAN_ADDR, FAN_TACH_REG[fan]);
            std::optional<uint8_t> low =
                board.read_byte(FAN_BUS, FAN_ADDR, static_cast<uint8_t>(FAN_TACH_REG[fan] + 1));
            // Without the high byte there is no count to speak of.
            if (!high) {
                fans.push_back({FAN_NAME[fan], "ERR", "0"});
                continue;
            }
            // A missing low byte counts as 0 and marks the fan ERR, yet a speed is still reported
            // from the high byte.
            const unsigned count = *high * 256u + (low ? *low : 0u);
            fans.push_back({FAN_NAME[fan], low ? "OK" : "ERR", std::to_string(module_rpm(count))});
            continue;
        }
        const int supply = fan - FAN_MODULES;
        std::optional<uint16_t> word =
            board.read_word(psu_bus(supply), PSU_ADDR[supply], READ_FAN_SPEED_1);
        if (!word) {
            fans.push_back({FAN_NAME[fan], "ERR", "0"});
            continue;
        }
        // Whole rpm, kept as an unsigned 16-bit number.
        const auto rpm = static_cast<uint16_t>(linear11_hundredths(*word) / 100);
        fans.push_back({FAN_NAME[fan], "OK", std::to_string(rpm)});
    }

    std::vector<Element> supplies;
    for (int k = 0; k < SUPPLIES; ++k) {
        if (supply_absent(k)) {
            supplies.push_back({PSU_NAME[k], "NA", "0"});
            continue;
        }
        std::optional<uint16_t> word = board.read_word(psu_bus(k), PSU_ADDR[k], READ_VIN);
        if (!word) {
            supplies.push_back({PSU_NAME[k], "ERR", "0"});
            continue;
        }
        // Hundredths of a volt times ten give millivolts, and the text is whole volts, truncated:
        // 10000 hundredths become 100000 mV, shown as "100".
        const int64_t millivolt = linear11_hundredths(*word) * 10;
        supplies.push_back({PSU_NAME[k], "OK", std::to_string(millivolt / 1000)});
    }

    return "{ \"sensor\": " + json_list("temp", sensors) +
           ", \"fan\": " + json_list("speed", fans) +
           ", \"psu\": " + json_list("voltage", supplies) + " }";
}

}  // namespace soak
