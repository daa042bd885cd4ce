// The work row (row 19) as a result meets it: the result stands there alone,
// whatever the row held before, in the acknowledged result of any command and
// in the success of Install, which goes on into the restart. Called directly
// on a bound board, with the row full of leftovers wider than any result.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "loader/commands/commands.h"
#include "loader/console/dialogue.h"
#include "loader/console/texts.h"
#include "loader/flash/flash.h"
#include "loader/machine/host/binding.h"
#include "loader/state/program_state.h"
#include "sim/board.h"
#include "tests/common/temp_folder.h"

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kImageBuffer = 0x20000;  // linear, behind a nominal ProgramState
constexpr uint32_t kImageBytes = 0x20000;
constexpr uint16_t kLeftover = 0x5A23;  // '#' in an attribute the loader never uses
constexpr uint8_t kNormal = 0x1B;

class StatusRowsTest : public ::testing::Test {
protected:
    void SetUp() override {
        host::bind(nullptr);  // each case sets up again: the old board must be let go first
        sim::BoardConfig config;
        config.dos.disk_dir = temp_.path().string();
        config.flash.timing.main_erase_ns = 40'000;
        config.flash.timing.parameter_erase_ns = 20'000;
        board_ = std::make_unique<sim::Board>(config);
        board_->trace().set_enabled(false);
        std::vector<char> image(kImageBytes);
        for (uint32_t i = 0; i < kImageBytes; ++i)
            image[i] = char(0x3C ^ (i * 11) ^ (i >> 7));
        std::ofstream(temp_.path() / "ZL_TRVNX.BIO", std::ios::binary)
            .write(image.data(), std::streamsize(image.size()));
        state = ProgramState{};
        state.video_segment = 0xB800;
        state.crtc_port = 0x3D4;
        state.attr_normal = kNormal;
        state.attr_highlight = 0x20;
        state.image_buffer = kImageBuffer;
        state.saved_buffer = kImageBuffer + kImageBytes;
        host::bind(board_.get());
        ASSERT_EQ(probe_board(), ProbeOutcome::Identified);
        for (int column = 0; column < 80; ++column)
            board_->memory().write16(0xB8000 + 2 * (19 * 80 + column), kLeftover);
    }
    void TearDown() override { host::bind(nullptr); }

    // Row 19 as the result should leave it: columns 1-78 blank but for its
    // texts, columns 0 and 79 never touched by the status rows.
    std::vector<uint16_t> expected_work_row(const std::vector<std::pair<int, std::string>>& texts) {
        std::vector<uint16_t> row(80, uint16_t(kNormal << 8 | ' '));
        row[0] = row[79] = kLeftover;
        for (const auto& [column, text] : texts)
            for (size_t i = 0; i < text.size(); ++i)
                row[column + i] = uint16_t(kNormal << 8 | uint8_t(text[i]));
        return row;
    }
    std::vector<uint16_t> work_row() const {
        std::vector<uint16_t> row;
        for (int column = 0; column < 80; ++column)
            row.push_back(board_->screen_cell(19 * 80 + column));
        return row;
    }

    test_support::TempFolder temp_{"rows"};
    std::unique_ptr<sim::Board> board_;
};

// Both routines end at a key wait; without a session the wait ends the run.
sim::RunEnd run_to_the_key_wait(void (*routine)()) {
    try {
        routine();
    } catch (const host::ProgramEnd& end) {
        return end.end;
    }
    return sim::RunEnd::Exited;
}

TEST_F(StatusRowsTest, AResultStandsAloneOnTheWorkRow) {
    struct Case {
        const char* name;
        void (*routine)();
        std::vector<std::pair<int, std::string>> texts;
    };
    const Case cases[] = {
        {"acknowledged_result",
         [] { show_result(backup_done_group); },
         {{13, "Result:"}, {22, "Backup is complete.  TORVANEX.BAK created."}}},
        {"install_success_before_the_restart",
         [] {
             state.menu_index = kInstallEntry;
             static_cast<void>(load_and_write("ZL_TRVNX.BIO"));  // a success ends in the restart
         },
         {{13, "Result:"}, {23, "Congratulations!  ZL BIOS (r) is now installed!"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        EXPECT_EQ(run_to_the_key_wait(c.routine), sim::RunEnd::WaitingForKey);
        EXPECT_EQ(work_row(), expected_work_row(c.texts)) << "nothing left of what stood there";
        TearDown();
    }
}

}  // namespace
