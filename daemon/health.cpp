// SPDX-License-Identifier: Apache-2.0
// The health cycle and the heartbeat: every wake-up of the health loop writes
// the health report, a one-line JSON document of every sensor, fan and power
// supply, into the platform file, then sends one 16-byte datagram with the
// daemon's process ID to the supervisor on 127.0.0.1 port 11000.

#include <fcntl.h>
#include <json-c/json.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>

#include "board/board.h"
#include "board_map.h"
#include "platform.h"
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

// The names are the board map's.
constexpr const auto &SENSORS = board_map::SENSORS;
constexpr const auto &FAN_NAMES = HEALTH_FAN_NAMES;
constexpr const auto &PSU_NAMES = HEALTH_PSU_NAMES;
constexpr int SENSOR_NAME_COUNT = static_cast<int>(std::size(SENSORS));
constexpr int FAN_NAME_COUNT = static_cast<int>(std::size(FAN_NAMES));
constexpr int PSU_NAME_COUNT = static_cast<int>(std::size(PSU_NAMES));

// One element of a list: name, status word and value, all strings.
json_object *element(const char *name, const char *status, const char *value_key,
                     const std::string &value) {
    json_object *e = json_object_new_object();
    json_object_object_add(e, "name", json_object_new_string(name));
    json_object_object_add(e, "status", json_object_new_string(status));
    json_object_object_add(e, value_key, json_object_new_string(value.c_str()));
    return e;
}

// Temperatures are those the fan control cycle last stored.
json_object *sensor_list(thermal_profile &profile) {
    json_object *list = json_object_new_array();
    const int count = std::min(profile.sensor_count, SENSOR_NAME_COUNT);
    for (int i = 0; i < count; ++i) {
        threshold_node &node = profile.nodes[i];
        const int32_t temp = node_temp(node);
        json_object_array_add(list, element(SENSORS[i].name, temp < node.warn_limit ? "OK" : "WARN",
                                            "temp", std::to_string(temp)));
    }
    return list;
}

// The profile's fan modules, then the two supplies' fans.
json_object *fan_list(const thermal_profile &profile) {
    json_object *list = json_object_new_array();
    const int count = std::min(profile.fan_count + 2, FAN_NAME_COUNT);
    for (int i = 0; i < count; ++i) {
        if (getFanPresent(i) == 1) {
            json_object_array_add(list, element(FAN_NAMES[i], "NA", "speed", "0"));
        } else if (getFanStatus(i) != 0) {
            json_object_array_add(list, element(FAN_NAMES[i], "ERR", "speed", "0"));
        } else {
            // The speed shown is whatever the read left, also when it failed.
            int speed = 0;
            const char *status = fanSpeedGet(i, &speed) == 0 ? "OK" : "ERR";
            json_object_array_add(list,
                                  element(FAN_NAMES[i], status, "speed", std::to_string(speed)));
        }
    }
    return list;
}

json_object *psu_list() {
    json_object *list = json_object_new_array();
    for (int k = 0; k < PSU_NAME_COUNT; ++k) {
        int millivolt = 0;
        if (getRk5PsuPresent(k) == 1)
            json_object_array_add(list, element(PSU_NAMES[k], "NA", "voltage", "0"));
        else if (read_psu_vin(k, &millivolt) != 0)
            json_object_array_add(list, element(PSU_NAMES[k], "ERR", "voltage", "0"));
        else
            json_object_array_add(
                list, element(PSU_NAMES[k], "OK", "voltage", std::to_string(millivolt / 1000)));
    }
    return list;
}

// Opens the health file as fopen's "w+" does (created if missing, emptied,
// for reading and writing), but without ever waiting: a FIFO or a device put
// at the path must not hold the health thread. Only a regular file (the
// configfs attribute is one) takes the report; anything else counts as a file
// that cannot be opened. -1 then.
int open_health_file() {
    int fd = plat_open_file(HEALTH_FILE,
                            O_RDWR | O_CREAT | O_TRUNC | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0) return -1;
    struct stat st {};
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) return fd;
    close(fd);
    return -1;
}

// The file is opened, and so emptied, before the readings and written after
// them. On the board it is a configfs attribute: each write replaces its whole
// content, so the document leaves in a single write (well under the
// attribute's 4095 bytes: at most 14 short elements).
void write_health_report() {
    thermal_profile &profile = current_profile();
    if (!profile_has_curves(profile)) return;
    int fd = open_health_file();
    if (fd < 0) return;

    json_object *root = json_object_new_object();
    json_object *sensors = sensor_list(profile);
    json_object *fans = fan_list(profile);
    json_object *psus = psu_list();
    json_object_object_add(root, "sensor", sensors);
    json_object_object_add(root, "fan", fans);
    json_object_object_add(root, "psu", psus);

    const char *text = json_object_to_json_string(root);
    [[maybe_unused]] ssize_t n = write(fd, text, strlen(text));
    close(fd);
    json_object_put(root);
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
    write_health_report();
    send_heartbeat();
}

void on_send(uv_udp_send_t * /*req*/, int status) {
    heartbeat_sender_config.in_flight = false;
    if (status < 0) report_send_error();
}
