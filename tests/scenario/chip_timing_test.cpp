// The loader against the slowest chip its data sheet allows, and against one
// whose every operation takes its own time between typical and maximum: an
// Install, a rollback and the erase timeout, each run on both backends, which
// must end alike and take the same board time.
//
// The figures, written out: a byte in at most 400 us, a parameter block in
// 7 s, the main block in 14 s; the loader waits 512 polls of 1.25 us for a
// byte and 88,080,384 for an erase.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "sim/board.h"
#include "sim/session.h"
#include "tests/common/temp_folder.h"
#include "tests/scenario/scenario.h"

namespace scenario {
namespace {

namespace fs = std::filesystem;

constexpr uint32_t kImage = 0x20000;
constexpr uint32_t kBootBlock = 0x2000;

// The chip's own busy time for an Install at the maximum figures: every byte
// outside the boot block, the main block and both parameter blocks.
constexpr uint64_t kInstallChipMaxNs =
    uint64_t(kImage - kBootBlock) * 400'000 + 14'000'000'000 + 2 * 7'000'000'000;

uint8_t chip_pattern(uint32_t c) {
    return uint8_t(0xA5 ^ (c * 7) ^ (c >> 8));
}
uint8_t file_pattern(uint32_t i) {
    return uint8_t(0x3C ^ (i * 11) ^ (i >> 7));
}

struct InstallRun {
    sim::RunEnd end = sim::RunEnd::Failed;
    uint64_t board_ns = 0;
    std::string result;  // row 19 from column 23
    std::vector<uint8_t> before;
    std::vector<uint8_t> chip;
};

InstallRun install(const std::string& backend, const fs::path& disk, const std::string& timing,
                   std::vector<sim::FlashFault> faults) {
    sim::BoardConfig config;
    config.dos.disk_dir = disk.string();
    EXPECT_TRUE(sim::parse_flash_timing(timing, config.flash)) << timing;
    config.flash.faults = std::move(faults);
    sim::Board board(config);
    board.trace().set_enabled(false);  // an erase timeout is some 180 million accesses
    for (uint32_t c = 0; c < kImage; ++c)
        board.flash().array()[c] = chip_pattern(c);
    InstallRun run;
    run.before = board.flash().array();
    std::unique_ptr<sim::Session> session = make_session(backend, board);
    const sim::ScriptResult result = sim::run_script(
        *session, {{key::digit(3), false}, {key::kEnter, false}, {key::kYLower, false}});
    EXPECT_EQ(result.keys_unused, 0u) << backend;
    run.end = result.end;
    run.board_ns = board.clock().now_ns();
    for (int column = 23; column < 80; ++column)
        run.result += char(board.screen_cell(19 * sim::kScreenColumns + column) & 0xFF);
    run.result.erase(run.result.find_last_not_of(' ') + 1);
    run.chip = board.flash().array();
    return run;
}

// The image as Install leaves it on the direct mapping: image offset i at
// chip i XOR 10000h, the boot block (image E000h-FFFFh) as it was.
std::vector<uint8_t> installed(const std::vector<uint8_t>& before) {
    std::vector<uint8_t> chip = before;
    for (uint32_t i = 0; i < kImage; ++i) {
        if (i >= 0xE000 && i < 0x10000) continue;
        chip[i ^ 0x10000] = file_pattern(i);
    }
    return chip;
}

class ChipTimingTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::ofstream image(disk_ / "ZL_TRVNX.BIO", std::ios::binary);
        for (uint32_t i = 0; i < kImage; ++i)
            image.put(char(file_pattern(i)));
    }
    // The same Install on both backends: they end alike, in the same board time.
    std::vector<InstallRun> on_both(const std::string& timing,
                                    std::vector<sim::FlashFault> faults) {
        std::vector<InstallRun> runs;
        for (const std::string& backend : backends()) {
            SCOPED_TRACE(backend);
            fs::remove(disk_ / "TORVANEX.BAK");
            runs.push_back(install(backend, disk_, timing, faults));
        }
        EXPECT_EQ(runs[1].end, runs[0].end);
        EXPECT_EQ(runs[1].result, runs[0].result);
        EXPECT_EQ(runs[1].board_ns, runs[0].board_ns) << "exe against native, in ns";
        EXPECT_EQ(runs[1].chip, runs[0].chip);
        return runs;
    }

    test_support::TempFolder temp_{"chip-timing"};
    fs::path disk_ = temp_.path();
};

TEST_F(ChipTimingTest, InstallAtTheMaximumTimesWritesTheImage) {
    for (const InstallRun& run : on_both("max", {})) {
        EXPECT_EQ(run.end, sim::RunEnd::WaitingForKey) << "the restart's key wait";
        EXPECT_EQ(run.result, "Congratulations!  ZL BIOS (r) is now installed!");
        EXPECT_EQ(run.chip, installed(run.before)) << "chip = image";
        EXPECT_GE(run.board_ns, kInstallChipMaxNs) << "every operation at its maximum";
    }
}

TEST_F(ChipTimingTest, RollbackAtTheMaximumTimesPutsTheChipBack) {
    // The first program of chip 00100h fails part way; the rollback programs
    // it again, with every byte and block at its maximum time.
    for (const InstallRun& run : on_both("max", {{sim::FlashFaultKind::ProgramError, 0x00100}})) {
        EXPECT_EQ(run.end, sim::RunEnd::WaitingForKey);
        EXPECT_EQ(run.result, "Not installed.  Original bios image unchanged.");
        EXPECT_EQ(run.chip, run.before) << "chip = saved copy";
        EXPECT_GE(run.board_ns, kInstallChipMaxNs) << "the write, then the whole rollback";
    }
}

TEST_F(ChipTimingTest, EraseTimeoutAtTheMaximumTimesRollsBack) {
    // The main block's first erase outlasts the loader's wait; the rollback's
    // own erases take their maximum time and end within it.
    for (const InstallRun& run : on_both("max", {{sim::FlashFaultKind::SlowErase, 0x00000}})) {
        EXPECT_EQ(run.end, sim::RunEnd::WaitingForKey);
        EXPECT_EQ(run.result, "Not installed.  Original bios image unchanged.");
        EXPECT_EQ(run.chip, run.before);
        EXPECT_GE(run.board_ns, 88'080'384 * uint64_t(1'250)) << "the whole wait ran out";
    }
}

// Spread: the seed is the whole chip. The same seed gives both backends the
// same operation times, so the same board time to the ns; another seed
// another time; and every run lies between the typical and maximum runs.
TEST_F(ChipTimingTest, SpreadWithASeedIsTheSameRunOnBothBackends) {
    const std::vector<sim::FlashFault> rollback = {{sim::FlashFaultKind::ProgramError, 0x00100}};
    const std::vector<InstallRun> typical = on_both("typical", rollback);
    const std::vector<InstallRun> seven = on_both("spread:7", rollback);
    const std::vector<InstallRun> eight = on_both("spread:8", rollback);
    for (const std::vector<InstallRun>* runs : {&typical, &seven, &eight}) {
        for (const InstallRun& run : *runs) {
            EXPECT_EQ(run.result, "Not installed.  Original bios image unchanged.");
            EXPECT_EQ(run.chip, run.before);
        }
    }
    EXPECT_NE(seven[0].board_ns, eight[0].board_ns) << "the seed draws the times";
    EXPECT_GT(seven[0].board_ns, typical[0].board_ns) << "drawn above the typical figures";
}

}  // namespace
}  // namespace scenario
