// SPDX-License-Identifier: Apache-2.0
// The daemon's fan control and health cycles, and their floors, on the
// in-process board: one subject per run, measured per cycle. bench/compare.sh
// runs it natively, under callgrind and under strace, next to fancontrol.
//
//   cycle_bench run SUBJECT [--writes never|every] [--cycles N] [--baseline] [--rss-every K]
//       SUBJECT: fan-daemon, fan-floor, health-daemon or health-floor. Prints
//       one line of key=value figures. --baseline does everything but the
//       cycle itself, so that an outside counter (strace) can subtract it.
//   cycle_bench check
//       Runs each cycle once with the transaction log on and checks that the
//       daemon and its floor send the board the same requests.
//   cycle_bench exec COMMAND [ARG...]
//       Runs COMMAND and prints the CPU time and peak resident memory of it
//       and of every child it waited for.
//
// Model time moves 2 s between fan cycles and 5 s between health cycles, as
// the daemon's timers would move it; the library's pauses (the tachometer's
// 50 ms) run on the virtual clock and are reported apart.

#include <arpa/inet.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <json-c/json.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "alloc_count.h"
#include "board/board.h"
#include "cycle_floor.h"
#include "inproc/inproc_board.h"
#include "smartfan.h"

namespace inproc = boardsim::inproc;

namespace {

enum class Subject { FanDaemon, FanFloor, HealthDaemon, HealthFloor };

struct Subjects {
    const char *name;
    Subject subject;
};
constexpr Subjects SUBJECTS[] = {{"fan-daemon", Subject::FanDaemon},
                                 {"fan-floor", Subject::FanFloor},
                                 {"health-daemon", Subject::HealthDaemon},
                                 {"health-floor", Subject::HealthFloor}};

constexpr uint64_t FAN_PERIOD_US = 2'000'000;
constexpr uint64_t HEALTH_PERIOD_US = 5'000'000;
constexpr int SENSORS = 7;
constexpr double STEADY_DEGC = 40;
constexpr double WARM_DEGC = 50;  // node 4 stepping between 40 and 50 acts every cycle
constexpr int STEPPED_SENSOR = 4;
constexpr int FLOOR_PWM[2] = {0x66, 0x80};

bool is_fan(Subject s) {
    return s == Subject::FanDaemon || s == Subject::FanFloor;
}

[[noreturn]] void fail(const std::string &why) {
    std::fprintf(stderr, "cycle_bench: %s\n", why.c_str());
    std::exit(1);
}

// What the cycles work on besides the board: the health loop and the floor's
// socket, the document the floor writes.
struct Stage {
    std::string root;
    uv_loop_t loop{};
    int udp = -1;
    std::string document;
};
Stage stage;

// The current cycle's subject and its fan duty for the floor (-1: no write).
Subject current = Subject::FanDaemon;
int floor_pwm = -1;

int skip_board_allocation() {
    return inproc::serving() ? 1 : 0;
}

std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A fresh board: every sensor pinned, the profile selected from the airflow
// register as the daemon's start-up does, the fan control started and one
// cycle run to settle the trend.
void start_board(bool logging) {
    inproc::start(boardsim::Model::B, stage.root);
    inproc::set_logging(logging);
    for (int s = 0; s < SENSORS; ++s)
        inproc::board().thermal.pin(s, STEADY_DEGC);
    int model = GetSwitchModelFromFanAirflow();
    if (model < 0) fail("the airflow register cannot be read");
    SwitchModel = model;
    fsc_init();
    fsc_run(nullptr);
}

void make_stage() {
    char tmpl[] = "/tmp/cycle-bench-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) fail("mkdtemp failed");
    stage.root = tmpl;
    std::filesystem::create_directories(stage.root + "/sys/kernel/config/platform/hw_info");
    if (uv_loop_init(&stage.loop) != 0) fail("uv_loop_init failed");
    heartbeat_sender_config.pid = getpid();
    if (heartbeat_setup(&stage.loop) != 0) fail("heartbeat set-up failed");
    stage.udp = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (stage.udp < 0) fail("socket failed");
}

void drop_stage() {
    inproc::stop();
    std::error_code ignored;
    std::filesystem::remove_all(stage.root, ignored);
}

// The measured call: one cycle of the current subject, nothing around it.
// Its name is what callgrind collects under (--toggle-collect).
extern "C" __attribute__((noinline)) void bench_measured_cycle() {
    switch (current) {
        case Subject::FanDaemon:
            fsc_run(nullptr);
            break;
        case Subject::FanFloor:
            floor_fan_cycle(floor_pwm);
            break;
        case Subject::HealthDaemon:
            heartbeat_health_update(nullptr);
            uv_run(&stage.loop, UV_RUN_NOWAIT);  // the send completes: the request is free again
            break;
        case Subject::HealthFloor: {
            const heartbeat_sender &hb = heartbeat_sender_config;
            floor_health_cycle(stage.document.data(), stage.document.size(), stage.udp,
                               reinterpret_cast<const sockaddr *>(&hb.destination),
                               sizeof hb.destination, msg, sizeof msg);
            break;
        }
    }
}

// Called once, right before the measured cycles: callgrind zeroes its counts
// here (--zero-before), dropping what the set-up's platform calls collected.
extern "C" __attribute__((noinline)) void bench_cycles_begin() {
    asm volatile("");
}

// Sets the board up for cycle number c: with writes every cycle, node 4
// steps between 40 and 50 degrees, so the trend acts and the fans are written
// in every cycle; the floor writes alternate duties to match.
void before_cycle(uint64_t c, bool writes_every) {
    if (!writes_every || !is_fan(current)) {
        floor_pwm = -1;
        return;
    }
    const bool warm = c % 2 == 0;
    inproc::board().thermal.pin(STEPPED_SENSOR, warm ? WARM_DEGC : STEADY_DEGC);
    floor_pwm = FLOOR_PWM[warm ? 1 : 0];
}

// The document the health floor writes: the daemon's own, from one cycle.
void take_document() {
    heartbeat_health_update(nullptr);
    uv_run(&stage.loop, UV_RUN_NOWAIT);
    stage.document = read_file(stage.root + HEALTH_FILE);
    if (stage.document.empty()) fail("the daemon wrote no health document");
}

uint64_t thread_cpu_ns() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1'000'000'000u + static_cast<uint64_t>(ts.tv_nsec);
}

// A line of /proc/self/status, in KiB.
long status_kib(const char *key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const size_t n = std::strlen(key);
    while (std::getline(in, line))
        if (line.compare(0, n, key) == 0 && line.size() > n && line[n] == ':')
            return std::strtol(line.c_str() + n + 1, nullptr, 10);
    return -1;
}

struct RunOptions {
    Subject subject = Subject::FanDaemon;
    bool writes_every = false;
    uint64_t cycles = 1000;
    bool baseline = false;
    uint64_t rss_every = 0;
};

int run(const RunOptions &o) {
    make_stage();
    start_board(false);
    current = o.subject;
    if (!is_fan(o.subject)) take_document();

    // What two reads of the thread's CPU clock cost by themselves, taken off
    // every measured cycle.
    uint64_t clock_cost = UINT64_MAX;
    for (int i = 0; i < 1000; ++i) {
        uint64_t a = thread_cpu_ns();
        uint64_t b = thread_cpu_ns();
        clock_cost = std::min(clock_cost, b - a);
    }

    const uint64_t period = is_fan(o.subject) ? FAN_PERIOD_US : HEALTH_PERIOD_US;
    const uint64_t slept_before = inproc::slept_us();
    uint64_t cpu_ns = 0;
    uint64_t own = 0;
    uint64_t board_allocs = 0;
    std::vector<long> rss;
    bench_cycles_begin();
    for (uint64_t c = 0; c < o.cycles; ++c) {
        before_cycle(c, o.writes_every);
        const uint64_t t0 = thread_cpu_ns();
        if (!o.baseline) {
            alloc_count_begin(skip_board_allocation);
            bench_measured_cycle();
            alloc_count_end();
        }
        const uint64_t t1 = thread_cpu_ns();
        cpu_ns += t1 - t0 > clock_cost ? t1 - t0 - clock_cost : 0;
        own += o.baseline ? 0 : alloc_count_own();
        board_allocs += o.baseline ? 0 : alloc_count_skipped();
        inproc::advance_us(period);
        if (o.rss_every != 0 && (c + 1) % o.rss_every == 0) rss.push_back(status_kib("VmRSS"));
    }
    const uint64_t slept = inproc::slept_us() - slept_before;
    const double n = static_cast<double>(o.cycles);

    std::printf("cycles=%" PRIu64 " cpu_ns=%.0f allocs=%.3f board_allocs=%.3f slept_us=%.0f",
                o.cycles, static_cast<double>(cpu_ns) / n, static_cast<double>(own) / n,
                static_cast<double>(board_allocs) / n, static_cast<double>(slept) / n);
    std::printf(" hwm_kib=%ld", status_kib("VmHWM"));
    if (!rss.empty()) {
        std::printf(" rss_kib=");
        for (size_t i = 0; i < rss.size(); ++i)
            std::printf("%s%ld", i ? "," : "", rss[i]);
    }
    std::printf("\n");
    drop_stage();
    return 0;
}

// One log line as the comparison sees it: without its sequence number and
// pid, and without the bytes carried (the duties written differ).
std::string normalised(const std::string &line) {
    json_object *entry = json_tokener_parse(line.c_str());
    if (entry == nullptr) return line;
    for (const char *key : {"seq", "pid", "data"})
        json_object_object_del(entry, key);
    std::string text = json_object_to_json_string_ext(entry, JSON_C_TO_STRING_PLAIN);
    json_object_put(entry);
    return text;
}

std::vector<std::string> logged_by_one_cycle(uint64_t c, bool writes_every) {
    before_cycle(c, writes_every);
    const uint64_t first = inproc::board().log.last_seq();
    bench_measured_cycle();
    std::vector<std::string> lines;
    std::istringstream in(inproc::board().log.since(first));
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) lines.push_back(normalised(line));
    return lines;
}

// The daemon's cycle and its floor, from the same board state, must log the
// same requests in the same order.
bool same_requests(Subject daemon, Subject floor, bool writes_every, const char *what) {
    start_board(true);
    current = daemon;
    if (!is_fan(daemon)) take_document();
    std::vector<std::string> a = logged_by_one_cycle(0, writes_every);
    current = floor;
    start_board(true);
    std::vector<std::string> b = logged_by_one_cycle(0, writes_every);
    if (a == b) {
        std::printf("%s: daemon and floor make the same %zu board requests\n", what, a.size());
        return true;
    }
    std::printf("%s: the daemon and the floor differ\n", what);
    for (size_t i = 0; i < std::max(a.size(), b.size()); ++i)
        std::printf("  %-4zu %s\n       %s\n", i, i < a.size() ? a[i].c_str() : "-",
                    i < b.size() ? b[i].c_str() : "-");
    return false;
}

int check() {
    make_stage();
    bool ok = same_requests(Subject::FanDaemon, Subject::FanFloor, false, "fan cycle, no write");
    ok =
        same_requests(Subject::FanDaemon, Subject::FanFloor, true, "fan cycle, fans written") && ok;
    ok = same_requests(Subject::HealthDaemon, Subject::HealthFloor, false, "health cycle") && ok;
    drop_stage();
    return ok ? 0 : 1;
}

int exec_command(char **argv) {
    const pid_t pid = fork();
    if (pid < 0) fail("fork failed");
    if (pid == 0) {
        execvp(argv[0], argv);
        std::perror(argv[0]);
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    while (wait4(pid, &status, 0, &usage) < 0)
        if (errno != EINTR) fail("wait4 failed");
    const auto us = [](const timeval &t) {
        return static_cast<long long>(t.tv_sec) * 1'000'000 + t.tv_usec;
    };
    std::printf("cpu_us=%lld maxrss_kib=%ld status=%d\n", us(usage.ru_utime) + us(usage.ru_stime),
                usage.ru_maxrss, WIFEXITED(status) ? WEXITSTATUS(status) : 128);
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    CLI::App app{
        "The daemon's fan control and health cycles and their floors on the in-process board"};
    app.require_subcommand(1);

    RunOptions o;
    std::string subject;
    std::string writes = "never";
    CLI::App *run_cmd = app.add_subcommand("run", "Run one subject's cycles and print its figures");
    std::vector<std::string> names;
    for (const Subjects &s : SUBJECTS)
        names.emplace_back(s.name);
    run_cmd->add_option("SUBJECT", subject, "What runs the cycles")
        ->required()
        ->check(CLI::IsMember(names));
    run_cmd->add_option("--writes", writes, "Fan writes in no cycle or in every cycle")
        ->check(CLI::IsMember({"never", "every"}));
    run_cmd->add_option("--cycles", o.cycles, "Cycles to run")->check(CLI::PositiveNumber);
    run_cmd->add_flag("--baseline", o.baseline, "Everything but the cycles themselves");
    run_cmd->add_option("--rss-every", o.rss_every, "Sample the resident memory every K cycles");

    CLI::App *check_cmd = app.add_subcommand(
        "check", "Check that each daemon cycle and its floor make the same requests");
    CLI::App *exec_cmd = app.add_subcommand(
        "exec", "Run a command; print the CPU time and peak memory of it and its children");
    exec_cmd->prefix_command();

    CLI11_PARSE(app, argc, argv);
    if (check_cmd->parsed()) return check();
    if (exec_cmd->parsed()) {
        std::vector<std::string> words = exec_cmd->remaining();
        if (words.empty()) {
            std::fprintf(stderr, "cycle_bench exec: a command is needed\n");
            return 2;
        }
        std::vector<char *> args;
        for (std::string &w : words)
            args.push_back(w.data());
        args.push_back(nullptr);
        return exec_command(args.data());
    }
    for (const Subjects &s : SUBJECTS)
        if (subject == s.name) o.subject = s.subject;
    o.writes_every = writes == "every";
    return run(o);
}
