// SPDX-License-Identifier: Apache-2.0
// The platform boundary on the simulated board: every call goes to the
// boardsim server, which answers as the kernel, the drivers and the devices
// would. An open device is a connection of its own, so the server sees every
// open and close and counts the handles left open.

#include <errno.h>
#include <signal.h>
#include <sys/select.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <optional>
#include <string>

#include "ioctl_marshal.h"
#include "no_board.h"
#include "platform.h"
#include "platform_files.h"
#include "wire.h"

namespace {

using boardsim::Op;
using boardsim::Reply;
using boardsim::Writer;

// Whether the board answered this process yet: a board that never did is
// not there at all, which no_board.h's answer may treat apart.
std::atomic<bool> answered{false};

int connect_board() {
    std::string path = boardsim::socket_path();
    int fd = boardsim::connect_socket(path);
    if (fd < 0) {
        int saved = errno;
        boardsim::board_unreachable(path, saved, answered.load());
        errno = saved;
        return -1;
    }
    answered.store(true);
    return fd;
}

// One request on its own connection, for the calls that belong to no device.
std::optional<Reply> call_once(const Writer &request) {
    int fd = connect_board();
    if (fd < 0) return std::nullopt;
    std::optional<Reply> reply = boardsim::call(fd, request.payload());
    close(fd);
    return reply;
}

int fail_with(int error) {
    errno = error;
    return -1;
}

// A port access without I/O privilege faults, as the processor's would.
std::optional<Reply> port_access(const Writer &request) {
    std::optional<Reply> reply = call_once(request);
    if (reply && reply->result < 0) raise(SIGSEGV);
    return reply;
}

}  // namespace

// The board names its root directory in answer to a request of its own.
std::optional<std::string> boardsim::under_root(const char *path) {
    std::optional<Reply> reply = ::call_once(Writer(Op::Root));
    if (!reply || reply->result < 0) {
        errno = reply ? reply->error : ENOENT;
        return std::nullopt;
    }
    return reply->data + path;
}

extern "C" {

int plat_open(const char *path, int flags) {
    int fd = connect_board();
    if (fd < 0) return -1;
    Writer request(Op::Open);
    request.i32(flags).bytes(path);
    std::optional<Reply> reply = boardsim::call(fd, request.payload());
    if (!reply || reply->result < 0) {
        close(fd);
        return fail_with(reply ? reply->error : EIO);
    }
    return fd;
}

int plat_close(int fd) {
    // Wait for the server to take the close in, so that the handle count it
    // reports is exact the moment this returns.
    boardsim::call(fd, Writer(Op::Close).payload());
    return close(fd);
}

int plat_ioctl(int fd, unsigned long request, void *arg) {
    // The system call takes the request code as 32 bits; the kernel copies
    // the argument in and out by that code.
    request = static_cast<uint32_t>(request);
    const boardsim::Marshal &marshal = boardsim::marshal_of(request);
    Writer out(Op::Ioctl);
    out.u64(request).u64(reinterpret_cast<uintptr_t>(arg));
    marshal.copy_in(request, arg, out);
    std::optional<Reply> reply = boardsim::call(fd, out.payload());
    if (!reply) return fail_with(EIO);
    marshal.copy_back(request, arg, *reply);
    if (reply->result < 0) return fail_with(reply->error);
    return reply->result;
}

int plat_iopl(int level) {
    std::optional<Reply> reply = call_once(Writer(Op::Iopl).i32(gettid()).i32(level));
    if (!reply) return fail_with(EPERM);
    if (reply->result < 0) return fail_with(reply->error);
    return 0;
}

uint32_t plat_inl(uint16_t port) {
    std::optional<Reply> reply = port_access(Writer(Op::PortIn).i32(gettid()).u8(4).put(port));
    uint32_t value = 0xFFFFFFFFu;  // nothing drives the bus
    if (reply && reply->data.size() == sizeof value)
        std::memcpy(&value, reply->data.data(), sizeof value);
    return value;
}

void plat_outl(uint32_t value, uint16_t port) {
    port_access(Writer(Op::PortOut).i32(gettid()).u8(4).put(port).u32(value));
}

void plat_outb(uint8_t value, uint16_t port) {
    port_access(Writer(Op::PortOut).i32(gettid()).u8(1).put(port).u32(value));
}

// The simulated board's devices keep their own time; the caller waits for
// real, as on the board.
int plat_sleep_us(uint64_t us) {
    timeval timeout{static_cast<time_t>(us / 1000000), static_cast<suseconds_t>(us % 1000000)};
    return select(0, nullptr, nullptr, nullptr, &timeout) < 0 ? -1 : 0;
}
}
