// SPDX-License-Identifier: Apache-2.0
// The bytes between a program and the simulated board: frames on the socket,
// and the argument records as the kernel copies them in, which the kernel
// interfaces below the board decode. Beside base/ on the ground floor: it
// uses nothing of the board.
//
// The simulated board's wire protocol, shared by the server, the simulated
// platform backend and the control client.
//
// A client connects to the server's Unix socket and exchanges frames: a
// 32-bit length in host byte order followed by that many bytes. Every
// request frame starts with an operation byte; every reply frame starts with
// a 32-bit result and a 32-bit errno, followed by the operation's data.
//
//   Open    i32 flags, path bytes           the connection becomes one open
//                                           device handle until Close
//   Ioctl   u64 request, u64 value, bytes   value: the argument itself for
//                                           requests that take a number (the
//                                           pointer's value for the others);
//                                           bytes: the argument record as the
//                                           driver copies it in (below)
//   Close   -                               the handle is closed
//   Iopl    i32 tid, i32 level              tid: the calling thread, whose
//                                           privilege it is
//   PortIn  i32 tid, u8 width, u16 port     reply data: u32 value
//   PortOut i32 tid, u8 width, u16 port, u32 value
//   Root    -                               reply data: the platform root
//   Control command words, each NUL-ended   result: exit status; data: text
//
// Argument records of the requests whose argument is not one flat record, as
// i2c-dev copies them in (every number in host byte order):
//   I2C_SMBUS  u8 read_write, u8 command, u32 size, u8 data_given, then the
//              bytes of the i2c_smbus_data union the kernel copies in for
//              that transaction (smbus_copies_in), smbus_data_size of them
//   I2C_RDWR   u32 nmsgs, u8 msgs_given, then, when the kernel would take
//              the messages in (1 to 42 of them), for each: u16 addr,
//              u16 flags, u16 len, u8 buf_given, and the len bytes of the
//              buffer when given and len is at most 8192
// Reply data: I2C_FUNCS the functionality as a u64; I2C_SMBUS the union's
// bytes to copy back; I2C_RDWR the buffers of the read messages in order.
#ifndef SIM_WIRE_H
#define SIM_WIRE_H

#include <sys/types.h>

#include <cstddef>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace boardsim {

enum class Op : uint8_t {
    Open = 1,
    Ioctl = 2,
    Close = 3,
    Iopl = 4,
    PortIn = 5,
    PortOut = 6,
    Root = 7,
    Control = 8,
};

// Large enough for a whole transaction log, small enough to refuse garbage.
inline constexpr uint32_t MAX_FRAME = 64u << 20;
// What one request frame may carry. The largest call the library makes is
// an I2C_RDWR of 42 messages of 8192 bytes, some 344 KiB; a control command
// line is a few dozen bytes of words, and one of 64 KiB is refused as it is
// announced.
inline constexpr uint32_t MAX_REQUEST = 1u << 20;
inline constexpr uint32_t MAX_CONTROL_LINE = 64u << 10;
// The most data a reply carries after its result and errno.
inline constexpr uint32_t MAX_REPLY_DATA = MAX_FRAME - 2 * sizeof(int32_t);

// The bytes of the i2c_smbus_data union that an I2C_SMBUS transaction of
// this size uses; 0 for a size the kernel does not know.
size_t smbus_data_size(uint32_t size);
// Whether i2c-dev copies the union in before the transfer, and back after a
// successful one.
bool smbus_copies_in(uint8_t read_write, uint32_t size);
bool smbus_copies_back(uint8_t read_write, uint32_t size);
// i2c-dev's limits on one I2C_RDWR.
inline constexpr uint32_t RDWR_MAX_MSGS = 42;
inline constexpr uint16_t RDWR_MAX_LEN = 8192;

// Builds a frame's payload.
class Writer {
  public:
    explicit Writer(Op op) { u8(static_cast<uint8_t>(op)); }
    Writer() = default;
    template <typename T>
    Writer &put(T value) {
        static_assert(std::is_trivially_copyable_v<T>);
        out_.append(reinterpret_cast<const char *>(&value), sizeof value);
        return *this;
    }
    Writer &u8(uint8_t v) { return put(v); }
    Writer &i32(int32_t v) { return put(v); }
    Writer &u32(uint32_t v) { return put(v); }
    Writer &u64(uint64_t v) { return put(v); }
    Writer &bytes(std::string_view b) {
        out_.append(b);
        return *this;
    }
    const std::string &payload() const { return out_; }

  private:
    std::string out_;
};

// Reads a frame's payload; every read fails once the payload is short.
class Reader {
  public:
    explicit Reader(std::string_view in) : in_(in) {}
    template <typename T>
    bool get(T &value) {
        if (in_.size() < sizeof value) return false;
        std::memcpy(&value, in_.data(), sizeof value);
        in_.remove_prefix(sizeof value);
        return true;
    }
    std::string_view rest() {
        std::string_view r = in_;
        in_ = {};
        return r;
    }

  private:
    std::string_view in_;
};

struct Reply {
    int32_t result = -1;
    int32_t error = 0;
    std::string data;
};

std::string reply_payload(int32_t result, int32_t error, std::string_view data = {});
// The reply a received payload carries; nothing when it is too short to be
// one.
std::optional<Reply> parse_reply(std::string_view payload);

// The server's side of one connection: the bytes received, split into
// request frames. A frame longer than its operation may be (a control line
// above MAX_CONTROL_LINE, any other request above MAX_REQUEST) is given back
// as refused as soon as its header and operation byte are in, and its bytes
// are dropped as they arrive, never held: a client holds at most one
// request's bytes here.
class RequestStream {
  public:
    struct Frame {
        bool refused = false;
        Op op{};              // a refused frame's operation
        uint32_t length = 0;  // the length its header announced
        std::string payload;  // a request's whole payload
    };

    void feed(std::string_view bytes);
    // The next frame; nothing while it is incomplete, or once the stream is
    // broken.
    std::optional<Frame> next();
    // A header announced more than MAX_FRAME: no client of the board sends
    // that, and the stream cannot be read on.
    bool broken() const { return broken_; }
    // Bytes held for frames not yet whole.
    size_t held() const { return buf_.size(); }

  private:
    std::string buf_;
    uint64_t skip_ = 0;  // bytes of a refused frame still to come
    bool broken_ = false;
};

// The socket: $BOARDSIM_SOCKET, or /tmp/boardsim-<uid>/boardsim.sock.
std::string default_socket_path();
std::string socket_path();

// Blocking client side. connect_socket returns a descriptor or -1 with
// errno; a socket served by another user is refused (EPERM). The others
// fail with errno set as well: ECONNRESET when the board closed the
// connection, EMSGSIZE for a frame larger than MAX_FRAME, EPROTO for a reply
// too short to be one.
int connect_socket(const std::string &path);
bool send_frame(int fd, std::string_view payload);
bool recv_frame(int fd, std::string &payload);
std::optional<Reply> call(int fd, std::string_view payload);

// The peer's pid when the peer on a connected Unix socket runs as our own
// user; nothing otherwise. Both ends of the board's socket check it.
std::optional<pid_t> own_user_peer(int fd);

// Says on standard error why the board at path could not be asked, from the
// errno of connect_socket or call, in at most three lines: that none answers
// there (no socket, or nothing listening), where the path came from and how
// to start a board or name another; or the other reason.
void report_unreachable(const std::string &path, int error);

// One request on a connection of its own; nothing, with errno, when no
// answer came.
std::optional<Reply> call_once(const std::string &path, std::string_view payload);
// One control command on a connection of its own, the same way.
std::optional<Reply> control(const std::string &path, const std::vector<std::string> &words);

// Command words travel NUL-ended.
std::string join_words(const std::vector<std::string> &words);
std::vector<std::string> split_words(std::string_view data);

}  // namespace boardsim

#endif
