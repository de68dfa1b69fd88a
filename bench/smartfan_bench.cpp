// SPDX-License-Identifier: Apache-2.0
// Costs of the daemon's per-cycle logic and of one CPLD register read through
// the in-process simulated board.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "board/board.h"
#include "board_map.h"
#include "inproc/inproc_board.h"
#include "smartfan.h"

namespace inproc = boardsim::inproc;

// Heap allocations made while counting_allocations is set, except those the
// in-process board makes while it serves a platform call.
namespace {
thread_local bool counting_allocations = false;
std::atomic<uint64_t> allocations{0};
}  // namespace

void *operator new(std::size_t size) {
    if (counting_allocations && !inproc::serving())
        allocations.fetch_add(1, std::memory_order_relaxed);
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

// A fresh in-process board (no socket: the library's platform calls are
// served in this thread), the transaction log on or off.
void start_board(boardsim::Model model, bool logging) {
    inproc::start(model);
    inproc::set_logging(logging);
}

// One read_cpld: open, one request and close on the in-process board.
void BM_ReadCpldSimulated(benchmark::State &state) {
    start_board(boardsim::Model::BR, false);
    uint8_t value = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(read_cpld(board_map::CPLD_REG_FAN_AIRFLOW, &value));
    }
    inproc::stop();
}
BENCHMARK(BM_ReadCpldSimulated);

// One fan control cycle in which no node acts (the usual one): the seven
// sensor reads, each an open, the slave address, the transfer and a close on
// the in-process board. Reported per cycle: the board's log entries and the
// heap allocations of the daemon and the library (the board's own, made while
// it serves a call, are not counted).
void BM_FanControlCycle(benchmark::State &state) {
    start_board(boardsim::Model::B, true);
    for (int sensor = 0; sensor < NODE_COUNT; ++sensor)
        inproc::control("set temp " + std::to_string(sensor) + " 40");
    SwitchModel = 0;
    fsc_init();
    fsc_run(nullptr);  // settles the trend: later cycles act on nothing

    uint64_t first = inproc::board().log.last_seq();
    allocations = 0;
    counting_allocations = true;
    for (auto _ : state)
        fsc_run(nullptr);
    counting_allocations = false;
    uint64_t ops = inproc::board().log.last_seq() - first;
    auto cycles = static_cast<double>(state.iterations());
    state.counters["device_ops"] = static_cast<double>(ops) / cycles;
    state.counters["allocations"] = static_cast<double>(allocations.load()) / cycles;
    inproc::stop();
}
BENCHMARK(BM_FanControlCycle);

}  // namespace

BENCHMARK_MAIN();
