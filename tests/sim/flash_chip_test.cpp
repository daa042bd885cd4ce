// The 28F001BX-T model at chip offsets: command sequences, the status register,
// what programming and erasing do to the array, the locked boot block, VPP,
// busy times on the clock, and every injected fault.
#include <gtest/gtest.h>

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
constexpr uint32_t kProgramReads = 8;          // 9 us at 1.25 us a status read
constexpr uint32_t kMainEraseReads = 800000;   // 1 s
constexpr uint32_t kParamEraseReads = 400000;  // 0.5 s
constexpr uint32_t kNeverReads = 2'000'000;    // more than any operation takes

// Neither 00h nor FFh anywhere, and different from one offset to the next.
uint8_t pattern(uint32_t offset) {
    return uint8_t(0x21 + (offset * 7) % 0xBD);
}

std::vector<uint8_t> patterned() {
    std::vector<uint8_t> bytes(sim::kFlashBytes);
    for (uint32_t i = 0; i < bytes.size(); ++i)
        bytes[i] = pattern(i);
    return bytes;
}

struct Ready {
    bool ready = false;
    uint32_t busy_reads = 0;  // reads that showed bit 7 clear
    uint8_t status = 0;       // the last status read
};

class FlashChipTest : public ::testing::Test {
protected:
    explicit FlashChipTest(FlashConfig config = {}) : chip(trace, clock, std::move(config)) {
        chip.array() = patterned();
    }

    // Data-sheet operations, as a program writes them.
    void program_byte(uint32_t offset, uint8_t data) {
        chip.write(offset, kProgramSetup);
        chip.write(offset, data);
    }
    void erase_block(uint32_t offset) {
        chip.write(offset, kEraseSetup);
        chip.write(offset, kEraseConfirm);
    }
    // One status poll: the read, then the bus time it and its delay write take.
    uint8_t read(uint32_t offset) {
        const uint8_t value = chip.read(offset);
        clock.advance(kPollNs);
        return value;
    }
    Ready wait_ready(uint32_t offset, uint32_t max_reads = kNeverReads) {
        Ready r;
        for (uint32_t i = 0; i < max_reads; ++i) {
            r.status = read(offset);
            if (r.status & 0x80) {
                r.ready = true;
                return r;
            }
            ++r.busy_reads;
        }
        return r;
    }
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

    sim::Clock clock;
    sim::Trace trace{sim::TraceKeeping::All};
    FlashChip chip;
};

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
    config.manufacturer_code = c.manufacturer;
    config.device_code = c.device;
    FlashChip chip(trace, clock, config);
    chip.array() = patterned();

    chip.write(c.base, kIdentifier);
    EXPECT_EQ(chip.mode(), FlashMode::ReadIdentifier);
    EXPECT_EQ(chip.read(c.base), c.manufacturer) << "manufacturer code at A0 = 0";
    EXPECT_EQ(chip.read(c.base + 1), c.device) << "device code at A0 = 1";
    EXPECT_EQ(chip.read(c.base), c.manufacturer) << "identifier mode lasts until a command";
    chip.write(c.base, kReadArray);
    EXPECT_TRUE(chip.in_read_array());
    EXPECT_EQ(chip.read(c.base), pattern(c.base));
    EXPECT_EQ(chip.read(c.base + 1), pattern(c.base + 1));
}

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
    before[c.offset] = c.expect;
    EXPECT_EQ(chip.array(), before) << "no other byte changes";

    chip.write(c.offset, kReadArray);
    EXPECT_EQ(read(c.offset), c.expect);
}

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
    EXPECT_EQ(r.busy_reads + 2, kProgramReads);
    EXPECT_EQ(r.status, 0x80);
}

// The operation's end is a moment on the clock: polls that take no time
// never see it, one poll after the time has passed does.
TEST_F(FlashChipTest, BusyUntilTheClockPassesTheOperationsEnd) {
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
        for (int i = 0; i < 100'000; ++i)
            ASSERT_EQ(chip.read(0x0), 0x00) << "reads without time passing stay busy";
        clock.advance(c.ns - 1);
        EXPECT_EQ(chip.read(0x0), 0x00) << "1 ns before the end";
        clock.advance(1);
        EXPECT_EQ(chip.read(0x0), 0x80) << "at the end, after a single read";
    }
}

TEST_F(FlashChipTest, WritesWhileBusyAreIgnored) {
    erase_block(0x1C000);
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
    for (uint32_t i = 0; i < sim::kFlashBytes; ++i) {
        bool inside = i >= c.first && i < c.first + c.size;
        ASSERT_EQ(chip.array()[i], inside ? 0xFF : before[i]) << "chip offset " << std::hex << i;
    }
}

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
    chip.write(0x2000, GetParam().second);
    EXPECT_EQ(read(0x2000), 0xB0) << "bits 5 and 4: command sequence error";
    EXPECT_EQ(chip.mode(), FlashMode::ReadStatus);
    EXPECT_EQ(chip.array(), before);
    EXPECT_EQ(notes(sim::kFlashNoteEraseSequence), 1u);
    chip.write(0x2000, kReadArray);
    EXPECT_EQ(read(0x2000), pattern(0x2000)) << "the second byte was not taken as a command";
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

void cause_program_error(FlashChip& chip) {
    chip.array()[0x10] = 0x00;
    chip.write(0x10, kProgramSetup);
    chip.write(0x10, 0x81);
}
void cause_boot_erase(FlashChip& chip) {
    chip.write(0x1F000, kEraseSetup);
    chip.write(0x1F000, kEraseConfirm);
}
void cause_sequence_error(FlashChip& chip) {
    chip.write(0x0, kEraseSetup);
    chip.write(0x0, kReadArray);
}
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
    ASSERT_TRUE(wait_ready(0x0).ready);
    EXPECT_EQ(read(0x0), 0x80 | c.bits);

    chip.write(0x0, kReadArray);
    chip.write(0x0, kReadStatus);
    EXPECT_EQ(read(0x0), 0x80 | c.bits) << "Read Array and Read Status keep them";

    chip.array()[0x5000] = 0xFF;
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
    chip.write(0x0, kReadStatus);
    chip.write(0x1234, 0x5A);
    EXPECT_TRUE(chip.in_read_array());
    EXPECT_EQ(read(0x1234), pattern(0x1234));
    ASSERT_EQ(notes(sim::kFlashNoteUnknownCommand), 1u);
    const auto& e = trace.events().back();
    EXPECT_EQ(e.address, 0x1234u);
    EXPECT_EQ(e.value, 0x5Au);
}

TEST_F(FlashChipTest, ResetReturnsToReadArrayWithStatusClear) {
    cause_program_error(chip);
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
    chip.write(0x100, kClearStatus);
    chip.write(0x100, kEraseSetup);
    chip.write(0x100, kEraseConfirm);
    EXPECT_EQ(chip.read(0x100), c.erase_status);
    EXPECT_EQ(chip.array(), before);

    chip.set_vpp(true);
    chip.write(0x100, kProgramSetup);
    chip.write(0x100, 0x00);
    EXPECT_EQ(chip.read(0x100), c.erase_status) << "bit 3 still set: the WSM refuses";
    EXPECT_EQ(chip.array(), before);

    chip.write(0x100, kClearStatus);
    chip.write(0x100, kProgramSetup);
    chip.write(0x100, 0x00);
    EXPECT_EQ(chip.read(0x100), 0x00) << "busy programming";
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
    explicit FlashFaultTest(FlashFaultKind kind) : FlashChipTest(with_faults({{kind, kFaultAt}})) {
        chip.array()[kFaultAt] = 0xFF;
        chip.array()[kFaultAt + 1] = 0xFF;
    }
    Ready program_and_wait(uint32_t offset, uint8_t data, uint32_t max = kNeverReads) {
        chip.write(offset, kClearStatus);
        program_byte(offset, data);
        return wait_ready(offset, max);
    }
};

struct FlashFaultProgramErrorTest : FlashFaultTest {
    FlashFaultProgramErrorTest() : FlashFaultTest(FlashFaultKind::ProgramError) {}
};
TEST_F(FlashFaultProgramErrorTest, FirstProgramFailsUnprogrammedThenSucceeds) {
    Ready first = program_and_wait(kFaultAt, 0x3C);
    EXPECT_EQ(first.status, 0x90);
    EXPECT_EQ(chip.array()[kFaultAt], 0xFF) << "left unprogrammed";
    Ready second = program_and_wait(kFaultAt, 0x3C);
    EXPECT_EQ(second.status, 0x80);
    EXPECT_EQ(chip.array()[kFaultAt], 0x3C);
    EXPECT_EQ(program_and_wait(kFaultAt + 1, 0x3C).status, 0x80) << "only that byte";
}

struct FlashFaultBadByteTest : FlashFaultTest {
    FlashFaultBadByteTest() : FlashFaultTest(FlashFaultKind::BadByte) {}
};
TEST_F(FlashFaultBadByteTest, EveryProgramFails) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        EXPECT_EQ(program_and_wait(kFaultAt, 0x3C).status, 0x90) << "attempt " << attempt;
        EXPECT_EQ(chip.array()[kFaultAt], 0xFF);
    }
    chip.write(kFaultAt, kClearStatus);
    erase_block(kFaultAt);
    EXPECT_EQ(wait_ready(kFaultAt).status, 0x80) << "the block still erases";
    EXPECT_EQ(program_and_wait(kFaultAt, 0x3C).status, 0x90);
}

struct FlashFaultSlowTest : FlashFaultTest {
    FlashFaultSlowTest() : FlashFaultTest(FlashFaultKind::Slow) {}
};
TEST_F(FlashFaultSlowTest, FirstProgramOutlastsEveryWaitAProgramGets) {
    const uint64_t start = clock.now_ns();
    Ready within = program_and_wait(kFaultAt, 0x3C, 65'536);
    EXPECT_FALSE(within.ready) << "the longest program wait, 65,536 polls, gives up";
    Ready rest = wait_ready(kFaultAt);
    ASSERT_TRUE(rest.ready);
    EXPECT_LT(clock.now_ns() - start, 800'000 * kPollNs) << "ends well within an erase's wait";
    EXPECT_EQ(rest.status, 0x80);
    EXPECT_EQ(chip.array()[kFaultAt], 0x3C) << "it completes";
    EXPECT_EQ(program_and_wait(kFaultAt, 0x0C).busy_reads, kProgramReads) << "once only";
}

struct FlashFaultSlowEraseTest : FlashFaultTest {
    FlashFaultSlowEraseTest() : FlashFaultTest(FlashFaultKind::SlowErase) {}
};
TEST_F(FlashFaultSlowEraseTest, FirstEraseOfThatBlockOutlastsTheEraseWait) {
    erase_block(0x1C000);
    EXPECT_EQ(wait_ready(0x1C000).busy_reads, kParamEraseReads) << "another block as usual";
    erase_block(0x00000);  // the main block holds 0E123h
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
    EXPECT_EQ(program_and_wait(kFaultAt + 1, 0x3C).status, 0x80) << "other bytes before it";
    Ready r = program_and_wait(kFaultAt, 0x3C, 100000);
    EXPECT_FALSE(r.ready);
    EXPECT_EQ(r.status, 0x00) << "busy with clean error bits";
    chip.write(0x0, kReadArray);
    chip.write(0x0, kClearStatus);
    EXPECT_EQ(read(0x0), 0x00) << "commands are ignored";
    EXPECT_FALSE(chip.in_read_array());
    chip.reset();
    EXPECT_TRUE(chip.in_read_array()) << "a reset brings the WSM back";
}

struct FlashFaultEraseErrorTest : FlashFaultTest {
    FlashFaultEraseErrorTest() : FlashFaultTest(FlashFaultKind::EraseError) {}
};
TEST_F(FlashFaultEraseErrorTest, FirstEraseOfThatBlockFailsAndChangesNothing) {
    std::vector<uint8_t> before = chip.array();
    erase_block(0x1C000);
    EXPECT_EQ(wait_ready(0x1C000).status, 0x80) << "another block";
    before = chip.array();
    erase_block(0x00000);  // the main block holds 0E123h
    Ready r = wait_ready(0x0);
    EXPECT_EQ(r.status, 0xA0);
    EXPECT_EQ(r.busy_reads, kMainEraseReads) << "it fails after trying";
    EXPECT_EQ(chip.array(), before);
    chip.write(0x0, kClearStatus);
    erase_block(0x10000);
    EXPECT_EQ(wait_ready(0x0).status, 0x80);
    EXPECT_EQ(chip.array()[kFaultAt], 0xFF);
    EXPECT_EQ(chip.array()[0x0], 0xFF);
}

struct FlashFaultBadBlockTest : FlashFaultTest {
    FlashFaultBadBlockTest() : FlashFaultTest(FlashFaultKind::BadBlock) {}
};
TEST_F(FlashFaultBadBlockTest, EveryEraseOfThatBlockFails) {
    std::vector<uint8_t> before = chip.array();
    for (int attempt = 0; attempt < 2; ++attempt) {
        chip.write(0x0, kClearStatus);
        erase_block(0x1B000);
        EXPECT_EQ(wait_ready(0x0).status, 0xA0);
    }
    EXPECT_EQ(chip.array(), before);
}

struct FlashFaultVerifyTest : FlashFaultTest {
    FlashFaultVerifyTest() : FlashFaultTest(FlashFaultKind::Verify) {}
};
TEST_F(FlashFaultVerifyTest, ReadsBackWrongOnceAfterACleanProgram) {
    chip.write(kFaultAt, kReadArray);
    EXPECT_EQ(read(kFaultAt), 0xFF) << "no misread before the program";
    EXPECT_EQ(program_and_wait(kFaultAt, 0x3C).status, 0x80);
    EXPECT_EQ(read(kFaultAt), 0x80) << "status reads aren't the misread";
    chip.write(kFaultAt, kReadArray);
    EXPECT_NE(read(kFaultAt), 0x3C) << "the first array read is wrong";
    EXPECT_EQ(read(kFaultAt), 0x3C);
    EXPECT_EQ(chip.array()[kFaultAt], 0x3C) << "the cell itself is right";
    program_and_wait(kFaultAt, 0x0C);
    chip.write(kFaultAt, kReadArray);
    EXPECT_EQ(read(kFaultAt), 0x0C) << "once only";
}

struct ParseCase {
    const char* text;
    bool ok;
    FlashFaultKind kind;
    uint32_t offset;
};

void PrintTo(const ParseCase& c, std::ostream* os) {
    *os << '"' << c.text << '"';
}

class FlashFaultParseTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(FlashFaultParseTest, KindAtHexOffset) {
    const ParseCase& c = GetParam();
    auto fault = sim::parse_flash_fault(c.text);
    ASSERT_EQ(fault.has_value(), c.ok) << c.text;
    if (!c.ok) return;
    EXPECT_EQ(fault->kind, c.kind);
    EXPECT_EQ(fault->offset, c.offset);
    EXPECT_EQ(std::string(sim::flash_fault_name(fault->kind)) + "@",
              std::string(c.text).substr(0, std::string(c.text).find('@') + 1));
}

INSTANTIATE_TEST_SUITE_P(
    Texts, FlashFaultParseTest,
    ::testing::Values(ParseCase{"program-error@1C000", true, FlashFaultKind::ProgramError, 0x1C000},
                      ParseCase{"bad-byte@0", true, FlashFaultKind::BadByte, 0},
                      ParseCase{"slow@0x0E123", true, FlashFaultKind::Slow, 0xE123},
                      ParseCase{"stuck@1FFFFh", true, FlashFaultKind::Stuck, 0x1FFFF},
                      ParseCase{"slow-erase@1D000", true, FlashFaultKind::SlowErase, 0x1D000},
                      ParseCase{"erase-error@1D000", true, FlashFaultKind::EraseError, 0x1D000},
                      ParseCase{"bad-block@100", true, FlashFaultKind::BadBlock, 0x100},
                      ParseCase{"verify@abc", true, FlashFaultKind::Verify, 0xABC},
                      ParseCase{"verify@20000", false, {}, 0}, ParseCase{"verify@", false, {}, 0},
                      ParseCase{"verify", false, {}, 0}, ParseCase{"melt@100", false, {}, 0},
                      ParseCase{"slow@12g", false, {}, 0}),
    [](const auto& info) { return test_support::case_name(info.param.text); });

}  // namespace
