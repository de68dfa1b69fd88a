// SPDX-License-Identifier: Apache-2.0
#include "board_state.h"

#include "cpld_driver.h"
#include "fan_controller_model.h"
#include "hex_text.h"
#include "json_number.h"
#include "json_text.h"
#include "psu_model.h"
#include "temp_monitor_model.h"
#include "thermal_state.h"
#include "utf8.h"
#include "wire.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace boardsim {

namespace {

json_object *hex_string(unsigned value, int width) {
    return json_object_new_string(hex(value, width).c_str());
}

// Each log entry starts as an object holding only op; the caller adds its fields, then add_result,
// and hands it to log.add, which takes ownership.
json_object *entry_of(const char *op) {
    json_object *entry = json_object_new_object();
    json_object_object_add(entry, "op", json_object_new_string(op));
    return entry;
}

// The errno field, by its symbolic name such as ENOENT, appears only on a negative result.
void add_result(json_object *entry, const Answer &answer) {
    json_object_object_add(entry, "result", json_object_new_int(answer.result));
    if (answer.result < 0)
        json_object_object_add(entry, "errno",
                               json_object_new_string(strerrorname_np(answer.error)));
}

// Only the O_ACCMODE bits count; O_RDWR and any other value of them show as rw.
const char *access_mode(int flags) {
    switch (flags & O_ACCMODE) {
        case O_RDONLY:
            return "r";
        case O_WRONLY:
            return "w";
        default:
            return "rw";
    }
}

}  // namespace

// Each valid UTF-8 sequence of a client path is copied as it is, each byte that starts none
// becomes \xNN, and copying stops before MAX_LOGGED_PATH source bytes would be passed.
json_object *path_json(std::string_view path) {
    std::string text;
    size_t taken = 0;
    while (taken < path.size()) {
        size_t len = utf8::sequence(path.substr(taken));
        // The limit counts bytes of the path, not of the text: an escaped byte counts one though
        // it prints four, and a sequence crossing the limit is left out whole.
        if (taken + std::max<size_t>(len, 1) > MAX_LOGGED_PATH) break;
        if (len == 0) {
            char escaped[8];
            snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned char>(path[taken]));
            text += escaped;
            len = 1;
        } else {
            text.append(path.substr(taken, len));
        }
        taken += len;
    }
    // What was not taken is only counted, e.g. an ASCII path 5 bytes longer than MAX_LOGGED_PATH
    // ends with ...(5 more bytes).
    if (taken < path.size()) text += "...(" + std::to_string(path.size() - taken) + " more bytes)";
    return json_object_new_string_len(text.data(), static_cast<int>(text.size()));
}

static_assert(TransactionLog::MAX_BYTES <= MAX_REPLY_DATA, "a full log fits in one reply");

// A sequence number is used on every call, also with logging off, so numbers keep rising while
// disabled; the entry is released on every path.
void TransactionLog::add(pid_t pid, json_object *entry) {
    uint64_t seq = next_++;
    if (!enabled_) {
        json_object_put(entry);
        return;
    }
    // Sequence number and pid lead each line.
    json_object *line = json_object_new_object();
    json_object_object_add(line, "seq", json_object_new_uint64(seq));
    json_object_object_add(line, "pid", json_object_new_int(pid));
    // json_object_get takes a reference on each value, because putting entry below would otherwise
    // free the values line still holds.
    json_object_object_foreach(entry, key, value) {
        json_object_object_add(line, key, json_object_get(value));
    }
    json_object_put(entry);
    // The paths come from the clients: controls in them are escaped.
    entries_.emplace_back(seq, json_text::controls_escaped(
                                   json_object_to_json_string_ext(line, JSON_C_TO_STRING_PLAIN)));
    json_object_put(line);
    // bytes_ counts each kept line with its newline, as since() will print it.
    bytes_ += entries_.back().second.size() + 1;
    // Oldest lines go until both limits hold, each counted in dropped_; a single line over
    // max_bytes_ goes too, leaving the log empty.
    while (!entries_.empty() && (entries_.size() > max_entries_ || bytes_ > max_bytes_)) {
        bytes_ -= entries_.front().second.size() + 1;
        entries_.pop_front();
        ++dropped_;
    }
}

// Joins, oldest first, every kept line whose sequence number is above seq, each ending in a
// newline; dropped lines are not recovered.
std::string TransactionLog::since(uint64_t seq) const {
    std::string text;
    for (const auto &[n, line] : entries_) {
        if (n <= seq) continue;
        text += line;
        text += '\n';
    }
    return text;
}

Board::Board(Model model, std::string root)
    : model(model), root(std::move(root)), cpld(model), i2c(model, cpld, clock), thermal(model) {
    // Every CPLD write of the watchdog control register reaches the watchdog with its old and new
    // value and the model time, whoever wrote it.
    cpld.on_write = [this](uint16_t reg, uint8_t before, uint8_t after) {
        if (reg == WatchdogModel::CONTROL_REG) watchdog.control_written(before, after, clock.now());
    };
    // The bus takes ownership of the fan controller; fan_controller keeps a plain pointer to it
    // for the board's own use.
    auto fans = std::make_unique<FanControllerModel>(thermal);
    fan_controller = fans.get();
    i2c.place(FAN_CONTROLLER_BUS, FAN_CONTROLLER_ADDR, std::move(fans));
    for (size_t i = 0; i < monitors.size(); ++i) {
        // Monitor 0 sits on the first sensor's bus, any later one on the last sensor's bus, each
        // at TEMP_MONITOR_ADDR.
        int bus = i == 0 ? SENSORS[0].bus : SENSORS[SENSOR_COUNT - 1].bus;
        auto monitor = std::make_unique<TempMonitorModel>(bus, model, thermal);
        monitors[i] = monitor.get();
        i2c.place(bus, TEMP_MONITOR_ADDR, std::move(monitor));
    }
    // The supplies' fans turn in the thermal model too.
    for (size_t i = 0; i < supply_fans.size(); ++i)
        link_supply_fan(*i2c.device(PSU_PLACES[i].bus, PSU_PLACES[i].addr), thermal, supply_fans[i],
                        FAN_MODULES + static_cast<int>(i));
}

void Board::advance_to(double t) {
    // Which fans are fitted is the CPLD's to say, whoever set it: the fan
    // modules' bits 5 to 7 of 0x234, the supplies' bits 0 and 4 of 0x204
    // (1 = absent).
    constexpr uint16_t REG_FAN_PRESENCE = 0x234;
    // Indexed by fan: fans 0 to 2 read their bit in 0x234, fans 3 and 4 in REG_PSU_PRESENCE, e.g.
    // fan 4 reads bit 4 there.
    constexpr int PRESENCE_BIT[FAN_COUNT] = {5, 6, 7, 0, 4};
    for (int fan = 0; fan < FAN_COUNT; ++fan) {
        uint8_t reg = cpld.get(fan < FAN_MODULES ? REG_FAN_PRESENCE : REG_PSU_PRESENCE);
        thermal.set_present(fan, (reg >> PRESENCE_BIT[fan] & 1) == 0);
    }
    // Presence is set first so the step runs with the fans fitted now; a t at or before the
    // thermal model's time leaves its time as it is.
    if (t > thermal.time()) thermal.advance(t - thermal.time());
}

// A second open on a handle fails with EBUSY; /dev/cpld needs no CpldMissing fault, an i2c-dev
// path an existing bus node and no I2cMissing fault on it, anything else is ENOENT. Each success
// raises open_handles, which close lowers; every attempt is logged.
Answer Board::open(pid_t pid, Handle &handle, const std::string &path, int flags) {
    json_object *entry = entry_of("open");
    json_object_object_add(entry, "path", path_json(path));
    json_object_object_add(entry, "mode", json_object_new_string(access_mode(flags)));
    Answer answer;
    if (handle.device != Handle::Device::None) {
        answer = Answer::fail(EBUSY);  // one device per connection
    } else if (path == "/dev/cpld" && !faults.hit(FaultKind::CpldMissing)) {
        handle.device = Handle::Device::Cpld;
        handle.path = path;
        ++open_handles;
    } else if (std::optional<int> bus = I2cDevEmul::bus_of(path);
               bus && i2c.node_exists(*bus) && !faults.hit_i2c(FaultKind::I2cMissing, *bus)) {
        handle.device = Handle::Device::I2c;
        handle.path = path;
        handle.i2c = I2cClient{*bus};
        ++open_handles;
    } else {
        answer = Answer::fail(ENOENT);
    }
    add_result(entry, answer);
    log.add(pid, entry);
    return answer;
}

// The CPLD driver or the I2C emulation answers by the handle's device and may add fields to the
// entry; a handle with no device answers EBADF.
Answer Board::ioctl(pid_t pid, Handle &handle, unsigned long request, uint64_t value,
                    std::string_view record) {
    // The ioctl system call takes the request code as 32 bits: whatever a
    // caller puts above them never reaches the driver.
    request = static_cast<uint32_t>(request);
    json_object *entry = entry_of("ioctl");
    json_object_object_add(entry, "path", path_json(handle.path));
    json_object_object_add(entry, "request", hex_string(static_cast<unsigned>(request), 8));
    Answer answer;
    switch (handle.device) {
        case Handle::Device::Cpld:
            answer = cpld_driver_request(cpld, faults, request, record, entry);
            break;
        case Handle::Device::I2c:
            answer = i2c.request(faults, handle.i2c, request, value, record, entry);
            break;
        case Handle::Device::None:
            answer = Answer::fail(EBADF);
            break;
    }
    add_result(entry, answer);
    log.add(pid, entry);
    return answer;
}

// A handle with no device is left alone, so a second close neither logs nor lowers open_handles;
// clearing it lets the connection open again.
void Board::close(pid_t pid, Handle &handle, bool peer_gone) {
    if (handle.device == Handle::Device::None) return;
    json_object *entry = entry_of("close");
    json_object_object_add(entry, "path", path_json(handle.path));
    // A client that went away without closing had its descriptor closed by
    // the kernel when it exited.
    if (peer_gone) json_object_object_add(entry, "by", json_object_new_string("exit"));
    log.add(pid, entry);
    handle = Handle{};
    --open_handles;
}

// Granting the level is for ports to decide from pid, tid and the faults; the board only logs it.
Answer Board::iopl(pid_t pid, pid_t tid, int level) {
    json_object *entry = entry_of("iopl");
    json_object_object_add(entry, "level", json_object_new_int(level));
    Answer answer = ports.iopl(pid, tid, level, faults);
    add_result(entry, answer);
    log.add(pid, entry);
    return answer;
}

Answer Board::port_in(pid_t pid, pid_t tid, int width, uint16_t port) {
    // A width other than 1 or 4 fails with EINVAL before any entry is made, so it leaves no log
    // line.
    if (width != 1 && width != 4) return Answer::fail(EINVAL);  // inb and inl only
    json_object *entry = entry_of(width == 4 ? "inl" : "inb");
    json_object_object_add(entry, "port", hex_string(port, 3));
    Answer answer;
    // Without privilege the answer is EPERM, which the client's port_access turns into SIGSEGV.
    if (!ports.privileged(pid, tid)) {
        answer = Answer::fail(EPERM);
    } else {
        // Ports the GPIO model owns are read from it; any other port gives what was last latched
        // there. An inb keeps the low byte, e.g. 0x12345678 reads as 0x78.
        uint32_t value = GpioModel::owns(port) ? gpio.read(port) : ports.latched(port);
        if (width == 1) value &= 0xFF;
        answer.out.assign(reinterpret_cast<const char *>(&value), sizeof value);
        json_object_object_add(entry, "value", hex_string(value, width * 2));
    }
    add_result(entry, answer);
    log.add(pid, entry);
    return answer;
}

Answer Board::port_out(pid_t pid, pid_t tid, int width, uint16_t port, uint32_t value) {
    if (width != 1 && width != 4) return Answer::fail(EINVAL);  // outb and outl only
    // Masked before logging, so the entry shows the byte that reaches the port.
    if (width == 1) value &= 0xFF;
    json_object *entry = entry_of(width == 4 ? "outl" : "outb");
    json_object_object_add(entry, "port", hex_string(port, 3));
    json_object_object_add(entry, "value", hex_string(value, width * 2));
    Answer answer;
    // A GPIO write reaches the watchdog with gpio.write's result and the model time; other ports
    // only latch the value for later reads.
    if (!ports.privileged(pid, tid))
        answer = Answer::fail(EPERM);
    else if (GpioModel::owns(port))
        watchdog.gpio_written(gpio.write(port, width, value), clock.now());
    else
        ports.latch(port, value);
    add_result(entry, answer);
    log.add(pid, entry);
    return answer;
}

// Acts only when take_expiry reports an expiry: the control register returns to its power-on
// value, the GPIO model powers on, and a reset is logged under pid 0.
void Board::tick() {
    if (!watchdog.take_expiry(clock.now())) return;
    cpld.set(WatchdogModel::CONTROL_REG, WatchdogModel::CONTROL_POWER_ON);
    gpio.power_on();
    json_object *entry = entry_of("reset");
    json_object_object_add(entry, "cause", json_object_new_string("watchdog"));
    log.add(0, entry);
}

void Board::heartbeat(size_t length, const char *data) {
    // Only a 16-byte message counts, its first bytes taken raw as the sender's pid; any other
    // length is counted as malformed and otherwise ignored.
    if (length != 16) {
        ++heartbeats.malformed;
        return;
    }
    ++heartbeats.received;
    std::memcpy(&heartbeats.last_pid, data, sizeof heartbeats.last_pid);
}

json_object *Board::state() const {
    json_object *state = json_object_new_object();
    json_object_object_add(state, "model", json_object_new_string(model_name(model)));
    json_object_object_add(state, "open_handles", json_object_new_int(open_handles));
    json_object *hb = json_object_new_object();
    json_object_object_add(hb, "received", json_object_new_uint64(heartbeats.received));
    json_object_object_add(hb, "malformed", json_object_new_uint64(heartbeats.malformed));
    json_object_object_add(hb, "last_pid", json_object_new_int(heartbeats.last_pid));
    json_object_object_add(state, "heartbeats", hb);
    json_object_object_add(state, "cpld", cpld.to_json());
    json_object_object_add(state, "controls", cpld.controls_json());
    json_object_object_add(state, "gpio", gpio.to_json());
    json_object_object_add(state, "watchdog", watchdog.to_json(clock.now()));
    json_object_object_add(state, "clock_speed", json_real(clock.speed()));
    json_object_object_add(state, "i2c", i2c.to_json());
    json_object *psus = json_object_new_array();
    for (const PsuPlace &place : PSU_PLACES) {
        // A supply that a stub chip covers is shown as it will be when the
        // stub chip goes.
        const I2cDevice *covered = i2c.covered(place.bus, place.addr);
        json_object *psu =
            psu_json(covered != nullptr ? *covered : *i2c.device(place.bus, place.addr),
                     DeviceEnv{clock.now_us(), cpld});
        json_object_object_add(psu, "covered", json_object_new_boolean(covered != nullptr));
        json_object_array_add(psus, psu);
    }
    json_object_object_add(state, "psus", psus);
    json_object *rules = json_object_new_array();
    for (const FaultRule &rule : faults.rules()) {
        json_object *r = json_object_new_object();
        json_object_object_add(r, "spec", json_object_new_string(rule.spec().c_str()));
        json_object_object_add(r, "remaining", json_object_new_int(rule.remaining));
        json_object_array_add(rules, r);
    }
    json_object_object_add(state, "faults", rules);
    json_object_object_add(state, "log_seq", json_object_new_uint64(log.last_seq()));
    json_object_object_add(state, "log_dropped", json_object_new_uint64(log.dropped()));
    add_thermal_state(*this, state);
    return state;
}

}  // namespace boardsim
