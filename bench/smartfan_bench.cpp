// Costs of the daemon's per-cycle logic and of one CPLD register read through
// the simulated board.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "board/board.h"
#include "server.h"
#include "smartfan.h"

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

// One read_cpld: open, one request and close, each a round trip to the
// simulated board on its Unix socket.
void BM_ReadCpldSimulated(benchmark::State &state) {
    char tmpl[] = "/tmp/boardsim-bench-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) {
        state.SkipWithError("mkdtemp failed");
        return;
    }
    std::string socket = std::string(tmpl) + "/boardsim.sock";
    {
        boardsim::Server server({socket, "", boardsim::Model::BR, 0});
        std::string why;
        if (!server.listen(why)) {
            state.SkipWithError(why.c_str());
            return;
        }
        server.start_thread();
        setenv("BOARDSIM_SOCKET", socket.c_str(), 1);
        uint8_t value = 0;
        for (auto _ : state) {
            benchmark::DoNotOptimize(read_cpld(0x20C, &value));
        }
    }
    std::filesystem::remove_all(tmpl);
}
BENCHMARK(BM_ReadCpldSimulated);

}  // namespace

BENCHMARK_MAIN();
