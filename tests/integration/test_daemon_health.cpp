// SPDX-License-Identifier: Apache-2.0
// The daemon's health report as a process writes it: the platform file under
// the board's root, rewritten every cycle with the temperatures the fan
// control cycle stored, and the heartbeat after it.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <json-c/json.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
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

// Something other than a regular file at the health file's path never holds
// the health thread: the daemon writes no report there and reads no hardware
// for one, as for a file it cannot open, and the heartbeats keep their pace.
// A FIFO that another process keeps open and full would otherwise block the
// report's write for good.
TEST(DaemonHealth, PathNotARegularFile_NoReportNoReadingsHeartbeatsOnScheduleThenSignal10) {
    enum class Kind { FullFifo, Directory, DevNullLink };
    const std::pair<Kind, const char *> cases[] = {
        {Kind::FullFifo, "a full FIFO"},
        {Kind::Directory, "a directory"},
        {Kind::DevNullLink, "a link to /dev/null"},
    };
    for (const auto &[kind, what] : cases) {
        SCOPED_TRACE(what);
        Boardsim board("b");
        HeartbeatReceiver receiver;
        ASSERT_TRUE(receiver.bound()) << receiver.why();
        const std::string path = board.root() + HEALTH_FILE;
        int fifo = -1;
        size_t filled = 0;
        if (kind == Kind::FullFifo) {
            ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
            fifo = open(path.c_str(), O_RDWR | O_NONBLOCK);
            ASSERT_GE(fifo, 0);
            const std::string chunk(4096, 'x');
            for (ssize_t n; (n = write(fifo, chunk.data(), chunk.size())) > 0;)
                filled += static_cast<size_t>(n);
        } else if (kind == Kind::Directory) {
            ASSERT_TRUE(std::filesystem::create_directory(path));
        } else {
            std::filesystem::create_symlink("/dev/null", path);
        }

        Process daemon({SMARTFAN_SIM_PATH}, {board.env()});
        std::optional<HeartbeatReceiver::Datagram> first = receiver.receive(8s);
        ASSERT_TRUE(first.has_value()) << "no heartbeat";
        std::optional<HeartbeatReceiver::Datagram> second = receiver.receive(8s);
        ASSERT_TRUE(second.has_value()) << "the heartbeats stopped";
        EXPECT_NEAR(std::chrono::duration<double>(second->at - first->at).count(), 5.0, 0.4);
        // The power supplies are read for the report only.
        const std::string log = board.ctl({"log"});
        EXPECT_EQ(log.find("i2c-12"), std::string::npos);
        EXPECT_EQ(log.find("i2c-13"), std::string::npos);

        daemon.signal(SIGUSR1);
        EXPECT_EQ(daemon.wait(10s), 0) << "not all three threads ended";
        EXPECT_EQ(daemon.out(), "PID " + std::to_string(daemon.pid()) +
                                    "\nSignal received: 10\nSignal received: 10\n"
                                    "Signal received: 10\n");
        if (fifo >= 0) {
            // Still exactly what the test put in.
            std::string held(filled + 1, '\0');
            EXPECT_EQ(read(fifo, held.data(), held.size()), static_cast<ssize_t>(filled));
            EXPECT_EQ(held.find_first_not_of('x'), filled);
            close(fifo);
        }
        EXPECT_EQ(board.open_handles(), 0);
    }
}

}  // namespace
