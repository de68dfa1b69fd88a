// Costs of the daemon's per-cycle logic and of one CPLD register read through
// the simulated board.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <json-c/json.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <sstream>

#include "board/board.h"
#include "server.h"
#include "smartfan.h"
#include "wire.h"

// Heap allocations made by the thread that sets counting_allocations; the
// in-process board's own thread is not counted.
namespace {
thread_local bool counting_allocations = false;
std::atomic<uint64_t> allocations{0};
}  // namespace

void *operator new(std::size_t size) {
    if (counting_allocations) allocations.fetch_add(1, std::memory_order_relaxed);
    if (void *p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void operator delete(void *p) noexcept {
    std::free(p);
}
void operator delete(void *p, std::size_t) noexcept {
    std::free(p);
}

namespace {

void BM_DutyLookup(benchmark::State &state) {
    SwitchModel = 0;
    fsc_build_duty_tables();
    threshold_node &node = profile_node(4);
    uint32_t i = 0;
    for (auto _ : state) {
        // Temperatures from -10 to 109: inside the tables and clamped at both ends.
        set_node_temp(node, static_cast<int32_t>(i++ % 120) - 10);
        benchmark::DoNotOptimize(fsc_duty_lookup(4, foa_rise_q7001, foa_drop_q7001));
    }
}
BENCHMARK(BM_DutyLookup);

void BM_TrendEvaluation(benchmark::State &state) {
    SwitchModel = 0;
    threshold_node &node = profile_node(4);
    const int32_t readings[] = {41, 42, 42, 43, 41, 39, 36, 37, 35, 36, 37, 36, 37};
    size_t i = 0;
    for (auto _ : state) {
        set_node_temp(node, readings[i]);
        smart_fsc_trend(4);
        benchmark::DoNotOptimize(node.change);
        i = (i + 1) % std::size(readings);
    }
}
BENCHMARK(BM_TrendEvaluation);

// Runs body(socket) with an in-process board serving on a temporary socket
// that the library reaches through BOARDSIM_SOCKET.
template <class Body>
void with_board(benchmark::State &state, boardsim::Model model, Body body) {
    char tmpl[] = "/tmp/boardsim-bench-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) {
        state.SkipWithError("mkdtemp failed");
        return;
    }
    std::string socket = std::string(tmpl) + "/boardsim.sock";
    {
        boardsim::Server server({socket, "", model, 0});
        std::string why;
        if (!server.listen(why)) {
            state.SkipWithError(why.c_str());
            return;
        }
        server.start_thread();
        setenv("BOARDSIM_SOCKET", socket.c_str(), 1);
        body(socket);
    }
    std::filesystem::remove_all(tmpl);
}

// One read_cpld: open, one request and close, each a round trip to the
// simulated board on its Unix socket.
void BM_ReadCpldSimulated(benchmark::State &state) {
    with_board(state, boardsim::Model::BR, [&](const std::string &) {
        uint8_t value = 0;
        for (auto _ : state) {
            benchmark::DoNotOptimize(read_cpld(0x20C, &value));
        }
    });
}
BENCHMARK(BM_ReadCpldSimulated);

// A control command to the board on socket; its answer.
std::string board_ctl(const std::string &socket, const std::string &command) {
    std::vector<std::string> words;
    std::istringstream in(command);
    for (std::string w; in >> w;)
        words.push_back(w);
    std::optional<boardsim::Reply> reply = boardsim::control(socket, words);
    return reply ? reply->data : std::string();
}

uint64_t log_seq(const std::string &socket) {
    json_object *doc = json_tokener_parse(board_ctl(socket, "state").c_str());
    uint64_t seq = json_object_get_uint64(json_object_object_get(doc, "log_seq"));
    json_object_put(doc);
    return seq;
}

// One fan control cycle in which no node acts (the usual one): the seven
// sensor reads, each an open, the slave address, the transfer and a close on
// the in-process board. Reported per cycle: the board's log entries and the
// heap allocations of the cycle's own thread. Those include the simulated
// platform backend's request and reply messages, which the board's i2c-dev
// backend does not make.
void BM_FanControlCycle(benchmark::State &state) {
    with_board(state, boardsim::Model::B, [&](const std::string &socket) {
        board_ctl(socket, "clock speed 0");
        for (int sensor = 0; sensor < NODE_COUNT; ++sensor)
            board_ctl(socket, "set temp " + std::to_string(sensor) + " 40");
        SwitchModel = 0;
        fsc_init();
        fsc_run(nullptr);  // settles the trend: later cycles act on nothing

        uint64_t first = log_seq(socket);
        allocations = 0;
        counting_allocations = true;
        for (auto _ : state)
            fsc_run(nullptr);
        counting_allocations = false;
        uint64_t ops = log_seq(socket) - first;
        auto cycles = static_cast<double>(state.iterations());
        state.counters["device_ops"] = static_cast<double>(ops) / cycles;
        state.counters["allocations"] = static_cast<double>(allocations.load()) / cycles;
    });
}
BENCHMARK(BM_FanControlCycle);

}  // namespace

BENCHMARK_MAIN();
