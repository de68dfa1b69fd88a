// The platform boundary on the simulated board: every call goes to the
// boardsim server, which answers as the kernel, the drivers and the devices
// would. An open device is a connection of its own, so the server sees every
// open and close and counts the handles left open.

#include <errno.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <linux/ioctl.h>
#include <signal.h>
#include <sys/select.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "platform.h"
#include "wire.h"

namespace {

using boardsim::Op;
using boardsim::Reply;
using boardsim::Writer;

void note_no_simulator(const std::string &path) {
    static std::atomic<bool> said{false};
    if (!said.exchange(true)) boardsim::report_no_board(path);
}

int connect_board() {
    std::string path = boardsim::socket_path();
    int fd = boardsim::connect_socket(path);
    if (fd < 0) {
        int saved = errno;
        note_no_simulator(path);
        errno = saved;
    }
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

// How an ioctl's argument travels to the board and back: the copies in and
// out that the kernel's driver makes. A request that is not in the table
// takes one flat record of the size its code encodes (the CPLD requests),
// copied back whole on success.
struct Marshal {
    unsigned long request;
    // Appends the argument bytes the driver would copy in.
    void (*copy_in)(const void *arg, Writer &out);
    // Copies the board's answer back into the caller's memory.
    void (*copy_back)(void *arg, const Reply &reply);
};

void no_copy_in(const void *, Writer &) {}
void no_copy_back(void *, const Reply &) {}

void copy_bytes_back(void *to, const std::string &from, size_t offset, size_t len) {
    if (to != nullptr && offset + len <= from.size()) std::memcpy(to, from.data() + offset, len);
}

void funcs_copy_back(void *arg, const Reply &reply) {
    uint64_t funcs = 0;
    if (reply.result != 0 || reply.data.size() != sizeof funcs) return;
    std::memcpy(&funcs, reply.data.data(), sizeof funcs);
    if (arg != nullptr) *static_cast<unsigned long *>(arg) = static_cast<unsigned long>(funcs);
}

void smbus_copy_in(const void *arg, Writer &out) {
    if (arg == nullptr) return;  // the kernel cannot copy the record in
    const auto *req = static_cast<const i2c_smbus_ioctl_data *>(arg);
    out.u8(req->read_write).u8(req->command).u32(req->size).u8(req->data != nullptr);
    if (req->data != nullptr && boardsim::smbus_copies_in(req->read_write, req->size))
        out.bytes(
            {reinterpret_cast<const char *>(req->data), boardsim::smbus_data_size(req->size)});
}

void smbus_copy_back(void *arg, const Reply &reply) {
    if (arg == nullptr || reply.result != 0) return;
    const auto *req = static_cast<const i2c_smbus_ioctl_data *>(arg);
    if (!boardsim::smbus_copies_back(req->read_write, req->size)) return;
    copy_bytes_back(req->data, reply.data, 0, boardsim::smbus_data_size(req->size));
}

// The messages travel only when i2c-dev would take them in; past its limits
// the board refuses the request without looking at them.
bool rdwr_takes_msgs(const i2c_rdwr_ioctl_data *req) {
    return req->msgs != nullptr && req->nmsgs >= 1 && req->nmsgs <= boardsim::RDWR_MAX_MSGS;
}

void rdwr_copy_in(const void *arg, Writer &out) {
    if (arg == nullptr) return;
    const auto *req = static_cast<const i2c_rdwr_ioctl_data *>(arg);
    out.u32(req->nmsgs).u8(req->msgs != nullptr);
    if (!rdwr_takes_msgs(req)) return;
    for (uint32_t i = 0; i < req->nmsgs; ++i) {
        const i2c_msg &msg = req->msgs[i];
        out.put(msg.addr).put(msg.flags).put(msg.len).u8(msg.buf != nullptr);
        if (msg.buf != nullptr && msg.len <= boardsim::RDWR_MAX_LEN)
            out.bytes({reinterpret_cast<const char *>(msg.buf), msg.len});
    }
}

// Every read buffer comes back whenever the transfer did not fail, also when
// it completed fewer messages than it was given.
void rdwr_copy_back(void *arg, const Reply &reply) {
    if (arg == nullptr || reply.result < 0) return;
    const auto *req = static_cast<const i2c_rdwr_ioctl_data *>(arg);
    if (!rdwr_takes_msgs(req)) return;
    size_t offset = 0;
    for (uint32_t i = 0; i < req->nmsgs; ++i) {
        const i2c_msg &msg = req->msgs[i];
        if ((msg.flags & I2C_M_RD) == 0) continue;
        copy_bytes_back(msg.buf, reply.data, offset, msg.len);
        offset += msg.len;
    }
}

// i2c-dev's requests. Those that take a plain number carry it in the frame's
// value alone.
constexpr Marshal MARSHALS[] = {
    {I2C_SLAVE, no_copy_in, no_copy_back},    {I2C_SLAVE_FORCE, no_copy_in, no_copy_back},
    {I2C_TENBIT, no_copy_in, no_copy_back},   {I2C_PEC, no_copy_in, no_copy_back},
    {I2C_RETRIES, no_copy_in, no_copy_back},  {I2C_TIMEOUT, no_copy_in, no_copy_back},
    {I2C_FUNCS, no_copy_in, funcs_copy_back}, {I2C_SMBUS, smbus_copy_in, smbus_copy_back},
    {I2C_RDWR, rdwr_copy_in, rdwr_copy_back},
};

const Marshal *marshal_of(unsigned long request) {
    for (const Marshal &m : MARSHALS)
        if (m.request == request) return &m;
    return nullptr;
}

// A port access without I/O privilege faults, as the processor's would.
std::optional<Reply> port_access(const Writer &request) {
    std::optional<Reply> reply = call_once(request);
    if (reply && reply->result < 0) raise(SIGSEGV);
    return reply;
}

}  // namespace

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
    const Marshal *marshal = marshal_of(request);
    size_t size = _IOC_SIZE(request);
    Writer out(Op::Ioctl);
    out.u64(request).u64(reinterpret_cast<uintptr_t>(arg));
    if (marshal != nullptr)
        marshal->copy_in(arg, out);
    else if (size > 0 && arg != nullptr)
        out.bytes({static_cast<const char *>(arg), size});
    std::optional<Reply> reply = boardsim::call(fd, out.payload());
    if (!reply) return fail_with(EIO);
    if (marshal != nullptr)
        marshal->copy_back(arg, *reply);
    else if (reply->result >= 0 && size > 0 && arg != nullptr)
        std::memcpy(arg, reply->data.data(), std::min(size, reply->data.size()));
    if (reply->result < 0) return fail_with(reply->error);
    return reply->result;
}

int plat_iopl(int level) {
    std::optional<Reply> reply = call_once(Writer(Op::Iopl).i32(level));
    if (!reply) return fail_with(EPERM);
    if (reply->result < 0) return fail_with(reply->error);
    return 0;
}

uint32_t plat_inl(uint16_t port) {
    std::optional<Reply> reply = port_access(Writer(Op::PortIn).u8(4).put(port));
    uint32_t value = 0xFFFFFFFFu;  // nothing drives the bus
    if (reply && reply->data.size() == sizeof value)
        std::memcpy(&value, reply->data.data(), sizeof value);
    return value;
}

void plat_outl(uint32_t value, uint16_t port) {
    port_access(Writer(Op::PortOut).u8(4).put(port).u32(value));
}

void plat_outb(uint8_t value, uint16_t port) {
    port_access(Writer(Op::PortOut).u8(1).put(port).u32(value));
}

FILE *plat_fopen(const char *path, const char *mode) {
    std::optional<Reply> reply = call_once(Writer(Op::Root));
    if (!reply || reply->result < 0) {
        errno = reply ? reply->error : ENOENT;
        return nullptr;
    }
    return fopen((reply->data + path).c_str(), mode);
}

// The simulated board's devices keep their own time; the caller waits for
// real, as on the board.
int plat_sleep_us(uint64_t us) {
    timeval timeout{static_cast<time_t>(us / 1000000), static_cast<suseconds_t>(us % 1000000)};
    return select(0, nullptr, nullptr, nullptr, &timeout) < 0 ? -1 : 0;
}
}
