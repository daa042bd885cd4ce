// The flash engine called directly on a bound board: probe, read, compare
// and write with rollback, checked in the chip's bytes, register 4Eh, the
// interrupt flag and the order of accesses.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "loader/console/texts.h"
#include "loader/flash/flash.h"
#include "loader/shell/environment.h"
#include "loader/state/program_state.h"
#include "sim/board.h"
#include "tests/loader/bound_board.h"

namespace {

using bound_board::BoundBoardTest;
using bound_board::kBootBlock;
using bound_board::kImageBytes;
using bound_board::pattern;

// Each test drives the engine's free functions, which work on the global state and the bound
// board. make_board comes first, because it zeroes state, refills the chip and binds the new
// board; anything a test puts in state or the image buffer must follow it. Tests that read,
// compare or write then need probe_board to return Identified. From there the data goes from chip
// to buffer through read_flash and compare_flash, or from buffer to chip through write_flash.
// Image offset i belongs at chip offset i ^ 10000h, so the expected bytes are computed here
// without asking the engine.
class FlashEngineTest : public BoundBoardTest {};

// Runs the probe once per row on a new board, so a fault or mask from one row cannot reach the
// next. State is preloaded with values the probe must either replace or leave, which tells a real
// write from a leftover zero.
TEST_F(FlashEngineTest, ProbeSetsSwapMaskFromTwoMappingTestsThatAgree) {
    struct Case {
        const char* name;
        sim::FlashMapping mapping;
        std::vector<sim::FlashFault> faults;
        bool vpp;
        ProbeOutcome outcome;
        uint32_t swap_mask;  // for an identified board
    };
    const Case cases[] = {
        {"direct_status_80h", sim::FlashMapping::Direct, {}, true, ProbeOutcome::Identified, 0},
        {"exchanged_boot_block_refuses_90h",
         sim::FlashMapping::Exchanged,
         {},
         true,
         ProbeOutcome::Identified,
         0x10000},
        // Bit 3 says nothing of the mapping: refused, on either board.
        {"no_vpp_direct_98h", sim::FlashMapping::Direct, {}, false, ProbeOutcome::VppOff, 0},
        {"no_vpp_exchanged_98h", sim::FlashMapping::Exchanged, {}, false, ProbeOutcome::VppOff, 0},
        // A weak byte in the main block looks like the boot block's lock.
        {"program_error_90h_twice",
         sim::FlashMapping::Direct,
         {{sim::FlashFaultKind::ProgramError, 0x0E000}},
         true,
         ProbeOutcome::MappingUnclear,
         0},
        {"never_ready_clean_bits",
         sim::FlashMapping::Direct,
         {{sim::FlashFaultKind::Stuck, 0x0E000}},
         true,
         ProbeOutcome::MappingUnclear,
         0},
        // Faults in the block the mapping says is locked never fire.
        {"exchanged_bad_byte_in_the_boot_block",
         sim::FlashMapping::Exchanged,
         {{sim::FlashFaultKind::BadByte, 0x1E000}},
         true,
         ProbeOutcome::Identified,
         0x10000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        make_board([&](sim::BoardConfig& config) {
            config.mapping = c.mapping;
            config.flash.faults = c.faults;
            config.flash.vpp = c.vpp;
            // Gives register 4Eh a known start value; the check after the probe expects 03h again,
            // whatever the outcome.
            config.piix.xbcs = 0x03;
        });
        state.swap_mask = 0xDEAD;  // left so unless the mapping is found
        // make_board zeroes state, so without this nonzero value the later check for 0 would pass
        // even if the probe never cleared the flag.
        state.recovery_flag = 0xFF;
        // This must be a copy: chip() returns a reference to the live array, which would compare
        // equal to itself after any change.
        const std::vector<uint8_t> before = chip();
        EXPECT_EQ(probe_board(), c.outcome);
        // An exchanged board that is identified must give 10000h, while a VppOff or MappingUnclear
        // row must still hold DEADh.
        EXPECT_EQ(state.swap_mask, c.outcome == ProbeOutcome::Identified ? c.swap_mask : 0xDEAD);
        EXPECT_EQ(state.recovery_flag, 0);
        EXPECT_EQ(chip(), before) << "programming a byte with its own value changes nothing";
        EXPECT_EQ(board_->piix_register(0x4E), 0x03);
        EXPECT_TRUE(board_->cpu().interrupt_flag);
    }
}

// A ForeignBoard result must leave both state fields as they were. This differs from VppOff and
// MappingUnclear in the test above, where recovery_flag is cleared although the board is refused.
TEST_F(FlashEngineTest, ProbeFailureLeavesStateAlone) {
    struct Case {
        const char* name;
        std::function<void(sim::BoardConfig&)> configure;
    };
    const Case cases[] = {
        {"no_chipset", [](sim::BoardConfig& c) { c.piix.present = false; }},
        {"other_device_code", [](sim::BoardConfig& c) { c.flash.device_code = 0x95; }},
        {"codes_swapped",
         [](sim::BoardConfig& c) {
             // The two codes stand in each other's place, so a check that accepted them in either
             // order would fail this row.
             c.flash.manufacturer_code = 0x94;
             c.flash.device_code = 0x89;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        make_board(c.configure);
        state.swap_mask = 0x1234;
        state.recovery_flag = 0xFF;
        // Read from the board instead of fixed, since one row has no chipset; only equality before
        // and after the probe matters.
        const uint8_t reg4e = board_->piix_register(0x4E);
        EXPECT_EQ(probe_board(), ProbeOutcome::ForeignBoard);
        EXPECT_EQ(state.swap_mask, 0x1234u);
        EXPECT_EQ(state.recovery_flag, 0xFF);
        EXPECT_EQ(board_->piix_register(0x4E), reg4e);
        EXPECT_TRUE(board_->cpu().interrupt_flag);
    }
}

TEST_F(FlashEngineTest, EnvironmentMemoryCheck) {
    // need = image_buffer / 16 + 4000h paragraphs; the top must be greater.
    struct Case {
        const char* name;
        uint32_t image_buffer;  // linear
        uint16_t top;
        bool passes;
    };
    // Worked through: 20000h / 16 + 4000h = 6000h, so a top of 6000h fails and 6001h passes.
    // BFFE0h needs FFFEh, just below the top of FFFFh, while BFFF0h needs FFFFh and fails. C1B00h
    // needs 101B0h, which cut to 16 bits would be 01B0h and would pass against F000h.
    const Case cases[] = {
        {"top_equal_to_need_fails", 0x20000, 0x6000, false},
        {"one_paragraph_more_passes", 0x20000, 0x6001, true},
        {"need_at_the_last_paragraph", 0xBFFE0, 0xFFFF, true},
        // Loaded in an upper memory block: in 16 bits the need wraps to a
        // small number that any top exceeds.
        {"need_at_1_mb_fails", 0xBFFF0, 0xFFFF, false},
        {"need_past_1_mb_wraps_in_16_bits", 0xC1B00, 0xF000, false},
        {"need_far_past_1_mb", 0xE9900, 0xF000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        make_board();
        state.psp_segment = 0x0800;
        state.image_buffer = c.image_buffer;
        // Segment 0800h is linear 8000h, and the word at offset 2 of a DOS PSP holds the segment
        // just past the program's memory, the top being tested.
        board_->memory().write16(0x8000 + 2, c.top);
        const TextGroup* refusal = check_environment();
        // Compares addresses, not text: null means the environment is accepted, and a refusal must
        // be this very group.
        EXPECT_EQ(refusal, c.passes ? nullptr : &memory_error_group);
    }
}

TEST_F(FlashEngineTest, StuckKeyboardControllerStillLetsTheRoutineRun) {
    make_board([](sim::BoardConfig& c) { c.kbc.stuck = true; });
    board_->trace().keep_all();
    // make_board leaves tracing off, so it has to be switched on before the call or the counts
    // below would stay 0.
    board_->trace().set_enabled(true);
    EXPECT_FALSE(enable_a20());
    int d1 = 0, df = 0;
    for (const sim::TraceEvent& e : board_->trace().events()) {
        if (e.kind != sim::TraceKind::PortWrite) continue;
        if (e.address == 0x64 && (e.value & 0xFF) == 0xD1) ++d1;
        if (e.address == 0x60) ++df;
    }
    EXPECT_EQ(d1, 1) << "D1h is written although the buffer never emptied";
    EXPECT_EQ(df, 0) << "the data byte is not sent";
    // make_board set the flag, so finding it clear shows that enable_a20 masks interrupts and
    // returns that way even when it reports failure.
    EXPECT_FALSE(board_->cpu().interrupt_flag);
}

// Runs each of its tests under both mappings. The expected bytes do not depend on the parameter,
// since chip() is indexed by chip offset, not by window address.
class ReadCompareTest : public FlashEngineTest,
                        public ::testing::WithParamInterface<sim::FlashMapping> {};

TEST_P(ReadCompareTest, ReadGivesFlashImageOrderAndComparesEqual) {
    // GetParam is static, which is why this lambda can call it without capturing anything.
    make_board([](sim::BoardConfig& c) { c.mapping = GetParam(); });
    ASSERT_EQ(probe_board(), ProbeOutcome::Identified);
    read_flash();
    // For example, image offset 0 must hold chip byte 10000h, and image offset 10000h chip byte 0.
    // The ASSERT ends the test at the first mismatch instead of reporting up to 131072 of them.
    for (uint32_t i = 0; i < kImageBytes; ++i)
        ASSERT_EQ(buffer(i), chip()[i ^ 0x10000]) << "image offset " << std::hex << i;
    EXPECT_TRUE(board_->cpu().interrupt_flag);
    EXPECT_TRUE(compare_flash());
}

TEST_P(ReadCompareTest, AnyDifferenceIsFound) {
    // The first and last byte of each 64 KB half, where a wrong start or length would show, plus
    // E000h, which is chip offset 1E000h, the first byte of the boot block.
    for (uint32_t offset : {0x0000u, 0xE000u /* boot block range */, 0xFFFFu, 0x10000u, 0x1FFFFu}) {
        SCOPED_TRACE(testing::Message() << "image offset " << std::hex << offset);
        make_board([](sim::BoardConfig& c) { c.mapping = GetParam(); });
        ASSERT_EQ(probe_board(), ProbeOutcome::Identified);
        read_flash();
        // Flipping one bit guarantees a difference whatever the byte was. Board and buffer are
        // renewed in each round, so this is the sole difference.
        set_buffer(offset, uint8_t(buffer(offset) ^ 0x01));
        EXPECT_FALSE(compare_flash());
    }
}

TEST_P(ReadCompareTest, FirstHalfDifferenceSkipsTheSecondHalf) {
    make_board([](sim::BoardConfig& c) { c.mapping = GetParam(); });
    ASSERT_EQ(probe_board(), ProbeOutcome::Identified);
    read_flash();
    // Offset 10h is in the image's first half and corresponds to chip offset 10010h.
    set_buffer(0x10, uint8_t(buffer(0x10) ^ 0x80));
    board_->trace().clear();
    board_->trace().keep_all();
    board_->trace().set_enabled(true);
    EXPECT_FALSE(compare_flash());
    const uint32_t lower = 0xFFFE0000u ^ state.swap_mask;
    for (const sim::TraceEvent& e : board_->trace().events()) {
        if (e.kind != sim::TraceKind::MemoryRead || e.width != 4) continue;
        EXPECT_FALSE(e.address >= lower && e.address < lower + 0x10000)
            << "the image's second half is not compared";
    }
}

// The last argument turns the parameter into the test's name suffix; GoogleTest requires these to
// be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Mappings, ReadCompareTest,
                         testing::Values(sim::FlashMapping::Direct, sim::FlashMapping::Exchanged),
                         [](const auto& info) { return sim::flash_mapping_name(info.param); });

struct WriteCase {
    const char* name;
    sim::FlashMapping mapping;
    uint32_t size;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// WriteCase; without it a failure would print the struct as raw bytes.
void PrintTo(const WriteCase& c, std::ostream* os) {
    *os << c.name;
}

class WriteFlashTest : public FlashEngineTest, public ::testing::WithParamInterface<WriteCase> {};

// Expects a short image to end at image offset 1FFFFh with FFh before it, and the boot block to
// keep its old bytes at every size.
TEST_P(WriteFlashTest, WritesTheImageAndLeavesTheBootBlock) {
    const WriteCase& w = GetParam();
    make_board([&](sim::BoardConfig& c) { c.mapping = w.mapping; });
    ASSERT_EQ(probe_board(), ProbeOutcome::Identified);
    const std::vector<uint8_t> before = chip();
    for (uint32_t k = 0; k < w.size; ++k)
        set_buffer(k, pattern(k, 0x77));
    // Must come after make_board, which resets state to zeros.
    state.image_size = w.size;
    const uint8_t reg4e = board_->piix_register(0x4E);
    EXPECT_EQ(write_flash(), WriteOutcome::Written);
    // For a 400h byte image the gap is 1FC00h, so buffer byte 0 belongs at image offset 1FC00h,
    // chip offset FC00h, and the last byte at chip offset FFFFh.
    const uint32_t gap = kImageBytes - w.size;
    for (uint32_t c = 0; c < kImageBytes; ++c) {
        const uint32_t i = c ^ 0x10000;
        uint8_t expected = i >= gap ? pattern(i - gap, 0x77) : 0xFF;
        // Overrides the line above. A full image does carry bytes for this range, at image offsets
        // E000h to FFFFh, and they must not reach the chip.
        if (c >= kBootBlock) expected = before[c];
        ASSERT_EQ(chip()[c], expected) << "chip offset " << std::hex << c;
    }
    EXPECT_EQ(board_->piix_register(0x4E), reg4e);
    EXPECT_FALSE(board_->cpu().interrupt_flag) << "write_flash returns with interrupts masked";
    // In any other mode a flash chip may answer reads with status or codes instead of its data.
    EXPECT_TRUE(board_->flash_in_read_array());
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, WriteFlashTest,
    testing::Values(WriteCase{"full_direct", sim::FlashMapping::Direct, 0x20000},
                    WriteCase{"full_exchanged", sim::FlashMapping::Exchanged, 0x20000},
                    WriteCase{"64k_direct", sim::FlashMapping::Direct, 0x10000},
                    WriteCase{"64k_exchanged", sim::FlashMapping::Exchanged, 0x10000},
                    WriteCase{"1k_direct", sim::FlashMapping::Direct, 0x400},
                    WriteCase{"1k_exchanged", sim::FlashMapping::Exchanged, 0x400}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FlashEngineTest, FailedWritesRollBack) {
    struct Case {
        const char* name;
        std::vector<sim::FlashFault> faults;
        // Applied after the probe, unlike the vpp of the probe test's rows.
        bool vpp;
        WriteOutcome outcome;
        // False demands that the chip differs afterwards; it does not merely allow it.
        bool flash_restored;
    };
    // Fault addresses are chip offsets: 00100h holds image offset 10100h, in the second half, and
    // 10005h holds image offset 5, in the first.
    const Case cases[] = {
        // VPP gone after the probe found it: every program aborts.
        {"no_vpp_at_the_first_byte", {}, false, WriteOutcome::RolledBack, true},
        {"program_error_pass_1",
         {{sim::FlashFaultKind::ProgramError, 0x10005}},
         true,
         WriteOutcome::RolledBack,
         true},
        {"slow_byte_times_out",
         {{sim::FlashFaultKind::Slow, 0x00010}},
         true,
         WriteOutcome::RolledBack,
         true},
        {"verify_difference_in_the_second_half",
         {{sim::FlashFaultKind::Verify, 0x00100}},
         true,
         WriteOutcome::RolledBack,
         true},
        {"rollback_pass_fails_once",
         {{sim::FlashFaultKind::ProgramError, 0x10005},
          {sim::FlashFaultKind::ProgramError, 0x00100}},
         true,
         WriteOutcome::RolledBack,
         true},
        {"worn_out_cell_reaches_the_bound",
         {{sim::FlashFaultKind::BadByte, 0x00200}},
         true,
         WriteOutcome::NotPutBack,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        make_board([&](sim::BoardConfig& config) { config.flash.faults = c.faults; });
        ASSERT_EQ(probe_board(), ProbeOutcome::Identified);
        // The probe has to see VPP on, or it would return VppOff and the write would never be
        // tried.
        board_->flash().set_vpp(c.vpp);
        const std::vector<uint8_t> before = chip();
        // pattern() ignores bit 16 of its index, so each image byte differs from the chip byte it
        // would replace by exactly 11h ^ 33h = 22h. Any byte left unrestored therefore shows in
        // the comparison.
        for (uint32_t k = 0; k < kImageBytes; ++k)
            set_buffer(k, pattern(k, 0x33));
        state.image_size = kImageBytes;
        const uint8_t reg4e = board_->piix_register(0x4E);
        EXPECT_EQ(write_flash(), c.outcome);
        if (c.flash_restored)
            EXPECT_EQ(chip(), before) << "the flash holds what it held";
        else
            EXPECT_NE(chip(), before);
        // The register must be back even when the flash could not be, as in the NotPutBack row.
        EXPECT_EQ(board_->piix_register(0x4E), reg4e);
        EXPECT_FALSE(board_->cpu().interrupt_flag);
    }
}

}  // namespace
