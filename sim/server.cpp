/*
 * Runs the simulated board's server on one libuv loop, which owns the listening Unix socket, each
 * client's pipe, a 100 ms tick timer, the optional UDP heartbeat socket and the stop and signal
 * handles. Bytes from a client gather in its input buffer and are split into length-prefixed
 * frames. Each frame is decoded by its op byte and handed to the board, and the answer goes back
 * as a length-prefixed reply. listen() comes before run() or start_thread(). shut_down() removes
 * the socket and closes every handle, and the loop ends once their close callbacks have run.
 */
#include "server.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "control.h"
#include "wire.h"

namespace boardsim {

// One connected peer: the pipe's data points back here so callbacks find it, inbuf keeps bytes of
// frames not yet whole, and libuv reads into readbuf, at most 16384 bytes at a time.
struct Server::Client {
    uv_pipe_t pipe{};
    Server *server = nullptr;
    pid_t pid = 0;
    std::string inbuf;
    Handle handle;
    char readbuf[16384];
};

namespace {

// The timer fires 100 ms after construction and every 100 ms after, so the board moves on even
// when no request comes.
constexpr uint64_t TICK_MS = 100;

// The uv_write_t is the first member, so the write callback casts its request back to the
// WriteReq; data must live until the write completes.
struct WriteReq {
    uv_write_t req{};
    std::string data;
};

// Examples: "/tmp/x/sock" gives "/tmp/x", "/sock" gives "/", and "sock" gives ".".
std::string dir_of(const std::string &path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The socket's directory keeps other users out: it must be ours and closed
// to group and others. A missing last directory is created so.
bool private_dir(const std::string &dir, std::string &why) {
    // Only the last directory is created; one that already exists is accepted here and still has
    // to pass the checks below.
    if (mkdir(dir.c_str(), 0700) < 0 && errno != EEXIST) {
        why = "cannot create " + dir + ": " + strerror(errno);
        return false;
    }
    struct stat st {};
    // lstat does not follow links, so a symlink to a directory is refused.
    if (lstat(dir.c_str(), &st) < 0 || !S_ISDIR(st.st_mode)) {
        why = dir + " is not a directory";
        return false;
    }
    // Any group or other permission bit (mode & 077) makes the directory unfit.
    if (st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
        why = dir + " is not private: it must belong to you with mode 0700";
        return false;
    }
    return true;
}

// A socket left by a server that is gone is removed; a live one is not.
bool clear_stale_socket(const std::string &path, std::string &why) {
    struct stat st {};
    // When lstat fails, e.g. the path does not exist, there is nothing to clear.
    if (lstat(path.c_str(), &st) < 0) return true;
    if (!S_ISSOCK(st.st_mode)) {
        why = path + " exists and is not a socket";
        return false;
    }
    // A connection that succeeds means a server still answers there; one that fails marks the
    // socket as stale.
    int fd = connect_socket(path);
    if (fd >= 0) {
        close(fd);
        why = "another boardsim already serves " + path;
        return false;
    }
    unlink(path.c_str());
    return true;
}

// A reply is a 4-byte length in host byte order followed by the payload, so a 5-byte payload
// writes 9 bytes; when uv_write fails at once its callback never runs, so the request is freed
// here.
void send_reply(uv_stream_t *stream, std::string payload) {
    auto *w = new WriteReq;
    uint32_t len = static_cast<uint32_t>(payload.size());
    w->data.assign(reinterpret_cast<const char *>(&len), sizeof len);
    w->data += payload;
    uv_buf_t buf = uv_buf_init(w->data.data(), static_cast<unsigned>(w->data.size()));
    int rc = uv_write(&w->req, stream, &buf, 1,
                      [](uv_write_t *req, int) { delete reinterpret_cast<WriteReq *>(req); });
    if (rc < 0) delete w;
}

// The listener's data is set to null in listen(), so only client pipes match.
bool is_client(uv_handle_t *handle) {
    return handle->type == UV_NAMED_PIPE && handle->data;
}

// The pipe lives inside the Client, so the Client is freed only once libuv has finished closing
// the handle.
void close_client_cb(uv_handle_t *handle) {
    delete static_cast<Server::Client *>(handle->data);
}

}  // namespace

Server::Server(ServerOptions options)
    : options_(std::move(options)), board_(options_.model, options_.root) {
    board_.clock.set_speed(options_.speed);
    board_.scenario = options_.scenario;
    uv_loop_init(&loop_);
    loop_.data = this;
    uv_async_init(&loop_, &stop_async_, on_stop);
    stop_async_.data = this;
    uv_timer_init(&loop_, &tick_);
    tick_.data = this;
    uv_timer_start(&tick_, on_tick, TICK_MS, TICK_MS);
}

// With a thread, stop() ends and joins it; otherwise shut_down() closes the handles and uv_run
// lets their close callbacks free the clients, so the loop can then be closed.
Server::~Server() {
    if (thread_.joinable()) {
        stop();
    } else if (!shut_down_) {
        shut_down();
        uv_run(&loop_, UV_RUN_DEFAULT);
    }
    uv_loop_close(&loop_);
}

bool Server::listen(std::string &why) {
    const std::string &path = options_.socket;
    // sun_path must also hold the terminating NUL, hence >=.
    if (path.empty() || path.size() >= sizeof(sockaddr_un::sun_path)) {
        why = "socket path '" + path + "' is empty or too long";
        return false;
    }
    if (!private_dir(dir_of(path), why) || !clear_stale_socket(path, why)) return false;

    // The heartbeat port comes first: a board that cannot have it must not
    // leave a socket behind that a client could find for a moment.
    if (options_.heartbeat_port > 0) {
        sockaddr_in addr{};
        uv_ip4_addr("127.0.0.1", options_.heartbeat_port, &addr);
        uv_udp_init(&loop_, &heartbeat_);
        heartbeat_.data = this;
        int rc = uv_udp_bind(&heartbeat_, reinterpret_cast<const sockaddr *>(&addr), 0);
        // Receiving starts only after a successful bind; rc carries whichever step failed.
        if (rc == 0)
            rc = uv_udp_recv_start(
                &heartbeat_,
                [](uv_handle_t *h, size_t, uv_buf_t *buf) {
                    // Every datagram is read into the same 2048-byte member buffer.
                    auto *self = static_cast<Server *>(h->data);
                    *buf = uv_buf_init(self->heartbeat_buf_, sizeof self->heartbeat_buf_);
                },
                on_heartbeat);
        if (rc < 0) {
            why = "cannot receive heartbeats on 127.0.0.1 port " +
                  std::to_string(options_.heartbeat_port) + ": " + uv_strerror(rc);
            return false;
        }
    }

    uv_pipe_init(&loop_, &listener_, 0);
    // A null data keeps the listener out of is_client; on_connection finds the Server through the
    // loop's data instead.
    listener_.data = nullptr;
    int rc = uv_pipe_bind(&listener_, path.c_str());
    if (rc == 0) {
        // From here shut_down() removes the path, even if uv_listen then fails.
        socket_bound_ = true;
        // The socket itself is limited to its owner as well as its directory.
        chmod(path.c_str(), 0600);
        rc = uv_listen(reinterpret_cast<uv_stream_t *>(&listener_), 64, on_connection);
    }
    if (rc < 0) {
        why = "cannot listen on " + path + ": " + uv_strerror(rc);
        return false;
    }
    return true;
}

// The loop returns only once every handle is closed, which is what shut_down() does.
void Server::run(bool stop_on_signals) {
    if (stop_on_signals) {
        uv_signal_init(&loop_, &sigint_);
        uv_signal_init(&loop_, &sigterm_);
        sigint_.data = sigterm_.data = this;
        uv_signal_start(&sigint_, on_signal, SIGINT);
        uv_signal_start(&sigterm_, on_signal, SIGTERM);
    }
    uv_run(&loop_, UV_RUN_DEFAULT);
}

void Server::start_thread() {
    thread_ = std::thread([this] { run(false); });
}

// uv_async_send is the one call here that works from another thread, so shut_down() runs on the
// loop thread; the join is skipped when stop() is called on the loop thread itself, which could
// not wait for itself.
void Server::stop() {
    uv_async_send(&stop_async_);
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void Server::on_stop(uv_async_t *async) {
    static_cast<Server *>(async->data)->shut_down();
}

void Server::on_tick(uv_timer_t *timer) {
    run_until_now(static_cast<Server *>(timer->data)->board_);
}

void Server::on_signal(uv_signal_t *signal, int) {
    static_cast<Server *>(signal->data)->shut_down();
}

void Server::shut_down() {
    // Reached from on_stop, on_signal and the destructor; the flag makes repeat calls do nothing.
    if (shut_down_) return;
    shut_down_ = true;
    // The path goes first so that no new client finds it while the handles close.
    if (socket_bound_) unlink(options_.socket.c_str());
    uv_walk(
        &loop_,
        [](uv_handle_t *handle, void *arg) {
            if (uv_is_closing(handle)) return;
            if (is_client(handle)) {
                auto *client = static_cast<Client *>(handle->data);
                // Closing passes true here, as when a client hangs up; the Close op passes false.
                static_cast<Server *>(arg)->board_.close(client->pid, client->handle, true);
                uv_close(handle, close_client_cb);
            } else {
                uv_close(handle, nullptr);
            }
        },
        this);
}

void Server::on_heartbeat(uv_udp_t *udp, ssize_t nread, const uv_buf_t *buf, const sockaddr *addr,
                          unsigned) {
    // nread 0 with no address only means the socket has nothing more to read.
    if (nread < 0 || addr == nullptr) return;
    // The board gets the datagram's length and bytes.
    static_cast<Server *>(udp->data)->board_.heartbeat(static_cast<size_t>(nread), buf->base);
}

void Server::on_connection(uv_stream_t *listener, int status) {
    auto *self = static_cast<Server *>(listener->loop->data);
    // A failed connection attempt is ignored; the listener keeps listening.
    if (status < 0) return;
    auto *client = new Client;
    client->server = self;
    uv_pipe_init(listener->loop, &client->pipe, 0);
    client->pipe.data = client;
    // The pipe is already initialised, so a failed accept is undone through uv_close and the close
    // callback frees the Client.
    if (uv_accept(listener, reinterpret_cast<uv_stream_t *>(&client->pipe)) < 0) {
        uv_close(reinterpret_cast<uv_handle_t *>(&client->pipe), close_client_cb);
        return;
    }
    // Serve only our own user, and know each client's pid for the log.
    uv_os_fd_t fd = -1;
    std::optional<pid_t> pid;
    if (uv_fileno(reinterpret_cast<uv_handle_t *>(&client->pipe), &fd) < 0 ||
        !(pid = own_user_peer(fd))) {
        uv_close(reinterpret_cast<uv_handle_t *>(&client->pipe), close_client_cb);
        return;
    }
    client->pid = *pid;
    uv_read_start(
        reinterpret_cast<uv_stream_t *>(&client->pipe),
        [](uv_handle_t *h, size_t, uv_buf_t *buf) {
            auto *c = static_cast<Client *>(h->data);
            *buf = uv_buf_init(c->readbuf, sizeof c->readbuf);
        },
        [](uv_stream_t *stream, ssize_t nread, const uv_buf_t *buf) {
            auto *c = static_cast<Client *>(stream->data);
            // Negative nread covers end of stream as well as errors.
            if (nread < 0) {
                // The client closed its end or exited: whatever it had open
                // is closed with it.
                c->server->board_.close(c->pid, c->handle, true);
                uv_close(reinterpret_cast<uv_handle_t *>(stream), close_client_cb);
                return;
            }
            c->inbuf.append(buf->base, static_cast<size_t>(nread));
            // Several frames in one read are answered in order; e.g. with 10 bytes held and a
            // length of 3, a 7-byte frame is taken and 3 bytes wait for more.
            while (c->inbuf.size() >= sizeof(uint32_t)) {
                uint32_t len = 0;
                std::memcpy(&len, c->inbuf.data(), sizeof len);
                // A length over MAX_FRAME drops the client as soon as the length is read, without
                // waiting for the body.
                if (len > MAX_FRAME) {
                    c->server->board_.close(c->pid, c->handle, true);
                    uv_close(reinterpret_cast<uv_handle_t *>(stream), close_client_cb);
                    return;
                }
                if (c->inbuf.size() < sizeof len + len) break;
                // The payload is copied out before the erase shifts the buffer.
                std::string payload = c->inbuf.substr(sizeof len, len);
                c->inbuf.erase(0, sizeof len + len);
                send_reply(stream, c->server->handle_frame(*c, payload));
            }
        });
}

std::string Server::handle_frame(Client &client, std::string_view payload) {
    // Every request sees the board as it is by now.
    run_until_now(board_);
    Reader in(payload);
    uint8_t op = 0;
    // An op that matches no case, or fields that cannot be read, leave the answer at EINVAL.
    in.get(op);
    Answer answer = Answer::fail(EINVAL);
    switch (static_cast<Op>(op)) {
        case Op::Open: {
            int32_t flags = 0;
            if (in.get(flags))
                answer = board_.open(client.pid, client.handle, std::string(in.rest()), flags);
            break;
        }
        case Op::Ioctl: {
            uint64_t request = 0, value = 0;
            if (in.get(request) && in.get(value))
                answer = board_.ioctl(client.pid, client.handle, request, value, in.rest());
            break;
        }
        case Op::Close:
            board_.close(client.pid, client.handle, false);
            // Close always answers with a default Answer.
            answer = {};
            break;
        case Op::Iopl: {
            int32_t level = 0;
            if (in.get(level)) answer = board_.iopl(client.pid, level);
            break;
        }
        case Op::PortIn: {
            uint8_t width = 0;
            uint16_t port = 0;
            if (in.get(width) && in.get(port)) answer = board_.port_in(client.pid, width, port);
            break;
        }
        case Op::PortOut: {
            uint8_t width = 0;
            uint16_t port = 0;
            uint32_t value = 0;
            if (in.get(width) && in.get(port) && in.get(value))
                answer = board_.port_out(client.pid, width, port, value);
            break;
        }
        case Op::Root:
            // The tree's path is sent as the answer's output; without a tree the call fails with
            // ENOENT.
            answer = options_.root.empty() ? Answer::fail(ENOENT) : Answer{0, 0, options_.root};
            break;
        case Op::Control: {
            // The rest of the payload is split into words, and the command's status becomes the
            // reply's result.
            ControlResult result = run_control(board_, split_words(in.rest()));
            answer = {result.status, 0, std::move(result.text)};
            break;
        }
    }
    return reply_payload(answer.result, answer.error, answer.out);
}

}  // namespace boardsim
