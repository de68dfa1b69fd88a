// SPDX-License-Identifier: Apache-2.0
// 'boardsim record': a run of the board written down once per second of
// model time, and the reader that 'boardsim plot' uses.

#include "run_record.h"

#include <fcntl.h>
#include <json-c/json.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <thread>
#include <utility>

#include "bounded_file.h"
#include "json_doc.h"
#include "wire.h"

namespace boardsim {

namespace {

constexpr const char *FAN_FIELDS[] = {"duty", "rpm", "state"};
constexpr size_t FIELD_COUNT = 3 + SENSOR_COUNT + 3 * FAN_COUNT + 1;

// The board is polled at most this often in real time; faster model time
// than that gives one line per poll rather than per model second.
constexpr double MIN_POLL_S = 0.005;
constexpr double MAX_POLL_S = 0.05;

using json_doc::Json;

json_object *at(json_object *doc, const char *key) {
    return json_object_object_get(doc, key);
}

std::string header(const std::array<std::string, SENSOR_COUNT> &sensors) {
    std::string line = "time\tload\tambient";
    for (const std::string &s : sensors)
        line += "\t" + s;
    for (int fan = 0; fan < FAN_COUNT; ++fan)
        for (const char *field : FAN_FIELDS)
            line += "\tfan" + std::to_string(fan) + "_" + field;
    return line + "\tfaults";
}

std::string fan_state(json_object *fan) {
    std::string state;
    auto add = [&](const char *word) { state.append(state.empty() ? "" : "+").append(word); };
    if (!json_object_get_boolean(at(fan, "present"))) add("absent");
    if (json_object_get_boolean(at(fan, "stalled"))) add("stall");
    // Only the fan modules have a fault flag; a missing key reads false.
    if (json_object_get_boolean(at(fan, "fault"))) add("fault");
    return state.empty() ? "ok" : state;
}

std::string fault_list(json_object *state) {
    std::string list;
    json_object *rules = at(state, "faults");
    for (size_t i = 0; i < json_object_array_length(rules); ++i) {
        std::string spec = json_object_get_string(at(json_object_array_get_idx(rules, i), "spec"));
        for (char &c : spec)
            if (c == '\t' || c == '\n') c = ' ';
        list += (list.empty() ? "" : "; ") + spec;
    }
    return list.empty() ? "-" : list;
}

std::string line_of(json_object *state) {
    json_object *physics = at(state, "thermal");
    char text[64];
    snprintf(text, sizeof text, "%.3f\t%.3f\t%.2f",
             json_object_get_double(at(physics, "model_time")),
             json_object_get_double(at(physics, "load")),
             json_object_get_double(at(physics, "ambient")));
    std::string line = text;
    json_object *sensors = at(state, "sensors");
    for (size_t s = 0; s < json_object_array_length(sensors); ++s) {
        snprintf(text, sizeof text, "\t%.2f",
                 json_object_get_double(at(json_object_array_get_idx(sensors, s), "temp")));
        line += text;
    }
    json_object *fans = at(state, "fans");
    for (size_t f = 0; f < json_object_array_length(fans); ++f) {
        json_object *fan = json_object_array_get_idx(fans, f);
        line.append("\t").append(std::to_string(json_object_get_int(at(fan, "duty"))));
        line.append("\t").append(std::to_string(json_object_get_int(at(fan, "rpm"))));
        line.append("\t").append(fan_state(fan));
    }
    return line + "\t" + fault_list(state);
}

// The board's state. Nothing when there is none: with why empty and errno
// set when the board does not answer; with why saying what came instead
// when it answers something else (a refusal, a document not the board's).
Json board_state(const std::string &socket, std::string &why) {
    why.clear();
    std::optional<Reply> reply = control(socket, {"state"});
    if (!reply) return nullptr;
    if (reply->result != 0) {
        std::string said = reply->data.substr(0, reply->data.find('\n'));
        why = "the board on " + socket + " refused its state: " +
              (said.empty() ? "status " + std::to_string(reply->result) : said);
        return nullptr;
    }
    Json state(json_tokener_parse(reply->data.c_str()));
    if (!state || json_object_array_length(at(state.get(), "sensors")) != SENSOR_COUNT ||
        json_object_array_length(at(state.get(), "fans")) != FAN_COUNT) {
        why = "the board on " + socket + " answered with a document that is not its state";
        return nullptr;
    }
    return state;
}

// The record's file, written in whole lines: each line goes out with one
// checked write, and a line the file system takes only in part is taken
// back, so that a record cut short (a full disk) still ends with a whole
// line.
class RecordFile {
  public:
    explicit RecordFile(std::string path) : path_(std::move(path)) {}
    ~RecordFile() {
        if (fd_ >= 0) close(fd_);
    }
    RecordFile(const RecordFile &) = delete;
    RecordFile &operator=(const RecordFile &) = delete;

    bool open() {
        fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOCTTY | O_CLOEXEC, 0666);
        return fd_ >= 0 || failed();
    }
    // text: one or more lines, each ending in a newline.
    bool write_lines(std::string_view text) {
        size_t done = 0;
        while (done < text.size()) {
            ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                if (n == 0) errno = ENOSPC;
                int error = errno;
                // Only a regular file can be cut back; on anything else the
                // part that went out stays out.
                bool whole = done == 0 || ftruncate(fd_, static_cast<off_t>(written_)) == 0;
                (void)whole;
                errno = error;
                return failed();
            }
            done += static_cast<size_t>(n);
        }
        written_ += done;
        return true;
    }
    bool finish() {
        int fd = std::exchange(fd_, -1);
        return close(fd) == 0 || failed();
    }

  private:
    bool failed() {
        fprintf(stderr, "Error: cannot write %s: %s\n", path_.c_str(), strerror(errno));
        return false;
    }

    std::string path_;
    int fd_ = -1;
    uint64_t written_ = 0;  // bytes of whole lines in the file
};

std::vector<std::string> split(const std::string &line, char separator) {
    std::vector<std::string> fields;
    std::string field;
    std::istringstream in(line);
    while (std::getline(in, field, separator))
        fields.push_back(field);
    if (!line.empty() && line.back() == separator) fields.emplace_back();
    return fields;
}

bool to_number(const std::string &text, double &value) {
    if (text.empty()) return false;
    char *end = nullptr;
    errno = 0;
    value = std::strtod(text.c_str(), &end);
    return errno == 0 && *end == '\0' && std::isfinite(value);
}

bool to_int(const std::string &text, int &value) {
    double number = 0;
    if (!to_number(text, number) || number != std::floor(number) || std::fabs(number) > 1e9)
        return false;
    value = static_cast<int>(number);
    return true;
}

bool valid_fan_state(const std::string &state) {
    if (state == "ok") return true;
    for (const std::string &word : split(state, '+'))
        if (word != "absent" && word != "stall" && word != "fault") return false;
    return !state.empty() && state.back() != '+';
}

std::optional<std::string> parse_sample(const std::vector<std::string> &f, RunSample &s) {
    size_t i = 0;
    if (!to_number(f[i++], s.time)) return "time";
    if (!to_number(f[i++], s.load)) return "load";
    if (!to_number(f[i++], s.ambient)) return "ambient";
    for (double &t : s.temp)
        if (!to_number(f[i++], t)) return "a temperature";
    for (int fan = 0; fan < FAN_COUNT; ++fan) {
        if (!to_int(f[i++], s.duty[fan])) return "fan" + std::to_string(fan) + "_duty";
        if (!to_int(f[i++], s.rpm[fan])) return "fan" + std::to_string(fan) + "_rpm";
        s.state[fan] = f[i++];
        if (!valid_fan_state(s.state[fan])) return "fan" + std::to_string(fan) + "_state";
    }
    s.faults = f[i];
    return std::nullopt;
}

// The record's comment lines (the model, the controlling sensors) and its
// header, from the board's first state.
std::string head_lines(json_object *state) {
    std::array<std::string, SENSOR_COUNT> names;
    std::string controlling;
    json_object *sensors = at(state, "sensors");
    for (int s = 0; s < SENSOR_COUNT; ++s) {
        json_object *sensor = json_object_array_get_idx(sensors, s);
        names[s] = json_object_get_string(at(sensor, "name"));
        if (json_object_get_boolean(at(sensor, "controls"))) controlling += " " + names[s];
    }
    return std::string("# boardsim record: one line per second of model time\n") + "# model " +
           json_object_get_string(at(state, "model")) + "\n" + "# controlling" + controlling +
           "\n" + header(names) + "\n";
}

// A comment line of a record: the model and the controlling sensors are
// taken from it, anything else is passed over.
void take_comment(const std::string &line, RunRecord &record) {
    std::vector<std::string> words = split(line, ' ');
    if (words.size() == 3 && words[0] == "#" && words[1] == "model") record.model = words[2];
    if (words.size() == 4 && words[0] == "#" && words[1] == "controlling")
        record.controlling = {words[2], words[3]};
}

}  // namespace

int record_run(const std::string &socket, const std::string &file, double duration) {
    std::string why;
    Json state = board_state(socket, why);
    if (!state) {
        if (why.empty())
            report_unreachable(socket, errno);
        else
            fprintf(stderr, "Error: %s\n", why.c_str());
        return 1;
    }
    RecordFile out(file);
    if (!out.open() || !out.write_lines(head_lines(state.get()))) return 1;

    double start = json_object_get_double(at(at(state.get(), "thermal"), "model_time"));
    double next = start;
    for (;;) {
        json_object *physics = at(state.get(), "thermal");
        double now = json_object_get_double(at(physics, "model_time"));
        if (now >= next) {
            // Each line reaches the file at once, so a recorder that is
            // stopped leaves a complete record behind.
            if (!out.write_lines(line_of(state.get()) + "\n")) return 1;
            next = std::floor(now) + 1;
        }
        if (duration > 0 && now - start >= duration) break;
        double speed = json_object_get_double(at(physics, "speed"));
        double wait = speed > 0 ? (next - now) / speed : MAX_POLL_S;
        std::this_thread::sleep_for(
            std::chrono::duration<double>(std::clamp(wait, MIN_POLL_S, MAX_POLL_S)));
        state = board_state(socket, why);
        if (!state && !why.empty()) {
            fprintf(stderr, "Error: %s; record ends\n", why.c_str());
            out.finish();
            return 1;
        }
        if (!state) {
            fprintf(stderr, "boardsim record: the board on %s went away; record ends\n",
                    socket.c_str());
            break;
        }
    }
    return out.finish() ? 0 : 1;
}

std::optional<RunRecord> read_run_record(const std::string &file, std::string &why) {
    bounded_file::Text text = bounded_file::read_path(file, MAX_RECORD_BYTES);
    if (!text.ok) {
        why = file + ": " + text.error;
        return std::nullopt;
    }
    RunRecord record;
    bool have_header = false;
    std::string_view rest = text.text;
    for (int number = 1; !rest.empty(); ++number) {
        size_t newline = std::min(rest.find('\n'), rest.size());
        std::string line(rest.substr(0, newline));
        rest.remove_prefix(std::min(newline + 1, rest.size()));
        auto fail = [&](const std::string &what) {
            why = file + " line " + std::to_string(number) + ": " + what;
            return std::nullopt;
        };
        if (line.starts_with("#")) {
            take_comment(line, record);
            continue;
        }
        std::vector<std::string> fields = split(line, '\t');
        if (!have_header) {
            if (fields.size() == FIELD_COUNT)
                std::copy_n(fields.begin() + 3, SENSOR_COUNT, record.sensors.begin());
            if (fields.size() != FIELD_COUNT || line != header(record.sensors))
                return fail("not the header of a boardsim record (time, load, ambient, " +
                            std::to_string(SENSOR_COUNT) + " sensors, " +
                            std::to_string(FAN_COUNT) + " fans, faults)");
            have_header = true;
            continue;
        }
        if (fields.size() != FIELD_COUNT)
            return fail(std::to_string(fields.size()) + " fields where " +
                        std::to_string(FIELD_COUNT) + " belong");
        RunSample sample;
        if (std::optional<std::string> bad = parse_sample(fields, sample))
            return fail("bad " + *bad);
        if (!record.samples.empty() && sample.time < record.samples.back().time)
            return fail("time goes back");
        record.samples.push_back(std::move(sample));
    }
    if (!have_header) {
        why = file + ": no header line; not a boardsim record";
        return std::nullopt;
    }
    if (record.samples.empty()) {
        why = file + ": no samples";
        return std::nullopt;
    }
    return record;
}

}  // namespace boardsim
