// SPDX-License-Identifier: Apache-2.0
// The board that composes the simulated board's parts: the kernel
// interfaces, the devices on their buses and the physics, wired together,
// with the transaction log and the board's state document. Board routes each
// request to the interface it names; it runs no control command. Uses
// kernel/, physics/, devices/, wire/ (the reply's bound) and base/.
//
// The simulated board keeps its own description of the switch board: the
// buses in kernel/i2c_dev_emul, each device's address and registers in its
// model in devices/, the CPLD's registers in devices/cpld_registers. It
// includes nothing of the library's board map (board/map/board_map.h) on
// purpose: written down twice, independently, a fact that one of them gets
// wrong shows as a test that fails instead of passing on both sides.
//
// The simulated board: its devices, the faults injected into them, the
// transaction log and the counters that tests and the live view read. It is
// owned by the server's loop thread and touched only there.
#ifndef SIM_BOARD_STATE_H
#define SIM_BOARD_STATE_H

#include <json-c/json.h>
#include <sys/types.h>

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "answer.h"
#include "board_model.h"
#include "cpld_registers.h"
#include "faults.h"
#include "gpio_model.h"
#include "i2c_dev_emul.h"
#include "io_ports.h"
#include "model_clock.h"
#include "psu_model.h"
#include "scenario.h"
#include "thermal_model.h"
#include "watchdog_model.h"

namespace boardsim {

// One client connection's open device, if any.
struct Handle {
    enum class Device { None, Cpld, I2c };
    Device device = Device::None;
    std::string path;
    I2cClient i2c;  // an i2c-dev node's per-open state
};

// A path as a log entry records it: at most MAX_LOGGED_PATH bytes of it, then
// a marker with the number of bytes left out; bytes that are not UTF-8
// written as the text \xNN, so that every line is valid JSON.
inline constexpr size_t MAX_LOGGED_PATH = 256;
json_object *path_json(std::string_view path);

// Bounded in entries and in bytes; the oldest entries go first. Even when
// full, the whole log fits in one reply.
class TransactionLog {
  public:
    static constexpr size_t MAX_ENTRIES = 100000;
    static constexpr size_t MAX_BYTES = 16u << 20;  // the lines' text, newlines included

    explicit TransactionLog(size_t max_entries = MAX_ENTRIES, size_t max_bytes = MAX_BYTES)
        : max_entries_(max_entries), max_bytes_(max_bytes) {}

    // Takes the entry, stamps it with the next sequence number and the
    // client's pid, and keeps its text.
    void add(pid_t pid, json_object *entry);
    // Entries after seq, one JSON document a line.
    std::string since(uint64_t seq) const;
    uint64_t last_seq() const { return next_ - 1; }
    uint64_t dropped() const { return dropped_; }  // entries gone to keep the bound
    // A log switched off takes no entries (a benchmark measures the devices,
    // not the log); sequence numbers still count every request.
    void set_enabled(bool on) { enabled_ = on; }

  private:
    bool enabled_ = true;
    size_t max_entries_;
    size_t max_bytes_;
    std::deque<std::pair<uint64_t, std::string>> entries_;
    size_t bytes_ = 0;
    uint64_t dropped_ = 0;
    uint64_t next_ = 1;
};

class FanControllerModel;
class TempMonitorModel;

struct HeartbeatStats {
    uint64_t received = 0;
    uint64_t malformed = 0;  // datagrams that are not 16 bytes
    int32_t last_pid = 0;
};

class Board {
  public:
    Board(Model model, std::string root);
    // The CPLD's write hook points back at this board.
    Board(const Board &) = delete;
    Board &operator=(const Board &) = delete;

    Answer open(pid_t pid, Handle &handle, const std::string &path, int flags);
    Answer ioctl(pid_t pid, Handle &handle, unsigned long request, uint64_t value,
                 std::string_view record);
    void close(pid_t pid, Handle &handle, bool peer_gone);
    // The I/O privilege belongs to one thread (tid) of the process, as
    // iopl(2) gives it; the log names the process.
    Answer iopl(pid_t pid, pid_t tid, int level);
    Answer port_in(pid_t pid, pid_t tid, int width, uint16_t port);
    Answer port_out(pid_t pid, pid_t tid, int width, uint16_t port, uint32_t value);

    void heartbeat(size_t length, const char *data);
    json_object *state() const;
    // Notices what happened in model time since the last request: a
    // watchdog that ran out resets the board.
    void tick();

    Model model;
    std::string root;
    ModelClock clock;
    CpldModel cpld;
    I2cDevEmul i2c;
    Faults faults;
    TransactionLog log;
    int open_handles = 0;
    HeartbeatStats heartbeats;
    GpioModel gpio;
    WatchdogModel watchdog;

    // Physics: the thermal model and the scenario that drives it.
    // advance_to() runs the model up to model time t, in seconds (never
    // back).
    ThermalModel thermal;
    Scenario scenario;
    void advance_to(double t);
    // The sensor and fan devices, which live on their buses.
    FanControllerModel *fan_controller = nullptr;
    std::array<TempMonitorModel *, 2> monitors{};  // buses 3 and 11
    std::array<SupplyFan, 2> supply_fans;

    // The I/O ports and each thread's privilege; the GPIO block's ports
    // are routed to it.
    IoPorts ports;
};

}  // namespace boardsim

#endif
