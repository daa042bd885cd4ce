// One scripted session on each backend, from a fresh board to DOS: start-up,
// a few menu moves and Exit. Wall time per session; for exe also the
// instructions executed and the hooks taken.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "app/key_tokens.h"
#include "emu/exe_session.h"
#include "loader/machine/host/native_session.h"
#include "sim/board.h"
#include "sim/session.h"

namespace {

const std::vector<sim::ScriptKey> kScript = app::parse_keys("down down up 5 enter");

enum class Backend { Native, Exe };

void scripted_session(benchmark::State& state, Backend backend) {
    uint64_t instructions = 0;
    uint64_t hook_calls = 0;
    for (auto _ : state) {
        sim::Board board;
        std::unique_ptr<sim::Session> session =
            backend == Backend::Exe ? make_exe_session(board, FLASHLDR_EXE_PATH, FLASHLDR_MAP_PATH)
                                    : make_native_session(board);
        const sim::ScriptResult result = sim::run_script(*session, kScript);
        if (result.end != sim::RunEnd::Exited || result.keys_unused != 0) {
            state.SkipWithError(("session ended " + std::string(sim::run_end_name(result.end)) +
                                 " " + session->failure())
                                    .c_str());
            break;
        }
        const ExeCounters counters = exe_counters(*session);
        instructions += counters.instructions;
        hook_calls += counters.hook_calls;
    }
    if (backend == Backend::Exe) {
        state.counters["instructions"] =
            benchmark::Counter(double(instructions), benchmark::Counter::kAvgIterations);
        state.counters["hook_calls"] =
            benchmark::Counter(double(hook_calls), benchmark::Counter::kAvgIterations);
    }
}

BENCHMARK_CAPTURE(scripted_session, native, Backend::Native)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(scripted_session, exe, Backend::Exe)->Unit(benchmark::kMicrosecond);

}  // namespace
