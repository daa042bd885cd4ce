// A whole Install from the menu, data-sheet timing, on each backend: a clean
// one up to the restart's wait for a key, one whose first program fails and
// rolls back, and one at a byte that never programs (every rollback pass
// fails); the board's trace off, as the campaign runs. install_recent is the
// clean one with the trace as flashldr-sim keeps it (the recent events and
// the counts), so the two lines side by side show what the trace costs. Each
// case runs once per repetition; the table shows the fastest repetition's
// wall time beside what must not change with speed work: the modelled board
// time and, for exe, the instructions executed and the hooks taken.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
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
constexpr int kRepetitions = 5;
// In the main block, where the old contents are not erased bytes: a rollback
// must program it.
constexpr uint32_t kFaultOffset = 0x10010;

const std::vector<sim::ScriptKey> kInstall = {
    {kKeyDigit3, false}, {kKeyEnter, false}, {kKeyY, false}};

uint8_t image_byte(uint32_t i) {
    return uint8_t(0x3C ^ (i * 11) ^ (i >> 7));
}
uint8_t old_byte(uint32_t i) {
    return uint8_t(0xA5 ^ i);
}

// One folder per process: several benches may run at once on one machine.
const std::filesystem::path& disk() {
    static const std::filesystem::path dir = [] {
        const std::filesystem::path d = std::filesystem::temp_directory_path() /
                                        ("flashldr-install-bench-" + std::to_string(getpid()));
        std::filesystem::create_directories(d);
        std::ofstream image(d / "ZL_TRVNX.BIO", std::ios::binary);
        for (uint32_t i = 0; i < kImageBytes; ++i)
            image.put(char(image_byte(i)));
        return d;
    }();
    return dir;
}

struct DiskCleanup {
    ~DiskCleanup() {
        std::error_code ignored;
        std::filesystem::remove_all(disk(), ignored);
    }
};

enum class Backend { Native, Exe };
enum class Outcome { Installed, RolledBack, RollbackFailed };

struct Case {
    Backend backend;
    std::optional<sim::FlashFaultKind> fault;
    Outcome outcome;
    bool recent = false;  // the trace on, bounded: recent events and counts
};

// What the flash holds after the Install, outside the boot block (which
// neither the image nor a rollback reaches).
bool flash_as_expected(const sim::Board& board, Outcome outcome) {
    constexpr uint32_t kBootBlock = 0x1E000;
    const std::vector<uint8_t>& array = board.flash().array();
    bool old = true;
    bool image = true;
    for (uint32_t c = 0; c < kBootBlock; ++c) {
        old &= array[c] == old_byte(c);
        image &= array[c] == image_byte(c);
    }
    switch (outcome) {
        case Outcome::Installed:
            return image && board.waiting_for_key_at_kbc();
        case Outcome::RolledBack:
            return old && !board.waiting_for_key_at_kbc();
        case Outcome::RollbackFailed:
            return !old && !image && !board.waiting_for_key_at_kbc();
    }
    return false;
}

void install(benchmark::State& state, Case c) {
    uint64_t simulated_ns = 0;
    uint64_t instructions = 0;
    uint64_t hook_calls = 0;
    for (auto _ : state) {
        sim::BoardConfig config;
        config.dos.disk_dir = disk().string();
        if (c.fault) config.flash.faults = {{*c.fault, kFaultOffset}};
        sim::Board board(config);
        board.trace().set_enabled(c.recent);
        for (uint32_t i = 0; i < kImageBytes; ++i)
            board.flash().array()[i] = old_byte(i);
        std::unique_ptr<sim::Session> session =
            c.backend == Backend::Exe
                ? make_exe_session(board, FLASHLDR_EXE_PATH, FLASHLDR_MAP_PATH)
                : make_native_session(board);
        const sim::ScriptResult result = sim::run_script(*session, kInstall);
        if (result.end != sim::RunEnd::WaitingForKey || !flash_as_expected(board, c.outcome)) {
            state.SkipWithError(("install ended " + std::string(sim::run_end_name(result.end)) +
                                 " " + session->failure() + ", flash not as expected")
                                    .c_str());
            break;
        }
        simulated_ns += board.clock().now_ns();
        const ExeCounters counters = exe_counters(*session);
        instructions += counters.instructions;
        hook_calls += counters.hook_calls;
    }
    state.counters["simulated_ns"] =
        benchmark::Counter(double(simulated_ns), benchmark::Counter::kAvgIterations);
    state.counters["instructions"] =
        benchmark::Counter(double(instructions), benchmark::Counter::kAvgIterations);
    state.counters["hook_calls"] =
        benchmark::Counter(double(hook_calls), benchmark::Counter::kAvgIterations);
}

double fastest(const std::vector<double>& v) {
    double best = v.empty() ? 0 : v[0];
    for (double x : v)
        best = x < best ? x : best;
    return best;
}

void add(const char* name, Case c) {
    benchmark::RegisterBenchmark(name, install, c)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()  // the native loader runs on a thread of its own
        ->Iterations(1)
        ->Repetitions(kRepetitions)
        ->ComputeStatistics("min", fastest)
        ->ReportAggregatesOnly(true);
}

const bool registered = [] {
    static DiskCleanup cleanup;
    using K = sim::FlashFaultKind;
    add("install/native", {Backend::Native, std::nullopt, Outcome::Installed});
    add("install/exe", {Backend::Exe, std::nullopt, Outcome::Installed});
    add("install_rollback/native", {Backend::Native, K::ProgramError, Outcome::RolledBack});
    add("install_rollback/exe", {Backend::Exe, K::ProgramError, Outcome::RolledBack});
    add("install_bad_byte/native", {Backend::Native, K::BadByte, Outcome::RollbackFailed});
    add("install_bad_byte/exe", {Backend::Exe, K::BadByte, Outcome::RollbackFailed});
    add("install_recent/native", {Backend::Native, std::nullopt, Outcome::Installed, true});
    add("install_recent/exe", {Backend::Exe, std::nullopt, Outcome::Installed, true});
    return true;
}();

}  // namespace
