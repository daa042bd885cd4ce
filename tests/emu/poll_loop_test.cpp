// FLASHLDR.EXE's status poll handed to the board a run of passes at a time:
// found only where its bytes are the loop's, and the same run with it as
// without, to the instruction, the hook and the trace count.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <memory>
#include <vector>

#include "emu/exe_session.h"
#include "emu/mz_image.h"
#include "emu/poll_loop.h"
#include "emu/symbol_map.h"
#include "sim/board.h"
#include "sim/session.h"
#include "tests/common/temp_folder.h"

namespace {

using emu::PollLoop;
using emu::SymbolMap;

// A file that cannot be opened comes back as an empty vector, so the failure shows up later, in
// the loader's result.
std::vector<uint8_t> read_file(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The load module as DOS would place it, and the map beside it.
struct Program {
    // Failures here are EXPECTs because a fatal ASSERT returns from the function, which a
    // constructor does not allow. The module is copied out of memory, from load segment times 16
    // on, so its indexes are offsets within the load module.
    Program() {
        const std::vector<uint8_t> file = read_file(FLASHLDR_EXE_PATH);
        const emu::LoadResult loaded = emu::load_mz(file, 0x0800, 0xA000, memory);
        EXPECT_TRUE(loaded.ok) << loaded.error;
        const uint8_t* start = memory.data() + uint32_t(loaded.entry.load_segment) * 16;
        module.assign(start, start + loaded.entry.module_bytes);
        std::ifstream map(FLASHLDR_MAP_PATH);
        symbols = SymbolMap::parse(map);
    }
    // A name the map lacks gives 0 rather than a failure.
    uint16_t at(const char* name) const { return symbols.offset_of(name).value_or(0); }

    sim::Memory memory;
    std::vector<uint8_t> module;
    SymbolMap symbols;
};

// Checks the finder both ways: it must accept the module as built, then refuse it after a change
// of one byte, and refuse it again when the map does not name the function.
TEST(PollLoop, FoundInTheBuiltProgramOnlyAsItStands) {
    const Program program;
    const std::optional<PollLoop> loop = emu::find_poll_loop(program.module, program.symbols);
    ASSERT_TRUE(loop.has_value()) << "FLASHLDR.EXE's poll_ready is not the loop the emulator "
                                     "knows: emu/poll_loop.cpp must learn its new bytes";
    // Strictly greater: the loop's head lies behind the function's entry, not on it.
    EXPECT_GT(loop->head, program.at("poll_ready"));
    EXPECT_EQ(loop->pass_instructions, 19u);

    struct Mutation {
        const char* name;
        std::function<void(std::vector<uint8_t>&, uint32_t head, const Program&)> apply;
    };
    // Two changes are placed relative to the loop's head and two at routines looked up in the map,
    // so the finder has to compare io_delay and phys_read8 as well as the loop. The 64h put over
    // the first byte of phys_read8 is the FS override prefix.
    const Mutation mutations[] = {
        {"loop_compares_another_register",
         [](std::vector<uint8_t>& m, uint32_t head, const Program&) { m[head + 2] = 0xF6; }},
        {"read_call_lands_elsewhere",
         [](std::vector<uint8_t>& m, uint32_t head, const Program&) { ++m[head + 16]; }},
        {"delay_writes_another_port",
         [](std::vector<uint8_t>& m, uint32_t, const Program& p) { m[p.at("io_delay") + 4] = 0xEC; }},
        {"read_through_another_segment",
         [](std::vector<uint8_t>& m, uint32_t, const Program& p) { m[p.at("phys_read8")] = 0x64; }},
    };
    for (const Mutation& mutation : mutations) {
        SCOPED_TRACE(mutation.name);
        // A fresh copy per mutation keeps the changes from piling up, so a refusal is down to this
        // one byte.
        std::vector<uint8_t> module = program.module;
        mutation.apply(module, loop->head, program);
        EXPECT_FALSE(emu::find_poll_loop(module, program.symbols).has_value());
    }
    // The module is untouched here and the other two names are present, which leaves the absent
    // poll_ready as the reason for the refusal.
    std::istringstream no_poll("0010 phys_read8\n0020 io_delay\n");
    EXPECT_FALSE(emu::find_poll_loop(program.module, SymbolMap::parse(no_poll)).has_value())
        << "without poll_ready in the map";
}

// 128 KB, the size of both the chip's contents and the image file.
constexpr uint32_t kChip = 0x20000;
constexpr uint16_t kKey3 = 0x0433;
constexpr uint16_t kEnter = 0x1C0D;
constexpr uint16_t kY = 0x1579;

struct RunCase {
    const char* name;
    // May be null, which leaves the board's default configuration; a plain function pointer, so
    // the lambdas given here cannot capture.
    void (*configure)(sim::BoardConfig&);
    std::vector<sim::ScriptKey> keys;
    bool pulse = false;  // a pulse every 5 ms of board time, logging the clock
};

void PrintTo(const RunCase& c, std::ostream* os) {
    *os << c.name;
}

// One Install (or what the case makes of it) on a fresh board, with the
// poll handed to the board or not.
struct ExeRunResult {
    // Two entries: how the first run ended, then how the scripted keys ended.
    std::vector<sim::RunEnd> ends;
    uint64_t now_ns = 0;
    // Indexed by trace kind, so a difference in one kind is not hidden by another.
    std::vector<uint64_t> counts;
    std::vector<std::string> recent;
    ExeCounters counters;
    std::vector<uint8_t> chip;
    std::vector<uint16_t> screen;
    std::vector<uint64_t> pulses;
};

// Sets up the board, fills the chip, runs once without keys and then plays the script. What the
// comparison needs is copied into the result, because board and session are gone on return.
ExeRunResult run_install(const RunCase& c, const std::filesystem::path& disk, bool repeat) {
    sim::BoardConfig config;
    config.dos.disk_dir = disk.string();
    if (c.configure) c.configure(config);
    sim::Board board(config);
    // A known old content for the chip. The i >> 8 term makes 256-byte pages differ: byte 0 is
    // A5h, byte 1 is A2h and byte 100h is A4h, where i * 7 alone would repeat A5h.
    for (uint32_t i = 0; i < kChip; ++i)
        board.flash().array()[i] = uint8_t(0xA5 ^ (i * 7) ^ (i >> 8));
    ExeRunResult result;
    // The interval is in nanoseconds. The callback writes into the local result, so it must not
    // fire after this function has returned.
    if (c.pulse)
        board.set_pulse(5'000'000, [&] { result.pulses.push_back(board.clock().now_ns()); });
    std::unique_ptr<sim::Session> session = make_exe_session(
        board, FLASHLDR_EXE_PATH, FLASHLDR_MAP_PATH, ExeOptions{.repeat_polls = repeat});
    result.ends.push_back(session->run());
    result.ends.push_back(sim::run_script(*session, c.keys).end);
    result.now_ns = board.clock().now_ns();
    for (size_t kind = 0; kind < sim::kTraceKinds; ++kind)
        result.counts.push_back(board.trace().count(sim::TraceKind(kind)));
    // Kept as text lines, so that a mismatch prints readable events.
    for (const sim::TraceEvent& event : board.trace().recent())
        result.recent.push_back(sim::trace_line(event));
    result.counters = exe_counters(*session);
    result.chip = board.flash().array();
    for (int i = 0; i < sim::kScreenCells; ++i)
        result.screen.push_back(board.screen_cell(i));
    return result;
}

class PollRepeatRun : public ::testing::TestWithParam<RunCase> {
protected:
    test_support::TempFolder temp_{"poll"};
};

// Runs the same case twice, with polls repeated by the board and without, and demands equal
// results. The repeat counters are the exception: they must differ, or the test would compare two
// runs of the same kind.
TEST_P(PollRepeatRun, TheSameRunAsPassByPass) {
    const RunCase& c = GetParam();
    std::vector<uint8_t> image(kChip);
    // Another pattern than the chip starts with: byte 0 is 3Ch here and A5h there, so contents
    // that were programmed can be told from old ones.
    for (uint32_t i = 0; i < kChip; ++i)
        image[i] = uint8_t(0x3C ^ (i * 11) ^ (i >> 7));
    ExeRunResult runs[2];
    for (bool repeat : {false, true}) {
        // Separate folders, so that nothing the first run leaves on its disk can reach the second.
        const std::filesystem::path disk = temp_.path() / (repeat ? "at-once" : "pass-by-pass");
        std::filesystem::create_directories(disk);
        // The stream is a temporary and closes at the end of the statement, so the whole image is
        // on disk before the run starts.
        std::ofstream(disk / "ZL_TRVNX.BIO", std::ios::binary)
            .write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
        // The bool is the index: false fills runs[0], true fills runs[1].
        runs[repeat] = run_install(c, disk, repeat);
    }
    const ExeRunResult& by_pass = runs[0];
    const ExeRunResult& at_once = runs[1];
    EXPECT_EQ(by_pass.counters.repeated_polls, 0u);
    EXPECT_GT(at_once.counters.repeated_polls, 1000u) << "the board took the passes";
    EXPECT_EQ(at_once.ends, by_pass.ends);
    EXPECT_EQ(at_once.now_ns, by_pass.now_ns);
    EXPECT_EQ(at_once.counts, by_pass.counts);
    EXPECT_EQ(at_once.recent, by_pass.recent);
    EXPECT_EQ(at_once.counters.instructions, by_pass.counters.instructions);
    EXPECT_EQ(at_once.counters.hook_calls, by_pass.counters.hook_calls);
    EXPECT_EQ(at_once.chip, by_pass.chip);
    EXPECT_EQ(at_once.screen, by_pass.screen);
    EXPECT_EQ(at_once.pulses, by_pass.pulses);
}

const std::vector<sim::ScriptKey> kInstall = {{kKey3}, {kEnter}, {kY}};

INSTANTIATE_TEST_SUITE_P(
    Installs, PollRepeatRun,
    ::testing::Values(
        RunCase{"installed", nullptr, kInstall},
        // The program wait gives up at its bound with the chip still busy.
        RunCase{"program_wait_runs_out",
                [](sim::BoardConfig& c) {
                    c.flash.faults.push_back({sim::FlashFaultKind::Slow, 0x00100});
                },
                kInstall},
        RunCase{"power_cut_in_the_main_erase",
                [](sim::BoardConfig& c) {
                    // The cut is set by time and not by an event, so the two runs agree on the
                    // chip's contents only if their clocks agree up to that point.
                    c.power_cut = sim::PowerCut{sim::PowerCutAt::Time, 500'000'000};
                },
                kInstall},
        RunCase{"pulses", nullptr, kInstall, true},
        RunCase{"key_typed_ahead", nullptr, {{kKey3}, {kEnter}, {kY}, {kEnter, true}}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
