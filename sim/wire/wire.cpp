// SPDX-License-Identifier: Apache-2.0
#include "wire.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <linux/i2c.h>

#include "terminal_text.h"

namespace boardsim {

// Lays out a reply's payload in the order parse_reply reads it: the result, then the error, then
// the data, which may be empty.
std::string reply_payload(int32_t result, int32_t error, std::string_view data) {
    Writer w;
    w.i32(result).i32(error).bytes(data);
    return w.payload();
}

std::optional<Reply> parse_reply(std::string_view payload) {
    Reader r(payload);
    Reply reply;
    // A payload too short for both integers is no reply; everything after them, possibly nothing,
    // is the data.
    if (!r.get(reply.result) || !r.get(reply.error)) return std::nullopt;
    reply.data = r.rest();
    return reply;
}

// Bytes still owed to a refused frame (skip_) are dropped before anything is kept. Once the stream
// is broken, every byte is dropped.
void RequestStream::feed(std::string_view bytes) {
    if (broken_) return;
    size_t dropped = static_cast<size_t>(std::min<uint64_t>(skip_, bytes.size()));
    skip_ -= dropped;
    bytes.remove_prefix(dropped);
    buf_.append(bytes);
}

// The length prefix is copied as it lies, in host byte order. A frame over MAX_FRAME breaks the
// stream for good. A long frame is judged by its operation byte before its payload arrives. A
// refused one has its bytes in hand erased and the rest counted in skip_, for feed to drop.
// Example: len 1000 with 104 bytes buffered gives frame_end 1004, in_hand 104 and skip_ 900.
std::optional<RequestStream::Frame> RequestStream::next() {
    uint32_t len = 0;
    // While skip_ is above zero, the tail of a refused frame is still coming, so no new frame can
    // start.
    if (broken_ || skip_ > 0 || buf_.size() < sizeof len) return std::nullopt;
    std::memcpy(&len, buf_.data(), sizeof len);
    if (len > MAX_FRAME) {
        broken_ = true;
        buf_.clear();
        return std::nullopt;
    }
    Frame frame;
    frame.length = len;
    // Frames no longer than MAX_CONTROL_LINE + 1 skip this check and are waited for whole.
    if (len > MAX_CONTROL_LINE + 1) {
        if (buf_.size() == sizeof len) return std::nullopt;  // the operation is still to come
        frame.op = static_cast<Op>(buf_[sizeof len]);
        if (frame.op == Op::Control || len > MAX_REQUEST) {
            frame.refused = true;
            uint64_t frame_end = uint64_t{sizeof len} + len;
            size_t in_hand = static_cast<size_t>(std::min<uint64_t>(frame_end, buf_.size()));
            skip_ = frame_end - in_hand;
            buf_.erase(0, in_hand);
            return frame;
        }
    }
    // Here buf_ holds at least the four length bytes, so the subtraction cannot wrap; the frame is
    // returned only once its whole payload is in.
    if (buf_.size() - sizeof len < len) return std::nullopt;
    frame.payload = buf_.substr(sizeof len, len);
    buf_.erase(0, sizeof len + len);
    return frame;
}

// Gives the number of bytes of the i2c_smbus_data union that a transaction size uses. Quick and
// any unknown size give 0.
size_t smbus_data_size(uint32_t size) {
    switch (size) {
        case I2C_SMBUS_QUICK:
            return 0;
        case I2C_SMBUS_BYTE:
        case I2C_SMBUS_BYTE_DATA:
            return sizeof(i2c_smbus_data::byte);
        case I2C_SMBUS_WORD_DATA:
        case I2C_SMBUS_PROC_CALL:
            return sizeof(i2c_smbus_data::word);
        case I2C_SMBUS_BLOCK_DATA:
        case I2C_SMBUS_I2C_BLOCK_BROKEN:
        case I2C_SMBUS_BLOCK_PROC_CALL:
        case I2C_SMBUS_I2C_BLOCK_DATA:
            return sizeof(i2c_smbus_data::block);
        default:
            return 0;
    }
}

// Quick and send byte carry no data: i2c-dev does not touch the union.
static bool smbus_uses_data(uint8_t read_write, uint32_t size) {
    return size != I2C_SMBUS_QUICK && !(size == I2C_SMBUS_BYTE && read_write == I2C_SMBUS_WRITE);
}

// Data goes in for any write that carries data, for both process calls, and for an I2C block
// transfer in either direction.
bool smbus_copies_in(uint8_t read_write, uint32_t size) {
    return smbus_uses_data(read_write, size) &&
           (read_write == I2C_SMBUS_WRITE || size == I2C_SMBUS_PROC_CALL ||
            size == I2C_SMBUS_BLOCK_PROC_CALL || size == I2C_SMBUS_I2C_BLOCK_DATA);
}

// Data comes back for reads that carry data and for both process calls, since those answer after
// sending.
bool smbus_copies_back(uint8_t read_write, uint32_t size) {
    return smbus_uses_data(read_write, size) &&
           (read_write == I2C_SMBUS_READ || size == I2C_SMBUS_PROC_CALL ||
            size == I2C_SMBUS_BLOCK_PROC_CALL);
}

// The path is keyed by the real user id; for example, uid 1000 gives
// /tmp/boardsim-1000/boardsim.sock.
std::string default_socket_path() {
    return "/tmp/boardsim-" + std::to_string(getuid()) + "/boardsim.sock";
}

// An empty BOARDSIM_SOCKET counts as unset.
std::string socket_path() {
    const char *env = std::getenv("BOARDSIM_SOCKET");
    return env != nullptr && *env != '\0' ? std::string(env) : default_socket_path();
}

int connect_socket(const std::string &path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // sun_path must also hold the terminating NUL, so at most sizeof sun_path - 1 bytes of path
    // fit. ENAMETOOLONG is what report_unreachable explains.
    if (path.size() >= sizeof addr.sun_path) {
        errno = ENAMETOOLONG;
        return -1;
    }
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    // connect is retried on EINTR. On any other failure, errno is kept across close so the caller
    // reports the real cause.
    while (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) < 0) {
        if (errno == EINTR) continue;
        int saved = errno;
        close(fd);
        errno = saved;
        return -1;
    }
    // Only a board served by our own user is ours to talk to.
    if (!own_user_peer(fd)) {
        // report_unreachable turns EPERM into "served by another user".
        close(fd);
        errno = EPERM;
        return -1;
    }
    return fd;
}

// Returns the peer's pid from SO_PEERCRED when its uid equals this process's effective uid. It
// returns nothing when the uid differs or the query fails.
std::optional<pid_t> own_user_peer(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) < 0 || cred.uid != geteuid())
        return std::nullopt;
    return cred.pid;
}

namespace {

// Where the path of a board that does not answer came from, as the first
// line of the text says it: the variable, or the default in its absence.
std::string source_of(const std::string &path) {
    // With BOARDSIM_SOCKET=X, path X gives "(from BOARDSIM_SOCKET)" and any other path gives
    // nothing. Without the variable, only the default path gets a note, saying whether the
    // variable is unset or empty.
    const char *env = std::getenv("BOARDSIM_SOCKET");
    if (env != nullptr && *env != '\0') return path == env ? " (from BOARDSIM_SOCKET)" : "";
    if (path != default_socket_path()) return "";
    return env == nullptr ? " (the default: BOARDSIM_SOCKET is unset)"
                          : " (the default: BOARDSIM_SOCKET is empty)";
}

}  // namespace

// Each errno from connect_socket, call or control gets its own message on stderr. The path is
// first passed through terminal_text::visible.
void report_unreachable(const std::string &path, int error) {
    const std::string shown = terminal_text::visible(path);
    const char *p = shown.c_str();
    switch (error) {
        case ENOENT:
        case ECONNREFUSED: {
            // The default socket is suggested only when the failing path is not already it.
            const std::string unset =
                path == default_socket_path()
                    ? ""
                    : " (unset: " + terminal_text::visible(default_socket_path()) + ")";
            fprintf(stderr,
                    "boardsim: no simulated board answers at %s%s\n"
                    "  start one with 'scripts/run.sh' (the demo) or 'boardsim serve', or set\n"
                    "  BOARDSIM_SOCKET to the socket of one that runs%s\n",
                    p, source_of(path).c_str(), unset.c_str());
            break;
        }
        case ENAMETOOLONG:
            fprintf(stderr, "boardsim: the socket path %s is too long (at most %zu bytes)\n", p,
                    sizeof(sockaddr_un::sun_path) - 1);
            break;
        case EPERM:
            fprintf(stderr, "boardsim: the simulated board at %s is served by another user\n", p);
            break;
        case EACCES:
            fprintf(stderr, "boardsim: permission to reach %s is refused\n", p);
            break;
        case EMSGSIZE:
            fprintf(stderr, "boardsim: the answer from %s is larger than one reply can carry\n", p);
            break;
        case ECONNRESET:
        case EPIPE:
            fprintf(stderr, "boardsim: the simulated board at %s closed the connection\n", p);
            break;
        default:
            fprintf(stderr, "boardsim: cannot reach the simulated board at %s: %s\n", p,
                    strerror(error));
            break;
    }
}

// Uses one connection per request. errno is saved across close so that, on failure, it still says
// why the call failed.
std::optional<Reply> call_once(const std::string &path, std::string_view payload) {
    int fd = connect_socket(path);
    if (fd < 0) return std::nullopt;
    std::optional<Reply> reply = call(fd, payload);
    int saved = errno;
    close(fd);
    errno = saved;
    return reply;
}

std::optional<Reply> control(const std::string &path, const std::vector<std::string> &words) {
    return call_once(path, Writer(Op::Control).bytes(join_words(words)).payload());
}

namespace {

// MSG_NOSIGNAL makes a closed peer give EPIPE rather than SIGPIPE. EINTR and partial sends are
// retried until all len bytes are out.
bool send_all(int fd, const char *data, size_t len) {
    while (len > 0) {
        ssize_t n = send(fd, data, len, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

// A return of 0 means the peer closed before len bytes came, and it is reported as ECONNRESET.
bool recv_all(int fd, char *data, size_t len) {
    while (len > 0) {
        ssize_t n = recv(fd, data, len, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) errno = ECONNRESET;
        if (n <= 0) return false;
        data += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

// A frame is a four-byte length in host byte order followed by the payload, built into one buffer
// and sent.
bool send_frame(int fd, std::string_view payload) {
    uint32_t len = static_cast<uint32_t>(payload.size());
    std::string frame(reinterpret_cast<const char *>(&len), sizeof len);
    frame.append(payload);
    return send_all(fd, frame.data(), frame.size());
}

bool recv_frame(int fd, std::string &payload) {
    uint32_t len = 0;
    if (!recv_all(fd, reinterpret_cast<char *>(&len), sizeof len)) return false;
    // The length is checked before the resize, so a bad prefix cannot make the buffer grow past
    // MAX_FRAME.
    if (len > MAX_FRAME) {
        errno = EMSGSIZE;
        return false;
    }
    payload.resize(len);
    return recv_all(fd, payload.data(), len);
}

// A frame that arrives but is too short to parse sets EPROTO.
std::optional<Reply> call(int fd, std::string_view payload) {
    std::string raw;
    if (!send_frame(fd, payload) || !recv_frame(fd, raw)) return std::nullopt;
    std::optional<Reply> reply = parse_reply(raw);
    if (!reply) errno = EPROTO;
    return reply;
}

// Each word ends in a NUL, so {"state"} becomes "state\0" and an empty word still takes one byte.
std::string join_words(const std::vector<std::string> &words) {
    std::string out;
    for (const std::string &w : words) {
        out += w;
        out += '\0';
    }
    return out;
}

// Reverses join_words: "a\0\0b" gives {"a", "", "b"}. A trailing word without a NUL is kept, and
// empty data gives no words.
std::vector<std::string> split_words(std::string_view data) {
    std::vector<std::string> words;
    while (!data.empty()) {
        size_t end = data.find('\0');
        if (end == std::string_view::npos) end = data.size();
        words.emplace_back(data.substr(0, end));
        data.remove_prefix(std::min(end + 1, data.size()));
    }
    return words;
}

}  // namespace boardsim
