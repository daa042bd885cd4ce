// Start-up and exit on both display set-ups: what the loader draws, which
// vectors it installs, and what it puts back.
#include <gtest/gtest.h>

#include "tests/scenario/scenario.h"

namespace scenario {
namespace {

using sim::RunEnd;

struct Display {
    const char* name;
    uint8_t equipment;
    bool mono;
};

// Only bits 4 and 5 decide: 11b is mono, the other three values are colour. FFh has both set; EFh
// has bit 4 clear, so it reads as 10b although every other bit is set.
const Display kDisplays[] = {
    {"equipment_00b_colour", 0x00, false},         {"equipment_01b_colour", 0x10, false},
    {"equipment_10b_colour", 0x20, false},         {"equipment_11b_mono", 0x30, true},
    {"equipment_11b_mono_other_bits", 0xFF, true}, {"equipment_10b_colour_other_bits", 0xEF, false},
};

class StartupTest : public Scenario {
protected:
    // Set in the constructor because boot() reads the flag when it makes the board; set after
    // boot(), it would have no effect on that board.
    StartupTest() { keep_trace_ = true; }
};

TEST_P(StartupTest, DrawsTheScreenForTheDisplaySetup) {
    for (const Display& d : kDisplays) {
        SCOPED_TRACE(d.name);
        sim::BoardConfig config;
        config.equipment = d.equipment;
        boot(config);
        ASSERT_EQ(session_->run(), RunEnd::WaitingForKey);

        EXPECT_EQ(board_->video_mode(), d.mono ? 0x07 : 0x03);
        EXPECT_EQ(board_->text_base(), d.mono ? 0xB0000u : 0xB8000u);
        const uint8_t normal = d.mono ? 0x07 : 0x1B;
        // On mono the banner attribute equals the normal one, so there the banner checks show that
        // no shading was applied.
        const uint8_t banner = d.mono ? 0x07 : 0x78;
        const uint8_t highlight = d.mono ? 0x70 : 0x20;

        // The frame, its corners and sides.
        EXPECT_EQ(character(2, 18), 0xDA);
        EXPECT_EQ(character(2, 61), 0xBF);
        EXPECT_EQ(character(8, 18), 0xC0);
        EXPECT_EQ(character(8, 61), 0xD9);
        // The corners occupy columns 18 and 61, so the horizontal lines are the 42 cells between
        // them.
        for (int c = 19; c <= 60; ++c) {
            EXPECT_EQ(character(2, c), 0xC4) << "top line, column " << c;
            EXPECT_EQ(character(8, c), 0xC4) << "bottom line, column " << c;
        }
        for (int r = 3; r <= 7; ++r) {
            EXPECT_EQ(character(r, 18), 0xB3) << "left side, row " << r;
            EXPECT_EQ(character(r, 61), 0xB3) << "right side, row " << r;
        }
        EXPECT_EQ(attr(2, 18), banner);
        EXPECT_EQ(attr(8, 61), banner);

        EXPECT_EQ(text(4, 22, 35), "Torvanex R86Tk Flash Loader Utility");
        EXPECT_EQ(attr(4, 22), banner);
        EXPECT_EQ(attr(6, 20), banner);

        // The shaded block covers rows 2-8, columns 17-62 on colour only.
        for (int r = 2; r <= 8; ++r) {
            // Columns 17 and 62 lie just outside the frame but inside the shading, while 16 and 63
            // must already be normal; together they fix both side edges.
            EXPECT_EQ(attr(r, 17), d.mono ? normal : 0x78) << "row " << r;
            EXPECT_EQ(attr(r, 62), d.mono ? normal : 0x78) << "row " << r;
            EXPECT_EQ(attr(r, 16), normal) << "left of the block, row " << r;
            EXPECT_EQ(attr(r, 63), normal) << "right of the block, row " << r;
        }
        EXPECT_EQ(attr(5, 40), banner) << "inside the frame";

        EXPECT_EQ(text(11, 19, 11), " 1. Backup ");
        EXPECT_EQ(text(15, 33, 17), "Quit this program");
        EXPECT_EQ(attr(11, 19), highlight) << "the menu starts on Backup";
        EXPECT_EQ(attr(12, 19), normal);
        EXPECT_EQ(attr(15, 33), normal);
        EXPECT_EQ(text(18, 13, 53), "Press <Enter> when the cursor is on the desired entry");
        // The first and last cells of the screen stand for the whole clearing, as nothing is drawn
        // in either corner.
        EXPECT_EQ(attr(0, 0), normal) << "the whole screen is cleared in the normal attribute";
        EXPECT_EQ(character(24, 79), ' ');
        EXPECT_EQ(attr(24, 79), normal);

        EXPECT_EQ(board_->cursor_cell(), 2000) << "the cursor is hidden past the screen";
        EXPECT_TRUE(board_->cpu().interrupt_flag);
    }
}

TEST_P(StartupTest, CursorIsHiddenThroughTheDisplaysCrtPorts) {
    for (bool mono : {false, true}) {
        sim::BoardConfig config;
        config.equipment = mono ? 0x30 : 0x20;
        boot(config);
        ASSERT_EQ(session_->run(), RunEnd::WaitingForKey);
        // The CRT controller's index port; its data port is the next one up, 3B5h or 3D5h.
        const uint16_t index = mono ? 0x3B4 : 0x3D4;
        // The first CRT controller writes after the mode set: 0Eh, 07h, 0Fh, D0h,
        // each followed by a delay write.
        std::vector<std::pair<uint16_t, uint32_t>> writes;
        // Port writes made before the mode set are skipped, and collecting stops at eight: four
        // register writes, each with its delay.
        bool after_mode_set = false;
        for (const sim::TraceEvent& e : board_->trace().events()) {
            if (e.kind == sim::TraceKind::Service && e.what == "int10.00") after_mode_set = true;
            if (after_mode_set && e.kind == sim::TraceKind::PortWrite && writes.size() < 8)
                writes.push_back({uint16_t(e.address), e.value & (e.width == 1 ? 0xFF : 0xFFFF)});
        }
        // Must stop the test on failure, because the table below indexes writes up to element 7.
        ASSERT_EQ(writes.size(), 8u);
        // Registers 0Eh and 0Fh take the cursor position's high and low bytes: 07D0h is 2000, the
        // first cell past the screen. The delay entries copy the value actually written, so only
        // their port, EBh, is checked and any value passes.
        const std::pair<uint16_t, uint32_t> expected[] = {
            {index, 0x0E}, {0xEB, writes[1].second}, {index + 1, 0x07}, {0xEB, writes[3].second},
            {index, 0x0F}, {0xEB, writes[5].second}, {index + 1, 0xD0}, {0xEB, writes[7].second}};
        for (size_t i = 0; i < 8; ++i)
            EXPECT_EQ(writes[i], expected[i]) << "write " << i;
    }
}

TEST_P(StartupTest, InstallsItsHandlersAndPutsTheVectorsBackAtExit) {
    boot();
    // Real-mode vectors are four bytes each from address 0, so 23h is at 8Ch and 24h at 90h. They
    // are read before the first run, while they still hold what the loader must put back.
    const uint32_t break_vector = board_->memory().read32(0x23 * 4);
    const uint32_t critical_vector = board_->memory().read32(0x24 * 4);
    ASSERT_EQ(session_->run(), RunEnd::WaitingForKey);
    const uint32_t installed_break = board_->memory().read32(0x23 * 4);
    const uint32_t installed_critical = board_->memory().read32(0x24 * 4);
    // A vector keeps the offset in its low word and the segment in its high word; symbol_at takes
    // the segment first.
    EXPECT_EQ(session_->symbol_at(uint16_t(installed_break >> 16), uint16_t(installed_break)),
              "ignore_break");
    EXPECT_EQ(session_->symbol_at(uint16_t(installed_critical >> 16), uint16_t(installed_critical)),
              "fail_critical_error");

    // Digit 5 selects Exit and Enter runs it; the vectors are compared only after the program has
    // ended.
    EXPECT_EQ(press({key::digit(5), key::kEnter}), RunEnd::Exited);
    EXPECT_EQ(session_->exit_code(), 0);
    EXPECT_EQ(board_->memory().read32(0x23 * 4), break_vector);
    EXPECT_EQ(board_->memory().read32(0x24 * 4), critical_vector);
    EXPECT_TRUE(board_->cpu().interrupt_flag);
}

TEST_P(StartupTest, ExitRestoresTheVideoModeFoundAtStart) {
    struct Case {
        uint8_t equipment;
        uint8_t start_mode;
    };
    // The last two cases start in a mode that does not match the display: equipment 30h in mode
    // 03h and 20h in mode 07h. The loader switches to the display's own mode, so exit must return
    // to the mode it found, not the one it set. Mode 01h likewise differs from the 03h used on
    // colour.
    for (Case c : {Case{0x20, 0x03}, Case{0x30, 0x07}, Case{0x20, 0x01}, Case{0x30, 0x03},
                   Case{0x20, 0x07}}) {
        SCOPED_TRACE(testing::Message() << "start mode " << int(c.start_mode));
        sim::BoardConfig config;
        config.equipment = c.equipment;
        config.video_mode = c.start_mode;
        boot(config);
        // Up from Backup wraps round to Exit, so two keys are enough to end the run.
        EXPECT_EQ(press({key::kUp, key::kEnter}), RunEnd::Exited);
        EXPECT_EQ(session_->exit_code(), 0);
        EXPECT_EQ(board_->video_mode(), c.start_mode);
    }
}

INSTANTIATE_TEST_SUITE_P(Backends, StartupTest, testing::ValuesIn(backends()), backend_name);

}  // namespace
}  // namespace scenario
