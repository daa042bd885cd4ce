// A whole Install from the menu on each backend, data-sheet timing, up to the
// restart's wait for a key: host wall time per Install, and the modelled
// time on the board (simulated ns). For exe also instructions and hooks.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "emu/exe_session.h"
#include "loader/machine/host/native_session.h"
#include "sim/board.h"
#include "sim/session.h"

namespace {

constexpr uint32_t kImageBytes = 0x20000;
constexpr uint16_t kKeyDigit3 = 0x0433;
constexpr uint16_t kKeyEnter = 0x1C0D;
constexpr uint16_t kKeyY = 0x1579;

const std::vector<sim::ScriptKey> kInstall = {
    {kKeyDigit3, false}, {kKeyEnter, false}, {kKeyY, false}};

std::filesystem::path make_disk() {
    const std::filesystem::path disk =
        std::filesystem::temp_directory_path() / "flashldr-install-bench";
    std::filesystem::create_directories(disk);
    std::ofstream image(disk / "ZL_TRVNX.BIO", std::ios::binary);
    for (uint32_t i = 0; i < kImageBytes; ++i)
        image.put(char(0x3C ^ (i * 11) ^ (i >> 7)));
    return disk;
}

enum class Backend { Native, Exe };

void install(benchmark::State& state, Backend backend) {
    const std::filesystem::path disk = make_disk();
    uint64_t simulated_ns = 0;
    uint64_t instructions = 0;
    uint64_t hook_calls = 0;
    for (auto _ : state) {
        sim::BoardConfig config;
        config.dos.disk_dir = disk.string();
        sim::Board board(config);
        board.trace().set_enabled(false);
        for (uint32_t c = 0; c < kImageBytes; ++c)
            board.flash().array()[c] = uint8_t(0xA5 ^ c);
        std::unique_ptr<sim::Session> session =
            backend == Backend::Exe ? make_exe_session(board, FLASHLDR_EXE_PATH, FLASHLDR_MAP_PATH)
                                    : make_native_session(board);
        const sim::ScriptResult result = sim::run_script(*session, kInstall);
        if (result.end != sim::RunEnd::WaitingForKey || !board.waiting_for_key_at_kbc()) {
            state.SkipWithError(("install ended " + std::string(sim::run_end_name(result.end)) +
                                 " " + session->failure())
                                    .c_str());
            break;
        }
        simulated_ns += board.clock().now_ns();
        const ExeCounters counters = exe_counters(*session);
        instructions += counters.instructions;
        hook_calls += counters.hook_calls;
    }
    state.counters["simulated_ms"] =
        benchmark::Counter(double(simulated_ns) / 1e6, benchmark::Counter::kAvgIterations);
    if (backend == Backend::Exe) {
        state.counters["instructions"] =
            benchmark::Counter(double(instructions), benchmark::Counter::kAvgIterations);
        state.counters["hook_calls"] =
            benchmark::Counter(double(hook_calls), benchmark::Counter::kAvgIterations);
    }
}

BENCHMARK_CAPTURE(install, native, Backend::Native)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(install, exe, Backend::Exe)->Unit(benchmark::kMillisecond);

}  // namespace
