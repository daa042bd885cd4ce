// A power cut in the middle of an Install, on either backend: the run ends
// with the power-cut end, the chip holds what the cut left with the boot
// block untouched, and the next power-on of the same board restores it from
// the backup.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>
#include <vector>

#include "tests/common/temp_folder.h"
#include "tests/scenario/scenario.h"

namespace scenario {
namespace {

using sim::PowerCut;
using sim::PowerCutAt;
using sim::RunEnd;
namespace fs = std::filesystem;

constexpr uint32_t kImage = 0x20000;
constexpr uint32_t kBootBlock = 0x1E000;
constexpr uint32_t kPass1Chip = 0x10000;  // the first byte Install programs, direct mapping

uint8_t chip_pattern(uint32_t c) {
    return uint8_t(0xA5 ^ (c * 7) ^ (c >> 8));
}
uint8_t file_pattern(uint32_t i) {
    return uint8_t(0x3C ^ (i * 11) ^ (i >> 7));
}

class PowerCutTest : public Scenario {
protected:
    void SetUp() override {
        std::vector<uint8_t> image(kImage);
        for (uint32_t i = 0; i < kImage; ++i)
            image[i] = file_pattern(i);
        put_file("ZL_TRVNX.BIO", image);
        std::vector<uint8_t> backup(kImage);  // the chip below in flash image order
        for (uint32_t i = 0; i < kImage; ++i)
            backup[i] = chip_pattern(i ^ 0x10000);
        put_file("TORVANEX.BAK", backup);
    }
    void TearDown() override { session_.reset(); }

    void start(std::optional<PowerCut> cut, std::vector<sim::FlashFault> faults = {}) {
        sim::BoardConfig config;
        config.dos.disk_dir = disk_.string();
        config.flash.timing.main_erase_ns = 40'000;
        config.flash.timing.parameter_erase_ns = 20'000;
        config.flash.faults = std::move(faults);
        config.power_cut = cut;
        boot(config);
        for (uint32_t c = 0; c < kImage; ++c)
            board_->flash().array()[c] = chip_pattern(c);
        original_ = board_->flash().array();
    }
    void put_file(const std::string& name, const std::vector<uint8_t>& bytes) {
        std::ofstream(disk_ / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    const std::vector<uint8_t>& chip() const { return board_->flash().array(); }
    void expect_boot_block_intact() const {
        for (uint32_t c = kBootBlock; c < kImage; ++c)
            ASSERT_EQ(chip()[c], original_[c]) << "boot block at chip offset " << std::hex << c;
    }

    test_support::TempFolder temp_{"cut"};
    fs::path disk_ = temp_.path();
    std::vector<uint8_t> original_;
};

TEST_P(PowerCutTest, CutDuringInstallEndsTheRunWithWhatTheChipHolds) {
    struct Case {
        const char* name;
        PowerCut cut;
    };
    const Case cases[] = {
        {"main_block_erase_three_quarters", {PowerCutAt::ChipOffset, 0x00000, 0.75}},
        // The mapping test's program is the first; Install's pass 1 starts with the second.
        {"program_1000_halfway", {PowerCutAt::Program, 1000, 0.5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start(c.cut);
        ASSERT_EQ(press({key::digit(3), key::kEnter, key::kYLower}), RunEnd::PowerCut)
            << session_->failure();
        EXPECT_EQ(session_->run(), RunEnd::PowerCut) << "a final end stays";
        EXPECT_FALSE(board_->powered());
        expect_boot_block_intact();
        if (c.cut.at == PowerCutAt::ChipOffset) {
            EXPECT_EQ(chip()[0x00000], 0xFF) << "the main block's first half erased";
            EXPECT_EQ(chip()[0x0DFFF], 0xFF);
            EXPECT_EQ(chip()[0x0E000], 0x00) << "its second half preconditioned";
            EXPECT_EQ(chip()[0x1BFFF], 0x00);
            EXPECT_EQ(chip()[0x1C000], 0xFF) << "the parameter blocks erased before it";
        } else {
            const uint32_t last = kPass1Chip + 998;  // program 1000 is pass 1's 999th byte
            for (uint32_t b = kPass1Chip; b < last; ++b)
                ASSERT_EQ(chip()[b], file_pattern(b - kPass1Chip)) << "programmed before the cut";
            const uint8_t image = file_pattern(last - kPass1Chip);
            EXPECT_EQ(chip()[last] & image, image) << "only bits the image clears are cleared";
            EXPECT_NE(chip()[last], image) << "not all of them";
            EXPECT_EQ(chip()[last + 1], 0xFF) << "erased, never programmed";
        }
    }
}

TEST_P(PowerCutTest, NextPowerOnRestoresFromTheBackup) {
    start(PowerCut{PowerCutAt::ChipOffset, 0x1C000, 0.5});
    ASSERT_EQ(press({key::digit(3), key::kEnter, key::kYLower}), RunEnd::PowerCut);
    ASSERT_NE(chip(), original_);

    // The same board powered on again, nothing armed: a fresh processor, the
    // chip as the cut left it, in read-array mode.
    session_.reset();
    board_->arm_power_cut(std::nullopt);
    board_->power_on();
    EXPECT_TRUE(board_->flash_in_read_array());
    session_ = make_session(GetParam(), *board_);
    ASSERT_EQ(session_->run(), RunEnd::WaitingForKey) << session_->failure();
    ASSERT_EQ(press({key::digit(4), key::kEnter, key::kYLower}), RunEnd::WaitingForKey)
        << session_->failure();
    EXPECT_EQ(text(19, 23, 44), "Completed.  Flash restored from backup file.");
    EXPECT_EQ(chip(), original_);
}

TEST_P(PowerCutTest, CutAskedForAtAKeyWaitEndsTheNextRun) {
    start(std::nullopt);
    ASSERT_EQ(session_->run(), RunEnd::WaitingForKey);
    board_->cut_power();
    EXPECT_EQ(press({key::digit(3)}), RunEnd::PowerCut);
    EXPECT_EQ(chip(), original_);
}

// The workbench's cut: another thread, at a moment of its own, while the
// loader waits for an erase that outlasts its bound (some 110 s of board time).
TEST_P(PowerCutTest, CutFromAnotherThreadWhileTheLoaderRuns) {
    start(std::nullopt, {{sim::FlashFaultKind::SlowErase, 0x00000}});
    board_->trace().set_enabled(false);
    std::thread cutter;
    board_->when(sim::Trigger::FlashWriteBegins, [&] {
        cutter = std::thread([board = board_.get()] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            board->cut_power();
        });
    });
    const RunEnd end = press({key::digit(3), key::kEnter, key::kYLower});
    cutter.join();
    EXPECT_EQ(end, RunEnd::PowerCut) << session_->failure();
    ASSERT_TRUE(board_->power_cut_ns().has_value());
    expect_boot_block_intact();
}

INSTANTIATE_TEST_SUITE_P(Backends, PowerCutTest, testing::ValuesIn(backends()), backend_name);

}  // namespace
}  // namespace scenario
