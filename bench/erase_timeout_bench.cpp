// The erase timeout end to end at data-sheet timing: an Install whose main
// block is still being erased when the loader's 88,080,384-poll wait ends,
// through the rollback to its rolled-back result ("Not installed.  Original
// bios image unchanged."):
// host wall time, the modelled time on the board, the polls of the wait, and
// for exe the instructions and hooks. One iteration each: on exe it is the
// longest run the bench knows.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/outcome.h"
#include "emu/exe_session.h"
#include "loader/machine/host/native_session.h"
#include "sim/board.h"
#include "sim/session.h"

namespace {

constexpr uint32_t kImageBytes = 0x20000;
constexpr uint64_t kPollNs = 1'250;  // a status read and its delay write
constexpr uint16_t kKeyDigit3 = 0x0433;
constexpr uint16_t kKeyEnter = 0x1C0D;
constexpr uint16_t kKeyY = 0x1579;
constexpr char kRolledBack[] = "rolled-back";

std::filesystem::path make_disk() {
    const std::filesystem::path disk =
        std::filesystem::temp_directory_path() / "flashldr-erase-timeout-bench";
    std::filesystem::create_directories(disk);
    std::ofstream image(disk / "ZL_TRVNX.BIO", std::ios::binary);
    for (uint32_t i = 0; i < kImageBytes; ++i)
        image.put(char(0x3C ^ (i * 11) ^ (i >> 7)));
    return disk;
}

enum class Backend { Native, Exe };

void erase_timeout(benchmark::State& state, Backend backend) {
    const std::filesystem::path disk = make_disk();
    uint64_t simulated_ns = 0;
    uint64_t wait_polls = 0;
    ExeCounters counters;
    for (auto _ : state) {
        sim::BoardConfig config;
        config.dos.disk_dir = disk.string();
        config.flash.faults = {{sim::FlashFaultKind::SlowErase, 0x00000}};
        sim::Board board(config);
        board.trace().set_enabled(false);
        for (uint32_t c = 0; c < kImageBytes; ++c)
            board.flash().array()[c] = uint8_t(0xA5 ^ c);
        const std::vector<uint8_t> before = board.flash().array();
        std::optional<sim::FlashOperation> erase;
        uint64_t gave_up_ns = 0;
        board.when(sim::Trigger::FlashWriteIgnored, [&] {
            erase = board.flash().last_operation();
            gave_up_ns = board.clock().now_ns();
        });
        std::unique_ptr<sim::Session> session =
            backend == Backend::Exe ? make_exe_session(board, FLASHLDR_EXE_PATH, FLASHLDR_MAP_PATH)
                                    : make_native_session(board);
        const sim::ScriptResult result =
            sim::run_script(*session, {{kKeyDigit3, false}, {kKeyEnter, false}, {kKeyY, false}});
        const std::string shown = app::read_loader_screen(board).result.name;
        if (result.end != sim::RunEnd::WaitingForKey || shown != kRolledBack ||
            board.flash().array() != before || !erase) {
            state.SkipWithError(("the run ended " + std::string(sim::run_end_name(result.end)) +
                                 " showing " + shown + " " + session->failure())
                                    .c_str());
            break;
        }
        simulated_ns += board.clock().now_ns();
        wait_polls += (gave_up_ns - erase->start_ns) / kPollNs - 1;
        const ExeCounters run = exe_counters(*session);
        counters.instructions += run.instructions;
        counters.hook_calls += run.hook_calls;
    }
    state.counters["simulated_ms"] =
        benchmark::Counter(double(simulated_ns) / 1e6, benchmark::Counter::kAvgIterations);
    state.counters["wait_polls"] =
        benchmark::Counter(double(wait_polls), benchmark::Counter::kAvgIterations);
    if (backend == Backend::Exe) {
        state.counters["instructions"] =
            benchmark::Counter(double(counters.instructions), benchmark::Counter::kAvgIterations);
        state.counters["hook_calls"] =
            benchmark::Counter(double(counters.hook_calls), benchmark::Counter::kAvgIterations);
    }
}

BENCHMARK_CAPTURE(erase_timeout, native, Backend::Native)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK_CAPTURE(erase_timeout, exe, Backend::Exe)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
