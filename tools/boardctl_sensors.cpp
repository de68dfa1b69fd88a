// boardctl temp, fan and psu: the board's sensors, fans and power supplies as
// the library reads them.

#include <json-c/json.h>

#include <cstdint>
#include <cstdio>
#include <iterator>
#include <memory>
#include <optional>
#include <string>

#include "board/board.h"
#include "boardctl.h"
#include "confirm.h"
#include "number_arg.h"
#include "profiles.h"

namespace boardctl {

namespace {

constexpr int SENSORS = NODE_COUNT;
constexpr int FANS = 5;
constexpr int PSUS = 2;

struct JsonPut {
    void operator()(json_object *doc) const { json_object_put(doc); }
};
using Json = std::unique_ptr<json_object, JsonPut>;

void print_json(json_object *doc) {
    printf("%s\n", json_object_to_json_string_ext(
                       doc, JSON_C_TO_STRING_PRETTY | JSON_C_TO_STRING_NOSLASHESCAPE));
}

json_object *int_or_null(bool ok, int64_t value) {
    return ok ? json_object_new_int64(value) : nullptr;
}

const char *sensor_name(int index) {
    return t5210b_threshold_nodes[index].name;
}

// A sensor by index (0 to 6) or by its board name (Q5 ... Q7752).
std::string check_sensor(const std::string &text) {
    if (std::optional<uint64_t> n = parse_number(text); n && *n < SENSORS) return {};
    for (int i = 0; i < SENSORS; ++i)
        if (text == sensor_name(i)) return {};
    return "'" + text + "' is neither a sensor index 0 to 6 nor a sensor name";
}
int sensor_index(const std::string &text) {
    if (std::optional<uint64_t> n = parse_number(text)) return static_cast<int>(*n);
    for (int i = 0; i < SENSORS; ++i)
        if (text == sensor_name(i)) return i;
    return -1;
}

int show_temps(int only, bool json) {
    Json list(json_object_new_array());
    bool all_read = true;
    for (int i = 0; i < SENSORS; ++i) {
        if (only >= 0 && i != only) continue;
        int16_t temp = 0;
        int16_t limit = 0;
        bool temp_ok = tsTempGet(i, &temp) == 0;
        bool limit_ok = tsOsGet(i, &limit) == 0;
        all_read = all_read && temp_ok && limit_ok;
        if (json) {
            json_object *e = json_object_new_object();
            json_object_object_add(e, "index", json_object_new_int(i));
            json_object_object_add(e, "name", json_object_new_string(sensor_name(i)));
            json_object_object_add(e, "temp", int_or_null(temp_ok, temp));
            json_object_object_add(e, "limit", int_or_null(limit_ok, limit));
            json_object_array_add(list.get(), e);
            continue;
        }
        char value[16] = "N/A";
        char high[16] = "N/A";
        if (temp_ok) snprintf(value, sizeof value, "%+d°C", temp);
        if (limit_ok) snprintf(high, sizeof high, "%+d°C", limit);
        printf("%-6s %8s  (limit = %s)\n", (std::string(sensor_name(i)) + ":").c_str(), value,
               high);
    }
    if (json) print_json(list.get());
    return all_read ? 0 : fail("a sensor could not be read");
}

const char *fan_name(int index) {
    static const char *names[FANS] = {"fan module 0", "fan module 1", "fan module 2",
                                      "power supply 0 fan", "power supply 1 fan"};
    return names[index];
}

int show_fans(bool json) {
    Json list(json_object_new_array());
    if (!json)
        printf("%-4s %-19s %-8s %-6s %-8s %5s %7s\n", "FAN", "", "PRESENT", "FAULT", "AIRFLOW",
               "DUTY", "RPM");
    bool all_read = true;
    for (int i = 0; i < FANS; ++i) {
        int present = getFanPresent(i);
        int fault = getFanStatus(i);
        int airflow = getFanAirflow(i);
        int duty = 0;
        int speed = 0;
        bool fitted = present == 0;
        bool duty_ok = fitted && fanPwmGet(i, &duty) == 0;
        bool speed_ok = fitted && fanSpeedGet(i, &speed) == 0;
        all_read = all_read && present >= 0 && airflow >= 0 && (!fitted || (duty_ok && speed_ok));
        if (json) {
            json_object *e = json_object_new_object();
            json_object_object_add(e, "index", json_object_new_int(i));
            json_object_object_add(e, "name", json_object_new_string(fan_name(i)));
            json_object_object_add(e, "present",
                                   present < 0 ? nullptr : json_object_new_boolean(fitted));
            json_object_object_add(e, "fault", json_object_new_boolean(fault == 1));
            json_object_object_add(e, "airflow", int_or_null(airflow >= 0, airflow));
            json_object_object_add(e, "duty", int_or_null(duty_ok, duty));
            json_object_object_add(e, "rpm", int_or_null(speed_ok, speed));
            json_object_array_add(list.get(), e);
            continue;
        }
        auto text = [](bool ok, int v, const char *unit) {
            return ok ? std::to_string(v) + unit : std::string("-");
        };
        printf("%-4d %-19s %-8s %-6s %-8s %5s %7s\n", i, fan_name(i),
               present < 0 ? "?"
               : fitted    ? "yes"
                           : "no",
               fault == 1 ? "yes" : "no", airflow < 0 ? "?" : std::to_string(airflow).c_str(),
               text(duty_ok, duty, "%").c_str(), text(speed_ok, speed, "").c_str());
    }
    if (json) print_json(list.get());
    return all_read ? 0 : fail("a fan could not be read");
}

int set_fan(int index, int percent, bool yes) {
    if (!confirm_write(
            "set " + std::string(fan_name(index)) + " to " + std::to_string(percent) + " %", yes))
        return STATUS_NOT_CONFIRMED;
    return fanSpeedSet(index, percent) < 0 ? fail("the fan write failed") : 0;
}

int init_fans(bool yes) {
    if (!confirm_write("put every fan at 40 %", yes)) return STATUS_NOT_CONFIRMED;
    return fanInit() != 0 ? fail("a fan could not be initialised") : 0;
}

int show_psus(int only, bool json) {
    Json list(json_object_new_array());
    bool all_read = true;
    for (int k = 0; k < PSUS; ++k) {
        if (only >= 0 && k != only) continue;
        int present = getRk5PsuPresent(k);
        psu_info info{};
        bool read = present == 0 && getPsuInfo(k, &info) == 0;
        all_read = all_read && present >= 0 && (present != 0 || read);
        if (json) {
            json_object *e = json_object_new_object();
            json_object_object_add(e, "index", json_object_new_int(k));
            json_object_object_add(e, "present",
                                   present < 0 ? nullptr : json_object_new_boolean(present == 0));
            const std::pair<const char *, int32_t> fields[] = {
                {"vin_mv", info.vin},        {"iin_ma", info.iin},   {"vout_mv", info.vout},
                {"iout_ma", info.iout},      {"pout_mw", info.pout}, {"pin_mw", info.pin},
                {"temp_c", info.temperature}};
            for (const auto &[key, value] : fields)
                json_object_object_add(e, key, int_or_null(read, value));
            json_object_array_add(list.get(), e);
            continue;
        }
        printf("PSU%d: %s\n", k, present < 0 ? "presence unknown" : present ? "absent" : "present");
        if (present == 0 && !read) printf("  readings: N/A\n");
        if (read) {
            auto fixed = [](int32_t milli) {
                char t[32];
                snprintf(t, sizeof t, "%s%d.%03d", milli < 0 ? "-" : "", std::abs(milli / 1000),
                         std::abs(milli % 1000));
                return std::string(t);
            };
            printf(
                "  vin   %10s V\n  iin   %10s A\n  vout  %10s V\n  iout  %10s A\n"
                "  pout  %10s W\n  pin   %10s W\n  temp  %6d    °C\n",
                fixed(info.vin).c_str(), fixed(info.iin).c_str(), fixed(info.vout).c_str(),
                fixed(info.iout).c_str(), fixed(info.pout).c_str(), fixed(info.pin).c_str(),
                info.temperature);
        }
    }
    // The meaning of the status register's bits is the board's: shown raw.
    uint8_t status = 0;
    bool status_ok = read_cpld(0x125, &status) == 0;
    all_read = all_read && status_ok;
    if (json) {
        Json doc(json_object_new_object());
        json_object_object_add(doc.get(), "psu", json_object_get(list.get()));
        json_object_object_add(doc.get(), "status_0x125", int_or_null(status_ok, status));
        print_json(doc.get());
    } else if (status_ok) {
        char bits[9];
        for (int b = 0; b < 8; ++b)
            bits[b] = (status >> (7 - b)) & 1 ? '1' : '0';
        bits[8] = '\0';
        printf("status register 0x125: 0x%02x (bits 7..0: %s)\n", status, bits);
    }
    return all_read ? 0 : fail("a power supply could not be read");
}

int psu_raw_get(int bus, int addr, int command, bool json) {
    uint16_t word = 0;
    if (read_psu(bus, static_cast<uint8_t>(addr), static_cast<uint8_t>(command), &word) != 0)
        return fail("refused (no fitted supply answers there) or the read failed");
    if (json) {
        Json doc(json_object_new_object());
        json_object_object_add(doc.get(), "word", json_object_new_int(word));
        print_json(doc.get());
    } else {
        printf("0x%04x\n", word);
    }
    return 0;
}

int psu_raw_set(int bus, int addr, int command, int word, bool yes) {
    char what[96];
    snprintf(what, sizeof what, "write 0x%04x with PEC to command 0x%02x of 0x%02x on bus %d", word,
             command, addr, bus);
    if (!confirm_write(what, yes)) return STATUS_NOT_CONFIRMED;
    return write_psu(bus, static_cast<uint8_t>(addr), static_cast<uint8_t>(command), word) != 0
               ? fail("refused (no fitted supply answers there) or the write failed")
               : 0;
}

}  // namespace

void add_sensor_commands(CLI::App &app, Action &action) {
    struct Args {
        std::string sensor;
        int fan = 0;
        int percent = 0;
        int psu = -1;
        int bus = 0;
        int addr = 0;
        int command = 0;
        int word = 0;
        bool json = false;
        bool yes = false;
    };
    auto args = std::make_shared<Args>();

    CLI::App *temp =
        app.add_subcommand("temp", "Show the temperature sensors: reading and limit, in °C");
    temp->add_option("SENSOR", args->sensor, "One sensor: index 0 to 6, or name (Q5 ... Q7752)")
        ->check(CLI::Validator(check_sensor, "SENSOR"));
    temp->add_flag("--json", args->json, "Print JSON");
    temp->footer("Example: boardctl temp\n         boardctl temp Q7001");
    temp->callback([&action, args] {
        action = [args] {
            return show_temps(args->sensor.empty() ? -1 : sensor_index(args->sensor), args->json);
        };
    });

    CLI::App *fan = app.add_subcommand(
        "fan", "Show the fans (presence, fault, airflow, duty, speed), or set or initialise them");
    fan->add_flag("--json", args->json, "Print JSON");
    CLI::App *fan_set = fan->add_subcommand("set", "Set fan N to PERCENT duty");
    fan_set->add_option("N", args->fan, "Fan: 0 to 2 fan modules, 3 and 4 the supplies' fans")
        ->required()
        ->transform(number_arg())
        ->check(CLI::Range(0, FANS - 1));
    fan_set->add_option("PERCENT", args->percent, "Duty, 0 to 100")
        ->required()
        ->transform(number_arg())
        ->check(CLI::Range(0, 100));
    fan_set->add_flag("-y,--yes", args->yes, "Do not ask for confirmation");
    fan_set->footer("Example: boardctl fan set 0 60 -y");
    CLI::App *fan_init = fan->add_subcommand("init", "Put every fan at 40 %");
    fan_init->add_flag("-y,--yes", args->yes, "Do not ask for confirmation");
    fan->footer("Example: boardctl fan\n         boardctl fan --json");
    fan->callback([&action, args, fan_set, fan_init] {
        if (fan_set->parsed())
            action = [args] { return set_fan(args->fan, args->percent, args->yes); };
        else if (fan_init->parsed())
            action = [args] { return init_fans(args->yes); };
        else
            action = [args] { return show_fans(args->json); };
    });

    CLI::App *psu =
        app.add_subcommand("psu", "Show the power supplies' presence and readings, or raw PMBus");
    psu->add_option("N", args->psu, "One supply: 0 or 1")
        ->transform(number_arg())
        ->check(CLI::Range(0, PSUS - 1));
    psu->add_flag("--json", args->json, "Print JSON");
    CLI::App *raw = psu->add_subcommand(
        "raw", "A raw PMBus word of a fitted supply (bus 12 address 0x5a, bus 13 address 0x5b)");
    auto bus_addr_cmd = [args](CLI::App *sub) {
        sub->add_option("BUS", args->bus, "I2C bus")->required()->transform(number_arg());
        sub->add_option("ADDR", args->addr, "Device address, 0x03 to 0x77")
            ->required()
            ->transform(number_arg())
            ->check(CLI::Range(0x03, 0x77));
        sub->add_option("CMD", args->command, "PMBus command, 0 to 0xff")
            ->required()
            ->transform(number_arg())
            ->check(CLI::Range(0, 0xFF));
    };
    CLI::App *raw_get = raw->add_subcommand("get", "Read the word of CMD, as received");
    bus_addr_cmd(raw_get);
    raw_get->add_flag("--json", args->json, "Print JSON");
    raw_get->footer("Example: boardctl psu raw get 12 0x5a 0x88");
    CLI::App *raw_set = raw->add_subcommand("set", "Write WORD to CMD, low byte first, with PEC");
    bus_addr_cmd(raw_set);
    raw_set->add_option("WORD", args->word, "Word, 0 to 0xffff")
        ->required()
        ->transform(number_arg())
        ->check(CLI::Range(0, 0xFFFF));
    raw_set->add_flag("-y,--yes", args->yes, "Do not ask for confirmation");
    raw_set->footer("Example: boardctl psu raw set 12 0x5a 0x3b 60");
    raw->require_subcommand(1);
    psu->footer("Example: boardctl psu\n         boardctl psu 1 --json");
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

}  // namespace boardctl
