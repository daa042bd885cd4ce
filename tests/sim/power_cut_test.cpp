// Power cuts on the board: armed at a board time, at the Nth program or at an
// operation on a chip offset, or asked for at any moment; what each leaves in
// the chip, the board serving nothing afterwards, and the next power-on.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "sim/board.h"
#include "tests/common/case_name.h"

namespace {

using sim::Board;
using sim::BoardConfig;
using sim::PowerCut;
using sim::PowerCutAt;

constexpr uint32_t kWindow = 0xFFFE0000;  // chip offset 0 under the direct mapping
constexpr uint32_t kBootBlock = 0x1E000;
constexpr uint32_t kPolls = 2'000'000;  // more than any operation takes

uint8_t pattern(uint32_t offset) {
    return uint8_t(0x21 + (offset * 7) % 0xBD);
}

// A board as the flash routines leave it after their set-up: A20 open, 4 GB
// limits, 4Eh decoding the window with writes let through.
BoardConfig flash_ready(std::optional<PowerCut> cut) {
    BoardConfig config;
    config.kbc.output_port = 0xDF;
    config.piix.xbcs = 0x44;
    config.power_cut = cut;
    return config;
}

struct CutBoard {
    explicit CutBoard(std::optional<PowerCut> cut) : b(flash_ready(cut)) {
        for (uint32_t i = 0; i < sim::kFlashBytes; ++i)
            b.flash().array()[i] = pattern(i);
        b.load_flat_limits();
    }
    // Data-sheet operations through the window, each cycle followed by the delay write.
    void cycle(uint32_t offset, uint8_t value) {
        b.phys_write(kWindow + offset, value, 1);
        b.port_write(sim::kDelayPort, 0, 2);
    }
    void program(uint32_t offset, uint8_t data) {
        cycle(offset, 0x40);
        cycle(offset, data);
    }
    void erase(uint32_t offset) {
        cycle(offset, 0x20);
        cycle(offset, 0xD0);
    }
    // Polls until ready or the power is gone; true when ready.
    bool poll(uint32_t offset) {
        for (uint32_t i = 0; i < kPolls && b.powered(); ++i) {
            const uint32_t status = b.phys_read(kWindow + offset, 1);
            b.port_write(sim::kDelayPort, 0, 2);
            if (b.powered() && (status & 0x80)) return true;
        }
        return false;
    }
    std::vector<uint8_t> chip() const { return b.flash().array(); }

    Board b;
};

// --- what a cut leaves ------------------------------------------------------------------

struct LeftCase {
    const char* name;
    PowerCut cut;
    bool erase;  // else a program of `data` at `offset`
    uint32_t offset;
    uint8_t old_value;  // the byte before a program
    uint8_t data;
    // The bytes of the operation's block (erase) or the one byte (program) after the cut,
    // from the block's start: `first` of them are `head`, the rest `tail` (tail 0 with
    // keep_tail: as they were).
    uint32_t first;
    uint8_t head;
    uint8_t tail;
    bool keep_tail;
};
void PrintTo(const LeftCase& c, std::ostream* os) {
    *os << c.name;
}

class PowerCutLeavesTest : public ::testing::TestWithParam<LeftCase> {};

TEST_P(PowerCutLeavesTest, TheOperationStopsWhereTheCutFindsIt) {
    const LeftCase& c = GetParam();
    CutBoard f(c.cut);
    if (!c.erase) f.b.flash().array()[c.offset] = c.old_value;
    f.program(0x00400, 0x00);  // a first program that completes before the cut
    ASSERT_TRUE(f.poll(0x00400));
    const std::vector<uint8_t> before = f.chip();

    if (c.erase)
        f.erase(c.offset);
    else
        f.program(c.offset, c.data);
    EXPECT_FALSE(f.poll(c.offset)) << "the power goes before the operation ends";
    ASSERT_FALSE(f.b.powered());
    ASSERT_TRUE(f.b.power_cut_ns().has_value());

    const std::vector<uint8_t> after = f.chip();
    const sim::FlashBlockRange block = sim::flash_block_range(sim::flash_block_of(c.offset));
    const uint32_t from = c.erase ? block.first : c.offset;
    const uint32_t count = c.erase ? block.size : 1;
    for (uint32_t i = 0; i < sim::kFlashBytes; ++i) {
        uint8_t expect = before[i];
        if (i >= from && i < from + count) {
            if (i - from < c.first)
                expect = c.head;
            else if (!c.keep_tail)
                expect = c.tail;
        }
        ASSERT_EQ(after[i], expect) << "chip offset " << std::hex << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Cuts, PowerCutLeavesTest,
                         ::testing::Values(
                             // A program clears the lowest floor(n * f) of the n bits it clears.
                             LeftCase{"program_FFh_to_00h_halfway",
                                      {PowerCutAt::Program, 2, 0.5},
                                      false,
                                      0x00100,
                                      0xFF,
                                      0x00,
                                      1,
                                      0xF0,
                                      0,
                                      true},
                             LeftCase{"program_F0h_to_00h_a_quarter",
                                      {PowerCutAt::ChipOffset, 0x1C010, 0.25},
                                      false,
                                      0x1C010,
                                      0xF0,
                                      0x00,
                                      1,
                                      0xE0,
                                      0,
                                      true},
                             LeftCase{"program_at_its_start_changes_nothing",
                                      {PowerCutAt::Program, 2, 0.0},
                                      false,
                                      0x00100,
                                      0xFF,
                                      0x00,
                                      1,
                                      0xFF,
                                      0,
                                      true},
                             // An erase programs its block to 00h, then erases it.
                             LeftCase{"main_erase_a_quarter_preconditioned_half",
                                      {PowerCutAt::ChipOffset, 0x0E000, 0.25},
                                      true,
                                      0x04000,
                                      0,
                                      0,
                                      0xE000,
                                      0x00,
                                      0,
                                      true},
                             LeftCase{"parameter_erase_three_quarters_half_erased",
                                      {PowerCutAt::ChipOffset, 0x1D800, 0.75},
                                      true,
                                      0x1D000,
                                      0,
                                      0,
                                      0x800,
                                      0xFF,
                                      0x00,
                                      false},
                             LeftCase{"main_erase_halfway_all_00h",
                                      {PowerCutAt::ChipOffset, 0x1BFFF, 0.5},
                                      true,
                                      0x00000,
                                      0,
                                      0,
                                      0x1C000,
                                      0x00,
                                      0,
                                      false},
                             // The erase is confirmed 13.75 us in (the first program's cycles and
                             // polls): 125 ms later is a quarter of its 500 ms.
                             LeftCase{"parameter_erase_at_a_board_time",
                                      {PowerCutAt::Time, 125'013'750},
                                      true,
                                      0x1C000,
                                      0,
                                      0,
                                      0x800,
                                      0x00,
                                      0,
                                      true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PowerCut, BoardServesNothingAfterwardsAndTheClockStands) {
    CutBoard f(std::nullopt);
    f.b.cut_power();
    const uint64_t at = f.b.clock().now_ns();
    const std::vector<uint8_t> before = f.chip();
    EXPECT_EQ(f.b.phys_read(kWindow, 1), 0xFFu);
    EXPECT_EQ(f.b.phys_read(kWindow, 4), 0xFFFFFFFFu);
    EXPECT_EQ(f.b.port_read(0x64, 1), 0xFFu) << "the 8042 is gone too";
    f.program(0x100, 0x00);
    f.erase(0x1C000);
    EXPECT_EQ(f.chip(), before) << "writes are lost";
    EXPECT_EQ(f.b.clock().now_ns(), at);
    EXPECT_FALSE(f.b.powered());
    EXPECT_EQ(f.b.power_cut_ns(), at);
}

TEST(PowerCut, AskedForFromAnotherThreadFallsAtTheNextAccess) {
    CutBoard f(std::nullopt);
    f.erase(0x1C000);
    f.b.clock().advance(125'000'000 - 1'250);  // with the confirm's delay write: a quarter in
    std::thread([&] { f.b.cut_power(); }).join();
    EXPECT_TRUE(f.b.powered()) << "nothing happens until the board is reached";
    const uint64_t at = f.b.clock().now_ns();
    f.poll(0x1C000);
    EXPECT_EQ(f.b.power_cut_ns(), at);
    EXPECT_EQ(f.chip()[0x1C7FF], 0x00) << "the first half preconditioned";
    EXPECT_EQ(f.chip()[0x1C800], pattern(0x1C800)) << "the rest as it was";
}

// --- the boot block ---------------------------------------------------------------------

TEST(PowerCut, TheBootBlockComesThroughEveryCut) {
    struct Case {
        const char* name;
        std::optional<PowerCut> cut;
        bool falls;
    };
    const Case cases[] = {
        {"armed_at_a_boot_block_offset_never_falls", PowerCut{PowerCutAt::ChipOffset, 0x1E800, 0.5},
         false},
        {"in_the_cycles_of_a_boot_erase", PowerCut{PowerCutAt::Time, 1}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CutBoard f(c.cut);
        const std::vector<uint8_t> before = f.chip();
        f.erase(0x1F000);
        f.poll(0x1F000);
        f.program(0x1E800, 0x00);
        f.poll(0x1E800);
        EXPECT_EQ(!f.b.powered(), c.falls);
        EXPECT_EQ(f.chip(), before);
    }
}

// --- the next power-on -------------------------------------------------------------------

TEST(PowerCut, NextPowerOnReadsWhatTheCutLeftInReadArrayMode) {
    CutBoard f(PowerCut{PowerCutAt::ChipOffset, 0x1D000, 0.75});
    f.erase(0x1D000);
    f.poll(0x1D000);
    ASSERT_FALSE(f.b.powered());
    const std::vector<uint8_t> left = f.chip();

    f.b.arm_power_cut(std::nullopt);
    f.b.power_on();
    EXPECT_TRUE(f.b.powered());
    EXPECT_TRUE(f.b.flash_in_read_array());
    EXPECT_FALSE(f.b.power_cut_ns().has_value());
    EXPECT_EQ(f.chip(), left) << "power-on keeps the array";
    f.b.load_flat_limits();
    EXPECT_EQ(f.b.phys_read(kWindow + 0x1D000, 1), 0xFFu) << "the erased first half";
    EXPECT_EQ(f.b.phys_read(kWindow + 0x1DFFF, 1), 0x00u) << "the preconditioned rest";
    f.erase(0x1D000);
    EXPECT_TRUE(f.poll(0x1D000)) << "no cut armed any more";
}

TEST(PowerCut, AnArmedCutIsArmedAgainAtEveryPowerOn) {
    CutBoard f(PowerCut{PowerCutAt::Program, 1, 0.5});
    f.program(0x100, 0x00);
    f.poll(0x100);
    ASSERT_FALSE(f.b.powered());
    f.b.power_on();
    f.b.load_flat_limits();
    f.b.flash().array()[0x200] = 0xFF;
    f.program(0x200, 0x00);
    f.poll(0x200);
    EXPECT_FALSE(f.b.powered()) << "the first program after power-on again";
    EXPECT_EQ(f.chip()[0x200], 0xF0);
}

}  // namespace
