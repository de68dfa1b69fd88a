// SPDX-License-Identifier: Apache-2.0
// The platform boundary served by the simulated board in the same process.
// Each call goes to the board's models as the server would hand them a
// request, with the same argument bytes (the drivers' copies in and out are
// shared with the socket platform), but with no frame and no connection. A
// device handle is a number from a range no real descriptor reaches, valid
// only here. Waiting is virtual: plat_sleep_us moves model time on and
// returns at once.

#include <errno.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <vector>

#include "inproc/inproc_board.h"
#include "ioctl_marshal.h"
#include "platform.h"
#include "platform_files.h"
#include "scenario_runner.h"
#include "wire.h"

namespace boardsim::inproc {
namespace {

constexpr int FIRST_HANDLE = 1 << 24;

struct State {
    std::mutex mutex;
    std::unique_ptr<Board> board;
    std::map<int, Handle> handles;
    int next_handle = FIRST_HANDLE;
    uint64_t slept_us = 0;
};

State &state() {
    static State s;
    return s;
}

thread_local bool serving_now = false;

// Marks the time spent inside the board.
class Serving {
  public:
    Serving() : was_(serving_now) { serving_now = true; }
    ~Serving() { serving_now = was_; }

  private:
    bool was_;
};

Board &start_locked(State &s, Model model, const std::string &root) {
    s.handles.clear();
    s.board.reset();  // the old board goes before the new one is built
    s.board = std::make_unique<Board>(model, root);
    s.board->clock.restart(0);  // model time starts at 0 and stands still
    s.next_handle = FIRST_HANDLE;
    s.slept_us = 0;
    return *s.board;
}

Board &board_locked(State &s) {
    if (!s.board) start_locked(s, Model::B, {});
    return *s.board;
}

// The board as it is by now: the physics and the scenario run on, and a
// watchdog that ran out resets the board.
Board &caught_up(State &s) {
    Board &board = board_locked(s);
    run_until_now(board);
    board.tick();
    return board;
}

void advance_locked(State &s, uint64_t us) {
    board_locked(s).clock.advance_us(us);
    caught_up(s);
}

int fail_with(int error) {
    errno = error;
    return -1;
}

// A port access without I/O privilege faults, as the processor's would.
Answer port_access(Answer answer) {
    if (answer.result < 0) raise(SIGSEGV);
    return answer;
}

// One platform call: the board held, and the time marked as the board's.
struct Call {
    State &s = state();
    std::lock_guard<std::mutex> lock{s.mutex};
    Serving serving;
};

}  // namespace

Board &start(Model model, const std::string &root) {
    State &s = state();
    std::lock_guard lock(s.mutex);
    return start_locked(s, model, root);
}

Board &board() {
    State &s = state();
    std::lock_guard lock(s.mutex);
    return board_locked(s);
}

void stop() {
    State &s = state();
    std::lock_guard lock(s.mutex);
    s.handles.clear();
    s.board.reset();
}

void advance_us(uint64_t us) {
    State &s = state();
    std::lock_guard lock(s.mutex);
    advance_locked(s, us);
}

ControlResult control(const std::string &command) {
    State &s = state();
    std::lock_guard lock(s.mutex);
    std::vector<std::string> words;
    std::istringstream in(command);
    for (std::string word; in >> word;)
        words.push_back(word);
    return run_control(caught_up(s), words);
}

void set_logging(bool on) {
    State &s = state();
    std::lock_guard lock(s.mutex);
    board_locked(s).log.set_enabled(on);
}

bool serving() {
    return serving_now;
}

uint64_t slept_us() {
    State &s = state();
    std::lock_guard lock(s.mutex);
    return s.slept_us;
}

}  // namespace boardsim::inproc

using boardsim::Answer;
using boardsim::inproc::advance_locked;
using boardsim::inproc::board_locked;
using boardsim::inproc::Call;
using boardsim::inproc::caught_up;
using boardsim::inproc::fail_with;
using boardsim::inproc::port_access;

// The board in this process knows its root directory; the file itself is
// opened without the board held.
std::optional<std::string> boardsim::under_root(const char *path) {
    Call call;
    const std::string &root = board_locked(call.s).root;
    if (root.empty()) {
        errno = ENOENT;
        return std::nullopt;
    }
    return root + path;
}

extern "C" {

int plat_open(const char *path, int flags) {
    Call call;
    boardsim::Handle handle;
    Answer answer = caught_up(call.s).open(getpid(), handle, path, flags);
    if (answer.result < 0) return fail_with(answer.error);
    int fd = call.s.next_handle++;
    call.s.handles.emplace(fd, std::move(handle));
    return fd;
}

int plat_close(int fd) {
    Call call;
    auto it = call.s.handles.find(fd);
    if (it == call.s.handles.end()) return fail_with(EBADF);
    caught_up(call.s).close(getpid(), it->second, false);
    call.s.handles.erase(it);
    return 0;
}

int plat_ioctl(int fd, unsigned long request, void *arg) {
    Call call;
    auto it = call.s.handles.find(fd);
    if (it == call.s.handles.end()) return fail_with(EBADF);
    // The system call takes the request code as 32 bits; the kernel copies
    // the argument in and out by that code.
    request = static_cast<uint32_t>(request);
    const boardsim::Marshal &marshal = boardsim::marshal_of(request);
    boardsim::Writer record;
    marshal.copy_in(request, arg, record);
    boardsim::Board &board = caught_up(call.s);
    Answer answer = board.ioctl(getpid(), it->second, request, reinterpret_cast<uintptr_t>(arg),
                                record.payload());
    // A slow device answers that much later in model time.
    if (answer.delay_ms > 0) advance_locked(call.s, answer.delay_ms * 1000ull);
    boardsim::Reply reply{answer.result, answer.error, std::move(answer.out)};
    marshal.copy_back(request, arg, reply);
    if (reply.result < 0) return fail_with(reply.error);
    return reply.result;
}

int plat_iopl(int level) {
    Call call;
    Answer answer = caught_up(call.s).iopl(getpid(), gettid(), level);
    return answer.result < 0 ? fail_with(answer.error) : 0;
}

uint32_t plat_inl(uint16_t port) {
    Call call;
    Answer answer = port_access(caught_up(call.s).port_in(getpid(), gettid(), 4, port));
    uint32_t value = 0xFFFFFFFFu;  // nothing drives the bus
    if (answer.out.size() == sizeof value) std::memcpy(&value, answer.out.data(), sizeof value);
    return value;
}

void plat_outl(uint32_t value, uint16_t port) {
    Call call;
    port_access(caught_up(call.s).port_out(getpid(), gettid(), 4, port, value));
}

void plat_outb(uint8_t value, uint16_t port) {
    Call call;
    port_access(caught_up(call.s).port_out(getpid(), gettid(), 1, port, value));
}

int plat_sleep_us(uint64_t us) {
    Call call;
    call.s.slept_us += us;
    advance_locked(call.s, us);
    return 0;
}
}
