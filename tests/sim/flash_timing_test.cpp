// The flash chip's busy time on the board's clock, as a loader meets it
// through the bus: a wait bounded in status reads holds only if those reads
// take long enough in bus time, and what a loader does before the chip is
// ready is refused. Each case is a loader mistake the board must show.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/board.h"

namespace {

using sim::Board;
using sim::BoardConfig;

constexpr uint32_t kWindow = 0xFFFE0000;  // chip offset 0 under the direct mapping
constexpr uint8_t kReadArray = 0xFF;
constexpr uint8_t kClearStatus = 0x50;
constexpr uint8_t kProgramSetup = 0x40;
constexpr uint8_t kEraseSetup = 0x20;
constexpr uint8_t kEraseConfirm = 0xD0;
constexpr uint8_t kReady = 0x80;

uint8_t pattern(uint32_t offset) {
    return uint8_t(0x21 + (offset * 7) % 0xBD);
}

// The board as the flash routines leave it after their set-up.
struct Bus {
    explicit Bus(std::vector<sim::FlashFault> faults = {},
                 sim::FlashTimingMode mode = sim::FlashTimingMode::Typical)
        : b(config(std::move(faults), mode)) {
        for (uint32_t i = 0; i < sim::kFlashBytes; ++i)
            b.flash().array()[i] = pattern(i);
        b.load_flat_limits();
        b.trace().clear();
        b.trace().keep_all();  // notes() reads the refusals on record
    }
    static BoardConfig config(std::vector<sim::FlashFault> faults, sim::FlashTimingMode mode) {
        BoardConfig c;
        c.flash.timing_mode = mode;
        c.kbc.output_port = 0xDF;
        c.piix.xbcs = 0x44;
        c.flash.faults = std::move(faults);
        return c;
    }
    void delay() { b.port_write(sim::kDelayPort, 0, 2); }
    void cycle(uint32_t offset, uint8_t value) {
        b.phys_write(kWindow + offset, value, 1);
        delay();
    }
    uint8_t read(uint32_t offset) { return uint8_t(b.phys_read(kWindow + offset, 1)); }
    // A status wait of at most `polls` reads, each with or without its delay write.
    bool wait(uint32_t offset, uint32_t polls, bool with_delay) {
        for (uint32_t i = 0; i < polls; ++i) {
            const uint8_t status = read(offset);
            if (with_delay) delay();
            if (status & kReady) return true;
        }
        return false;
    }
    size_t notes(const char* what) {
        size_t n = 0;
        for (const auto& e : b.trace().events())
            n += e.kind == sim::TraceKind::Note && e.what == what;
        return n;
    }
    uint8_t chip(uint32_t offset) const { return b.flash().array()[offset]; }

    Board b;
};

// --- bounds in bus time ------------------------------------------------------------------

enum class Operation { Program, ParameterErase, MainErase };

struct BoundCase {
    const char* name;
    Operation operation;
    uint32_t polls;
    bool with_delay;
    bool ready;  // what the wait finds
    std::vector<sim::FlashFault> faults;
};
void PrintTo(const BoundCase& c, std::ostream* os) {
    *os << c.name;
}

class FlashBoundTest : public ::testing::TestWithParam<BoundCase> {};

void start(Bus& bus, Operation operation, uint32_t at) {
    if (operation == Operation::Program) {
        bus.cycle(at, kProgramSetup);
        bus.cycle(at, 0x00);
    } else {
        bus.cycle(at, kEraseSetup);
        bus.cycle(at, kEraseConfirm);
    }
}

uint32_t offset_for(Operation operation) {
    return operation == Operation::Program          ? 0x0E123
           : operation == Operation::ParameterErase ? 0x1C000
                                                    : 0x00000;
}

TEST_P(FlashBoundTest, AWaitHoldsOnlyIfItsReadsTakeTheOperationsTime) {
    const BoundCase& c = GetParam();
    Bus bus(c.faults);
    const uint32_t at = offset_for(c.operation);
    start(bus, c.operation, at);
    EXPECT_EQ(bus.wait(at, c.polls, c.with_delay), c.ready);
}

INSTANTIATE_TEST_SUITE_P(
    Waits, FlashBoundTest,
    ::testing::Values(
        // A byte takes 9 us; a status read is 0.25 us, its delay write 1 us more.
        BoundCase{"program_512_polls_the_loaders_bound", Operation::Program, 512, true, true, {}},
        BoundCase{"program_4_polls_5us_too_short", Operation::Program, 4, true, false, {}},
        BoundCase{"program_28_polls_without_delay_7us_too_short",
                  Operation::Program,
                  28,
                  false,
                  false,
                  {}},
        BoundCase{"program_28_polls_with_delay_35us", Operation::Program, 28, true, true, {}},
        BoundCase{"slow_byte_outlasts_the_65536_poll_bound",
                  Operation::Program,
                  65'536,
                  true,
                  false,
                  {{sim::FlashFaultKind::Slow, 0x0E123}}},
        // A parameter block takes 0.5 s, the main block 1 s.
        BoundCase{"parameter_erase_with_the_program_bound",
                  Operation::ParameterErase,
                  512,
                  true,
                  false,
                  {}},
        BoundCase{"parameter_erase_65536_polls_82ms_too_short",
                  Operation::ParameterErase,
                  65'536,
                  true,
                  false,
                  {}},
        BoundCase{"main_erase_800000_polls_without_delay_200ms_too_short",
                  Operation::MainErase,
                  800'000,
                  false,
                  false,
                  {}},
        BoundCase{"main_erase_88080384_polls_the_loaders_bound",
                  Operation::MainErase,
                  88'080'384,
                  true,
                  true,
                  {}}),
    [](const auto& info) { return std::string(info.param.name); });

// The loader's bounds against a chip at the data sheet's maximum: a byte in
// 400 us, a parameter block in 7 s, the main block in 14 s. A status poll is
// a flash read and a delay write, 1.25 us.
struct MaxBoundCase {
    const char* name;
    Operation operation;
    uint32_t polls;
    bool ready;
};
void PrintTo(const MaxBoundCase& c, std::ostream* os) {
    *os << c.name;
}

class FlashMaxBoundTest : public ::testing::TestWithParam<MaxBoundCase> {};

TEST_P(FlashMaxBoundTest, TheLoadersBoundsHoldForTheSlowestChipWithinItsDataSheet) {
    const MaxBoundCase& c = GetParam();
    Bus bus({}, sim::FlashTimingMode::Max);
    const uint32_t at = offset_for(c.operation);
    start(bus, c.operation, at);
    EXPECT_EQ(bus.wait(at, c.polls, true), c.ready);
}

INSTANTIATE_TEST_SUITE_P(
    Waits, FlashMaxBoundTest,
    ::testing::Values(
        MaxBoundCase{"program_512_polls_640us_hold_a_400us_byte", Operation::Program, 512, true},
        MaxBoundCase{"program_65536_polls_of_the_mapping_test_hold", Operation::Program, 65'536,
                     true},
        MaxBoundCase{"program_300_polls_375us_too_short_for_it", Operation::Program, 300, false},
        MaxBoundCase{"parameter_erase_88080384_polls_110s_hold_7s", Operation::ParameterErase,
                     88'080'384, true},
        MaxBoundCase{"main_erase_88080384_polls_110s_hold_14s", Operation::MainErase, 88'080'384,
                     true},
        MaxBoundCase{"main_erase_11000000_polls_13750ms_too_short", Operation::MainErase,
                     11'000'000, false}),
    [](const auto& info) { return std::string(info.param.name); });

// --- actions before the chip is ready ------------------------------------------------------

struct EarlyCase {
    const char* name;
    void (*act)(Bus&);    // what the loader does instead of waiting
    void (*check)(Bus&);  // what the board shows for it
};
void PrintTo(const EarlyCase& c, std::ostream* os) {
    *os << c.name;
}

class FlashEarlyActionTest : public ::testing::TestWithParam<EarlyCase> {};

TEST_P(FlashEarlyActionTest, TheChipRefusesWhatComesBeforeReady) {
    Bus bus;
    GetParam().act(bus);
    GetParam().check(bus);
    EXPECT_GT(bus.notes(sim::kFlashNoteWriteWhileBusy), 0u) << "the refused write is on record";
}

INSTANTIATE_TEST_SUITE_P(
    Actions, FlashEarlyActionTest,
    ::testing::Values(
        EarlyCase{"read_array_right_after_a_program",
                  [](Bus& bus) {
                      bus.cycle(0x100, kProgramSetup);
                      bus.cycle(0x100, 0x00);
                      bus.cycle(0x100, kReadArray);
                  },
                  [](Bus& bus) {
                      EXPECT_EQ(bus.read(0x100), 0x00) << "the status, busy, not the byte";
                      EXPECT_TRUE(bus.wait(0x100, 512, true));
                      EXPECT_EQ(bus.read(0x100), kReady)
                          << "still status mode: Read Array was lost";
                  }},
        EarlyCase{"next_byte_programmed_without_a_wait",
                  [](Bus& bus) {
                      bus.cycle(0x100, kProgramSetup);
                      bus.cycle(0x100, 0x00);
                      bus.cycle(0x101, kProgramSetup);
                      bus.cycle(0x101, 0x00);
                  },
                  [](Bus& bus) {
                      EXPECT_TRUE(bus.wait(0x101, 512, true));
                      EXPECT_EQ(bus.chip(0x100), 0x00);
                      EXPECT_EQ(bus.chip(0x101), pattern(0x101)) << "the second byte never started";
                  }},
        EarlyCase{"erase_started_while_a_program_runs",
                  [](Bus& bus) {
                      bus.cycle(0x1C100, kProgramSetup);
                      bus.cycle(0x1C100, 0x00);
                      bus.cycle(0x1C000, kEraseSetup);
                      bus.cycle(0x1C000, kEraseConfirm);
                  },
                  [](Bus& bus) {
                      EXPECT_TRUE(bus.wait(0x1C000, 512, true)) << "only the program's 9 us";
                      EXPECT_EQ(bus.chip(0x1C001), pattern(0x1C001)) << "the block not erased";
                  }},
        EarlyCase{"clear_status_written_during_an_erase",
                  [](Bus& bus) {
                      bus.cycle(0x0, kEraseSetup);
                      bus.cycle(0x0, 0x5A);  // a sequence error: bits 5 and 4
                      bus.cycle(0x1C000, kEraseSetup);
                      bus.cycle(0x1C000, kEraseConfirm);
                      bus.cycle(0x1C000, kClearStatus);
                  },
                  [](Bus& bus) {
                      EXPECT_TRUE(bus.wait(0x1C000, 88'080'384, true));
                      EXPECT_EQ(bus.chip(0x1C001), 0xFF) << "the erase itself ran";
                      EXPECT_EQ(bus.read(0x1C000), 0xB0) << "the old error bits were never cleared";
                  }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
