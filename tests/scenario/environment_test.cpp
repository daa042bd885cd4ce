// Start-up on machines the loader must refuse, and on the board it serves.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/scenario/scenario.h"

namespace scenario {
namespace {

using sim::RunEnd;

using Lines = std::vector<std::string>;
// These tables sit at namespace scope because each Case below keeps only a reference to one. The
// test compares every element with one screen row, so a change of wording or line break in the
// loader must be repeated here.
const Lines kBoardError = {"This program can only be used with an R86Tk motherboard."};
const Lines kProtectedMode = {"This program cannot be run from Protected-Mode.",
                              "Please disable your Memory Manager (or whatever",
                              "enabled P.M.), and then restart this program."};
const Lines kMemory = {"There is insufficient memory to run this program.",
                       "Please remove some programs from your AUTOEXEC.BAT",
                       "and/or CONFIG.SYS, and then restart this program."};
const Lines kNoVpp = {"The Flash programming voltage is switched off.",
                      "Please enable writing to the Flash on the board,",
                      "and then restart this program."};

// Adds to Scenario a question about the recorded bus trace. The tests are value-parameterised, so
// each one runs once per backend.
class EnvironmentTest : public Scenario {
protected:
    // Set in the constructor so that it is in force before a test body calls boot(). pci_touched()
    // relies on recorded events: with an empty trace it would return false for every case.
    EnvironmentTest() { keep_trace_ = true; }
    // Ports CF8h to CFFh hold the PCI configuration address and data registers. One read or write
    // starting in that range is enough for true.
    bool pci_touched() const {
        for (const sim::TraceEvent& e : board_->trace().events())
            if ((e.kind == sim::TraceKind::PortRead || e.kind == sim::TraceKind::PortWrite) &&
                e.address >= 0xCF8 && e.address <= 0xCFF)
                return true;
        return false;
    }
};

// Each case boots its own machine, runs to the first wait for a key, compares screen and hardware
// state, then presses a key to end the program.
TEST_P(EnvironmentTest, RefusalsShowTheirMessageWithExitHighlighted) {
    struct Case {
        const char* name;
        void (*configure)(sim::BoardConfig&);
        int row;
        int column;
        const Lines& lines;
        // Whether the refusal comes late enough for PCI configuration ports to have been accessed.
        bool probed;
    };
    const Case cases[] = {
        {"virtual_8086", [](sim::BoardConfig& c) { c.v86 = true; }, 18, 17, kProtectedMode, false},
        {"virtual_8086_beats_low_memory_and_foreign_board",
         [](sim::BoardConfig& c) {
             // Three reasons to refuse at once: only the Protected-Mode message may appear, which
             // pins the mode check as the first.
             c.v86 = true;
             c.memory_kb = 128;
             c.piix.present = false;
         },
         18, 17, kProtectedMode, false},
        {"low_memory", [](sim::BoardConfig& c) { c.memory_kb = 160; }, 18, 15, kMemory, false},
        {"low_memory_beats_foreign_board",
         [](sim::BoardConfig& c) {
             c.memory_kb = 160;
             c.piix.present = false;
         },
         18, 15, kMemory, false},
        {"no_chipset", [](sim::BoardConfig& c) { c.piix.present = false; }, 18, 12, kBoardError,
         true},
        {"other_chipset", [](sim::BoardConfig& c) { c.piix.vendor_device = 0x70008086; }, 18, 12,
         kBoardError, true},
        {"other_flash_device", [](sim::BoardConfig& c) { c.flash.device_code = 0x95; }, 18, 12,
         kBoardError, true},
        {"identifier_bytes_swapped",
         [](sim::BoardConfig& c) {
             // Both values are the expected ones, but in each other's place, so a check that
             // ignores their order would fail here.
             c.flash.manufacturer_code = 0x94;
             c.flash.device_code = 0x89;
         },
         18, 12, kBoardError, true},
        // Loaded in an upper memory block, the buffers would run past 1 MB.
        {"loaded_at_c000h_upper_memory",
         [](sim::BoardConfig& c) {
             // Segment C000h is linear C0000h, or 768 KB, which leaves 256 KB below 1 MB. The
             // memory figure of 960 is far above the refused 160, so the load address has to count
             // too.
             c.psp_segment = 0xC000;
             c.memory_kb = 960;
         },
         18, 15, kMemory, false},
        {"loaded_at_e800h_upper_memory",
         [](sim::BoardConfig& c) {
             // Linear E8000h is 928 KB, leaving only 96 KB below 1 MB.
             c.psp_segment = 0xE800;
             c.memory_kb = 960;
         },
         18, 15, kMemory, false},
        // Without VPP the mapping test cannot tell the mappings apart.
        {"no_vpp_direct", [](sim::BoardConfig& c) { c.flash.vpp = false; }, 18, 15, kNoVpp, true},
        {"no_vpp_exchanged",
         [](sim::BoardConfig& c) {
             c.flash.vpp = false;
             c.mapping = sim::FlashMapping::Exchanged;
         },
         18, 15, kNoVpp, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh configuration per case keeps one case's changes out of the next.
        sim::BoardConfig config;
        c.configure(config);
        boot(config);
        // Both snapshots are taken after boot and before run(), so the comparisons below cover
        // only what the program itself did.
        const std::vector<uint8_t> flash_before = board_->flash().array();
        const uint8_t reg4e_before = board_->piix_register(0x4E);
        ASSERT_EQ(session_->run(), RunEnd::WaitingForKey);
        for (size_t i = 0; i < c.lines.size(); ++i) {
            const std::string& line = c.lines[i];
            EXPECT_EQ(text(c.row + int(i), c.column, int(line.size())), line);
            // Two blanks must follow the text, which catches remains of a longer line underneath.
            EXPECT_EQ(text(c.row + int(i), c.column + int(line.size()), 2), "  ");
        }
        // Checks that the rest of the text area is empty. The one-line board message starts at row
        // 18, so rows 19 and 20 are checked; a three-line message fills 18 to 20 and the loop does
        // not run.
        for (int row = c.row + int(c.lines.size()); row <= 20; ++row)
            EXPECT_EQ(text(row, 1, 78), std::string(78, ' ')) << "row " << row;
        // In a text attribute the high digit is the background: 20h is black on green, 1Bh light
        // cyan on blue.
        EXPECT_EQ(attr(15, 19), 0x20) << "\" 5. Exit \" is highlighted";
        EXPECT_EQ(attr(11, 19), 0x1B) << "Backup is not";
        EXPECT_EQ(text(15, 19, 9), " 5. Exit ");
        EXPECT_EQ(pci_touched(), c.probed) << "the board is probed only after mode and memory";
        EXPECT_EQ(board_->piix_register(0x4E), reg4e_before) << "register 4Eh as it was";
        EXPECT_EQ(board_->flash().array(), flash_before);
        EXPECT_TRUE(board_->cpu().interrupt_flag);

        // X stands for an arbitrary key. Even after a refusal the exit code is 0 and the screen is
        // in text mode 3.
        EXPECT_EQ(press({key::kLetterX}), RunEnd::Exited) << "any key ends the program";
        EXPECT_EQ(session_->exit_code(), 0);
        EXPECT_EQ(board_->video_mode(), 0x03);
    }
}

TEST_P(EnvironmentTest, TheR86TkBoardGetsTheMenu) {
    for (sim::FlashMapping mapping : {sim::FlashMapping::Direct, sim::FlashMapping::Exchanged}) {
        // Bit 2 is clear in 03h and set in the other two, so restoring a fixed value instead of
        // the saved one would fail.
        for (uint8_t reg4e : {uint8_t(0x03), uint8_t(0x47), uint8_t(0xF7)}) {  // bit 3 reserved
            SCOPED_TRACE(testing::Message()
                         << sim::flash_mapping_name(mapping) << " 4Eh " << std::hex << int(reg4e));
            sim::BoardConfig config;
            config.mapping = mapping;
            config.piix.xbcs = reg4e;
            config.piix.config_address = 0x5A000002;  // reserved bits only: they read 0
            boot(config);
            // The pattern is stored straight into the array, before the snapshot. The i * 7 term
            // repeats every 256 bytes, and i >> 9 changes it per 512-byte block: byte 0 is 5Ah,
            // byte 512 is 5Bh.
            for (size_t i = 0; i < board_->flash().array().size(); ++i)
                board_->flash().array()[i] = uint8_t(0x5A ^ (i * 7) ^ (i >> 9));
            const std::vector<uint8_t> flash_before = board_->flash().array();
            ASSERT_EQ(session_->run(), RunEnd::WaitingForKey);
            EXPECT_EQ(attr(11, 19), 0x20) << "the menu starts on Backup";
            EXPECT_EQ(text(18, 13, 53), "Press <Enter> when the cursor is on the desired entry");
            EXPECT_EQ(board_->flash().array(), flash_before) << "the probe changes no byte";
            // In another mode the chip would return identifier or status values instead of its
            // contents.
            EXPECT_TRUE(board_->flash_in_read_array());
            EXPECT_EQ(board_->piix_register(0x4E), reg4e);
            // 8000384Ch is the enable bit 31, bus 0, device 7, function 0, register 4Ch. Register
            // 4Eh lies in that doubleword, at byte offset 2.
            EXPECT_EQ(board_->config_address(), 0x8000384Cu)
                << "register 4Ch left selected, the reserved bits carried as read: 0";
            EXPECT_TRUE(board_->a20_enabled());
            EXPECT_TRUE(board_->cpu().interrupt_flag);
        }
    }
}

TEST_P(EnvironmentTest, AByteWaitingInTheControllerDoesNotHoldUpTheA20Gate) {
    // A controller reply an earlier program left unread: the BIOS's keyboard
    // interrupt takes only keyboard bytes, so it stays in the output buffer
    // (status bit 0) while the loader waits for the input buffer (bit 1).
    boot();
    // Without this precondition the later A20 check would prove nothing.
    ASSERT_FALSE(board_->a20_enabled()) << "DOS without HIMEM leaves A20 masked";
    board_->kbc().write(0x64, 0xAA);  // self test: 55h comes back
    // Simulated time must pass before the reply appears. The loop stops once status bit 0 is set,
    // and the limit of 64 steps keeps a missing reply from hanging the test.
    for (int i = 0; i < 64 && !(board_->kbc().status() & 0x01); ++i) {
        board_->clock().advance(1'000);  // a status read's bus cycle
        board_->kbc().read(0x64);
    }
    ASSERT_TRUE(board_->kbc().status() & 0x01);
    ASSERT_EQ(session_->run(), RunEnd::WaitingForKey);
    EXPECT_TRUE(board_->a20_enabled());
    EXPECT_EQ(text(18, 13, 53), "Press <Enter> when the cursor is on the desired entry");
    // Exactly one byte must remain: zero would mean the reply was consumed, more that another was
    // added.
    EXPECT_EQ(board_->kbc().output_queued(), 1u) << "the byte is not the loader's to read";
}

INSTANTIATE_TEST_SUITE_P(Backends, EnvironmentTest, testing::ValuesIn(backends()), backend_name);

}  // namespace
}  // namespace scenario
