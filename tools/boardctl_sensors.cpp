// SPDX-License-Identifier: Apache-2.0
// boardctl temp, fan and psu: the board's sensors, fans and power supplies as
// the library reads them.

#include <json-c/json.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <memory>
#include <optional>
#include <string>

#include "board/board.h"
#include "board_buses.h"
#include "board_map.h"
#include "boardctl.h"
#include "completion.h"
#include "confirm.h"
#include "device_error.h"
#include "instance_lock.h"
#include "json_out.h"
#include "number_arg.h"
#include "psu_readings.h"

namespace boardctl {

namespace {

// Where each sensor, fan and supply sits and what the board calls it, so
// that a failure names the device.
using board_map::FAN_MODULES;
using board_map::FANS;
using board_map::SENSORS;
using board_map::SUPPLIES;
// These counts are the loop bounds for SENSORS, FANS and SUPPLIES throughout this file, so each
// table must have at least that many entries.
constexpr int SENSOR_COUNT = board_map::SENSOR_COUNT;
constexpr int FAN_COUNT = board_map::FAN_COUNT;
constexpr int PSUS = board_map::SUPPLY_COUNT;

// Reports one failed reading of a multi-entry command: "Error: cannot read
// the temperature of Q5: bus 3 address 0x1a register 0x01: no acknowledge".
void failed_entry(const std::string &what, const std::string &where) {
    // Only reports the failure. Each caller tracks the exit status itself, so one failed reading
    // does not stop the others.
    fail("cannot read " + what + ": " + where);
}

// The index is not checked; callers keep it within 0..SENSOR_COUNT-1.
const char *sensor_name(int index) {
    return SENSORS[index].name;
}

// A sensor by index (0 to 6) or by its board name (Q5 ... Q7752).
std::string check_sensor(const std::string &text) {
    // An empty return means the value is accepted, as CLI::Validator expects. A number is accepted
    // only below SENSOR_COUNT, and a name only on an exact match.
    if (std::optional<uint64_t> n = parse_number(text); n && *n < SENSOR_COUNT) return {};
    for (int i = 0; i < SENSOR_COUNT; ++i)
        if (text == sensor_name(i)) return {};
    return "'" + text + "' is neither a sensor index 0 to 6 nor a sensor name";
}
// Relies on check_sensor having accepted the text. A number is tried first; if neither a number
// nor a name matches, it returns -1, and show_temps then shows every sensor.
int sensor_index(const std::string &text) {
    if (std::optional<uint64_t> n = parse_number(text)) return static_cast<int>(*n);
    for (int i = 0; i < SENSOR_COUNT; ++i)
        if (text == sensor_name(i)) return i;
    return -1;
}

// text right-aligned in width columns: the degree sign is two bytes but
// one column.
std::string right(const std::string &text, size_t width) {
    // Counts every byte that is not a UTF-8 continuation byte (10xxxxxx). "+45°C" is 6 bytes but
    // counts 5 columns, so width 7 adds 2 spaces. Text wider than width gets no padding.
    size_t columns = 0;
    for (unsigned char c : text)
        columns += (c & 0xC0) != 0x80;
    return std::string(width > columns ? width - columns : 0, ' ') + text;
}

// "%+d" always prints the sign: 45 gives "+45°C" and -3 gives "-3°C". An unread value gives "N/A".
std::string degrees(bool read, int value) {
    if (!read) return "N/A";
    char text[16];
    snprintf(text, sizeof text, "%+d°C", value);
    return text;
}

// For each selected sensor, reads the temperature and the limit separately and reports each
// failure on its own. A negative only means every sensor.
int show_temps(int only, bool json) {
    json_object *list = json_object_new_array();
    json_out::Json doc(list);
    bool all_read = true;
    for (int i = 0; i < SENSOR_COUNT; ++i) {
        if (only >= 0 && i != only) continue;
        const board_map::Sensor &at = SENSORS[i];
        int16_t temp = 0;
        int16_t limit = 0;
        // errno is saved right after each call, because the next library call and the error
        // formatting may overwrite it.
        bool temp_ok = tsTempGet(i, &temp) == 0;
        int temp_why = errno;
        bool limit_ok = tsOsGet(i, &limit) == 0;
        int limit_why = errno;
        const std::string name = sensor_name(i);
        if (!temp_ok)
            failed_entry("the temperature of " + name,
                         device_error::i2c(at.bus, at.addr,
                                           "register " + device_error::hex(at.temp_reg), temp_why));
        if (!limit_ok)
            failed_entry(
                "the limit of " + name,
                device_error::i2c(at.bus, at.addr, "register " + device_error::hex(at.limit_reg),
                                  limit_why));
        // One failed reading of any shown sensor makes the command exit with STATUS_FAILED, while
        // the rest still print.
        all_read = all_read && temp_ok && limit_ok;
        if (json) {
            json_object *e = json_object_new_object();
            json_object_object_add(e, "index", json_object_new_int(i));
            json_object_object_add(e, "name", json_out::text(name));
            json_object_object_add(e, "temp_c", json_out::number(temp_ok, temp));
            json_object_object_add(e, "limit_c", json_out::number(limit_ok, limit));
            json_object_array_add(list, e);
            continue;
        }
        // The name plus its colon is padded to 6 columns, and the reading is right-aligned in 7,
        // so the limits line up across rows.
        printf("%-6s %s  (limit = %s)\n", (name + ":").c_str(),
               right(degrees(temp_ok, temp), 7).c_str(), degrees(limit_ok, limit).c_str());
    }
    if (json) json_out::print(doc);
    return all_read ? 0 : STATUS_FAILED;
}

// The module's airflow bit in the profiles' words: foa (clear, the
// KVR-T5210B's direction) or roa (set, the KVR-T5210BR's).
const char *airflow_word(int bit) {
    // Any nonzero bit gives "roa"; zero gives "foa".
    return bit != 0 ? "roa" : "foa";
}

// One fan's readings, each with whether it was read; failures reported.
struct FanReading {
    int present = -1;  // 0 fitted, 1 absent, negative unread
    // Only the value 1 is shown as a fault.
    int fault = 0;
    int airflow = -1;  // fan modules only
    // duty and rpm stay empty when the fan is absent, its presence is unknown, or the read failed.
    std::optional<int> duty;
    std::optional<int> rpm;
};

// One value of a fitted fan through get, or nothing, the failure reported
// with the place it was read from.
std::optional<int> fan_value(int (*get)(int, int *), int i, const std::string &what,
                             const std::string &item) {
    // get follows the library's convention of returning 0 on success. errno is used at once for
    // the failure message.
    const board_map::Fan &at = FANS[i];
    int value = 0;
    if (get(i, &value) == 0) return value;
    failed_entry(what, device_error::i2c(at.bus, at.addr, item, errno));
    return std::nullopt;
}

// Reads presence, fault and, for fan modules only, airflow. Duty and speed are read only when the
// fan is fitted (present == 0).
FanReading read_fan(int i) {
    const board_map::Fan &at = FANS[i];
    const std::string name = std::string(at.name) + " (" + at.what + ")";
    FanReading r;
    r.present = getFanPresent(i);
    if (r.present < 0)
        failed_entry("the presence of " + name,
                     device_error::cpld(board_buses::presence_reg(i), errno));
    r.fault = getFanStatus(i);
    // Indices below FAN_MODULES are fan modules. The others are the supplies' fans, which have no
    // airflow bit, so their airflow stays -1.
    if (i < FAN_MODULES) {
        r.airflow = getFanAirflow(i);
        if (r.airflow < 0)
            failed_entry("the airflow of " + name,
                         device_error::cpld(board_map::CPLD_REG_FAN_AIRFLOW, errno));
    }
    // An absent fan or one of unknown presence gets no duty or speed reads, so it produces no
    // error messages for them.
    if (r.present != 0) return r;
    r.duty = fan_value(fanPwmGet, i, "the duty of " + name, board_buses::duty_item(i));
    r.rpm = fan_value(fanSpeedGet, i, "the speed of " + name, board_buses::speed_item(i));
    return r;
}

// True when every reading that applies was read. An absent fan whose presence was read counts as
// whole; a fitted module whose speed read failed does not.
bool fan_read_whole(const FanReading &r, int i) {
    return r.present >= 0 && (i >= FAN_MODULES || r.airflow >= 0) &&
           (r.present != 0 || (r.duty && r.rpm));
}

void add_fan_json(json_object *list, int i, const FanReading &r) {
    const board_map::Fan &at = FANS[i];
    json_object *e = json_object_new_object();
    json_object_object_add(e, "index", json_object_new_int(i));
    json_object_object_add(e, "name", json_out::text(at.name));
    json_object_object_add(e, "what", json_out::text(at.what));
    // true means getFanPresent returned 0, i.e. fitted. A failed presence read gives null.
    json_object_object_add(e, "present",
                           r.present < 0 ? nullptr : json_object_new_boolean(r.present == 0));
    json_object_object_add(e, "fault", json_object_new_boolean(r.fault == 1));
    json_object_object_add(e, "airflow",
                           r.airflow < 0 ? nullptr : json_out::text(airflow_word(r.airflow)));
    json_object_object_add(e, "duty_pct", json_out::number(r.duty.has_value(), r.duty.value_or(0)));
    json_object_object_add(e, "speed_rpm", json_out::number(r.rpm.has_value(), r.rpm.value_or(0)));
    json_object_array_add(list, e);
}

// Column widths match the header printed by show_fans. "?" means unread, and "-" means not
// applicable or not read.
void print_fan_row(int i, const FanReading &r) {
    const board_map::Fan &at = FANS[i];
    auto value = [](const std::optional<int> &v, const char *unit) {
        return v ? std::to_string(*v) + unit : std::string("-");
    };
    printf("%-4d %-5s %-19s %-8s %-6s %-8s %5s %7s\n", i, at.name, at.what,
           r.present < 0    ? "?"
           : r.present == 0 ? "yes"
                            : "no",
           r.fault == 1 ? "yes" : "no",
           i >= FAN_MODULES ? "-"
           : r.airflow < 0  ? "?"
                            : airflow_word(r.airflow),
           value(r.duty, "%").c_str(), value(r.rpm, "").c_str());
}

int show_fans(bool json) {
    json_object *list = json_object_new_array();
    json_out::Json doc(list);
    // The header is printed once before any fan is read.
    if (!json)
        printf("%-4s %-5s %-19s %-8s %-6s %-8s %5s %7s\n", "FAN", "NAME", "", "PRESENT", "FAULT",
               "AIRFLOW", "DUTY", "RPM");
    bool all_read = true;
    for (int i = 0; i < FAN_COUNT; ++i) {
        FanReading r = read_fan(i);
        // Every fan is still read and shown after a failure; only the exit status remembers it.
        all_read = all_read && fan_read_whole(r, i);
        if (json)
            add_fan_json(list, i, r);
        else
            print_fan_row(i, r);
    }
    if (json) json_out::print(doc);
    return all_read ? 0 : STATUS_FAILED;
}

// "bus 12 address 0x5a, bus 13 address 0x5b": where the supplies answer.
std::string supply_places() {
    std::string text;
    for (const board_map::Supply &s : SUPPLIES)
        text += (text.empty() ? "" : ", ") + board_buses::place(s.bus, s.addr);
    return text;
}

// The daemon sets the fan modules' duty again whenever its control acts.
void warn_if_daemon_runs(int first_fan) {
    // Only a write that includes a fan module warns. Fans at FAN_MODULES and above are skipped.
    if (first_fan >= FAN_MODULES) return;
    std::optional<pid_t> holder = instance_lock::holder();
    if (!holder) return;
    // A holder value above 0 is shown as a PID; otherwise the daemon is named without one.
    std::string who = *holder > 0 ? "smartfan (PID " + std::to_string(*holder) + ")" : "smartfan";
    fprintf(stderr,
            "Warning: %s is running: it writes the fan modules' duty again at its next "
            "acting fan control cycle, so this duty lasts only until then.\n",
            who.c_str());
}

// The warning comes before the question, so the user sees it before agreeing. index and percent
// were range-checked by their options.
int set_fan(int index, int percent, bool yes) {
    const board_map::Fan &at = FANS[index];
    warn_if_daemon_runs(index);
    if (!confirm_write("set " + std::string(at.name) + " (" + at.what + ") to " +
                           std::to_string(percent) + " %",
                       yes))
        return STATUS_NOT_CONFIRMED;
    // A negative return is a failure; the error text comes from duty_error for that fan and errno.
    if (fanSpeedSet(index, percent) < 0)
        return fail("cannot set the duty of " + std::string(at.name) + " (" + at.what +
                    "): " + board_buses::duty_error(index, errno));
    return 0;
}

int init_fans(bool yes) {
    // Passing 0 always targets a fan module, so the daemon warning applies whenever it runs.
    warn_if_daemon_runs(0);
    if (!confirm_write("put every fan at 40 %", yes)) return STATUS_NOT_CONFIRMED;
    // fanInit stops at the first fan whose duty write fails, and does not
    // say which: the fan modules on the fan controller, then the supplies' fans.
    if (fanInit() != 0)
        return fail(
            "cannot put every fan at 40 %: a duty write failed on the fan modules (" +
            board_buses::place(board_map::FAN_CONTROLLER_BUS, board_map::FAN_CONTROLLER_ADDR) +
            ") or the supplies' fans (" + supply_places() +
            "): " + device_error::i2c_reason(errno));
    return 0;
}

// Each reading on its own, so that one that fails is named and the others
// still shown.
void show_psu(int k, json_object *list, bool &all_read) {
    const std::string name =
        std::to_string(k) + " " + SUPPLIES[k].name + " power supply " + std::to_string(k);
    const std::string entry =
        std::string(SUPPLIES[k].name) + " (power supply " + std::to_string(k) + ")";
    // 0 means fitted, a positive value absent, and a negative value unknown, with errno set.
    int present = getRk5PsuPresent(k);
    if (present < 0) {
        failed_entry("the presence of " + entry,
                     device_error::cpld(board_map::CPLD_REG_PSU_PRESENT, errno));
        all_read = false;
    }
    // The entry is built in both modes; text mode frees it at the end with json_object_put, so one
    // path serves both outputs.
    json_object *e = json_object_new_object();
    json_object_object_add(e, "index", json_object_new_int(k));
    json_object_object_add(e, "name", json_out::text(SUPPLIES[k].name));
    json_object_object_add(e, "present",
                           present < 0 ? nullptr : json_object_new_boolean(present == 0));
    if (!list)
        printf("%s: %s\n", name.c_str(),
               present < 0 ? "presence unknown"
               : present   ? "absent"
                           : "present");
    for (const psu_readings::Reading &r : psu_readings::READINGS) {
        // A supply that is not known to be fitted gets a null for each reading key, and nothing is
        // read or printed for it.
        if (present != 0) {
            json_object_object_add(e, r.key, nullptr);
            continue;
        }
        uint16_t word = 0;
        // Every reading is attempted even after one fails, so each failure is named on its own.
        bool read = psu_readings::read_word(k, r, word) == 0;
        if (!read) {
            failed_entry(std::string("the ") + r.name + " of " + entry,
                         device_error::i2c(SUPPLIES[k].bus, SUPPLIES[k].addr,
                                           "command " + device_error::hex(r.command), errno));
            all_read = false;
        }
        json_object_object_add(e, r.key, read ? psu_readings::json(r, word) : nullptr);
        if (!list)
            printf("  %-5s %12s %s\n", r.name, read ? psu_readings::text(r, word).c_str() : "N/A",
                   r.unit);
    }
    if (list)
        json_object_array_add(list, e);
    else
        json_object_put(e);
}

// Shows the selected supplies, then reads the shared status register once, even when only one
// supply was asked for.
int show_psus(int only, bool json) {
    json_object *list = json ? json_object_new_array() : nullptr;
    bool all_read = true;
    for (int k = 0; k < PSUS; ++k)
        if (only < 0 || k == only) show_psu(k, list, all_read);
    // The meaning of the status register's bits is the board's: shown raw.
    uint8_t status = 0;
    // A failed status read is reported and fails the command, but the supplies' output above still
    // stands.
    bool status_ok = read_cpld(board_map::CPLD_REG_PSU_STATUS, &status) == 0;
    if (!status_ok) {
        failed_entry("the supplies' status",
                     device_error::cpld(board_map::CPLD_REG_PSU_STATUS, errno));
        all_read = false;
    }
    if (json) {
        json_out::Json doc = json_out::object();
        json_object_object_add(doc.get(), "psu", list);
        json_object_object_add(doc.get(), "psu_status",
                               status_ok ? json_out::hex(status, 2) : nullptr);
        json_out::print(doc);
    } else if (status_ok) {
        // bits is written most significant bit first, so 0x05 gives "00000101".
        char bits[9];
        for (int b = 0; b < 8; ++b)
            bits[b] = (status >> (7 - b)) & 1 ? '1' : '0';
        bits[8] = '\0';
        printf("status register %s: 0x%02x (bits 7..0: %s)\n",
               device_error::hex(board_map::CPLD_REG_PSU_STATUS, 3).c_str(), status, bits);
    }
    return all_read ? 0 : STATUS_FAILED;
}

// Formats the failure place with the command as hex and the given errno.
std::string psu_raw_place(int bus, int addr, int command, int why) {
    return device_error::i2c(bus, addr,
                             "command " + device_error::hex(static_cast<unsigned>(command)), why);
}

int psu_raw_get(int bus, int addr, int command, bool json) {
    uint16_t word = 0;
    // The word is shown exactly as read_psu returns it, with no scaling.
    if (read_psu(bus, static_cast<uint8_t>(addr), static_cast<uint8_t>(command), &word) != 0)
        return fail("cannot read " + psu_raw_place(bus, addr, command, errno));
    if (json) {
        json_out::Json doc = json_out::object();
        json_object_object_add(doc.get(), "word", json_out::hex(word, 4));
        json_out::print(doc);
    } else {
        printf("0x%04x\n", word);
    }
    return 0;
}

// The question names the word, command, address and bus in hex, and nothing is written until it is
// confirmed.
int psu_raw_set(int bus, int addr, int command, int word, bool yes) {
    char what[96];
    snprintf(what, sizeof what, "write 0x%04x with PEC to command 0x%02x of 0x%02x on bus %d", word,
             command, addr, bus);
    if (!confirm_write(what, yes)) return STATUS_NOT_CONFIRMED;
    // A nonzero return from write_psu is a failure, reported with errno.
    if (write_psu(bus, static_cast<uint8_t>(addr), static_cast<uint8_t>(command), word) != 0)
        return fail("cannot write " + psu_raw_place(bus, addr, command, errno));
    return 0;
}

// What the sensor commands' arguments hold, shared by their actions.
struct SensorArgs {
    // Empty means every sensor; otherwise an index or a name that check_sensor accepted.
    std::string sensor;
    int fan = 0;
    int percent = 0;
    // -1 means every supply when N is omitted; otherwise 0 to PSUS-1.
    int psu = -1;
    int bus = 0;
    int addr = 0;
    int command = 0;
    int word = 0;
    // Shared by temp, fan, psu and raw get. Only the parsed command's action reads it.
    bool json = false;
    bool yes = false;
};

// Completion offers the indices first, then the names. The validator accepts either form.
void add_temp_command(CLI::App &app, Action &action, const std::shared_ptr<SensorArgs> &args) {
    CLI::App *temp =
        app.add_subcommand("temp", "Show the temperature sensors: reading and limit, in °C");
    std::vector<std::string> sensors;
    for (int i = 0; i < SENSOR_COUNT; ++i)
        sensors.push_back(std::to_string(i));
    for (int i = 0; i < SENSOR_COUNT; ++i)
        sensors.push_back(sensor_name(i));
    temp->add_option("SENSOR", args->sensor, "One sensor: index 0 to 6, or name (Q5 ... Q7752)")
        ->check(CLI::Validator(check_sensor, "SENSOR"))
        ->check(completion::offers(sensors));
    temp->add_flag("--json", args->json, "Print JSON");
    temp->footer("Example: boardctl temp\n         boardctl temp Q7001");
    temp->callback([&action, args] {
        action = [args] {
            // No SENSOR given becomes -1, which shows every sensor.
            return show_temps(args->sensor.empty() ? -1 : sensor_index(args->sensor), args->json);
        };
    });
}

void add_fan_command(CLI::App &app, Action &action, const std::shared_ptr<SensorArgs> &args) {
    CLI::App *fan = app.add_subcommand(
        "fan", "Show the fans (presence, fault, airflow, duty, speed), or set or initialise them");
    fan->add_flag("--json", args->json, "Print JSON");
    CLI::App *fan_set = fan->add_subcommand("set", "Set fan N to PERCENT duty");
    // 0 to FAN_COUNT-1 are accepted. Indices from FAN_MODULES up are the supplies' fans.
    fan_set->add_option("N", args->fan, "Fan: 0 to 2 fan modules, 3 and 4 the supplies' fans")
        ->required()
        ->transform(number_arg(0, FAN_COUNT - 1));
    fan_set->add_option("PERCENT", args->percent, "Duty, 0 to 100")
        ->required()
        ->transform(number_arg(0, 100));
    fan_set->add_flag("-y,--yes", args->yes, "Do not ask for confirmation");
    fan_set->footer("Example: boardctl fan set 0 60 -y");
    CLI::App *fan_init = fan->add_subcommand("init", "Put every fan at 40 %");
    fan_init->add_flag("-y,--yes", args->yes, "Do not ask for confirmation");
    fan->footer("Example: boardctl fan\n         boardctl fan --json");
    // set is checked before init; with neither parsed, the fans are shown.
    fan->callback([&action, args, fan_set, fan_init] {
        if (fan_set->parsed())
            action = [args] { return set_fan(args->fan, args->percent, args->yes); };
        else if (fan_init->parsed())
            action = [args] { return init_fans(args->yes); };
        else
            action = [args] { return show_fans(args->json); };
    });
}

void add_psu_command(CLI::App &app, Action &action, const std::shared_ptr<SensorArgs> &args) {
    CLI::App *psu =
        app.add_subcommand("psu", "Show the power supplies' presence and readings, or raw PMBus");
    // Optional; when omitted, psu keeps its default of -1 and every supply is shown.
    psu->add_option("N", args->psu, "One supply: 0 or 1")->transform(number_arg(0, PSUS - 1));
    psu->add_flag("--json", args->json, "Print JSON");
    CLI::App *raw =
        psu->add_subcommand("raw", "A raw PMBus word of a fitted supply (" + supply_places() + ")");
    // Adds the same BUS, ADDR and CMD options to both get and set, bound to the shared fields.
    auto bus_addr_cmd = [args](CLI::App *sub) {
        sub->add_option("BUS", args->bus, "I2C bus")
            ->required()
            ->transform(number_arg())
            ->check(board_bus_offers());
        sub->add_option("ADDR", args->addr, "Device address, 0x03 to 0x77")
            ->required()
            ->transform(number_arg(0x03, 0x77));
        sub->add_option("CMD", args->command, "PMBus command, 0 to 0xff")
            ->required()
            ->transform(number_arg(0, 0xFF));
    };
    CLI::App *raw_get = raw->add_subcommand("get", "Read the word of CMD, as received");
    bus_addr_cmd(raw_get);
    raw_get->add_flag("--json", args->json, "Print JSON");
    raw_get->footer("Example: boardctl psu raw get 12 0x5a 0x88");
    CLI::App *raw_set = raw->add_subcommand("set", "Write WORD to CMD, low byte first, with PEC");
    bus_addr_cmd(raw_set);
    raw_set->add_option("WORD", args->word, "Word, 0 to 0xffff")
        ->required()
        ->transform(number_arg(0, 0xFFFF));
    raw_set->add_flag("-y,--yes", args->yes, "Do not ask for confirmation");
    raw_set->footer("Example: boardctl psu raw set 12 0x5a 0x3b 60");
    // raw alone is rejected; exactly one of get or set must follow it.
    raw->require_subcommand(1);
    psu->footer("Example: boardctl psu\n         boardctl psu 1 --json");
    // raw get and raw set are tried in that order; otherwise the supplies are shown.
    psu->callback([&action, args, raw_get, raw_set] {
        if (raw_get->parsed())
            action = [args] {
                return psu_raw_get(args->bus, args->addr, args->command, args->json);
            };
        else if (raw_set->parsed())
            action = [args] {
                return psu_raw_set(args->bus, args->addr, args->command, args->word, args->yes);
            };
        else
            action = [args] { return show_psus(args->psu, args->json); };
    });
}

}  // namespace

// A single SensorArgs is shared by temp, fan and psu. Each command's callback installs the action
// that reads it.
void add_sensor_commands(CLI::App &app, Action &action) {
    auto args = std::make_shared<SensorArgs>();
    add_temp_command(app, action, args);
    add_fan_command(app, action, args);
    add_psu_command(app, action, args);
}

}  // namespace boardctl
