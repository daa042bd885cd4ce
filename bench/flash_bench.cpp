// write_flash on the simulated board, host build, data-sheet busy times:
// host wall time per call, and as counters the time the board models for
// real hardware (simulated ms from the board's clock) in each phase, against
// the chip's own floor: its typical program time for every byte outside the
// boot block plus the three erases, with no bus cycles at all.
//
// Phases are cut at the points the routine makes visible to the board: the
// cache flushes (after set-up, after the save, after programming, after the
// verify), the first Program Setup (erase ends, programming starts) and the
// first Read Array after it (the end of programming, or on a fault the start
// of the rollback).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "loader/flash/flash.h"
#include "loader/machine/host/binding.h"
#include "loader/state/program_state.h"
#include "sim/board.h"

namespace {

constexpr uint32_t kImageBuffer = 0x20000;  // linear, behind a nominal ProgramState
constexpr uint32_t kImageBytes = 0x20000;
constexpr uint32_t kBootBlockBytes = 0x2000;
constexpr double kNsPerMs = 1e6;

// Watches the board at every service call the loader makes.
class PhaseClock : public host::SessionLink {
public:
    explicit PhaseClock(sim::Board& board) : board_(board) {}

    void checkpoint() override {
        const uint64_t now = board_.clock().now_ns();
        while (flushes_.size() < board_.flash_cache().flushes() - flushes_at_start_)
            flushes_.push_back(now);
        const sim::FlashMode mode = board_.flash().mode();
        if (!program_start_ && mode == sim::FlashMode::ProgramSetup) program_start_ = previous_;
        if (program_start_ && !read_array_ && mode == sim::FlashMode::ReadArray)
            read_array_ = previous_;
        previous_ = now;
    }
    void wait_for_key() override {}

    void start() { flushes_at_start_ = board_.flash_cache().flushes(); }
    uint64_t flush(size_t i) const { return i < flushes_.size() ? flushes_[i] : 0; }
    uint64_t program_start() const { return program_start_; }
    uint64_t read_array() const { return read_array_; }

private:
    sim::Board& board_;
    uint64_t flushes_at_start_ = 0;
    std::vector<uint64_t> flushes_;
    uint64_t previous_ = 0;
    uint64_t program_start_ = 0;
    uint64_t read_array_ = 0;
};

struct Run {
    std::unique_ptr<sim::Board> board;
    std::unique_ptr<PhaseClock> clock;
};

uint8_t pattern(uint32_t i, uint8_t seed) {
    return uint8_t(seed ^ (i * 13) ^ (i >> 8) ^ 0x5A);
}

// A probed board holding one image and a full-size other image to write.
Run prepare(const std::vector<sim::FlashFault>& faults) {
    host::bind(nullptr);
    sim::BoardConfig config;  // data-sheet timing
    config.flash.faults = faults;
    Run run{std::make_unique<sim::Board>(config), nullptr};
    sim::Board& board = *run.board;
    board.trace().set_enabled(false);
    for (uint32_t c = 0; c < kImageBytes; ++c)
        board.flash().array()[c] = pattern(c, 0x11);
    state = ProgramState{};
    state.image_buffer = kImageBuffer;
    state.saved_buffer = kImageBuffer + kImageBytes;
    host::bind(&board);
    if (probe_board() != ProbeOutcome::Identified) return run;
    for (uint32_t k = 0; k < kImageBytes; ++k)
        board.memory().write8(kImageBuffer + k, pattern(k, 0x77));
    state.image_size = kImageBytes;
    run.clock = std::make_unique<PhaseClock>(board);
    host::bind(&board, run.clock.get());
    run.clock->start();
    return run;
}

double ms(uint64_t ns) {
    return double(ns) / kNsPerMs;
}

double chip_floor_ms(const sim::FlashTiming& t) {
    return ms((kImageBytes - kBootBlockBytes) * t.program_ns + t.main_erase_ns +
              2 * t.parameter_erase_ns);
}

enum class Outcome { Written, RolledBack };

void write_flash_call(benchmark::State& bench, Outcome outcome,
                      std::vector<sim::FlashFault> faults) {
    for (auto _ : bench) {
        bench.PauseTiming();
        Run run = prepare(faults);
        sim::Board& board = *run.board;
        const uint64_t start = board.clock().now_ns();
        bench.ResumeTiming();

        const bool ok = write_flash() == WriteOutcome::Written;

        bench.PauseTiming();
        host::bind(nullptr);
        if (ok != (outcome == Outcome::Written)) {
            bench.SkipWithError("write_flash ended otherwise than the case expects");
            break;
        }
        const PhaseClock& p = *run.clock;
        const uint64_t end = board.clock().now_ns();
        auto& c = bench.counters;
        c["sim_total_ms"] = ms(end - start);
        c["floor_ms"] = chip_floor_ms(board.config().flash.timing);
        c["sim_setup_ms"] = ms(p.flush(0) - start);
        c["sim_save_ms"] = ms(p.flush(1) - p.flush(0));
        c["sim_erase_ms"] = ms(p.program_start() - p.flush(1));
        if (outcome == Outcome::Written) {
            c["sim_program_ms"] = ms(p.flush(2) - p.program_start());
            c["sim_verify_ms"] = ms(p.flush(3) - p.flush(2));
            c["sim_over_floor"] = ms(end - start) / chip_floor_ms(board.config().flash.timing);
        } else {
            c["sim_program_ms"] = ms(p.read_array() - p.program_start());
            c["sim_rollback_ms"] = ms(end - p.read_array());
        }
        bench.ResumeTiming();
    }
}

const std::vector<sim::FlashFault> kNoFaults;
// The first byte of programming fails: the rollback erases six blocks and
// programs the whole window once.
const std::vector<sim::FlashFault> kFirstByteFails = {{sim::FlashFaultKind::ProgramError, 0x10000}};

BENCHMARK_CAPTURE(write_flash_call, written, Outcome::Written, kNoFaults)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(write_flash_call, rolled_back, Outcome::RolledBack, kFirstByteFails)
    ->Unit(benchmark::kMillisecond);

}  // namespace
