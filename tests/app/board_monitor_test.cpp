// The board panel's view of a write, watched at the board's pulses while the
// host build of the loader runs on a demo board: the phases in order, every
// block's story, and what a failed write shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include "app/board_folder.h"
#include "app/board_monitor.h"
#include "app/board_panel.h"
#include "app/key_tokens.h"
#include "loader/machine/host/native_session.h"
#include "tests/common/temp_folder.h"

namespace {
namespace fs = std::filesystem;

using app::BlockState;
using app::WritePhase;

constexpr uint64_t kLookEveryNs = 200'000;

struct Watch {
    std::vector<WritePhase> phases;      // each phase once, in the order seen
    std::vector<int> rollback_passes;    // pass numbers seen
    bool saw_main_part_programmed = false;
    bool saw_main_erasing = false;
};

class BoardMonitorTest : public testing::Test {
protected:
    void SetUp() override { app::BoardFolder::open(root_); }  // a demo chip, a demo image on the disk

    // Runs the keys on a fresh board from the folder, looking at the monitor
    // as the board's clock goes.
    void run(const std::string& keys, sim::BoardConfig config = {}) {
        config.dos.disk_dir = (root_ / app::kDiskFolderName).string();
        board_ = std::make_unique<sim::Board>(config);
        board_->flash().array() = app::demo_bios(1);
        board_->cmos().bytes() = app::default_cmos();
        monitor_ = std::make_unique<app::BoardMonitor>(*board_);
        board_->set_pulse(kLookEveryNs, [this] {
            monitor_->settle();
            const WritePhase phase = monitor_->phase();
            if (watch_.phases.empty() || watch_.phases.back() != phase) watch_.phases.push_back(phase);
            if (phase == WritePhase::RollbackPass &&
                (watch_.rollback_passes.empty() ||
                 watch_.rollback_passes.back() != monitor_->rollback_pass())) {
                watch_.rollback_passes.push_back(monitor_->rollback_pass());
            }
            const app::BlockView& main = monitor_->blocks()[0];
            if (main.state == BlockState::Programming && main.percent() > 0 && main.percent() < 100)
                watch_.saw_main_part_programmed = true;
            if (main.state == BlockState::Erasing) watch_.saw_main_erasing = true;
        });
        auto session = make_native_session(*board_);
        end_ = sim::run_script(*session, app::parse_keys(keys)).end;
        monitor_->settle();
    }
    BlockState state(sim::FlashBlock block) const {
        return monitor_->blocks()[size_t(block)].state;
    }

    test_support::TempFolder folder_{"monitor"};
    const fs::path& root_ = folder_.path();
    std::unique_ptr<sim::Board> board_;
    std::unique_ptr<app::BoardMonitor> monitor_;
    Watch watch_;
    sim::RunEnd end_ = sim::RunEnd::Failed;
};

TEST_F(BoardMonitorTest, install_goes_save_erase_program_verify_and_every_block_verifies) {
    run("3 enter y");
    ASSERT_EQ(end_, sim::RunEnd::WaitingForKey) << "at the restart's key wait";
    const std::vector<WritePhase> expected = {WritePhase::None,    WritePhase::Read,
                                              WritePhase::Erase,   WritePhase::Program,
                                              WritePhase::Verify,  WritePhase::Done};
    EXPECT_EQ(watch_.phases, expected);
    std::vector<WritePhase> trail;
    for (const app::PhaseSpan& span : monitor_->trail())
        trail.push_back(span.phase);
    const std::vector<WritePhase> told = {WritePhase::Save, WritePhase::Erase, WritePhase::Program,
                                          WritePhase::Verify, WritePhase::Done};
    EXPECT_EQ(trail, told) << "the read before the erase is told as the save";
    for (size_t i = 1; i < monitor_->trail().size(); ++i)
        EXPECT_GE(monitor_->trail()[i].began_ns, monitor_->trail()[i - 1].began_ns);
    EXPECT_GE(monitor_->trail()[2].began_ns - monitor_->trail()[1].began_ns, 1'000'000'000u)
        << "the three erases take the chip's erase time";
    EXPECT_EQ(monitor_->last_write_end(), WritePhase::Verify);
    EXPECT_TRUE(watch_.saw_main_erasing) << "the main block's erase takes board time";
    EXPECT_TRUE(watch_.saw_main_part_programmed) << "a percentage while the main block programs";
    EXPECT_EQ(state(sim::FlashBlock::Main), BlockState::Verified);
    EXPECT_EQ(state(sim::FlashBlock::Parameter1), BlockState::Verified);
    EXPECT_EQ(state(sim::FlashBlock::Parameter2), BlockState::Verified);
    EXPECT_EQ(state(sim::FlashBlock::Boot), BlockState::Read) << "saved, never written";
    EXPECT_EQ(monitor_->blocks()[0].programmed, 0x1C000u) << "every byte of the main block";
    ASSERT_TRUE(monitor_->last_status().has_value());
    EXPECT_EQ(*monitor_->last_status() & 0x80, 0x80) << "the last status read showed ready";
    const std::vector<uint8_t> changed = monitor_->cmos_changed();
    EXPECT_FALSE(changed.empty()) << "the restart cleared the CMOS settings";
    EXPECT_TRUE(std::none_of(changed.begin(), changed.end(), [](uint8_t i) { return i < 0x0E; }))
        << "the clock bytes are left alone";
}

TEST_F(BoardMonitorTest, backup_reads_every_block_and_writes_nothing) {
    run("1 enter y");
    const std::vector<WritePhase> expected = {WritePhase::None, WritePhase::Read};
    EXPECT_EQ(watch_.phases, expected);
    for (const app::BlockView& block : monitor_->blocks())
        EXPECT_EQ(block.state, BlockState::Read) << int(block.block);
    EXPECT_GT(monitor_->dos_calls(), 0u) << "the backup file was written through DOS";
}

// A byte that never programs: the write rolls back, pass after pass; the boot
// block refuses each rollback pass's bytes.
TEST_F(BoardMonitorTest, failed_program_rolls_back_and_the_boot_block_refuses) {
    sim::BoardConfig config;
    config.flash.faults.push_back({sim::FlashFaultKind::ProgramError, 0x10010});
    run("3 enter y", config);
    ASSERT_EQ(end_, sim::RunEnd::WaitingForKey) << "at the failure's acknowledge";
    const std::vector<WritePhase> expected = {WritePhase::None,         WritePhase::Read,
                                              WritePhase::Erase,        WritePhase::Program,
                                              WritePhase::RollbackErase, WritePhase::RollbackPass};
    EXPECT_EQ(watch_.phases, expected);
    EXPECT_EQ(monitor_->phase(), WritePhase::Done) << "the write enable is off at the result";
    EXPECT_EQ(watch_.rollback_passes, std::vector<int>{1}) << "one pass puts it back";
    EXPECT_EQ(monitor_->last_write_end(), WritePhase::RollbackPass);
    EXPECT_EQ(state(sim::FlashBlock::Boot), BlockState::Refused);
    EXPECT_EQ(state(sim::FlashBlock::Main), BlockState::Verified) << "the pass's compare read it";
}

// The panel's write line after an Install, told from the chip: the image, the
// old contents, or how many bytes are neither. Each case's own check of the
// chip comes from the demo BIOSes the board and its disk start with.
struct WriteLineCase {
    const char* name;
    std::optional<sim::FlashFault> fault;
    const char* result_row;  // the loader's words, row 19 from column 23
};
void PrintTo(const WriteLineCase& c, std::ostream* os) {
    *os << c.name;
}

class WriteLineTest : public BoardMonitorTest, public testing::WithParamInterface<WriteLineCase> {
protected:
    std::string write_line() {
        app::PanelInputs inputs;
        inputs.board = board_.get();
        inputs.monitor = monitor_.get();
        inputs.disk_folder = root_ / app::kDiskFolderName;
        for (const app::PanelLine& line : app::board_panel(inputs, 60)) {
            std::string text;
            for (const app::PanelSpan& span : line)
                text += span.text;
            if (text.starts_with("Write ")) return text;
        }
        return "(no write line)";
    }
    std::string screen_row(int row, int column) const {
        std::string text;
        for (int c = column; c < sim::kScreenColumns; ++c)
            text += char(board_->screen_cell(row * sim::kScreenColumns + c));
        return text.substr(0, text.find_last_not_of(' ') + 1);
    }
};

TEST_P(WriteLineTest, says_what_the_chip_holds) {
    const WriteLineCase& c = GetParam();
    sim::BoardConfig config;
    if (c.fault) config.flash.faults.push_back(*c.fault);
    run("3 enter y", config);
    ASSERT_EQ(end_, sim::RunEnd::WaitingForKey);
    EXPECT_EQ(screen_row(19, 23), c.result_row);
    ASSERT_EQ(monitor_->phase(), WritePhase::Done);

    // Erasable bytes (below the boot block at 1E000h) unlike each copy.
    const std::vector<uint8_t> old = app::demo_bios(1), image = app::demo_bios(2);
    const std::vector<uint8_t>& chip = board_->flash().array();
    uint32_t unlike_old = 0, unlike_image = 0, unlike_both = 0;
    for (uint32_t i = 0; i < 0x1E000; ++i) {
        unlike_old += chip[i] != old[i];
        unlike_image += chip[i] != image[i];
        unlike_both += chip[i] != old[i] && chip[i] != image[i];
    }
    std::string expected;
    if (unlike_image == 0) {
        expected = "chip = image";
    } else if (unlike_old == 0) {
        expected = "chip = old contents";
    } else {
        ASSERT_GT(unlike_both, 0u) << "the case must leave bytes that are neither";
        expected = "chip differs from both in " + std::to_string(unlike_both) +
                   (unlike_both == 1 ? " byte" : " bytes");
    }
    const std::string line = write_line();
    EXPECT_TRUE(line.starts_with("Write " + expected + "  ")) << line;
    EXPECT_EQ(line.find("verified"), std::string::npos) << "no phase told as a success: " << line;
}

INSTANTIATE_TEST_SUITE_P(
    Writes, WriteLineTest,
    testing::Values(
        WriteLineCase{"installed", std::nullopt, "Congratulations!  ZL BIOS (r) is now installed!"},
        // The first program of a byte fails, the rollback's succeeds.
        WriteLineCase{"put_back", sim::FlashFault{sim::FlashFaultKind::ProgramError, 0x10010},
                      "Not installed.  Original bios image unchanged."},
        // A byte that never programs stays FFh after the rollback's erase.
        WriteLineCase{"not_put_back_bad_byte", sim::FlashFault{sim::FlashFaultKind::BadByte, 0x100},
                      "Failure!  The Flash could not be put back."},
        // The main block never erases: the image's zeros stay in it, the rollback
        // cannot set them back.
        WriteLineCase{"not_put_back_bad_block",
                      sim::FlashFault{sim::FlashFaultKind::BadBlock, 0x00000},
                      "Failure!  The Flash could not be put back."},
        // The write state machine stuck at the first byte programmed: every
        // erasable byte erased, the image never reached. The loader waits out
        // every bound it has first (some 1,000 s of board time, half a minute here).
        WriteLineCase{"not_put_back_stuck", sim::FlashFault{sim::FlashFaultKind::Stuck, 0x10000},
                      "Failure!  The Flash could not be put back."}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
