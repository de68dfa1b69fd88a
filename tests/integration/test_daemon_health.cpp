// The daemon's health report as a process writes it: the platform file under
// the board's root, rewritten every cycle with the temperatures the fan
// control cycle stored, and the heartbeat after it.

#include <gtest/gtest.h>
#include <json-c/json.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "process.h"

namespace {

using namespace proc_test;

constexpr char HEALTH_FILE[] = "/sys/kernel/config/platform/hw_info/health";

// The document, read again while it is empty: the daemon truncates the file
// before its readings and writes it after them.
std::string read_document(const std::string &path) {
    std::string text;
    for (int tries = 0; tries < 50 && text.empty(); ++tries) {
        if (tries > 0) std::this_thread::sleep_for(20ms);
        std::ifstream in(path, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        text = s.str();
    }
    return text;
}

// The "temp" of sensor i in a parsed document, or "" when it is not there.
std::string sensor_temp(json_object *doc, size_t i) {
    json_object *sensors = nullptr;
    if (!json_object_object_get_ex(doc, "sensor", &sensors)) return "";
    json_object *element = json_object_array_get_idx(sensors, i);
    json_object *temp = nullptr;
    if (element == nullptr || !json_object_object_get_ex(element, "temp", &temp)) return "";
    return json_object_get_string(temp);
}

TEST(DaemonHealth, Running_DocumentRewrittenEachCycleWithStoredTemperaturesThenHeartbeat) {
    Boardsim board("b");
    HeartbeatReceiver receiver;
    ASSERT_TRUE(receiver.bound()) << receiver.why();
    const std::string path = board.root() + HEALTH_FILE;

    board.ctl({"set", "temp", "Q5", "41"});
    Process daemon({SMARTFAN_SIM_PATH}, {board.env()});
    for (const char *q5 : {"41", "47"}) {
        // A heartbeat ends each cycle: the document of that cycle is in place.
        std::optional<HeartbeatReceiver::Datagram> beat = receiver.receive(8s);
        ASSERT_TRUE(beat.has_value()) << "no heartbeat";
        EXPECT_EQ(beat->bytes.size(), 16u);
        const std::string text = read_document(path);
        json_object *doc = json_tokener_parse(text.c_str());
        ASSERT_NE(doc, nullptr) << text;
        for (const char *key : {"sensor", "fan", "psu"}) {
            json_object *list = nullptr;
            EXPECT_TRUE(json_object_object_get_ex(doc, key, &list) &&
                        json_object_is_type(list, json_type_array))
                << key << " in " << text;
        }
        EXPECT_EQ(sensor_temp(doc, 0), q5) << text;
        EXPECT_NE(text.back(), '\n');
        json_object_put(doc);
        // The fan control cycle stores the new temperature before the next
        // report, 5 s away.
        board.ctl({"set", "temp", "Q5", "47"});
    }

    daemon.signal(SIGUSR1);
    EXPECT_EQ(daemon.wait(10s), 0);
    EXPECT_EQ(board.open_handles(), 0);
}

}  // namespace
