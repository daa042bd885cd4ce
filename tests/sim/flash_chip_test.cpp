// The 28F001BX-T model at chip offsets: command sequences, the status register,
// what programming and erasing do to the array, the locked boot block, VPP,
// busy times on the clock, and every injected fault.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "sim/flash_chip.h"
#include "tests/common/case_name.h"

namespace {

using sim::FlashChip;
using sim::FlashConfig;
using sim::FlashFault;
using sim::FlashFaultKind;
using sim::FlashMode;

// Data-sheet values, written out rather than taken from the model.
constexpr uint8_t kReadArray = 0xFF;
constexpr uint8_t kIdentifier = 0x90;
constexpr uint8_t kReadStatus = 0x70;
constexpr uint8_t kClearStatus = 0x50;
constexpr uint8_t kProgramSetup = 0x40;
constexpr uint8_t kEraseSetup = 0x20;
constexpr uint8_t kEraseConfirm = 0xD0;

// A status poll as the board charges it: a flash cycle and a delay write.
constexpr uint64_t kPollNs = 1'250;
// wait_ready reads before it advances the clock, so the busy reads fall at 0, 1,250 and so on up
// to 8,750 ns. The ninth, at 10,000 ns, is the first past the 9,000 ns end.
constexpr uint32_t kProgramReads = 8;          // 9 us at 1.25 us a status read
// One second divides evenly by 1,250 ns, so the read after 800,000 polls lands exactly on the end,
// and the end itself already counts as ready.
constexpr uint32_t kMainEraseReads = 800000;   // 1 s
constexpr uint32_t kParamEraseReads = 400000;  // 0.5 s
// At 1.25 us a poll this is 2.5 s. The slow erase needs a longer wait and passes its own limit.
constexpr uint32_t kNeverReads = 2'000'000;    // more than any operation takes

// Neither 00h nor FFh anywhere, and different from one offset to the next.
uint8_t pattern(uint32_t offset) {
    // The remainder is a multiple of 7 below 189, so the values lie between 21h and D7h and repeat
    // after 27 offsets. Neighbours differ, which exposes an access that is off by one.
    return uint8_t(0x21 + (offset * 7) % 0xBD);
}

std::vector<uint8_t> patterned() {
    std::vector<uint8_t> bytes(sim::kFlashBytes);
    for (uint32_t i = 0; i < bytes.size(); ++i)
        bytes[i] = pattern(i);
    return bytes;
}

// When the wait runs out, ready stays false, busy_reads equals the limit and status holds the last
// busy value, so a test can still look at the error bits.
struct Ready {
    bool ready = false;
    uint32_t busy_reads = 0;  // reads that showed bit 7 clear
    uint8_t status = 0;       // the last status read
};

class FlashChipTest : public ::testing::Test {
protected:
    // The configuration is fixed when the chip is built, so derived fixtures pass their faults up
    // through this constructor. The pattern is stored straight into the array, with no command
    // cycles and no time spent.
    explicit FlashChipTest(FlashConfig config = {}) : chip(trace, clock, std::move(config)) {
        chip.array() = patterned();
    }

    // Data-sheet operations, as a program writes them.
    void program_byte(uint32_t offset, uint8_t data) {
        // Leaves the operation running: the caller has to poll or advance the clock, and writes
        // made before the end are ignored.
        chip.write(offset, kProgramSetup);
        chip.write(offset, data);
    }
    void erase_block(uint32_t offset) {
        chip.write(offset, kEraseSetup);
        chip.write(offset, kEraseConfirm);
    }
    // One status poll: the read, then the bus time it and its delay write take.
    uint8_t read(uint32_t offset) {
        // The value is sampled before the time is charged. Swapping the two steps would make each
        // expected busy count one lower.
        const uint8_t value = chip.read(offset);
        clock.advance(kPollNs);
        return value;
    }
    // Bit 7 means ready only while the chip returns status. In array mode the loop would test a
    // data byte, so call this after an operation has started or in status mode. The offset is
    // free, because status appears at any address.
    Ready wait_ready(uint32_t offset, uint32_t max_reads = kNeverReads) {
        Ready r;
        for (uint32_t i = 0; i < max_reads; ++i) {
            r.status = read(offset);
            if (r.status & 0x80) {
                // The poll that found the chip ready has already advanced the clock, so on return
                // the time is one poll past the moment of that read.
                r.ready = true;
                return r;
            }
            ++r.busy_reads;
        }
        return r;
    }
    // Counts notes from the retained events, so it depends on the trace being built with
    // TraceKeeping::All.
    size_t notes(const char* what) const {
        size_t n = 0;
        for (const auto& e : trace.events())
            n += e.kind == sim::TraceKind::Note && e.what == what;
        return n;
    }
    size_t bytes_changed(const std::vector<uint8_t>& before) const {
        size_t n = 0;
        for (size_t i = 0; i < before.size(); ++i)
            n += before[i] != chip.array()[i];
        return n;
    }

    // The chip is constructed from the trace and clock, so both must be declared before it. The
    // tests move time on this clock, and the chip judges its busy state by it.
    sim::Clock clock;
    sim::Trace trace{sim::TraceKeeping::All};
    FlashChip chip;
};

// Leaves the rest of the configuration at its defaults. The list may name one offset more than
// once, and the silent cases use that to queue several failures on a byte.
FlashConfig with_faults(std::vector<FlashFault> faults) {
    FlashConfig config;
    config.faults = std::move(faults);
    return config;
}

// --- identifier ---------------------------------------------------------------------

struct IdCase {
    const char* name;
    uint8_t manufacturer;
    uint8_t device;
    uint32_t base;  // where the two reads are made; only A0 is decoded
};

void PrintTo(const IdCase& c, std::ostream* os) {
    *os << c.name;
}

class FlashIdentifierTest : public ::testing::TestWithParam<IdCase> {};

TEST_P(FlashIdentifierTest, CodesAtA0ThenArrayAgain) {
    const IdCase& c = GetParam();
    sim::Clock clock;
    sim::Trace trace{sim::TraceKeeping::All};
    FlashConfig config;
    // The codes go into the configuration before the chip is built. This is why the test makes its
    // own chip instead of using FlashChipTest, whose configuration is chosen by the fixture's
    // constructor.
    config.manufacturer_code = c.manufacturer;
    config.device_code = c.device;
    FlashChip chip(trace, clock, config);
    chip.array() = patterned();

    chip.write(c.base, kIdentifier);
    EXPECT_EQ(chip.mode(), FlashMode::ReadIdentifier);
    EXPECT_EQ(chip.read(c.base), c.manufacturer) << "manufacturer code at A0 = 0";
    EXPECT_EQ(chip.read(c.base + 1), c.device) << "device code at A0 = 1";
    // Going back to the first address shows that the answer follows A0 rather than the number of
    // reads made since the command.
    EXPECT_EQ(chip.read(c.base), c.manufacturer) << "identifier mode lasts until a command";
    chip.write(c.base, kReadArray);
    EXPECT_TRUE(chip.in_read_array());
    EXPECT_EQ(chip.read(c.base), pattern(c.base));
    EXPECT_EQ(chip.read(c.base + 1), pattern(c.base + 1));
}

// The swapped pair and the A2h device show that the codes come from the configuration. The 1E000h
// base shows that the boot block, though locked against changes, still answers identifier reads.
INSTANTIATE_TEST_SUITE_P(Ids, FlashIdentifierTest,
                         ::testing::Values(IdCase{"default_8994_at_00000h", 0x89, 0x94, 0x00000},
                                           IdCase{"default_8994_at_10000h", 0x89, 0x94, 0x10000},
                                           IdCase{"swapped_9489_at_00000h", 0x94, 0x89, 0x00000},
                                           IdCase{"other_part_89A2_at_1E000h", 0x89, 0xA2,
                                                  0x1E000}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- program ------------------------------------------------------------------------

struct ProgramCase {
    const char* name;
    uint32_t offset;
    uint8_t old_value;
    uint8_t data;
    uint8_t setup;   // 40h or its alternate 10h
    uint8_t expect;  // the array byte afterwards
    uint8_t status;  // once ready
    uint32_t busy_reads;
};

void PrintTo(const ProgramCase& c, std::ostream* os) {
    *os << c.name;
}

class FlashProgramTest : public FlashChipTest, public ::testing::WithParamInterface<ProgramCase> {};

TEST_P(FlashProgramTest, ArrayBecomesOldAndDataOrStaysLocked) {
    const ProgramCase& c = GetParam();
    chip.array()[c.offset] = c.old_value;
    // The copy is taken after the old value is planted, so that later comparisons see only what
    // the commands changed.
    std::vector<uint8_t> before = chip.array();

    chip.write(c.offset, c.setup);
    EXPECT_EQ(chip.mode(), FlashMode::ProgramSetup);
    EXPECT_EQ(chip.array(), before) << "Program Setup alone changes nothing";
    chip.write(c.offset, c.data);

    Ready r = wait_ready(c.offset);
    ASSERT_TRUE(r.ready);
    EXPECT_EQ(r.busy_reads, c.busy_reads) << "status reads with bit 7 clear";
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(read(c.offset), c.status) << "reads return status until Read Array";
    EXPECT_EQ(chip.mode(), FlashMode::ReadStatus);
    EXPECT_EQ(chip.array()[c.offset], c.expect);
    // Patching the one expected byte into the copy turns the whole-array comparison into a check
    // on the other offsets.
    before[c.offset] = c.expect;
    EXPECT_EQ(chip.array(), before) << "no other byte changes";

    chip.write(c.offset, kReadArray);
    EXPECT_EQ(read(c.offset), c.expect);
}

// Bit 4 is expected when data asks for a 1 where the cell holds 0. With 3Ch and 5Ah the cell
// becomes 18h, but data bits 6 and 1 cannot be set, so the status is 90h. Programming A5h over A5h
// asks for no such bit and ends with 80h. The last offsets sit on either side of the block
// boundaries, where the lock begins at 1E000h.
INSTANTIATE_TEST_SUITE_P(
    Programs, FlashProgramTest,
    ::testing::Values(
        ProgramCase{"erased_to_5Ah", 0x00100, 0xFF, 0x5A, 0x40, 0x5A, 0x80, kProgramReads},
        ProgramCase{"clears_bits_F3h_to_33h", 0x0E000, 0xF3, 0x33, 0x40, 0x33, 0x80, kProgramReads},
        ProgramCase{"own_value_A5h", 0x0E000, 0xA5, 0xA5, 0x40, 0xA5, 0x80, kProgramReads},
        ProgramCase{"alternate_setup_10h", 0x12345, 0xFF, 0x6C, 0x10, 0x6C, 0x80, kProgramReads},
        ProgramCase{"program_over_zero_bit", 0x00200, 0x0F, 0xF0, 0x40, 0x00, 0x90, kProgramReads},
        ProgramCase{"program_over_zero_bit_keeps_and", 0x00201, 0x3C, 0x5A, 0x40, 0x18, 0x90,
                    kProgramReads},
        ProgramCase{"main_block_last_1BFFFh", 0x1BFFF, 0xFF, 0x42, 0x40, 0x42, 0x80, kProgramReads},
        ProgramCase{"parameter_1C000h", 0x1C000, 0xFF, 0x42, 0x40, 0x42, 0x80, kProgramReads},
        ProgramCase{"parameter_1DFFFh", 0x1DFFF, 0xFF, 0x42, 0x40, 0x42, 0x80, kProgramReads},
        ProgramCase{"boot_block_1E000h_locked", 0x1E000, 0xFF, 0x42, 0x40, 0xFF, 0x90, 0},
        ProgramCase{"boot_block_1FFFFh_locked", 0x1FFFF, 0x77, 0x33, 0x40, 0x77, 0x90, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// The setup cycle goes to 300h and the data cycle to 301h. Both start as FFh, so whichever cell
// took the value would show it.
TEST_F(FlashChipTest, DataCycleAddressIsTheOneProgrammed) {
    chip.array()[0x300] = 0xFF;
    chip.array()[0x301] = 0xFF;
    chip.write(0x300, kProgramSetup);
    chip.write(0x301, 0x24);
    wait_ready(0x301);
    EXPECT_EQ(chip.array()[0x300], 0xFF);
    EXPECT_EQ(chip.array()[0x301], 0x24);
}

TEST_F(FlashChipTest, ReadsWhileBusyShowStatusAtEveryAddress) {
    chip.array()[0x400] = 0xFF;
    program_byte(0x400, 0x11);
    EXPECT_TRUE(chip.busy());
    EXPECT_EQ(read(0x1FFFF), 0x00) << "busy: bit 7 clear, no error bits";
    EXPECT_EQ(read(0x00000), 0x00);
    Ready r = wait_ready(0x12345);
    // The two reads made before wait_ready already used 2,500 ns, so it sees only the remaining 6
    // of the 8 busy polls.
    EXPECT_EQ(r.busy_reads + 2, kProgramReads);
    EXPECT_EQ(r.status, 0x80);
}

// The operation's end is a moment on the clock: polls that take no time
// never see it, one poll after the time has passed does.
TEST_F(FlashChipTest, BusyUntilTheClockPassesTheOperationsEnd) {
    // The times are the typical figures of the default configuration. Each case starts with a
    // reset, which puts the chip back in array mode with its status clear, while the clock runs on
    // from the case before.
    struct Case {
        const char* name;
        bool erase;
        uint32_t offset;
        uint64_t ns;
    };
    const Case cases[] = {
        {"program_9us", false, 0x00500, 9'000},
        {"parameter_erase_500ms", true, 0x1D000, 500'000'000},
        {"main_erase_1s", true, 0x04000, 1'000'000'000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        chip.reset();
        if (c.erase)
            erase_block(c.offset);
        else
            program_byte(c.offset, 0x00);
        // Calls chip.read directly, because the fixture's read would advance the clock. A model
        // that counted reads instead of time would turn ready somewhere in these 100,000.
        for (int i = 0; i < 100'000; ++i)
            ASSERT_EQ(chip.read(0x0), 0x00) << "reads without time passing stay busy";
        clock.advance(c.ns - 1);
        EXPECT_EQ(chip.read(0x0), 0x00) << "1 ns before the end";
        clock.advance(1);
        EXPECT_EQ(chip.read(0x0), 0x80) << "at the end, after a single read";
    }
}

// --- timing modes -------------------------------------------------------------------
// The figures the modes take: typical 9 us a byte, 0.5 s a parameter block,
// 1 s the main block; maximum 400 us, 7 s, 14 s.

enum class Op { Program, ParameterErase, MainErase };

// Starts one operation of the kind on a fresh chip and returns its time,
// measured as the moment the status first shows ready.
struct TimedChip {
    // The trace is left at its default because the timing tests look at the status and the
    // operation record, not at events.
    explicit TimedChip(FlashConfig config) : chip(trace, clock, std::move(config)) {}
    // Returns the offset that was written, for the caller to poll, and leaves the clock where it
    // is. The duration comes from took or ends_at.
    uint64_t start(Op op) {
        // The offset selects the block and with it the time: 04321h and 0 are in the main block,
        // 1D000h is a parameter block.
        const uint32_t at = op == Op::Program ? 0x04321 : op == Op::ParameterErase ? 0x1D000 : 0;
        chip.write(at, op == Op::Program ? kProgramSetup : kEraseSetup);
        chip.write(at, op == Op::Program ? 0x00 : kEraseConfirm);
        return at;
    }
    // Busy 1 ns before `ns`, ready at it.
    bool ends_at(uint32_t at, uint64_t ns) {
        // The time is counted from now, so call this right after start. ns must be at least 1,
        // since ns - 1 would wrap at zero.
        const uint64_t from = clock.now_ns();
        clock.advance(ns - 1);
        // Comparing the whole status byte, not just bit 7, makes an operation that ends with an
        // error bit fail the check too.
        const bool busy = chip.read(at) == 0x00;
        clock.advance(1);
        const bool ready = chip.read(at) == 0x80;
        // Puts the clock back to the time on entry. The chip's recorded operation is left as it
        // is, so it counts as busy again afterwards.
        clock.reset();
        clock.advance(from);
        return busy && ready;
    }
    // The end time is already known when the operation starts, so this works before any time has
    // passed.
    uint64_t took() const { return chip.last_operation().end_ns - chip.last_operation().start_ns; }

    sim::Clock clock;
    sim::Trace trace;
    FlashChip chip;
};

struct ModeCase {
    const char* name;
    sim::FlashTimingMode mode;
    Op op;
    uint64_t ns;
};
void PrintTo(const ModeCase& c, std::ostream* os) {
    *os << c.name;
}

class FlashTimingModeTest : public ::testing::TestWithParam<ModeCase> {};

TEST_P(FlashTimingModeTest, TypicalAndMaxTakeTheDataSheetFigure) {
    const ModeCase& c = GetParam();
    FlashConfig config;
    config.timing_mode = c.mode;
    // Three fresh chips from one configuration must give the same time, which separates these
    // modes from Spread, where the time is drawn.
    for (int i = 0; i < 3; ++i) {
        TimedChip t(config);
        const uint32_t at = t.start(c.op);
        EXPECT_TRUE(t.ends_at(at, c.ns)) << "operation " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Modes, FlashTimingModeTest,
    ::testing::Values(
        ModeCase{"typical_byte_9us", sim::FlashTimingMode::Typical, Op::Program, 9'000},
        ModeCase{"typical_parameter_block_500ms", sim::FlashTimingMode::Typical, Op::ParameterErase,
                 500'000'000},
        ModeCase{"typical_main_block_1s", sim::FlashTimingMode::Typical, Op::MainErase,
                 1'000'000'000},
        ModeCase{"max_byte_400us", sim::FlashTimingMode::Max, Op::Program, 400'000},
        ModeCase{"max_parameter_block_7s", sim::FlashTimingMode::Max, Op::ParameterErase,
                 7'000'000'000},
        ModeCase{"max_main_block_14s", sim::FlashTimingMode::Max, Op::MainErase, 14'000'000'000}),
    [](const auto& info) { return std::string(info.param.name); });

struct SpreadCase {
    const char* name;
    Op op;
    uint64_t typical_ns;
    uint64_t max_ns;
};
void PrintTo(const SpreadCase& c, std::ostream* os) {
    *os << c.name;
}

class FlashSpreadTest : public ::testing::TestWithParam<SpreadCase> {};

// Each operation draws its own time between the figures; the seed decides it
// all, the order of operations included.
TEST_P(FlashSpreadTest, EachOperationBetweenTypicalAndMaxTheSameForTheSameSeed) {
    const SpreadCase& c = GetParam();
    // Builds a new clock and chip for each call, so two calls with one seed begin in the same
    // state and must draw the same 200 times in the same order.
    auto times = [&](uint64_t seed) {
        FlashConfig config;
        config.timing_mode = sim::FlashTimingMode::Spread;
        config.seed = seed;
        TimedChip t(config);
        std::vector<uint64_t> took;
        for (int i = 0; i < 200; ++i) {
            const uint32_t at = t.start(c.op);
            took.push_back(t.took());
            // Moves exactly to the end of the operation. Stopping short would leave the chip busy,
            // and the next start would be ignored as a write while busy.
            t.clock.advance(took.back());
            // Only bit 7 is compared, so an error bit would not affect this timing check.
            EXPECT_EQ(t.chip.read(at) & 0x80, 0x80) << "ready at its own time";
        }
        return took;
    };
    const std::vector<uint64_t> first = times(42);
    EXPECT_EQ(times(42), first) << "the same seed, the same times";
    EXPECT_NE(times(43), first) << "another seed, other times";
    const uint64_t range = c.max_ns - c.typical_ns;
    EXPECT_GE(*std::min_element(first.begin(), first.end()), c.typical_ns);
    EXPECT_LE(*std::max_element(first.begin(), first.end()), c.max_ns);
    // For a byte the range is 391,000 ns, so the shortest draw must be under 48,100 ns and the
    // longest over 360,900 ns. The seed is fixed at 42, so the outcome is the same on each run.
    EXPECT_LT(*std::min_element(first.begin(), first.end()), c.typical_ns + range / 10)
        << "the draws reach down to typical";
    EXPECT_GT(*std::max_element(first.begin(), first.end()), c.max_ns - range / 10)
        << "and up to the maximum";
}

INSTANTIATE_TEST_SUITE_P(
    Ops, FlashSpreadTest,
    ::testing::Values(
        SpreadCase{"byte_9us_to_400us", Op::Program, 9'000, 400'000},
        SpreadCase{"parameter_block_500ms_to_7s", Op::ParameterErase, 500'000'000, 7'000'000'000},
        SpreadCase{"main_block_1s_to_14s", Op::MainErase, 1'000'000'000, 14'000'000'000}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FlashChipTest, WritesWhileBusyAreIgnored) {
    erase_block(0x1C000);
    // These writes go straight to the chip and cost no bus time, so the full 400,000 busy polls
    // are still ahead when the wait begins.
    chip.write(0x1C000, kReadArray);
    chip.write(0x1C000, kClearStatus);
    EXPECT_EQ(notes(sim::kFlashNoteWriteWhileBusy), 2u);
    Ready r = wait_ready(0x1C000);
    EXPECT_EQ(r.busy_reads, kParamEraseReads) << "the ignored writes don't end the erase";
    EXPECT_EQ(chip.mode(), FlashMode::ReadStatus) << "Read Array written while busy was lost";
}

// --- erase --------------------------------------------------------------------------

struct EraseCase {
    const char* name;
    uint32_t address;  // inside the block
    uint32_t first;    // the block
    uint32_t size;
    uint32_t busy_reads;
};

void PrintTo(const EraseCase& c, std::ostream* os) {
    *os << c.name;
}

class FlashEraseTest : public FlashChipTest, public ::testing::WithParamInterface<EraseCase> {};

TEST_P(FlashEraseTest, ConfirmErasesTheWholeBlockAndTakesItsTime) {
    const EraseCase& c = GetParam();
    std::vector<uint8_t> before = chip.array();

    chip.write(c.address, kEraseSetup);
    EXPECT_EQ(chip.array(), before) << "Erase Setup alone changes nothing";
    chip.write(c.address, kEraseConfirm);
    EXPECT_TRUE(chip.busy()) << "the erase starts on the confirm cycle";

    Ready r = wait_ready(c.address);
    ASSERT_TRUE(r.ready);
    EXPECT_EQ(r.busy_reads, c.busy_reads);
    EXPECT_EQ(r.status, 0x80);
    // Scans the whole chip, so an erase that spills into a neighbouring block fails as surely as
    // one that stops short.
    for (uint32_t i = 0; i < sim::kFlashBytes; ++i) {
        bool inside = i >= c.first && i < c.first + c.size;
        ASSERT_EQ(chip.array()[i], inside ? 0xFF : before[i]) << "chip offset " << std::hex << i;
    }
}

// 1BFFFh and 1DFFFh are the last bytes of their blocks and catch a boundary that is off by one.
// The main block is 1C000h bytes and a parameter block 1000h, with different times.
INSTANTIATE_TEST_SUITE_P(
    Blocks, FlashEraseTest,
    ::testing::Values(EraseCase{"main_at_00000h", 0x00000, 0x00000, 0x1C000, kMainEraseReads},
                      EraseCase{"main_at_0E000h", 0x0E000, 0x00000, 0x1C000, kMainEraseReads},
                      EraseCase{"main_at_1BFFFh", 0x1BFFF, 0x00000, 0x1C000, kMainEraseReads},
                      EraseCase{"parameter_at_1C000h", 0x1C000, 0x1C000, 0x1000, kParamEraseReads},
                      EraseCase{"parameter_at_1DFFFh", 0x1DFFF, 0x1D000, 0x1000, kParamEraseReads}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FlashChipTest, BootBlockRefusesEraseWithBit5) {
    std::vector<uint8_t> before = chip.array();
    erase_block(0x1E800);
    Ready r = wait_ready(0x1E800);
    // A0h is ready plus bit 5. Bit 4 must stay clear, since both bits together would report a
    // command sequence error instead.
    EXPECT_EQ(r.status, 0xA0);
    EXPECT_EQ(chip.array(), before);
}

struct SequenceCase {
    const char* name;
    uint8_t second;  // written after 20h instead of D0h
};

void PrintTo(const SequenceCase& c, std::ostream* os) {
    *os << c.name;
}

class FlashEraseSequenceTest : public FlashChipTest,
                               public ::testing::WithParamInterface<SequenceCase> {};

TEST_P(FlashEraseSequenceTest, AnythingButConfirmIsASequenceError) {
    std::vector<uint8_t> before = chip.array();
    chip.write(0x2000, kEraseSetup);
    // The second byte is consumed as a failed confirm. If 40h were taken as Program Setup, the FFh
    // written later would become its data and the read at 2000h would return status, not the array
    // byte.
    chip.write(0x2000, GetParam().second);
    EXPECT_EQ(read(0x2000), 0xB0) << "bits 5 and 4: command sequence error";
    EXPECT_EQ(chip.mode(), FlashMode::ReadStatus);
    EXPECT_EQ(chip.array(), before);
    EXPECT_EQ(notes(sim::kFlashNoteEraseSequence), 1u);
    chip.write(0x2000, kReadArray);
    EXPECT_EQ(read(0x2000), pattern(0x2000)) << "the second byte was not taken as a command";
    // Reads the register through the model, because the chip is in array mode by now and a bus
    // read would return data.
    EXPECT_EQ(chip.status(), 0xB0) << "sticky until Clear Status";
}

INSTANTIATE_TEST_SUITE_P(Bytes, FlashEraseSequenceTest,
                         ::testing::Values(SequenceCase{"read_array_FFh", 0xFF},
                                           SequenceCase{"program_setup_40h", 0x40},
                                           SequenceCase{"erase_setup_20h", 0x20},
                                           SequenceCase{"data_5Ah", 0x5A}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- status register ----------------------------------------------------------------

struct StickyCase {
    const char* name;
    void (*cause)(FlashChip&);
    uint8_t bits;  // error bits the cause leaves
};

void PrintTo(const StickyCase& c, std::ostream* os) {
    *os << c.name;
}

// Programming 81h over 00h asks for two bits that cannot be set, so bit 4 rises and the cell stays
// 00h. The reset test relies on that 00h as well.
void cause_program_error(FlashChip& chip) {
    chip.array()[0x10] = 0x00;
    chip.write(0x10, kProgramSetup);
    chip.write(0x10, 0x81);
}
void cause_boot_erase(FlashChip& chip) {
    chip.write(0x1F000, kEraseSetup);
    chip.write(0x1F000, kEraseConfirm);
}
// The FFh is taken as a wrong confirm, not as Read Array, so the chip ends in status mode with
// bits 5 and 4 set.
void cause_sequence_error(FlashChip& chip) {
    chip.write(0x0, kEraseSetup);
    chip.write(0x0, kReadArray);
}
// VPP must stay low through the data cycle, where the program is aborted. Restoring it afterwards
// shows that the error bits are latched and don't follow the pin.
void cause_vpp_low(FlashChip& chip) {
    chip.set_vpp(false);
    chip.write(0x20, kProgramSetup);
    chip.write(0x20, 0x00);
    chip.set_vpp(true);
}

class FlashStatusTest : public FlashChipTest, public ::testing::WithParamInterface<StickyCase> {};

TEST_P(FlashStatusTest, ErrorBitsStayUntilClearStatus) {
    const StickyCase& c = GetParam();
    c.cause(chip);
    // The program error still takes its normal time, so the wait is needed before looking at the
    // bits; the other causes are ready at once.
    ASSERT_TRUE(wait_ready(0x0).ready);
    EXPECT_EQ(read(0x0), 0x80 | c.bits);

    chip.write(0x0, kReadArray);
    chip.write(0x0, kReadStatus);
    EXPECT_EQ(read(0x0), 0x80 | c.bits) << "Read Array and Read Status keep them";

    chip.array()[0x5000] = 0xFF;
    // In the low VPP case bit 3 is still set, so this program is refused, as FlashVppTest shows.
    // The expected status is 98h all the same.
    program_byte(0x5000, 0x66);  // a clean operation doesn't clear them either
    EXPECT_EQ(wait_ready(0x5000).status, 0x80 | c.bits);

    chip.write(0x0, kClearStatus);
    EXPECT_EQ(read(0x0), 0x80) << "Clear Status clears bits 5-3 and keeps status mode";
}

INSTANTIATE_TEST_SUITE_P(
    Bits, FlashStatusTest,
    ::testing::Values(StickyCase{"bit4_program_error", cause_program_error, 0x10},
                      StickyCase{"bit5_boot_erase", cause_boot_erase, 0x20},
                      StickyCase{"bits54_sequence_error", cause_sequence_error, 0x30},
                      StickyCase{"bits43_vpp_low", cause_vpp_low, 0x18}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FlashChipTest, ClearStatusLeavesReadArrayMode) {
    chip.write(0x0, kClearStatus);
    EXPECT_TRUE(chip.in_read_array());
    EXPECT_EQ(read(0x7), pattern(0x7));
}

TEST_F(FlashChipTest, UnknownCommandIsNotedAndReturnsToReadArray) {
    // Starting in status mode makes the return to array mode visible; from array mode the command
    // would appear to change nothing.
    chip.write(0x0, kReadStatus);
    chip.write(0x1234, 0x5A);
    EXPECT_TRUE(chip.in_read_array());
    EXPECT_EQ(read(0x1234), pattern(0x1234));
    ASSERT_EQ(notes(sim::kFlashNoteUnknownCommand), 1u);
    // The count checked just before guarantees that there is an event for back() to return. Taking
    // the last one also requires that the read above added no event of its own.
    const auto& e = trace.events().back();
    EXPECT_EQ(e.address, 0x1234u);
    EXPECT_EQ(e.value, 0x5Au);
}

TEST_F(FlashChipTest, ResetReturnsToReadArrayWithStatusClear) {
    cause_program_error(chip);
    // The program is still running here, so the reset has to end the busy state as well as clear
    // the mode and error bits.
    chip.reset();
    EXPECT_TRUE(chip.in_read_array());
    EXPECT_EQ(chip.status(), 0x80);
    EXPECT_EQ(read(0x10), 0x00) << "the array survives; only the interface resets";
}

// --- VPP ----------------------------------------------------------------------------

struct VppCase {
    const char* name;
    bool operation_bit;  // the VPP abort also sets bit 4/5
    uint8_t program_status;
    uint8_t erase_status;
};

void PrintTo(const VppCase& c, std::ostream* os) {
    *os << c.name;
}

class FlashVppTest : public ::testing::TestWithParam<VppCase> {};

TEST_P(FlashVppTest, NoVppAbortsAndRefusesUntilCleared) {
    const VppCase& c = GetParam();
    sim::Clock clock;
    sim::Trace trace{sim::TraceKeeping::All};
    FlashConfig config;
    config.vpp = false;
    config.vpp_low_sets_operation_error = c.operation_bit;
    FlashChip chip(trace, clock, config);
    chip.array() = patterned();
    std::vector<uint8_t> before = chip.array();

    chip.write(0x100, kProgramSetup);
    chip.write(0x100, 0x00);
    EXPECT_EQ(chip.read(0x100), c.program_status) << "ready at once, VPP low";
    // Without this, bit 4 from the aborted program would still be set and the erase would show B8h
    // instead of A8h.
    chip.write(0x100, kClearStatus);
    chip.write(0x100, kEraseSetup);
    chip.write(0x100, kEraseConfirm);
    EXPECT_EQ(chip.read(0x100), c.erase_status);
    EXPECT_EQ(chip.array(), before);

    chip.set_vpp(true);
    chip.write(0x100, kProgramSetup);
    chip.write(0x100, 0x00);
    // The refused program adds no bit of its own: the status is still what the erase left, so A8h
    // does not become B8h. Restoring VPP alone is not enough to program again.
    EXPECT_EQ(chip.read(0x100), c.erase_status) << "bit 3 still set: the WSM refuses";
    EXPECT_EQ(chip.array(), before);

    chip.write(0x100, kClearStatus);
    chip.write(0x100, kProgramSetup);
    chip.write(0x100, 0x00);
    EXPECT_EQ(chip.read(0x100), 0x00) << "busy programming";
    // Takes the time from the chip's own configuration and lands exactly on the end, when the chip
    // is already ready.
    clock.advance(chip.config().timing.program_ns);
    EXPECT_EQ(chip.read(0x100), 0x80);
    EXPECT_EQ(chip.array()[0x100], 0x00) << "after Clear Status with VPP back, it programs";
}

INSTANTIATE_TEST_SUITE_P(Modes, FlashVppTest,
                         ::testing::Values(VppCase{"bits_3_and_4_or_5", true, 0x98, 0xA8},
                                           VppCase{"bit_3_alone", false, 0x88, 0x88}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- faults -------------------------------------------------------------------------

constexpr uint32_t kFaultAt = 0x0E123;

class FlashFaultTest : public FlashChipTest {
protected:
    // Plants one fault at kFaultAt, inside the main block, and sets that byte and its neighbour to
    // FFh. The neighbour serves as a control that should program normally.
    explicit FlashFaultTest(FlashFaultKind kind) : FlashChipTest(with_faults({{kind, kFaultAt}})) {
        chip.array()[kFaultAt] = 0xFF;
        chip.array()[kFaultAt + 1] = 0xFF;
    }
    Ready program_and_wait(uint32_t offset, uint8_t data, uint32_t max = kNeverReads) {
        // Error bits are sticky, so without Clear Status the result would include failures from
        // earlier programs. The command has no effect while the chip is busy.
        chip.write(offset, kClearStatus);
        program_byte(offset, data);
        return wait_ready(offset, max);
    }
};

// A byte a failing program leaves: only bits the program was clearing are
// cleared, and not all of them.
::testing::AssertionResult reachable_failed_program(uint8_t byte, uint8_t old, uint8_t data) {
    // aimed is the byte a complete program would leave. For old F3h and data 30h it is 30h; B1h is
    // a valid partial result, since it keeps 30h and has cleared only some of the bits in C3h.
    const uint8_t aimed = uint8_t(old & data);
    if (byte & ~old) return ::testing::AssertionFailure() << "a bit set that was clear";
    if ((byte & aimed) != aimed) return ::testing::AssertionFailure() << "a bit cleared not asked";
    // When data asks for no bit to be cleared, aimed equals old and the unchanged byte is the only
    // possible result, so it has to be accepted.
    if (aimed != old && byte == aimed) return ::testing::AssertionFailure() << "all bits cleared";
    return ::testing::AssertionSuccess();
}

// A block a failing erase leaves: stopped in the precondition (a first part
// 00h, the rest as it was) or in the erase phase (a first part FFh, the rest 00h).
enum class ErasePhase { Precondition, Erase };
std::optional<ErasePhase> cut_shape(const std::vector<uint8_t>& block,
                                    const std::vector<uint8_t>& old) {
    // Both vectors must have the same length. With old bytes 21h 28h 2Fh, 00h 28h 2Fh is a
    // precondition stop and FFh 00h 00h an erase stop, while FFh 00h 2Fh fits neither and gives
    // nullopt.
    size_t k = 0;
    while (k < block.size() && block[k] == 0x00)
        ++k;
    // An untouched block passes here with k = 0, and one wholly 00h passes with an empty tail. The
    // second is also where the erase phase begins, and it is counted as Precondition.
    if (std::equal(block.begin() + long(k), block.end(), old.begin() + long(k)))
        return ErasePhase::Precondition;
    k = 0;
    while (k < block.size() && block[k] == 0xFF)
        ++k;
    // A block wholly FFh leaves an empty tail and counts as Erase, so this function alone does not
    // prove that an erase stopped short.
    if (std::all_of(block.begin() + long(k), block.end(), [](uint8_t b) { return b == 0x00; }))
        return ErasePhase::Erase;
    return std::nullopt;
}

// Copies size bytes from first on; first + size must not pass the end of the vector.
std::vector<uint8_t> slice(const std::vector<uint8_t>& bytes, uint32_t first, uint32_t size) {
    return {bytes.begin() + first, bytes.begin() + first + size};
}

struct FailedProgramCase {
    const char* name;
    FlashFaultKind kind;
    uint8_t old_value;
    uint8_t data;
};
void PrintTo(const FailedProgramCase& c, std::ostream* os) {
    *os << c.name;
}

class FlashFailedProgramTest : public ::testing::TestWithParam<FailedProgramCase> {};

// Over many seeds: bit 4, a reachable byte, and not the same part every time.
TEST_P(FlashFailedProgramTest, ClearsASeededPartOfItsBitsAndSetsNone) {
    const FailedProgramCase& c = GetParam();
    std::vector<uint8_t> seen;
    for (uint64_t seed = 1; seed <= 64; ++seed) {
        SCOPED_TRACE(seed);
        sim::Clock clock;
        sim::Trace trace;
        FlashConfig config = with_faults({{c.kind, kFaultAt}});
        // The seed goes in before the chip is built, since it decides where the failing program
        // stops.
        config.seed = seed;
        FlashChip chip(trace, clock, config);
        chip.array() = patterned();
        chip.array()[kFaultAt] = c.old_value;
        const std::vector<uint8_t> before = chip.array();
        chip.write(kFaultAt, kProgramSetup);
        chip.write(kFaultAt, c.data);
        clock.advance(9'000);  // a byte's typical time
        EXPECT_EQ(chip.read(kFaultAt), 0x90) << "ready, program error";
        const uint8_t byte = chip.array()[kFaultAt];
        EXPECT_TRUE(reachable_failed_program(byte, c.old_value, c.data)) << std::hex << int(byte);
        std::vector<uint8_t> rest = chip.array();
        // Puts the old value back in the copy, so the comparison ignores the byte under test and
        // covers the others.
        rest[kFaultAt] = before[kFaultAt];
        EXPECT_EQ(rest, before) << "no other byte changes";
        if (std::find(seen.begin(), seen.end(), byte) == seen.end()) seen.push_back(byte);
    }
    // With A5h over A5h there is no bit to clear, so only one result is possible and the variety
    // check is skipped. In the other cases at least four bits can clear, and the seeds must give
    // three or more different bytes.
    if (uint8_t(c.old_value & ~c.data) != 0) {
        EXPECT_GT(seen.size(), 2u) << "the part cleared follows the seed";
    }
}

// The own-value case shows that a bad byte reports 90h even when the cell already holds the wanted
// data, so the status comes from the fault and not from comparing the cell.
INSTANTIATE_TEST_SUITE_P(
    Bytes, FlashFailedProgramTest,
    ::testing::Values(
        FailedProgramCase{"program_error_erased_to_00h", FlashFaultKind::ProgramError, 0xFF, 0x00},
        FailedProgramCase{"program_error_erased_to_5Ah", FlashFaultKind::ProgramError, 0xFF, 0x5A},
        FailedProgramCase{"program_error_F3h_to_30h", FlashFaultKind::ProgramError, 0xF3, 0x30},
        FailedProgramCase{"program_error_3Ch_to_00h", FlashFaultKind::ProgramError, 0x3C, 0x00},
        FailedProgramCase{"bad_byte_erased_to_00h", FlashFaultKind::BadByte, 0xFF, 0x00},
        FailedProgramCase{"bad_byte_over_a_zero_bit_0Fh_with_F0h", FlashFaultKind::BadByte, 0x0F,
                          0xF0},
        FailedProgramCase{"bad_byte_own_value_A5h_nothing_to_clear", FlashFaultKind::BadByte, 0xA5,
                          0xA5}),
    [](const auto& info) { return std::string(info.param.name); });

struct FlashFaultProgramErrorTest : FlashFaultTest {
    FlashFaultProgramErrorTest() : FlashFaultTest(FlashFaultKind::ProgramError) {}
};
TEST_F(FlashFaultProgramErrorTest, FirstProgramFailsPartWayThenTheNextSucceeds) {
    Ready first = program_and_wait(kFaultAt, 0x3C);
    EXPECT_EQ(first.status, 0x90);
    EXPECT_TRUE(reachable_failed_program(chip.array()[kFaultAt], 0xFF, 0x3C));
    // Starts from the partial byte, which still has the bits of 3Ch set, so finishing the program
    // needs no erase.
    Ready second = program_and_wait(kFaultAt, 0x3C);
    EXPECT_EQ(second.status, 0x80);
    EXPECT_EQ(chip.array()[kFaultAt], 0x3C) << "the rest of the bits cleared the second time";
    EXPECT_EQ(program_and_wait(kFaultAt + 1, 0x3C).status, 0x80) << "only that byte";
}

struct FlashFaultBadByteTest : FlashFaultTest {
    FlashFaultBadByteTest() : FlashFaultTest(FlashFaultKind::BadByte) {}
};
TEST_F(FlashFaultBadByteTest, EveryProgramFailsAndTheByteNeverGetsThere) {
    // Carries the byte from one attempt to the next, because each program starts from what the
    // last one left, not from FFh.
    uint8_t last = 0xFF;
    for (int attempt = 0; attempt < 3; ++attempt) {
        EXPECT_EQ(program_and_wait(kFaultAt, 0x3C).status, 0x90) << "attempt " << attempt;
        const uint8_t byte = chip.array()[kFaultAt];
        EXPECT_TRUE(reachable_failed_program(byte, last, 0x3C)) << "attempt " << attempt;
        last = byte;
    }
    chip.write(kFaultAt, kClearStatus);
    // The fault concerns programming only, so the erase sets the byte back to FFh. The program
    // after it fails again, which shows that an erase does not use up or repair the fault.
    erase_block(kFaultAt);
    EXPECT_EQ(wait_ready(kFaultAt).status, 0x80) << "the block still erases";
    EXPECT_EQ(chip.array()[kFaultAt], 0xFF);
    EXPECT_EQ(program_and_wait(kFaultAt, 0x3C).status, 0x90);
}

// The failure and the power cut are one model: a failing program stopped at
// s leaves what a cut at s leaves a clean one, and a cut before s leaves the
// same as a cut of a clean program.
TEST(FlashFailureIsACut, FailingProgramMatchesACutAtItsStopAndBefore) {
    for (uint64_t seed = 1; seed <= 16; ++seed) {
        SCOPED_TRACE(seed);
        sim::Clock clock;
        sim::Trace trace;
        FlashConfig failing = with_faults({{FlashFaultKind::ProgramError, kFaultAt}});
        failing.seed = seed;
        FlashChip chip(trace, clock, failing);
        chip.array()[kFaultAt] = 0xFF;
        chip.write(kFaultAt, kProgramSetup);
        chip.write(kFaultAt, 0x00);
        // The stopping time is fixed when the program starts and can be read at once. Nothing
        // moves this chip's clock, so the comparison below relies on array() already giving the
        // final byte.
        const uint64_t stop = chip.last_operation().end_ns - chip.last_operation().start_ns;
        ASSERT_LT(stop, 9'000u) << "it stops within the program's time";

        for (const uint64_t at : {stop, stop / 2}) {
            sim::Clock clean_clock;
            // The clean chip keeps the default configuration while the failing seed varies. Equal
            // bytes therefore mean that the seed picks the stopping time, not which bits are
            // cleared by a given time.
            FlashChip clean(trace, clean_clock);
            clean.array()[kFaultAt] = 0xFF;
            clean.write(kFaultAt, kProgramSetup);
            clean.write(kFaultAt, 0x00);
            // cut_power takes a time on the chip's clock. This clock has stayed at 0 since the
            // program began, so the duration can be passed as it is.
            clean.cut_power(at);
            if (at == stop) {
                EXPECT_EQ(chip.array()[kFaultAt], clean.array()[kFaultAt]) << "stopped at " << at;
            } else {
                sim::Clock cut_clock;
                // The first chip has run to its stop, so an earlier cut needs a second one. The
                // same seed gives it the same stopping time, which leaves the cut at half of it
                // inside the program.
                FlashChip cut(trace, cut_clock, failing);
                cut.array()[kFaultAt] = 0xFF;
                cut.write(kFaultAt, kProgramSetup);
                cut.write(kFaultAt, 0x00);
                cut.cut_power(at);
                EXPECT_EQ(cut.array()[kFaultAt], clean.array()[kFaultAt]) << "cut at " << at;
            }
        }
    }
}

struct FlashFaultSlowTest : FlashFaultTest {
    FlashFaultSlowTest() : FlashFaultTest(FlashFaultKind::Slow) {}
};
TEST_F(FlashFaultSlowTest, FirstProgramOutlastsEveryWaitAProgramGets) {
    const uint64_t start = clock.now_ns();
    // 65,536 polls come to 81.92 ms, against 9 us for a normal byte. The program goes on after the
    // wait gives up, so the next wait picks up the same operation.
    Ready within = program_and_wait(kFaultAt, 0x3C, 65'536);
    EXPECT_FALSE(within.ready) << "the longest program wait, 65,536 polls, gives up";
    Ready rest = wait_ready(kFaultAt);
    ASSERT_TRUE(rest.ready);
    EXPECT_LT(clock.now_ns() - start, 800'000 * kPollNs) << "ends well within an erase's wait";
    EXPECT_EQ(rest.status, 0x80);
    EXPECT_EQ(chip.array()[kFaultAt], 0x3C) << "it completes";
    // Programming 0Ch over 3Ch only clears bits, so it is a clean program, and the normal count of
    // 8 shows the fault has been used up.
    EXPECT_EQ(program_and_wait(kFaultAt, 0x0C).busy_reads, kProgramReads) << "once only";
}

struct FlashFaultSlowEraseTest : FlashFaultTest {
    FlashFaultSlowEraseTest() : FlashFaultTest(FlashFaultKind::SlowErase) {}
};
TEST_F(FlashFaultSlowEraseTest, FirstEraseOfThatBlockOutlastsTheEraseWait) {
    // Erasing a block that does not hold the fault offset must take the usual time and must not
    // use up the fault.
    erase_block(0x1C000);
    EXPECT_EQ(wait_ready(0x1C000).busy_reads, kParamEraseReads) << "another block as usual";
    erase_block(0x00000);  // the main block holds 0E123h
    // 88,080,384 polls are about 110 s of simulated time, against 1 s for a normal main block
    // erase. No command is written before the next wait, which sees the same erase finish.
    EXPECT_FALSE(wait_ready(0x0, 88'080'384).ready) << "the longest erase wait gives up";
    Ready rest = wait_ready(0x0, 10'000'000);
    ASSERT_TRUE(rest.ready) << "it ends all the same, within 12.5 s more";
    EXPECT_EQ(rest.status, 0x80);
    EXPECT_EQ(chip.array()[0x0], 0xFF);
    EXPECT_EQ(chip.array()[0x1BFFF], 0xFF);
    erase_block(0x10000);
    EXPECT_EQ(wait_ready(0x0).busy_reads, kMainEraseReads) << "once only";
}

struct FlashFaultStuckTest : FlashFaultTest {
    FlashFaultStuckTest() : FlashFaultTest(FlashFaultKind::Stuck) {}
};
TEST_F(FlashFaultStuckTest, NeverReadyAgainUntilReset) {
    // Has to come first: once the faulty byte is programmed, the chip accepts no command until
    // reset, so another byte could no longer be tried.
    EXPECT_EQ(program_and_wait(kFaultAt + 1, 0x3C).status, 0x80) << "other bytes before it";
    Ready r = program_and_wait(kFaultAt, 0x3C, 100000);
    EXPECT_FALSE(r.ready);
    EXPECT_EQ(r.status, 0x00) << "busy with clean error bits";
    // Both writes are dropped because the chip still counts as busy. Had Read Array been taken,
    // the next read would return the pattern byte and not 00h.
    chip.write(0x0, kReadArray);
    chip.write(0x0, kClearStatus);
    EXPECT_EQ(read(0x0), 0x00) << "commands are ignored";
    EXPECT_FALSE(chip.in_read_array());
    chip.reset();
    EXPECT_TRUE(chip.in_read_array()) << "a reset brings the WSM back";
}

// The commands go to block_first while the fault sits at fault_at, so a case passes only if the
// fault applies to the whole block that contains it.
struct FailedEraseCase {
    const char* name;
    FlashFaultKind kind;
    uint32_t block_first;
    uint32_t block_size;
    uint32_t fault_at;  // inside the block
};
void PrintTo(const FailedEraseCase& c, std::ostream* os) {
    *os << c.name;
}

class FlashFailedEraseTest : public ::testing::TestWithParam<FailedEraseCase> {};

// Over many seeds: bit 5, the block in a shape a cut leaves, the other blocks
// untouched, and stops in both phases.
TEST_P(FlashFailedEraseTest, StopsAtASeededPointOfItsPreconditionOrEraseLikeACut) {
    const FailedEraseCase& c = GetParam();
    size_t in_precondition = 0;
    size_t in_erase = 0;
    for (uint64_t seed = 1; seed <= 32; ++seed) {
        SCOPED_TRACE(seed);
        sim::Clock clock;
        sim::Trace trace;
        FlashConfig config = with_faults({{c.kind, c.fault_at}});
        config.seed = seed;
        FlashChip chip(trace, clock, config);
        chip.array() = patterned();
        const std::vector<uint8_t> before = chip.array();
        chip.write(c.block_first, kEraseSetup);
        chip.write(c.block_first, kEraseConfirm);
        // The failing erase stops at a seeded point before its full time, so advancing by the
        // normal time is enough for it to be ready under any of the seeds.
        const uint64_t whole = c.block_size == 0x1C000 ? 1'000'000'000 : 500'000'000;
        clock.advance(whole);
        EXPECT_EQ(chip.read(c.block_first), 0xA0) << "ready by the erase's time, erase error";

        const auto shape = cut_shape(slice(chip.array(), c.block_first, c.block_size),
                                     slice(before, c.block_first, c.block_size));
        // Has to stop the test on failure, because the next statement dereferences the optional.
        ASSERT_TRUE(shape.has_value()) << "a mix of 00h, FFh and old bytes no cut leaves";
        (*shape == ErasePhase::Precondition ? in_precondition : in_erase) += 1;
        for (uint32_t i = 0; i < sim::kFlashBytes; ++i) {
            if (i >= c.block_first && i < c.block_first + c.block_size) continue;
            ASSERT_EQ(chip.array()[i], before[i]) << "outside the block, offset " << std::hex << i;
        }
    }
    // Without the two counts, a model that failed in the same phase each time would pass the shape
    // checks.
    EXPECT_GT(in_precondition, 0u) << "some seeds stop it while it zeroes the block";
    EXPECT_GT(in_erase, 0u) << "some while it erases";
}

// The fault offsets include the middle and the last byte of a parameter block, so a match on the
// block's first address alone would fail.
INSTANTIATE_TEST_SUITE_P(
    Blocks, FlashFailedEraseTest,
    ::testing::Values(
        FailedEraseCase{"erase_error_main", FlashFaultKind::EraseError, 0x00000, 0x1C000, kFaultAt},
        FailedEraseCase{"erase_error_parameter_1C000h", FlashFaultKind::EraseError, 0x1C000, 0x1000,
                        0x1C800},
        FailedEraseCase{"bad_block_parameter_1D000h", FlashFaultKind::BadBlock, 0x1D000, 0x1000,
                        0x1DFFF},
        FailedEraseCase{"bad_block_main", FlashFaultKind::BadBlock, 0x00000, 0x1C000, 0x1B000}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FlashFailureIsACut, FailingEraseMatchesACutAtItsStop) {
    for (uint64_t seed = 1; seed <= 16; ++seed) {
        SCOPED_TRACE(seed);
        sim::Clock clock;
        sim::Trace trace;
        FlashConfig failing = with_faults({{FlashFaultKind::EraseError, 0x1C000}});
        failing.seed = seed;
        FlashChip chip(trace, clock, failing);
        chip.array() = patterned();
        chip.write(0x1C000, kEraseSetup);
        chip.write(0x1C000, kEraseConfirm);
        const uint64_t stop = chip.last_operation().end_ns - chip.last_operation().start_ns;
        ASSERT_LT(stop, 500'000'000u) << "it stops within the erase's time";

        sim::Clock clean_clock;
        FlashChip clean(trace, clean_clock);
        clean.array() = patterned();
        clean.write(0x1C000, kEraseSetup);
        clean.write(0x1C000, kEraseConfirm);
        // The clean chip's clock is still at 0, where its erase began, so the failing erase's
        // duration is also the time of the cut. Comparing the whole array covers the split point
        // and the other blocks together.
        clean.cut_power(stop);
        EXPECT_EQ(chip.array(), clean.array()) << "stopped at " << stop;
    }
}

struct FlashFaultEraseErrorTest : FlashFaultTest {
    FlashFaultEraseErrorTest() : FlashFaultTest(FlashFaultKind::EraseError) {}
};
TEST_F(FlashFaultEraseErrorTest, FirstEraseOfThatBlockFailsPartWayThenTheNextErases) {
    erase_block(0x1C000);
    EXPECT_EQ(wait_ready(0x1C000).status, 0x80) << "another block";
    // Taken after the parameter block has been erased, so that the FFh bytes there count as the
    // old contents in the comparison further down.
    const std::vector<uint8_t> before = chip.array();
    erase_block(0x00000);  // the main block holds 0E123h
    Ready r = wait_ready(0x0);
    EXPECT_EQ(r.status, 0xA0);
    // The busy time is seeded, so only an upper limit can be checked; an exact count would hold
    // for one seed.
    EXPECT_LE(r.busy_reads, kMainEraseReads) << "it gives up where it stops";
    EXPECT_TRUE(cut_shape(slice(chip.array(), 0, 0x1C000), slice(before, 0, 0x1C000)));
    EXPECT_EQ(slice(chip.array(), 0x1C000, 0x4000), slice(before, 0x1C000, 0x4000));
    chip.write(0x0, kClearStatus);
    erase_block(0x10000);
    EXPECT_EQ(wait_ready(0x0).status, 0x80);
    EXPECT_EQ(slice(chip.array(), 0, 0x1C000), std::vector<uint8_t>(0x1C000, 0xFF))
        << "erased whole the second time";
}

struct FlashFaultBadBlockTest : FlashFaultTest {
    FlashFaultBadBlockTest() : FlashFaultTest(FlashFaultKind::BadBlock) {}
};
TEST_F(FlashFaultBadBlockTest, EveryEraseOfThatBlockFailsPartWay) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        // Copied again on each attempt because the previous failure left its own mix of bytes, and
        // the precondition shape is judged against what the block held when this erase began.
        const std::vector<uint8_t> before = chip.array();
        chip.write(0x0, kClearStatus);
        erase_block(0x1B000);
        EXPECT_EQ(wait_ready(0x0).status, 0xA0) << "attempt " << attempt;
        EXPECT_TRUE(cut_shape(slice(chip.array(), 0, 0x1C000), slice(before, 0, 0x1C000)))
            << "attempt " << attempt;
    }
    // cut_shape accepts a block that is wholly FFh as an erase stop, so completion has to be ruled
    // out separately.
    EXPECT_NE(slice(chip.array(), 0, 0x1C000), std::vector<uint8_t>(0x1C000, 0xFF))
        << "never erased whole";
}

struct FlashFaultVerifyTest : FlashFaultTest {
    FlashFaultVerifyTest() : FlashFaultTest(FlashFaultKind::Verify) {}
};
TEST_F(FlashFaultVerifyTest, ReadsBackWrongOnceAfterACleanProgram) {
    // The fault waits for a program: this array read comes first and must be right, or the misread
    // would be spent before the data was written.
    chip.write(kFaultAt, kReadArray);
    EXPECT_EQ(read(kFaultAt), 0xFF) << "no misread before the program";
    EXPECT_EQ(program_and_wait(kFaultAt, 0x3C).status, 0x80);
    EXPECT_EQ(read(kFaultAt), 0x80) << "status reads aren't the misread";
    // Only an array read uses up the misread, so the chip has to leave status mode before the
    // wrong value can appear.
    chip.write(kFaultAt, kReadArray);
    EXPECT_NE(read(kFaultAt), 0x3C) << "the first array read is wrong";
    EXPECT_EQ(read(kFaultAt), 0x3C);
    EXPECT_EQ(chip.array()[kFaultAt], 0x3C) << "the cell itself is right";
    program_and_wait(kFaultAt, 0x0C);
    chip.write(kFaultAt, kReadArray);
    EXPECT_EQ(read(kFaultAt), 0x0C) << "once only";
}

// A silent program: the WSM ends ready with a clean status in a byte's normal
// time, but the byte is what it was.
enum class Left { AsItWas, Programmed, PartWay };
// One program in a sequence: the data written, the status it must end with and what it must do to
// the cell. Each step starts from the byte the step before it left.
struct SilentStep {
    uint8_t data;
    uint8_t status;
    Left left;
};
// Faults are consumed across the steps on a single chip, so the order of steps matters and a case
// can show when a fault has run out.
struct SilentCase {
    const char* name;
    std::vector<FlashFault> faults;
    uint32_t offset;  // where every step programs
    std::vector<SilentStep> steps;
};
void PrintTo(const SilentCase& c, std::ostream* os) {
    *os << c.name;
}

class FlashSilentTest : public ::testing::TestWithParam<SilentCase> {};

TEST_P(FlashSilentTest, EndsCleanWithTheByteAsItWasOnce) {
    const SilentCase& c = GetParam();
    sim::Clock clock;
    sim::Trace trace;
    FlashChip chip(trace, clock, with_faults(c.faults));
    chip.array() = patterned();
    chip.array()[c.offset] = 0xFF;
    for (size_t i = 0; i < c.steps.size(); ++i) {
        SCOPED_TRACE("program " + std::to_string(i + 1));
        const SilentStep& step = c.steps[i];
        const std::vector<uint8_t> before = chip.array();
        const uint64_t started = clock.now_ns();
        chip.write(c.offset, kClearStatus);
        chip.write(c.offset, kProgramSetup);
        chip.write(c.offset, step.data);
        uint8_t status = chip.read(c.offset);
        // Unlike wait_ready, this loop does not advance the clock after the ready read, so the
        // elapsed time covers the busy polls alone: 8 times 1,250 ns is 10,000 ns.
        for (uint32_t reads = 0; !(status & 0x80) && reads < kNeverReads; ++reads) {
            clock.advance(kPollNs);
            status = chip.read(c.offset);
        }
        EXPECT_EQ(status, step.status) << "the status the WSM ends with";
        const uint8_t old = before[c.offset];
        const uint8_t byte = chip.array()[c.offset];
        switch (step.left) {
            case Left::AsItWas:
                EXPECT_EQ(byte, old) << "the cells did not take the value";
                break;
            case Left::Programmed:
                EXPECT_EQ(byte, uint8_t(old & step.data));
                break;
            case Left::PartWay:
                EXPECT_TRUE(reachable_failed_program(byte, old, step.data))
                    << std::hex << int(byte);
                break;
        }
        // Failed steps are left out because they may stop early, and the locked boot block refuses
        // at once.
        if (step.status == 0x80) {
            EXPECT_EQ(clock.now_ns() - started, kProgramReads * kPollNs) << "a byte's normal time";
        }
        std::vector<uint8_t> rest = chip.array();
        rest[c.offset] = before[c.offset];
        EXPECT_EQ(rest, before) << "no other byte changes";
    }
}

constexpr uint8_t kClean = 0x80;
constexpr uint8_t kFailed = 0x90;  // ready, program error
// The mixed cases fix the precedence. A program error fires before a silent fault and is then used
// up, so the silent one follows on the next program. A bad byte is not used up, so the silent
// fault behind it does not fire in either step. The boot block lock comes before both.
INSTANTIATE_TEST_SUITE_P(
    Faults, FlashSilentTest,
    ::testing::Values(
        SilentCase{"alone",
                   {{FlashFaultKind::Silent, kFaultAt}},
                   kFaultAt,
                   {{0x3C, kClean, Left::AsItWas}, {0x3C, kClean, Left::Programmed}}},
        SilentCase{"another_byte_programs",
                   {{FlashFaultKind::Silent, kFaultAt}},
                   kFaultAt + 1,
                   {{0x3C, kClean, Left::Programmed}}},
        SilentCase{"given_twice_fires_on_two_programs",
                   {{FlashFaultKind::Silent, kFaultAt}, {FlashFaultKind::Silent, kFaultAt}},
                   kFaultAt,
                   {{0x3C, kClean, Left::AsItWas},
                    {0x3C, kClean, Left::AsItWas},
                    {0x3C, kClean, Left::Programmed}}},
        SilentCase{"program_error_first_then_silent",
                   {{FlashFaultKind::Silent, kFaultAt}, {FlashFaultKind::ProgramError, kFaultAt}},
                   kFaultAt,
                   {{0x00, kFailed, Left::PartWay},
                    {0x00, kClean, Left::AsItWas},
                    {0x00, kClean, Left::Programmed}}},
        SilentCase{"bad_byte_wins",
                   {{FlashFaultKind::Silent, kFaultAt}, {FlashFaultKind::BadByte, kFaultAt}},
                   kFaultAt,
                   {{0x00, kFailed, Left::PartWay}, {0x00, kFailed, Left::PartWay}}},
        SilentCase{"locked_boot_block_refuses_first",
                   {{FlashFaultKind::Silent, 0x1E123}},
                   0x1E123,
                   {{0x3C, kFailed, Left::AsItWas}}}),
    [](const auto& info) { return std::string(info.param.name); });

// A cut while a silent program runs finds no cell changed; the verify misread
// waits for a program that takes.
TEST(FlashSilentProgram, CutLeavesTheByteAndAVerifyMisreadWaits) {
    sim::Clock clock;
    sim::Trace trace;
    FlashChip chip(trace, clock,
                   with_faults({{FlashFaultKind::Silent, kFaultAt},
                                {FlashFaultKind::Verify, kFaultAt},
                                {FlashFaultKind::Silent, kFaultAt + 1}}));
    chip.array()[kFaultAt] = 0xFF;
    chip.array()[kFaultAt + 1] = 0xFF;
    chip.write(kFaultAt + 1, kProgramSetup);
    chip.write(kFaultAt + 1, 0x00);
    // 8,000 ns is inside the 9,000 ns program. A normal program of 00h could have cleared some
    // bits by then, which is what makes an unchanged FFh meaningful.
    clock.advance(8'000);
    ASSERT_TRUE(chip.busy()) << "a silent program takes its time";
    chip.cut_power(clock.now_ns());
    // The reset gives the chip a known idle state, so the next program is accepted and not ignored
    // as a write while busy.
    chip.reset();
    EXPECT_EQ(chip.array()[kFaultAt + 1], 0xFF) << "no bit was ever clearing";

    chip.write(kFaultAt, kProgramSetup);
    chip.write(kFaultAt, 0x3C);
    clock.advance(9'000);
    chip.write(kFaultAt, kReadArray);
    // Both faults sit on this byte. The silent one is used up by this program, while the misread
    // must survive this array read and wait for the program that changes the cell.
    EXPECT_EQ(chip.read(kFaultAt), 0xFF) << "the silent program: no misread, the old byte";
    chip.write(kFaultAt, kProgramSetup);
    chip.write(kFaultAt, 0x3C);
    clock.advance(9'000);
    chip.write(kFaultAt, kReadArray);
    EXPECT_NE(chip.read(kFaultAt), 0x3C) << "the misread after the program that took";
    EXPECT_EQ(chip.read(kFaultAt), 0x3C);
}

}  // namespace
