// SPDX-License-Identifier: Apache-2.0
// What serves the simulated board: the server on its socket, the control
// commands (boardsim ctl) and the scenarios run as control commands. Uses
// board/ and everything below it.
//
// The simulated board's server: a single-threaded libuv loop on a Unix socket
// that serves the simulated platform backend and the control commands, and
// optionally receives the daemon's heartbeats as the supervisor would.
#ifndef SIM_SERVER_H
#define SIM_SERVER_H

#include <sys/types.h>
#include <uv.h>

#include <memory>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "board_state.h"
#include "wire.h"

namespace boardsim {

struct ServerOptions {
    std::string socket;  // Unix socket path; its directory must be private
    std::string root;    // platform file tree; empty: no platform files
    Model model = Model::B;
    int heartbeat_port = 0;  // 0: do not listen for heartbeats
    double speed = 1.0;      // model seconds per real second; 0: only 'advance' moves it
    double watchdog_timeout = WatchdogModel::DEFAULT_TIMEOUT;  // model seconds
    bool eeprom_write_cycle = true;  // false: the EEPROM answers right after a write
    Scenario scenario{};             // timed commands; none when empty
    // The controllers chosen for the board's buses; the others keep an I2C
    // controller.
    std::vector<std::pair<int, Adapter>> adapters{};
};

// The answer to one request frame's payload from a client with this pid and
// open handle, on the board as it stands (the server brings the board up to
// the present first). root: the platform file tree; empty for none.
Answer answer_request(Board &board, const std::string &root, pid_t pid, Handle &handle,
                      std::string_view payload);
// The answer to a request frame longer than its operation may be
// (RequestStream): a control command is refused with status 2 and says why;
// any other call fails with EMSGSIZE.
Answer refuse_too_long(Op op, uint32_t length);

class Server {
  public:
    // The most bytes the server holds for the incomplete requests of all its
    // clients together. Past it, the client that holds the most is
    // disconnected: a client of the board sends each request whole, and the
    // largest is 344 KiB.
    static constexpr size_t MAX_HELD_TOTAL = 16u << 20;
    // The most bytes of replies the server holds for all its clients
    // together, queued and not yet wholly taken by them. Past it, the client
    // holding the most is disconnected (one that does not read its replies).
    // One reply to 'log' alone may be 16 MiB, and a client is read no more
    // once 4 MiB wait for it: room for three clients at their most.
    static constexpr size_t MAX_UNSENT_TOTAL = 64u << 20;

    explicit Server(ServerOptions options);
    ~Server();
    Server(const Server &) = delete;
    Server &operator=(const Server &) = delete;

    // Creates the socket (and its private directory when missing). False,
    // with the reason, when the socket or the heartbeat port cannot be had.
    bool listen(std::string &why);

    // Runs the loop on the calling thread until stop() or, with
    // stop_on_signals, SIGINT or SIGTERM. The thread does not take SIGPIPE
    // meanwhile: a client that hangs up before its reply is only dropped.
    void run(bool stop_on_signals);
    // Runs the loop on a thread of its own; stop() or the destructor ends it.
    void start_thread();
    // Ends the loop; safe from any thread.
    void stop();

    const ServerOptions &options() const { return options_; }

    struct Client;

  private:
    friend struct Client;
    static void on_connection(uv_stream_t *listener, int status);
    static void on_stop(uv_async_t *async);
    static void on_tick(uv_timer_t *timer);
    static void on_signal(uv_signal_t *signal, int signum);
    static void on_heartbeat(uv_udp_t *udp, ssize_t nread, const uv_buf_t *buf,
                             const sockaddr *addr, unsigned flags);
    Answer handle_frame(Client &client, std::string_view payload);
    void keep_to_budget();
    // fresh: the client whose reply of fresh_bytes was just queued; it has
    // had no moment to read it yet.
    void keep_replies_to_budget(const Client *fresh, size_t fresh_bytes);
    // Drops a client past a budget, and says so in the transaction log.
    void disconnect(Client &client, const char *cause, size_t bytes);
    void shut_down();

    ServerOptions options_;
    Board board_;
    uv_loop_t loop_{};
    uv_pipe_t listener_{};
    uv_async_t stop_async_{};
    uv_timer_t tick_timer_{};  // the physics, the scenario and the watchdog go on between requests
    uv_signal_t sigint_{};
    uv_signal_t sigterm_{};
    uv_udp_t heartbeat_{};
    // A reference to the socket file bound: while it is held, no other file
    // can take the inode's number, so the path is still ours to remove while
    // it names the same device and inode.
    int socket_ref_ = -1;
    bool shut_down_ = false;
    std::thread thread_;
    char heartbeat_buf_[2048];
    std::set<Client *> clients_;
    size_t held_total_ = 0;    // the clients' incomplete requests
    size_t unsent_total_ = 0;  // the replies queued for them
    uint64_t replies_queued_ = 0;
};

}  // namespace boardsim

#endif
