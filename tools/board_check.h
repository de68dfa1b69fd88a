// SPDX-License-Identifier: Apache-2.0
// boardctl check: the board's self-test, for bring-up, manufacturing and
// returns. Each check judges one thing about one part, named as the board
// names it (Q7001, FAN2, PSUR, bus 23, the CPLD ...), and ends PASS, WARN or
// FAIL with the reading it judged and, unless it passed, why. The limits it
// judges against are the named tables below.
#ifndef TOOLS_BOARD_CHECK_H
#define TOOLS_BOARD_CHECK_H

#include <json-c/json.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "board_map.h"
#include "json_out.h"

namespace board_check {

enum class Verdict { Pass, Warn, Fail };

// "PASS", "WARN", "FAIL".
const char *verdict_word(Verdict v);

struct Check {
    std::string part;   // "Q7001", "FAN2", "bus 23", "CPLD" ...
    std::string check;  // what was judged: "temperature", "speed", "fan test" ...
    Verdict verdict = Verdict::Pass;
    json_out::Json reading;  // the quantities judged, keyed as every command keys them; or none
    std::string shown;       // the reading as a person reads it; "" for none
    std::string reason;      // why it did not pass, in boardctl's words; "" when it passed
};

// Collects the checks. In text, each check's line goes to standard output as
// it ends, so that a person sees the fan test go; in JSON everything comes at
// the end on one line. Writes through a descriptor of its own, so that the
// library's lines can go to standard error meanwhile (library_lines.h).
class Report {
  public:
    explicit Report(bool json);
    ~Report();
    Report(const Report &) = delete;
    Report &operator=(const Report &) = delete;

    void add(Check check);
    bool failed() const { return counts_[2] > 0; }

    // The summary line, or the JSON document; the exit status: 0 when
    // nothing failed, 1 otherwise.
    int finish();

  private:
    bool json_;
    FILE *out_;
    std::vector<Check> checks_;
    int counts_[3] = {};
};

// Shorthands for a check's record.
Check pass(std::string part, std::string check, json_out::Json reading, std::string shown);
Check judged(Verdict verdict, std::string part, std::string check, json_out::Json reading,
             std::string shown, std::string reason);
// A check that could not read what it judges: FAIL, no reading.
Check unread(std::string part, std::string check, std::string reason);

// A JSON object of the keys and values given, in order; a null value is
// written as null.
json_out::Json reading(std::initializer_list<std::pair<const char *, json_object *>> members);

// ---------------------------------------------------------------- limits

// What a sensor can physically read: the industrial range of the board's
// sensing diodes and monitors. A monitor shows an open or shorted sensor line
// at the ends of its 8-bit scale (-128, 127), outside it.
inline constexpr int SENSOR_MIN_C = -40;
inline constexpr int SENSOR_MAX_C = 125;

// A supply's input: the bounds the shipped alert rules put on the health
// report's input voltage (contrib/smartfan-alerts.yml: supplies for 100 to
// 240 V mains), on the same whole volts the report gives (truncated).
inline constexpr int VIN_MIN_V = 90;
inline constexpr int VIN_MAX_V = 264;
// A supply's output: the health report and the alert rules apply no limit,
// so the supply's nominal 12 V within 10 %.
inline constexpr int VOUT_NOMINAL_MV = 12000;
inline constexpr int VOUT_TOLERANCE_PCT = 10;

// The speeds a healthy fan turns at. full_rpm is its speed at 100 % duty:
// 16000 rpm for the fan modules and 23000 rpm for the supplies' fans, the
// figures the simulated board models them with; real fans differ from one
// batch to the next, so the bounds leave room both ways.
struct FanSpeedRange {
    const char *kind;
    int full_rpm;
};
inline constexpr FanSpeedRange MODULE_SPEED = {"fan module", 16000};
inline constexpr FanSpeedRange SUPPLY_FAN_SPEED = {"supply fan", 23000};
// The fan controller's tachometer cannot count a rotor slower than this: the
// library reports 0 rpm below it.
inline constexpr int TACH_FLOOR_RPM = 1000;

struct SpeedBounds {
    int min_rpm;
    int max_rpm;
};
// The speeds a fan module driven at duty (1 to 100 %) may show: at least
// half its proportional share of full speed and never below what the
// tachometer counts, at most half as much again as full speed (no fan turns
// faster; a reading above that is a miscount).
SpeedBounds module_speed_bounds(int duty);
// A supply's fan follows the supply's own control, not a duty: turning, at
// most half as much again as its full speed.
SpeedBounds supply_fan_speed_bounds();

// The fan test: each fan module at a low and then a high duty. The low duty
// is the floor of the daemon's duty curves, so the test never turns a module
// slower than the daemon would; the high one is full duty. At the high duty a
// module turns at least this many percent faster than at the low one.
inline constexpr int FAN_TEST_MIN_GAIN_PCT = 25;

// ---------------------------------------------------------------- the board

// errno after a failed call; a failure that set none reads as an I/O error.
int last_error();

// The board name of sensor 0 to 6 (Q5 ... Q7752).
const char *sensor_name(int sensor);

// The daemon's warning limit of sensor i for profile (0 or 1); for a model
// that could not be told, the lower of the two models' limits.
int warn_limit(int profile, int sensor);

// One reading of every sensor.
struct Temperatures {
    bool read[board_map::SENSOR_COUNT] = {};
    int16_t temp[board_map::SENSOR_COUNT] = {};
    int why[board_map::SENSOR_COUNT] = {};  // errno of a failed read
};
Temperatures read_temperatures();

// "bus 3 address 0x1a register 0x01: no acknowledge" for sensor i's failed
// read.
std::string sensor_read_error(int sensor, int why);

// The read-only checks, in order: the CPLD, the buses and the devices on
// them, the sensors, the fan modules, the supplies and their fans, the
// system EEPROM. supplies is how many supplies the board must have fitted.
// Returns the profile the airflow bits select (negative when unread).
int read_only_checks(Report &report, int supplies);

// The fan test, after the read-only checks; the duty of every module it
// drives is put back on every ending but a sensor at its warning limit,
// which leaves every module at full duty.
void fan_test(Report &report, int profile);

}  // namespace board_check

#endif
