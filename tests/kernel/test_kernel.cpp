// SPDX-License-Identifier: Apache-2.0
// The production smartfan and boardctl, linked with the Linux backend, on
// Debian's own kernel in a virtual machine (run_vm.sh), compared with the
// -sim builds on boardsim given the same presets. Where the library packs a
// kernel structure wrongly and the simulated backend unpacks it the same
// wrong way, the simulated runs agree with each other and these do not.
//
// The chips in the machine are the kernel's i2c-stub: one adapter with a
// register-file chip at 0x1a, 0x4d, 0x56, 0x5a and 0x5b, reached through the
// nodes of every board bus. So 0x1a on buses 3 and 11 is one chip (sensors 0
// and 3 share register 0x01, sensors 1 and 4 register 0x02); on boardsim the
// same places get stub chips (covering the board's models) with identical
// presets, and nothing writes 0x1a. What the stub cannot do stays covered by
// boardsim alone: it refuses I2C_RDWR (the 16-bit-offset EEPROM runs), never
// checks or advertises PEC, and answers an absent address with ENODEV where
// a real controller gives ENXIO. The scenarios therefore make no raw
// transfers, rely on no PEC check, and compare no errno texts: every compared
// command succeeds, but for boardctl check, which looks at the buses'
// controllers and reads the EEPROM, and whose comparison says how.

#include <gtest/gtest.h>
#include <json-c/json.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "process.h"

namespace {

using namespace proc_test;

// One register word preset on a chip, by the board bus the library uses.
struct Preset {
    int bus;
    int addr;
    int reg;
    int word;
};

std::string hex(int v) {
    char buf[16];
    snprintf(buf, sizeof buf, "0x%02x", v);
    return buf;
}

std::string join(const std::vector<std::string> &words) {
    std::string s;
    for (const std::string &w : words)
        s += (s.empty() ? "" : " ") + w;
    return s;
}

// The chip places of the board that the stub stands in for.
struct Place {
    int bus;
    int addr;
};
constexpr Place STUB_PLACES[] = {{3, 0x1a}, {11, 0x1a}, {23, 0x4d}, {12, 0x5a}, {13, 0x5b}};

// The results a scenario printed in the machine: each "@@ NAME" heading is
// followed by the bytes of one file as od prints them.
using Sections = std::map<std::string, std::string>;

Sections parse_sections(const std::string &text) {
    Sections sections;
    std::istringstream lines(text);
    std::string line;
    std::string *current = nullptr;
    while (std::getline(lines, line)) {
        if (line.rfind("@@ ", 0) == 0) {
            current = &sections[line.substr(3)];
            continue;
        }
        std::istringstream bytes(line);
        std::string byte;
        while (bytes >> byte) {
            if (current == nullptr || byte.size() != 2 ||
                byte.find_first_not_of("0123456789abcdef") != std::string::npos) {
                ADD_FAILURE() << "stray console line among the results: " << line;
                break;
            }
            current->push_back(static_cast<char>(std::stoi(byte, nullptr, 16)));
        }
    }
    return sections;
}

// Boots the machine with the scenario script; empty sections (and a test
// failure saying why) when it could not run it.
Sections run_vm(const std::string &name, const std::string &script) {
    const std::string work = std::string(KERNEL_WORK_DIR) + "/" + name;
    std::filesystem::create_directories(work);
    const std::string path = work + "/scenario.sh";
    std::ofstream(path) << script;
    // run_vm.sh gives the machine 300 s to power off.
    Process vm({RUN_VM_PATH, work, path, SMARTFAN_PATH, BOARDCTL_PATH});
    std::optional<int> status = vm.wait(600s);
    if (status != 0) {
        ADD_FAILURE() << "the kernel suite cannot run here: " << vm.err();
        return {};
    }
    return parse_sections(vm.out());
}

std::string section(const Sections &s, const std::string &name) {
    auto it = s.find(name);
    if (it == s.end()) {
        ADD_FAILURE() << "the machine printed no section '" << name << "'";
        return {};
    }
    return it->second;
}

// Shell lines that preset the stub's words in the machine: every board bus
// node leads to the one stub adapter, so the bus is $STUB_BUS.
std::string vm_presets(const std::vector<Preset> &presets) {
    std::string s;
    for (const Preset &p : presets)
        s += "i2cset -y $STUB_BUS " + hex(p.addr) + " " + hex(p.reg) + " " + hex(p.word) + " w\n";
    return s;
}

// The presets on the board's stub chips; a preset for 0x1a goes to both
// monitors' places, which are one chip in the machine.
void set_words(Boardsim &board, const std::vector<Preset> &presets) {
    for (const Preset &p : presets)
        for (const Place &place : STUB_PLACES)
            if (place.addr == p.addr)
                board.ctl({"set", "i2c", std::to_string(place.bus), hex(p.addr), hex(p.reg),
                           hex(p.word)});
}

// A board with stub chips at the stub's places, the CPLD registers the
// module starts with (all zero but the airflow register), and the presets.
void stub_board(Boardsim &board, int airflow, const std::vector<Preset> &presets) {
    for (const Place &p : STUB_PLACES)
        board.ctl({"i2c", "add", std::to_string(p.bus), hex(p.addr), "--cover"});
    for (int reg : {0x125, 0x204, 0x234})
        board.ctl({"set", "cpld", hex(reg), "0"});
    board.ctl({"set", "cpld", "0x20c", hex(airflow)});
    set_words(board, presets);
}

using Words = std::array<int, 256>;

// The words of a chip as busybox i2cdump prints them in word mode: rows of
// eight words headed by the first register.
Words parse_i2cdump(const std::string &text) {
    Words words{};
    words.fill(-1);
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.size() < 4 || line[2] != ':') continue;
        int row = std::stoi(line.substr(0, 2), nullptr, 16);
        std::istringstream cells(line.substr(3));
        std::string cell;
        for (int i = 0; i < 8 && cells >> cell; ++i)
            words[static_cast<size_t>(row + i)] = std::stoi(cell, nullptr, 16);
    }
    return words;
}

// The words of a stub chip of boardsim, from the board's state.
Words board_words(Boardsim &board, const Place &place) {
    Words words{};
    json_object *state = json_tokener_parse(board.ctl({"state"}).c_str());
    json_object *chip = nullptr;
    json_object *buses = nullptr;
    json_object *bus = nullptr;
    json_object *devices = nullptr;
    json_object *i2c = nullptr;
    json_object *list = nullptr;
    if (json_object_object_get_ex(state, "i2c", &i2c) &&
        json_object_object_get_ex(i2c, "buses", &buses) &&
        json_object_object_get_ex(buses, std::to_string(place.bus).c_str(), &bus) &&
        json_object_object_get_ex(bus, "devices", &devices) &&
        json_object_object_get_ex(devices, hex(place.addr).c_str(), &chip) &&
        json_object_object_get_ex(chip, "words", &list)) {
        json_object_object_foreach(list, reg, word) {
            words[static_cast<size_t>(std::stoi(reg, nullptr, 16))] =
                std::stoi(json_object_get_string(word), nullptr, 16);
        }
    } else {
        ADD_FAILURE() << "no stub chip on bus " << place.bus << " at " << hex(place.addr);
    }
    json_object_put(state);
    return words;
}

// ---------------------------------------------------------------------------
// boardctl: CPLD reads and writes, SMBus byte, word and block transfers, the
// PEC word write and the chip operations, against the stub's registers.

constexpr int BOARDCTL_AIRFLOW = 0x07;

const std::vector<Preset> BOARDCTL_PRESETS = {
    // Temperature monitors: readings and limits (the limit word's first
    // byte on the wire is its most significant).
    {3, 0x1a, 0x01, 0x001e},
    {3, 0x1a, 0x02, 0x00f6},
    {3, 0x1a, 0x03, 0x0041},
    {3, 0x1a, 0x04, 0x0030},
    {3, 0x1a, 0x07, 0x0052},
    {3, 0x1a, 0x11, 0x8050},
    {3, 0x1a, 0x12, 0x0055},
    {3, 0x1a, 0x13, 0x00fe},
    {3, 0x1a, 0x14, 0x805a},
    {3, 0x1a, 0x17, 0x0060},
    // Fan controller: fault flags (fan 2) and tachometer counts.
    {23, 0x4d, 0x25, 0x0001},
    {23, 0x4d, 0x6e, 0x001e},
    {23, 0x4d, 0x6f, 0x00a0},
    {23, 0x4d, 0x4e, 0x000f},
    {23, 0x4d, 0x4f, 0x0050},
    {23, 0x4d, 0x3e, 0x0040},
    {23, 0x4d, 0x3f, 0x0000},
    // Supplies: READ_VIN 230 V, READ_IIN, READ_VOUT 12 V (LINEAR16),
    // READ_IOUT, READ_TEMPERATURE_1, READ_FAN_SPEED_1, READ_POUT, READ_PIN.
    {12, 0x5a, 0x88, 0xf398},
    {12, 0x5a, 0x89, 0xd2f0},
    {12, 0x5a, 0x8b, 0x1800},
    {12, 0x5a, 0x8c, 0xe8c8},
    {12, 0x5a, 0x8d, 0xf08e},
    {12, 0x5a, 0x90, 0x0bb8},
    {12, 0x5a, 0x96, 0x1200},
    {12, 0x5a, 0x97, 0x0a58},
    {13, 0x5b, 0x88, 0xd32c},
    {13, 0x5b, 0x90, 0x0320},
};

const std::vector<std::vector<std::string>> BOARDCTL_COMMANDS = {
    {"model"},
    {"cpld", "read", "0x20c"},
    {"cpld", "write", "0x205", "0x02", "0x00", "0x02", "-y"},
    {"cpld", "read", "0x204", "4"},
    {"led", "sys", "off", "-y"},
    {"cpld", "read", "0x303"},
    {"smbus", "get", "23", "0x4d", "0x6e"},
    {"smbus", "get", "23", "0x4d", "0x6e", "w"},
    {"smbus", "set", "23", "0x4d", "0x60", "0x80", "-y"},
    {"smbus", "set", "23", "0x4d", "0x61", "0xbeef", "w", "-y"},
    {"smbus", "get", "23", "0x4d", "0x61", "w"},
    {"smbus", "get", "23", "0x4d", "0x61", "--json"},
    {"smbus", "set", "23", "0x4d", "0x61", "0x12", "-y"},
    {"smbus", "get", "23", "0x4d", "0x61", "w"},
    {"smbus", "block", "23", "0x4d", "0x70", "1", "2", "3", "4", "5", "-y"},
    {"smbus", "get", "23", "0x4d", "0x70", "w"},
    {"smbus", "get", "23", "0x4d", "0x70"},
    {"pmbus", "get", "12", "0x5a", "0x88"},
    {"pmbus", "get", "12", "0x5a", "0x8b", "linear16", "--json"},
    {"psu", "raw", "get", "12", "0x5a", "0x88"},
    {"psu", "raw", "set", "12", "0x5a", "0x3b", "0x1234", "-y"},
    {"smbus", "get", "12", "0x5a", "0x3b", "w"},
    {"temp"},
    {"temp", "Q7001", "--json"},
    {"fan"},
    {"fan", "set", "1", "70", "-y"},
    {"fan", "set", "3", "55", "-y"},
    {"fan", "set", "4", "30", "-y"},
    {"fan", "--json"},
    {"psu"},
    {"psu", "0", "--json"},
    {"fan", "init", "-y"},
    {"fan"},
};

// The machine's shell function run: runs a command and emits its standard
// output, standard error and status as the sections "out N", "err N" and
// "status N", N counting the runs from 0.
constexpr char RUN_NUMBERED[] = R"(n=0
run() {
    "$@" >/tmp/out 2>/tmp/err
    echo $? >/tmp/status
    emit "out $n" /tmp/out
    emit "err $n" /tmp/err
    emit "status $n" /tmp/status
    n=$((n + 1))
}
)";

TEST(KernelSuite, Boardctl_SameScenario_SameOutputsAndRegistersAsOnBoardsim) {
    std::string script = "load_cpld " + hex(BOARDCTL_AIRFLOW) + "\n" + vm_presets(BOARDCTL_PRESETS);
    script += RUN_NUMBERED;
    for (const auto &command : BOARDCTL_COMMANDS)
        script += "run boardctl " + join(command) + "\n";
    script += R"(for a in 0x1a 0x4d 0x5a 0x5b; do
    i2cdump -y $STUB_BUS $a w >/tmp/dump
    emit "dump $a" /tmp/dump
done
# The GPIO ports are unbacked in the machine: only the privilege counts.
boardctl gpio core get 15 >/tmp/out 2>&1
echo $? >>/tmp/out
emit gpio /tmp/out
)";
    Sections vm = run_vm("boardctl", script);
    ASSERT_FALSE(vm.empty());

    Boardsim board("b");
    stub_board(board, BOARDCTL_AIRFLOW, BOARDCTL_PRESETS);
    for (size_t i = 0; i < BOARDCTL_COMMANDS.size(); ++i) {
        SCOPED_TRACE("boardctl " + join(BOARDCTL_COMMANDS[i]));
        Result sim = boardctl(board, BOARDCTL_COMMANDS[i]);
        const std::string n = std::to_string(i);
        EXPECT_EQ(section(vm, "out " + n), sim.out);
        EXPECT_EQ(section(vm, "err " + n), sim.err);
        EXPECT_EQ(section(vm, "status " + n), std::to_string(sim.status) + "\n");
        EXPECT_EQ(sim.status, 0) << "every compared command succeeds: " << sim.err;
    }

    for (const Place &place : STUB_PLACES) {
        SCOPED_TRACE("chip on bus " + std::to_string(place.bus) + " at " + hex(place.addr));
        EXPECT_EQ(parse_i2cdump(section(vm, "dump " + hex(place.addr))), board_words(board, place));
    }

    const std::string gpio = section(vm, "gpio");
    EXPECT_EQ(gpio.find("iopl"), std::string::npos) << gpio;
    EXPECT_TRUE(gpio.ends_with("\n0\n")) << "the I/O privilege is granted: " << gpio;
}

// ---------------------------------------------------------------------------
// smartfan: start-up, two health cycles and the fan control cycles, then a
// stop by signal 10; and the start-up failure without /dev/cpld.

constexpr int SMARTFAN_AIRFLOW = 0x07;  // KVR-T5210BR
constexpr char HEALTH_BANNER[] = "System Health Status thread will start event loop";
constexpr char HEALTH_PATH[] = "/sys/kernel/config/platform/hw_info/health";

const std::vector<Preset> SMARTFAN_PRESETS = {
    // Temperatures (registers 0x01 and 0x02 serve buses 3 and 11 alike).
    {3, 0x1a, 0x01, 30},
    {3, 0x1a, 0x02, 32},
    {3, 0x1a, 0x03, 34},
    {3, 0x1a, 0x04, 36},
    {3, 0x1a, 0x07, 38},
    // Fan controller: PWM registers cleared so that start-up's writes show,
    // fan 2 flagged faulty, tachometer counts of fans 0 and 1.
    {23, 0x4d, 0x60, 0},
    {23, 0x4d, 0x40, 0},
    {23, 0x4d, 0x30, 0},
    {23, 0x4d, 0x25, 0x01},
    {23, 0x4d, 0x6e, 0x1e},
    {23, 0x4d, 0x6f, 0xa0},
    {23, 0x4d, 0x4e, 0x0f},
    {23, 0x4d, 0x4f, 0x50},
    // Supply 0: READ_VIN 230 V, READ_FAN_SPEED_1. Supply 1 is absent.
    {12, 0x5a, 0x88, 0xf398},
    {12, 0x5a, 0x90, 0x0bb8},
};

// Every sensor 25 degrees warmer: enough for the trend detector to act on
// the next fan control cycle whichever two sensors the profile follows.
const std::vector<Preset> SMARTFAN_WARMER = {
    {3, 0x1a, 0x01, 55}, {3, 0x1a, 0x02, 57}, {3, 0x1a, 0x03, 59},
    {3, 0x1a, 0x04, 61}, {3, 0x1a, 0x07, 63},
};

constexpr int PWM_REGS[] = {0x60, 0x40, 0x30};

// The PWM registers as the machine prints them with i2cget.
std::string pwm_lines(Boardsim &board) {
    Words words = board_words(board, {23, 0x4d});
    std::string s;
    for (int reg : PWM_REGS)
        s += hex(words[static_cast<size_t>(reg)] & 0xff) + "\n";
    return s;
}

// The daemon's output with its PID line taken out; the lines of the three
// threads in an order of their own making.
std::multiset<std::string> lines_without_pid(const std::string &text, std::string &pid) {
    std::multiset<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("PID ", 0) == 0 && pid.empty())
            pid = line.substr(4);
        else
            lines.insert(line);
    }
    return lines;
}

std::string heartbeat_of(const std::string &pid) {
    int32_t value = std::stoi(pid);
    std::string bytes(16, '\0');
    std::memcpy(bytes.data(), &value, sizeof value);
    return bytes;
}

TEST(KernelSuite, Smartfan_SamePresets_SameReportWritesAndStopAsOnBoardsim) {
    std::string script = R"(smartfan >/tmp/out 2>/tmp/err
echo $? >/tmp/status
emit "no cpld out" /tmp/out
emit "no cpld err" /tmp/err
emit "no cpld status" /tmp/status
)";
    script += "load_cpld " + hex(SMARTFAN_AIRFLOW) + "\n";
    script += "boardctl cpld write 0x204 0x10 -y >/dev/null\n";  // supply 1 absent
    script += vm_presets(SMARTFAN_PRESETS);
    // The machine runs far slower than the host at times, so both runs go by
    // events rather than by the clock: start-up has written the fans once
    // the threads are up; a warmer board makes a fan control cycle write a
    // new duty; the second heartbeat after that follows a report begun after
    // the cycles took the new temperatures (a report is written before its
    // heartbeat is sent).
    script += R"(udp_sink 11000 100 300 >/tmp/heartbeats &
sink=$!
usleep 200000
smartfan >/tmp/out 2>/tmp/err &
daemon=$!
until grep -q ")" +
              std::string(HEALTH_BANNER) + R"(" /tmp/err; do usleep 20000; done
pwm() { for r in 0x60 0x40 0x30; do i2cget -y $STUB_BUS 0x4d $r b; done; }
pwm >/tmp/pwm-start
)";
    script += vm_presets(SMARTFAN_WARMER);
    script += R"(while pwm | cmp -s - /tmp/pwm-start; do usleep 100000; done
beats=$(wc -l </tmp/heartbeats)
while [ $(wc -l </tmp/heartbeats) -lt $((beats + 2)) ]; do usleep 100000; done
cat )" + std::string(HEALTH_PATH) +
              R"( >/tmp/health
pwm >/tmp/pwm-cycles
smartfan >/dev/null 2>/tmp/second-err
echo $? >/tmp/second-status
kill -USR1 $daemon
wait $daemon
echo $? >/tmp/status
kill $sink
emit out /tmp/out
emit err /tmp/err
emit status /tmp/status
emit health /tmp/health
emit "pwm start" /tmp/pwm-start
emit "pwm cycles" /tmp/pwm-cycles
emit heartbeats /tmp/heartbeats
emit "second status" /tmp/second-status
emit "second err" /tmp/second-err
)";
    Sections vm = run_vm("smartfan", script);
    ASSERT_FALSE(vm.empty());

    // Without /dev/cpld: the PID line, the critical error, status 0.
    {
        Boardsim board("br");
        board.ctl({"fault", "add", "cpld", "missing"});
        Result sim = run({SMARTFAN_SIM_PATH}, {board.env()});
        std::string vm_pid;
        std::string sim_pid;
        EXPECT_EQ(lines_without_pid(section(vm, "no cpld out"), vm_pid),
                  lines_without_pid(sim.out, sim_pid));
        EXPECT_FALSE(vm_pid.empty());
        EXPECT_EQ(section(vm, "no cpld err"), sim.err);
        EXPECT_EQ(section(vm, "no cpld status"), "0\n");
        EXPECT_EQ(sim.status, 0);
    }

    Boardsim board("br");
    stub_board(board, SMARTFAN_AIRFLOW, SMARTFAN_PRESETS);
    board.ctl({"set", "cpld", "0x204", "0x10"});
    HeartbeatReceiver supervisor;  // the supervisor on the host
    ASSERT_TRUE(supervisor.bound()) << supervisor.why();
    Process daemon({SMARTFAN_SIM_PATH}, {board.env()});
    ASSERT_TRUE(daemon.wait_for(
        [](const std::string &, const std::string &err) {
            return err.find(HEALTH_BANNER) != std::string::npos;
        },
        10s));
    const std::string pwm_start = pwm_lines(board);
    set_words(board, SMARTFAN_WARMER);
    std::vector<std::string> sim_heartbeats;
    for (Clock::time_point end = Clock::now() + 20s;
         pwm_lines(board) == pwm_start && Clock::now() < end;)
        std::this_thread::sleep_for(100ms);
    while (supervisor.receive(1ms)) {
    }  // the heartbeats before the change
    // Other daemons on this host may send to the port as well: only the
    // daemon's own heartbeats count.
    const std::string own = heartbeat_of(std::to_string(daemon.pid()));
    for (Clock::time_point end = Clock::now() + 15s;
         sim_heartbeats.size() < 2 && Clock::now() < end;)
        if (std::optional<HeartbeatReceiver::Datagram> hb = supervisor.receive(1s);
            hb && hb->bytes.substr(0, 4) == own.substr(0, 4))
            sim_heartbeats.push_back(hb->bytes);
    ASSERT_EQ(sim_heartbeats.size(), 2u) << "the daemon's heartbeats did not arrive";
    std::ifstream health_file(board.root() + HEALTH_PATH);
    const std::string health((std::istreambuf_iterator<char>(health_file)),
                             std::istreambuf_iterator<char>());
    const std::string pwm_cycles = pwm_lines(board);
    daemon.signal(SIGUSR1);
    EXPECT_EQ(daemon.wait(10s), 0);

    std::string vm_pid;
    std::string sim_pid;
    EXPECT_EQ(lines_without_pid(section(vm, "out"), vm_pid),
              lines_without_pid(daemon.out(), sim_pid));
    EXPECT_EQ(lines_without_pid(section(vm, "err"), vm_pid),
              lines_without_pid(daemon.err(), sim_pid));
    EXPECT_EQ(section(vm, "status"), "0\n") << "signal 10 ends the daemon with status 0";
    // A second smartfan beside the first ends at once, naming it.
    EXPECT_EQ(section(vm, "second status"), "1\n");
    EXPECT_EQ(section(vm, "second err"),
              "smartfan: another smartfan is running (PID " + vm_pid + "): this one ends\n");
    EXPECT_EQ(section(vm, "health"), health);
    EXPECT_FALSE(health.empty());
    EXPECT_EQ(section(vm, "pwm start"), pwm_start);
    EXPECT_EQ(section(vm, "pwm cycles"), pwm_cycles);
    EXPECT_NE(pwm_start, pwm_cycles) << "the cycles wrote a new duty";

    // Heartbeats: every one 16 bytes carrying the PID printed at start-up;
    // how many the machine's run got depends on its pace.
    ASSERT_FALSE(vm_pid.empty());
    std::vector<std::string> vm_heartbeats;
    std::istringstream lines(section(vm, "heartbeats"));
    for (std::string line; std::getline(lines, line);) {
        std::string bytes;
        for (size_t i = 0; i + 1 < line.size(); i += 2)
            bytes.push_back(static_cast<char>(std::stoi(line.substr(i, 2), nullptr, 16)));
        vm_heartbeats.push_back(bytes);
    }
    EXPECT_GE(vm_heartbeats.size(), 2u);
    for (const std::string &hb : vm_heartbeats)
        EXPECT_EQ(hb, heartbeat_of(vm_pid));
    for (const std::string &hb : sim_heartbeats)
        EXPECT_EQ(hb, heartbeat_of(sim_pid));
}

// ---------------------------------------------------------------------------
// boardctl check: the read-only checks on a whole board, then on one with
// faults, against the stub's chips; compared with boardctl-sim check on
// boardsim given the same presets. The stub differs from the board in the
// buses' checks alone: its adapter has its own functionality word, no PEC
// (buses 12 and 13 fail for want of it) and no raw transfers (bus 0 fails,
// and the system EEPROM's 16-bit-offset reads with it). boardsim puts bus 0
// on a chipset SMBus controller, which has no raw transfers either, so that
// bus 0 and the EEPROM fail alike on both; buses 12 and 13 and the words are
// compared as that difference.

constexpr int CHECK_AIRFLOW = 0x07;  // KVR-T5210BR

const std::vector<Preset> CHECK_PRESETS = {
    // Temperatures: registers 0x01 to 0x04 and 0x07 serve both monitors.
    {3, 0x1a, 0x01, 30},
    {3, 0x1a, 0x02, 32},
    {3, 0x1a, 0x03, 34},
    {3, 0x1a, 0x04, 36},
    {3, 0x1a, 0x07, 38},
    // Fan controller: no fault flagged, every module at 40 % (0x66), each
    // tachometer count 0x2666 (6404 rpm).
    {23, 0x4d, 0x25, 0x00},
    {23, 0x4d, 0x60, 0x66},
    {23, 0x4d, 0x40, 0x66},
    {23, 0x4d, 0x30, 0x66},
    {23, 0x4d, 0x6e, 0x26},
    {23, 0x4d, 0x6f, 0x66},
    {23, 0x4d, 0x4e, 0x26},
    {23, 0x4d, 0x4f, 0x66},
    {23, 0x4d, 0x3e, 0x26},
    {23, 0x4d, 0x3f, 0x66},
    // Both supplies: READ_VIN 230 V, READ_IIN 0.5 A, READ_VOUT 12 V
    // (LINEAR16), READ_IOUT 25 A, READ_TEMPERATURE_1 35.5, READ_FAN_SPEED_1
    // 9200 rpm, READ_POUT 300 W, READ_PIN 330 W (LINEAR11).
    {12, 0x5a, 0x88, 0xf398},
    {12, 0x5a, 0x89, 0xf002},
    {12, 0x5a, 0x8b, 0x1800},
    {12, 0x5a, 0x8c, 0xe8c8},
    {12, 0x5a, 0x8d, 0xf08e},
    {12, 0x5a, 0x90, 0x223f},
    {12, 0x5a, 0x96, 0x012c},
    {12, 0x5a, 0x97, 0x014a},
    {13, 0x5b, 0x88, 0xf398},
    {13, 0x5b, 0x89, 0xf002},
    {13, 0x5b, 0x8b, 0x1800},
    {13, 0x5b, 0x8c, 0xe8c8},
    {13, 0x5b, 0x8d, 0xf08e},
    {13, 0x5b, 0x90, 0x223f},
    {13, 0x5b, 0x96, 0x012c},
    {13, 0x5b, 0x97, 0x014a},
};

// Then: Q6 and Q7001 (register 0x02) at their warning limit, FAN2's fault
// flag, supply 1's input at 80 V; supply 0 is pulled as well (CPLD 0x204).
const std::vector<Preset> CHECK_FAULTS = {
    {3, 0x1a, 0x02, 90},
    {23, 0x4d, 0x25, 0x02},
    {13, 0x5b, 0x88, 0x0050},
};
constexpr int CHECK_PSU_ABSENT = 0x01;

const std::vector<std::vector<std::string>> CHECK_COMMANDS = {
    {"check"},
    {"check", "--json"},
    {"check", "--supplies", "2"},
    {"check", "--supplies", "2", "--json"},
};
constexpr size_t CHECK_FAULTS_FROM = 2;

// The check lines of a text output without the buses' and the summary.
std::string without_buses(const std::string &out) {
    std::istringstream lines(out);
    std::string kept;
    for (std::string line; std::getline(lines, line);)
        if (line.substr(4, 6) != "  bus " && !line.starts_with("summary: ")) kept += line + "\n";
    return kept;
}

// The checks of a --json output, keyed "part/check", each as its JSON text;
// the buses' readings (their functionality words) left out.
std::map<std::string, std::string> checks_of(const std::string &out, std::string &summary) {
    std::map<std::string, std::string> checks;
    json_object *doc = json_tokener_parse(out.c_str());
    json_object *list = json_object_object_get(doc, "checks");
    for (size_t i = 0; i < json_object_array_length(list); ++i) {
        json_object *c = json_object_array_get_idx(list, i);
        const std::string part = json_object_get_string(json_object_object_get(c, "part"));
        if (part.starts_with("bus ")) json_object_object_del(c, "reading");
        checks[part + "/" + json_object_get_string(json_object_object_get(c, "check"))] =
            json_object_to_json_string_ext(c, JSON_C_TO_STRING_PLAIN);
    }
    summary = json_object_to_json_string_ext(json_object_object_get(doc, "summary"),
                                             JSON_C_TO_STRING_PLAIN);
    json_object_put(doc);
    return checks;
}

TEST(KernelSuite, BoardctlCheck_ReadOnlyChecksAsOnBoardsim) {
    std::string script = "load_cpld " + hex(CHECK_AIRFLOW) + "\n" + vm_presets(CHECK_PRESETS);
    script += RUN_NUMBERED;
    for (size_t i = 0; i < CHECK_COMMANDS.size(); ++i) {
        if (i == CHECK_FAULTS_FROM)
            script += vm_presets(CHECK_FAULTS) + "boardctl cpld write 0x204 " +
                      hex(CHECK_PSU_ABSENT) + " -y >/dev/null\n";
        script += "run boardctl " + join(CHECK_COMMANDS[i]) + "\n";
    }
    Sections vm = run_vm("check", script);
    ASSERT_FALSE(vm.empty());

    Boardsim board("br");
    stub_board(board, CHECK_AIRFLOW, CHECK_PRESETS);
    board.ctl({"i2c", "adapter", "0", "smbus"});
    const std::string lacks_pec =
        R"("result":"FAIL","reason":"the controller lacks what the board's devices need: PEC"})";
    for (size_t i = 0; i < CHECK_COMMANDS.size(); ++i) {
        SCOPED_TRACE("boardctl " + join(CHECK_COMMANDS[i]));
        if (i == CHECK_FAULTS_FROM) {
            set_words(board, CHECK_FAULTS);
            board.ctl({"set", "cpld", "0x204", hex(CHECK_PSU_ABSENT)});
        }
        Result sim = boardctl(board, CHECK_COMMANDS[i]);
        const std::string n = std::to_string(i);
        const std::string vm_out = section(vm, "out " + n);
        EXPECT_EQ(section(vm, "err " + n), sim.err);
        EXPECT_EQ(section(vm, "status " + n), std::to_string(sim.status) + "\n");
        EXPECT_EQ(sim.status, 1) << "the EEPROM fails on both: " << sim.out;
        if (CHECK_COMMANDS[i].back() != "--json") {
            EXPECT_EQ(without_buses(vm_out), without_buses(sim.out));
            continue;
        }
        std::string vm_summary;
        std::string sim_summary;
        std::map<std::string, std::string> vm_checks = checks_of(vm_out, vm_summary);
        std::map<std::string, std::string> sim_checks = checks_of(sim.out, sim_summary);
        for (const char *bus : {"bus 12", "bus 13"}) {
            const std::string key = std::string(bus) + "/functions";
            EXPECT_NE(sim_checks[key].find(R"("result":"PASS")"), std::string::npos)
                << sim_checks[key];
            EXPECT_NE(vm_checks[key].find(lacks_pec), std::string::npos) << vm_checks[key];
            vm_checks.erase(key);
            sim_checks.erase(key);
        }
        EXPECT_EQ(vm_checks, sim_checks);
        // The two buses the stub fails move from PASS to FAIL.
        json_object *vs = json_tokener_parse(vm_summary.c_str());
        json_object *ss = json_tokener_parse(sim_summary.c_str());
        for (const auto &[key, moved] : {std::pair{"pass", -2}, {"warn", 0}, {"fail", 2}})
            EXPECT_EQ(json_object_get_int(json_object_object_get(vs, key)),
                      json_object_get_int(json_object_object_get(ss, key)) + moved)
                << key;
        json_object_put(vs);
        json_object_put(ss);
    }

    // What the production boardctl found on the board with faults, each
    // named by its part.
    const std::string faults = section(vm, "out " + std::to_string(CHECK_FAULTS_FROM));
    const std::vector<std::vector<std::string>> found = {
        {"WARN", "Q6", "temperature", "at or above its warning limit"},
        {"WARN", "Q7001", "temperature", "at or above its warning limit"},
        {"FAIL", "FAN2", "module", "flags a stalled rotor"},
        {"FAIL", "PSUL", "presence", "must have 2 supplies"},
        {"FAIL", "PSUR", "input voltage", "80.00 V: below 90.00 V"},
        {"FAIL", "system EEPROM", "answers",
         "bus 0 address 0x56 offsets 0x0000 to 0x000a: the controller cannot make this transfer"},
    };
    for (const std::vector<std::string> &f : found) {
        bool seen = false;
        std::istringstream lines(faults);
        for (std::string line; std::getline(lines, line);)
            seen = seen || (line.starts_with(f[0] + "  " + f[1] + " ") &&
                            line.find(" " + f[2] + " ") != std::string::npos &&
                            line.find(f[3]) != std::string::npos);
        EXPECT_TRUE(seen) << join(f) << "\n" << faults;
    }
}

}  // namespace
