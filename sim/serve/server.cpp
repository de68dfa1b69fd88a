// SPDX-License-Identifier: Apache-2.0
#include "server.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>

#include "control.h"
#include "scenario_runner.h"
#include "wire.h"

namespace boardsim {

namespace {

// One reply on its way: the frame's length, then its payload.
struct WriteReq {
    uv_write_t req{};
    uint32_t length = 0;
    std::string payload;
    size_t bytes_counted = 0;  // as the client's and the server's totals count it
};

}  // namespace

// One connection. Its frames are answered in order; the next is taken only
// when the previous answer has left or is queued, so a slow device's answer
// holds back the rest of that client alone, and a client that does not read
// its replies is not read from either once too much waits for it (and is
// dropped when the replies of all clients pass the server's budget).
struct Server::Client {
    uv_pipe_t pipe{};
    uv_timer_t delay{};  // a slow device's answer waits here
    Server *server = nullptr;
    pid_t pid = 0;
    RequestStream requests;
    size_t counted = 0;             // the bytes it holds, as the server's total counts them
    std::deque<WriteReq *> writes;  // its replies queued and not yet wholly written
    size_t unsent = 0;              // their bytes
    uint64_t unsent_since = 0;      // the server's count of replies when its oldest was queued
    Handle handle;
    std::string delayed;  // the reply the timer holds back
    bool waiting = false;
    bool backlog = false;  // its turn ended with frames perhaps left: it goes on next turn
    bool reading = false;
    bool closing = false;
    int live_handles = 2;  // pipe and timer; freed when both are closed
    char readbuf[16384];

    uv_stream_t *stream() { return reinterpret_cast<uv_stream_t *>(&pipe); }
    void pump();
    void update_reading();
    void send(std::string payload);
    void account();
    void drop();
};

namespace {

constexpr uint64_t TICK_MS = 100;

std::string dir_of(const std::string &path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The socket's directory keeps other users out: it must be ours and closed
// to group and others. A missing last directory is created so.
bool private_dir(const std::string &dir, std::string &why) {
    if (mkdir(dir.c_str(), 0700) < 0 && errno != EEXIST) {
        why = "cannot create " + dir + ": " + strerror(errno);
        return false;
    }
    struct stat st {};
    if (lstat(dir.c_str(), &st) < 0 || !S_ISDIR(st.st_mode)) {
        why = dir + " is not a directory";
        return false;
    }
    if (st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
        why = dir + " is not private: it must belong to you with mode 0700";
        return false;
    }
    return true;
}

// A listening socket's descriptor bound to path, or a negative errno.
int bind_socket(const std::string &path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -errno;
    if (bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) < 0) {
        int error = errno;
        close(fd);
        return -error;
    }
    return fd;
}

// A socket left by a server that is gone is removed; a live one is not.
bool clear_stale_socket(const std::string &path, std::string &why) {
    struct stat st {};
    if (lstat(path.c_str(), &st) < 0) return true;
    if (!S_ISSOCK(st.st_mode)) {
        why = path + " exists and is not a socket";
        return false;
    }
    int fd = connect_socket(path);
    if (fd >= 0) {
        close(fd);
        why = "another boardsim already serves " + path;
        return false;
    }
    unlink(path.c_str());
    return true;
}

// Unsent reply bytes above which a client's further requests wait.
constexpr size_t MAX_UNSENT = 4u << 20;
// A client holds at most that, short of a byte, plus one more reply; a reply
// to 'log' is the largest one asked for by everyday use.
static_assert(Server::MAX_UNSENT_TOTAL >= 3 * (MAX_UNSENT + TransactionLog::MAX_BYTES + 64),
              "the replies' budget holds three clients at their most");
// The longest a client's requests hold the loop at once; the rest wait for
// its next turn, after the other clients have been heard.
constexpr uint64_t TURN_NS = 2'000'000;

// Brings the board up to the present model time: the physics and the
// scenario run on, and a watchdog that ran out resets the board.
void catch_up(Board &board) {
    run_until_now(board);
    board.tick();
}

Server::Client *client_of(uv_handle_t *handle) {
    if ((handle->type == UV_NAMED_PIPE || handle->type == UV_TIMER) && handle->data != nullptr)
        return static_cast<Server::Client *>(handle->data);
    return nullptr;
}

void client_handle_closed(uv_handle_t *handle) {
    auto *client = static_cast<Server::Client *>(handle->data);
    if (--client->live_handles == 0) delete client;
}

}  // namespace

Server::Server(ServerOptions options)
    : options_(std::move(options)), board_(options_.model, options_.root) {
    board_.i2c.set_write_cycle(options_.eeprom_write_cycle);
    for (const auto &[bus, adapter] : options_.adapters)
        board_.i2c.set_adapter(bus, adapter);
    board_.clock.set_speed(options_.speed);
    board_.scenario = options_.scenario;
    uv_loop_init(&loop_);
    loop_.data = this;
    uv_async_init(&loop_, &stop_async_, on_stop);
    stop_async_.data = this;
    board_.watchdog.set_timeout(options_.watchdog_timeout);
    uv_timer_init(&loop_, &tick_timer_);
    tick_timer_.data = nullptr;  // a timer with data is a client's
    uv_timer_start(&tick_timer_, on_tick, TICK_MS, TICK_MS);
}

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
        if (rc == 0)
            rc = uv_udp_recv_start(
                &heartbeat_,
                [](uv_handle_t *h, size_t, uv_buf_t *buf) {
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
    listener_.data = nullptr;
    // Bound here rather than by the event library, which would remove the
    // path on close whoever's socket it names by then.
    int rc = bind_socket(path);
    if (rc >= 0) {
        int fd = rc;
        socket_ref_ = open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        chmod(path.c_str(), 0600);
        rc = uv_pipe_open(&listener_, fd);
        if (rc < 0) close(fd);
    }
    if (rc == 0) rc = uv_listen(reinterpret_cast<uv_stream_t *>(&listener_), 64, on_connection);
    if (rc < 0) {
        why = "cannot listen on " + path + ": " + uv_strerror(rc);
        return false;
    }
    return true;
}

void Server::run(bool stop_on_signals) {
    if (stop_on_signals) {
        uv_signal_init(&loop_, &sigint_);
        uv_signal_init(&loop_, &sigterm_);
        sigint_.data = sigterm_.data = this;
        uv_signal_start(&sigint_, on_signal, SIGINT);
        uv_signal_start(&sigterm_, on_signal, SIGTERM);
    }
    // A write to a client that has gone fails with EPIPE; the signal that
    // comes with it is held on this thread and discarded at the end.
    sigset_t pipe_signal, before;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, &before);
    uv_run(&loop_, UV_RUN_DEFAULT);
    const timespec no_wait{};
    while (sigtimedwait(&pipe_signal, nullptr, &no_wait) == SIGPIPE) {
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

void Server::start_thread() {
    thread_ = std::thread([this] { run(false); });
}

void Server::stop() {
    uv_async_send(&stop_async_);
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void Server::on_stop(uv_async_t *async) {
    static_cast<Server *>(async->data)->shut_down();
}

void Server::on_tick(uv_timer_t *timer) {
    catch_up(static_cast<Server *>(timer->loop->data)->board_);
}

void Server::on_signal(uv_signal_t *signal, int) {
    static_cast<Server *>(signal->data)->shut_down();
}

void Server::shut_down() {
    if (shut_down_) return;
    shut_down_ = true;
    // The path goes only while it is still the socket bound here: another
    // server may have taken it over after it was removed.
    struct stat ours {};
    struct stat now {};
    if (socket_ref_ >= 0 && fstat(socket_ref_, &ours) == 0 &&
        lstat(options_.socket.c_str(), &now) == 0 && now.st_dev == ours.st_dev &&
        now.st_ino == ours.st_ino)
        unlink(options_.socket.c_str());
    if (socket_ref_ >= 0) close(socket_ref_);
    socket_ref_ = -1;
    uv_walk(
        &loop_,
        [](uv_handle_t *handle, void *) {
            if (uv_is_closing(handle)) return;
            if (Client *client = client_of(handle))
                client->drop();
            else
                uv_close(handle, nullptr);
        },
        nullptr);
}

void Server::on_heartbeat(uv_udp_t *udp, ssize_t nread, const uv_buf_t *buf, const sockaddr *addr,
                          unsigned) {
    // nread 0 with no address only means the socket has nothing more to read.
    if (nread < 0 || addr == nullptr) return;
    static_cast<Server *>(udp->data)->board_.heartbeat(static_cast<size_t>(nread), buf->base);
}

void Server::on_connection(uv_stream_t *listener, int status) {
    auto *self = static_cast<Server *>(listener->loop->data);
    if (status < 0) return;
    auto *client = new Client;
    client->server = self;
    uv_pipe_init(listener->loop, &client->pipe, 0);
    uv_timer_init(listener->loop, &client->delay);
    client->pipe.data = client->delay.data = client;
    // Serve only our own user, and know each client's pid for the log.
    uv_os_fd_t fd = -1;
    std::optional<pid_t> pid;
    if (uv_accept(listener, client->stream()) < 0 ||
        uv_fileno(reinterpret_cast<uv_handle_t *>(&client->pipe), &fd) < 0 ||
        !(pid = own_user_peer(fd))) {
        client->drop();
        return;
    }
    client->pid = *pid;
    self->clients_.insert(client);
    client->update_reading();
}

void Server::Client::drop() {
    if (closing) return;
    closing = true;
    server->clients_.erase(this);
    account();
    // Its replies are freed as their writes are cancelled, right after.
    server->unsent_total_ -= unsent;
    // Whatever the client had open is closed with it, as the kernel does
    // when a process exits.
    server->board_.close(pid, handle, true);
    uv_close(reinterpret_cast<uv_handle_t *>(&pipe), client_handle_closed);
    uv_close(reinterpret_cast<uv_handle_t *>(&delay), client_handle_closed);
    // The descriptor is closed by now, so nothing more of the replies is
    // written: their memory goes at once, not when the loop comes round to
    // cancel their writes (a burst of requests can be answered before that).
    for (WriteReq *w : writes)
        std::string().swap(w->payload);
}

void Server::Client::update_reading() {
    if (closing) return;
    bool wanted = !waiting && !backlog && uv_stream_get_write_queue_size(stream()) < MAX_UNSENT;
    if (wanted == reading) return;
    reading = wanted;
    if (!wanted) {
        uv_read_stop(stream());
        return;
    }
    uv_read_start(
        stream(),
        [](uv_handle_t *h, size_t, uv_buf_t *buf) {
            auto *c = static_cast<Client *>(h->data);
            *buf = uv_buf_init(c->readbuf, sizeof c->readbuf);
        },
        [](uv_stream_t *s, ssize_t nread, const uv_buf_t *buf) {
            auto *c = static_cast<Client *>(s->data);
            if (nread < 0) {
                c->drop();  // the client closed its end or exited
                return;
            }
            c->requests.feed({buf->base, static_cast<size_t>(nread)});
            Server *server = c->server;
            c->pump();
            server->keep_to_budget();
        });
}

// Answers the complete frames received, in order, while nothing holds them
// and the client's turn lasts.
void Server::Client::pump() {
    backlog = false;
    const uint64_t turn_end = uv_hrtime() + TURN_NS;
    while (!closing && !waiting && uv_stream_get_write_queue_size(stream()) < MAX_UNSENT) {
        if (uv_hrtime() >= turn_end) {
            backlog = true;
            uv_timer_start(
                &delay, [](uv_timer_t *timer) { static_cast<Client *>(timer->data)->pump(); }, 0,
                0);
            break;
        }
        std::optional<RequestStream::Frame> frame = requests.next();
        if (requests.broken()) {
            drop();
            return;
        }
        if (!frame) break;
        Answer answer = frame->refused ? refuse_too_long(frame->op, frame->length)
                                       : server->handle_frame(*this, frame->payload);
        std::string reply = reply_payload(answer.result, answer.error, answer.out);
        if (answer.delay_ms == 0) {
            send(std::move(reply));
            continue;
        }
        delayed = std::move(reply);
        waiting = true;
        uv_timer_start(
            &delay,
            [](uv_timer_t *timer) {
                auto *c = static_cast<Client *>(timer->data);
                c->waiting = false;
                c->send(std::move(c->delayed));
                c->delayed.clear();
                c->pump();
            },
            answer.delay_ms, 0);
    }
    account();
    update_reading();
}

void Server::Client::account() {
    size_t now = closing ? 0 : requests.held();
    server->held_total_ = server->held_total_ - counted + now;
    counted = now;
}

void Server::keep_to_budget() {
    while (held_total_ > MAX_HELD_TOTAL && !clients_.empty()) {
        Client *largest = *std::max_element(
            clients_.begin(), clients_.end(),
            [](const Client *a, const Client *b) { return a->counted < b->counted; });
        disconnect(*largest, "incomplete requests", largest->counted);
    }
}

void Server::keep_replies_to_budget(const Client *fresh, size_t fresh_bytes) {
    // The slowest client holds the most replies that it has had time to
    // read: a reply just queued does not count against its client yet, and
    // of two holding as much, the one waiting longer goes.
    auto unread = [&](const Client *c) { return c->unsent - (c == fresh ? fresh_bytes : 0); };
    auto slower = [&](const Client *a, const Client *b) {
        if (unread(a) != unread(b)) return unread(a) > unread(b);
        return a->unsent_since < b->unsent_since;
    };
    while (unsent_total_ > MAX_UNSENT_TOTAL) {
        Client *slowest = nullptr;
        for (Client *c : clients_)
            if (c->unsent > 0 && (slowest == nullptr || slower(c, slowest))) slowest = c;
        if (slowest == nullptr) break;
        disconnect(*slowest, "unread replies", slowest->unsent);
    }
}

void Server::disconnect(Client &client, const char *cause, size_t bytes) {
    json_object *entry = json_object_new_object();
    json_object_object_add(entry, "op", json_object_new_string("disconnect"));
    json_object_object_add(entry, "cause", json_object_new_string(cause));
    json_object_object_add(entry, "bytes", json_object_new_uint64(bytes));
    board_.log.add(client.pid, entry);
    client.drop();
}

void Server::Client::send(std::string payload) {
    if (closing) return;
    auto *w = new WriteReq;
    w->length = static_cast<uint32_t>(payload.size());
    w->payload = std::move(payload);
    const size_t bytes = sizeof w->length + w->payload.size();
    w->bytes_counted = bytes;
    uv_buf_t bufs[] = {uv_buf_init(reinterpret_cast<char *>(&w->length), sizeof w->length),
                       uv_buf_init(w->payload.data(), static_cast<unsigned>(w->payload.size()))};
    int rc = uv_write(&w->req, stream(), bufs, 2, [](uv_write_t *req, int status) {
        auto *c = static_cast<Client *>(req->handle->data);
        auto *done = reinterpret_cast<WriteReq *>(req);
        // Writes end in the order they were queued.
        c->writes.erase(std::find(c->writes.begin(), c->writes.end(), done));
        c->unsent -= done->bytes_counted;
        // A client dropped took its bytes off the total already.
        if (!c->closing) c->server->unsent_total_ -= done->bytes_counted;
        delete done;
        if (status < 0) {
            c->drop();  // gone before it read its reply
            return;
        }
        c->pump();  // a client held back for its unread replies goes on
    });
    if (rc < 0) {
        delete w;
        drop();
        return;
    }
    writes.push_back(w);
    if (unsent == 0) unsent_since = server->replies_queued_;
    ++server->replies_queued_;
    unsent += bytes;
    server->unsent_total_ += bytes;
    server->keep_replies_to_budget(this, bytes);
}

Answer Server::handle_frame(Client &client, std::string_view payload) {
    // Every request sees the board as it is by now.
    catch_up(board_);
    return answer_request(board_, options_.root, client.pid, client.handle, payload);
}

Answer refuse_too_long(Op op, uint32_t length) {
    if (op != Op::Control) return Answer::fail(EMSGSIZE);
    return {2, 0,
            "Error: the command is " + std::to_string(length - 1) + " bytes long; at most " +
                std::to_string(MAX_CONTROL_LINE) + " are taken\n"};
}

namespace {

// The I/O privilege and port requests, which name the calling thread.
Answer answer_port_request(Board &board, pid_t pid, Op op, Reader &in) {
    int32_t tid = 0;
    if (!in.get(tid)) return Answer::fail(EINVAL);
    if (op == Op::Iopl) {
        int32_t level = 0;
        return in.get(level) ? board.iopl(pid, tid, level) : Answer::fail(EINVAL);
    }
    uint8_t width = 0;
    uint16_t port = 0;
    if (!in.get(width) || !in.get(port)) return Answer::fail(EINVAL);
    if (op == Op::PortIn) return board.port_in(pid, tid, width, port);
    uint32_t value = 0;
    return in.get(value) ? board.port_out(pid, tid, width, port, value) : Answer::fail(EINVAL);
}

Answer answer_control(Board &board, std::string_view words) {
    ControlResult result = run_control(board, split_words(words));
    if (result.text.size() > MAX_REPLY_DATA)
        return {1, EMSGSIZE,
                "Error: the answer (" + std::to_string(result.text.size()) +
                    " bytes) is larger than one reply can carry; ask for less, "
                    "e.g. 'log --since SEQ'\n"};
    return {result.status, 0, std::move(result.text)};
}

}  // namespace

Answer answer_request(Board &board, const std::string &root, pid_t pid, Handle &handle,
                      std::string_view payload) {
    Reader in(payload);
    uint8_t op = 0;
    in.get(op);
    Answer answer = Answer::fail(EINVAL);
    switch (static_cast<Op>(op)) {
        case Op::Open: {
            int32_t flags = 0;
            if (in.get(flags)) answer = board.open(pid, handle, std::string(in.rest()), flags);
            break;
        }
        case Op::Ioctl: {
            uint64_t request = 0, value = 0;
            if (in.get(request) && in.get(value))
                answer = board.ioctl(pid, handle, request, value, in.rest());
            break;
        }
        case Op::Close:
            board.close(pid, handle, false);
            answer = {};
            break;
        case Op::Iopl:
        case Op::PortIn:
        case Op::PortOut:
            answer = answer_port_request(board, pid, static_cast<Op>(op), in);
            break;
        case Op::Root:
            answer = root.empty() ? Answer::fail(ENOENT) : Answer{0, 0, root};
            break;
        case Op::Control:
            answer = answer_control(board, in.rest());
            break;
    }
    return answer;
}

}  // namespace boardsim
