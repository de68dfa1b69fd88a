// SPDX-License-Identifier: Apache-2.0
// What shows the simulated board: the live view (boardsim view), a run's
// record (boardsim record) and its plot (boardsim plot). Each reads the
// board through its control commands over the wire protocol; uses wire/,
// physics/ (the sensor and fan counts) and base/, never the board itself.
//
// Recorded runs of the board ('boardsim record' and 'boardsim plot').
//
// A record is text: comment lines starting with '#', one header line, then
// one line per second of model time, fields separated by tabs:
//
//   time      model time in seconds
//   load      the switch's load, 0 to 1
//   ambient   inlet temperature, °C
//   one column per sensor, named after it: the thermal model's temperature, °C
//   fanN_duty, fanN_rpm, fanN_state for fans 0 to 4 (0 to 2 the fan modules,
//             3 and 4 the supplies' fans): duty in percent, speed, and "ok"
//             or the fan's troubles joined by '+': "absent", "stall", "fault"
//   faults    the injected fault rules in force, joined by "; ", or "-"
//
// The comment "# controlling A B" names the two sensors the fan curves use.
#ifndef SIM_RUN_RECORD_H
#define SIM_RUN_RECORD_H

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "thermal_model.h"

namespace boardsim {

struct RunSample {
    double time = 0;
    double load = 0;
    double ambient = 0;
    std::array<double, SENSOR_COUNT> temp{};
    std::array<int, FAN_COUNT> duty{};
    std::array<int, FAN_COUNT> rpm{};
    std::array<std::string, FAN_COUNT> state;
    std::string faults;
};

struct RunRecord {
    std::string model;
    std::array<std::string, SENSOR_COUNT> sensors;
    std::array<std::string, 2> controlling;
    std::vector<RunSample> samples;
};

// Polls the board on socket and appends a line to file for each second of
// model time, until duration seconds of model time have passed (0: until
// the board goes away or the recorder is stopped). 0, or 1 with "Error: ..."
// when the board cannot be asked or refuses its state, or when a write to
// file fails ("Error: cannot write FILE: reason"; the file then ends with
// the last whole line).
int record_run(const std::string &socket, const std::string &file, double duration);

// The largest record read: a day at one line per model second is some
// 86,400 lines of 150 bytes, 13 MB.
inline constexpr size_t MAX_RECORD_BYTES = 32u << 20;

// Reads a record (a regular file of at most MAX_RECORD_BYTES); on failure
// why says where and what.
std::optional<RunRecord> read_run_record(const std::string &file, std::string &why);

// Draws a record with gnuplot into picture (.png or .svg). 0, or 1 with
// "Error: ...".
int plot_run(const std::string &file, const std::string &picture);

}  // namespace boardsim

#endif
