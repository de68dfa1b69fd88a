// The health cycle and the heartbeat: every wake-up of the health loop sends
// one 16-byte datagram with the daemon's process ID to the supervisor on
// 127.0.0.1 port 11000.

#include <unistd.h>

#include <cstring>

#include "smartfan.h"

heartbeat_sender heartbeat_sender_config;
uint8_t msg[HEARTBEAT_SIZE];

namespace {

constexpr char SEND_ERROR[] = "Send error!\n";

void report_send_error() {
    // One write keeps the line whole next to other threads' output.
    [[maybe_unused]] ssize_t n = write(STDERR_FILENO, SEND_ERROR, sizeof SEND_ERROR - 1);
}

// There is a single send request. Submitting it again while the previous send
// is still pending would corrupt the event library's request queue, so a
// heartbeat that falls due then is skipped; the next cycle sends again.
void send_heartbeat() {
    heartbeat_sender &hb = heartbeat_sender_config;
    if (hb.in_flight) return;
    int rc = uv_udp_send(&hb.req, &hb.handle, &hb.buf, 1,
                         reinterpret_cast<const sockaddr *>(&hb.destination), on_send);
    if (rc < 0) {
        // A send refused at once gets no completion: report it here and
        // leave the request free.
        report_send_error();
        return;
    }
    hb.in_flight = true;
}

}  // namespace

uv_buf_t make_heartbeat_msg() {
    std::memset(msg, 0, sizeof msg);
    std::memcpy(msg, &heartbeat_sender_config.pid, sizeof heartbeat_sender_config.pid);
    return uv_buf_init(reinterpret_cast<char *>(msg), sizeof msg);
}

int heartbeat_setup(uv_loop_t *loop) {
    heartbeat_sender &hb = heartbeat_sender_config;
    if (int rc = uv_udp_init(loop, &hb.handle); rc < 0) return rc;
    hb.buf = make_heartbeat_msg();
    if (int rc = uv_ip4_addr(HEARTBEAT_ADDR, HEARTBEAT_PORT, &hb.destination); rc < 0) return rc;
    hb.loop = loop;
    return 0;
}

void heartbeat_health_update(uv_async_t * /*handle*/) {
    send_heartbeat();
}

void on_send(uv_udp_send_t * /*req*/, int status) {
    heartbeat_sender_config.in_flight = false;
    if (status < 0) report_send_error();
}
