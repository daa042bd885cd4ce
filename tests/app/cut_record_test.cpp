// The record of a write a power cut interrupted (interrupted-write.json): the
// blocks it tells apart, TORVANEX.BAK read in image order, a file that is not
// one refused, and its life through whole runs of flashldr-sim on both
// backends: made by a cut in a write and by nothing else, kept by a second
// cut and by a write that rolled back, gone once a Restore rewrote the chip.
#include "app/cut_record.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "app/board_folder.h"
#include "app/from_backup.h"
#include "tests/common/files.h"
#include "tests/common/temp_folder.h"

namespace {
namespace fs = std::filesystem;

using test_support::read_bytes;
using test_support::read_text;

// Chip offsets, from the 28F001BX-T's block map.
constexpr uint32_t kMainAt = 0x00000, kParam1At = 0x1C000, kParam2At = 0x1D000, kBootAt = 0x1E000;
constexpr size_t kChipBytes = 131072;
constexpr uint8_t kPattern = 0x5A;

void write_file(const fs::path& file, const std::vector<uint8_t>& bytes) {
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

std::vector<uint8_t> flash_image(const std::vector<uint8_t>& chip) {
    std::vector<uint8_t> image(chip.size());
    for (size_t i = 0; i < chip.size(); ++i)
        image[i] = chip[i ^ 0x10000];  // the chip's upper 64 KB first
    return image;
}

class CutNoticeTest : public testing::Test {
protected:
    void SetUp() override {
        before_.assign(kChipBytes, kPattern);
        for (size_t i = 0; i < before_.size(); ++i)
            before_[i] = uint8_t(0x11 + i % 200);
        fs::create_directories(disk());
    }
    fs::path disk() const { return temp_.path() / "disk"; }

    test_support::TempFolder temp_{"cut-notice"};
    std::vector<uint8_t> before_;
};

TEST_F(CutNoticeTest, each_block_is_told_apart_in_chip_order) {
    const app::CutRecord record = app::make_cut_record(before_, "install", 1'500'000'000);
    std::vector<uint8_t> chip = before_;
    EXPECT_TRUE(app::cut_notice(record, chip, disk()).unlike_before.empty());
    chip[kParam2At + 0xFFF] ^= 0x01;  // the last byte of param2, one bit
    chip[kMainAt] = 0xFF;
    const app::CutNotice notice = app::cut_notice(record, chip, disk());
    EXPECT_EQ(notice.unlike_before,
              (std::vector<sim::FlashBlock>{sim::FlashBlock::Main, sim::FlashBlock::Parameter2}));
    EXPECT_FALSE(notice.backup_read) << "no TORVANEX.BAK on the disk";
    EXPECT_EQ(app::cut_notice_text(notice),
              "power cut in install at 1.500 s: main, param2 differ from the chip before it");
}

// TORVANEX.BAK holds the chip's upper half first: a byte at file offset
// 0F000h is chip offset 1F000h, in the boot block, not the main block.
TEST_F(CutNoticeTest, the_backup_is_read_in_image_order) {
    const app::CutRecord record = app::make_cut_record(before_, "restore", 0);
    std::vector<uint8_t> backup = flash_image(before_);
    backup[0x0F000] ^= 0xFF;
    write_file(disk() / "TORVANEX.BAK", backup);
    const app::CutNotice notice = app::cut_notice(record, before_, disk());
    ASSERT_TRUE(notice.backup_read);
    EXPECT_EQ(notice.unlike_backup, std::vector<sim::FlashBlock>{sim::FlashBlock::Boot});
    EXPECT_EQ(app::cut_notice_text(notice),
              "power cut in restore at 0.000 s: no block differs from the chip before it; boot "
              "differs from TORVANEX.BAK");
}

TEST_F(CutNoticeTest, the_backup_under_any_letter_case_and_only_whole) {
    const app::CutRecord record = app::make_cut_record(before_, "install", 0);
    write_file(disk() / "torvanex.bak", flash_image(before_));
    EXPECT_TRUE(app::cut_notice(record, before_, disk()).backup_read)
        << "DOS sees torvanex.bak as TORVANEX.BAK";
    write_file(disk() / "torvanex.bak", std::vector<uint8_t>(kChipBytes - 1024, kPattern));
    EXPECT_FALSE(app::cut_notice(record, before_, disk()).backup_read)
        << "a short file is not a backup to compare with";
}

TEST_F(CutNoticeTest, a_record_comes_back_as_it_was_stored_and_goes) {
    const fs::path folder = temp_.path();
    EXPECT_FALSE(app::load_cut_record(folder)) << "no file: no interrupted write";
    const app::CutRecord record = app::make_cut_record(before_, "install", 123456789);
    app::store_cut_record(folder, record);
    EXPECT_EQ(app::load_cut_record(folder), record);
    app::store_cut_record(folder, std::nullopt);
    EXPECT_FALSE(fs::exists(folder / app::kCutRecordFileName));
}

TEST_F(CutNoticeTest, a_file_that_is_no_record_is_refused_by_name) {
    const fs::path folder = temp_.path();
    app::store_cut_record(folder, app::make_cut_record(before_, "install", 1));
    nlohmann::json record = nlohmann::json::parse(read_text(folder / app::kCutRecordFileName));
    for (const auto& [field, value] :
         std::vector<std::pair<std::string, nlohmann::json>>{{"kind", "something else"},
                                                             {"cut_at_ns", "soon"},
                                                             {"before_crc32", {{"main", "1"}}}}) {
        nlohmann::json broken = record;
        broken[field] = value;
        std::ofstream(folder / app::kCutRecordFileName) << broken.dump();
        try {
            app::load_cut_record(folder);
            ADD_FAILURE() << field << " broken, yet taken";
        } catch (const app::BoardFolderError& error) {
            EXPECT_NE(std::string(error.what()).find(app::kCutRecordFileName), std::string::npos)
                << error.what();
        }
    }
}

// A board made from a backup is a new chip: the old chip's record goes.
TEST_F(CutNoticeTest, a_board_made_again_from_a_backup_has_no_record) {
    const fs::path folder = temp_.path() / "board";
    const fs::path backup = temp_.path() / "TORVANEX.BAK";
    write_file(backup, flash_image(before_));
    app::make_board_from_backup({folder, backup, sim::FlashMapping::Direct, false});
    app::store_cut_record(folder, app::make_cut_record(before_, "install", 1));
    app::make_board_from_backup({folder, backup, sim::FlashMapping::Direct, true});
    EXPECT_FALSE(fs::exists(folder / app::kCutRecordFileName));
}

// Whole runs: one flashldr-sim per power-on of the same folder.
class CutRecordRunTest : public testing::TestWithParam<const char*> {
protected:
    int run(const std::string& arguments) {
        const std::string backend = GetParam() == std::string("native")
                                        ? "--native"
                                        : std::string("--exe '") + FLASHLDR_EXE_PATH + "'";
        const std::string command = std::string("'") + FLASHLDR_SIM_PATH + "' --board '" +
                                    board().string() + "' " + backend + " " + arguments +
                                    " </dev/null >/dev/null 2>'" + (root_ / "err").string() + "'";
        const int status = std::system(command.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string err() const { return read_text(root_ / "err"); }
    fs::path board() const { return root_ / "board"; }
    fs::path record_file() const { return board() / app::kCutRecordFileName; }

    test_support::TempFolder temp_{"cut-record"};
    fs::path root_ = temp_.path();
};

TEST_P(CutRecordRunTest, made_by_a_cut_in_a_write_and_gone_once_restore_rewrote_the_chip) {
    ASSERT_EQ(run("--keys '1 enter y'"), 0) << err();
    const std::vector<uint8_t> before = read_bytes(board() / "flash.bin");

    ASSERT_EQ(run("--keys 'power-cut'"), 0) << err();
    EXPECT_FALSE(fs::exists(record_file())) << "a cut at the menu interrupts no write";

    // Into the main block's erase: both parameter blocks are erased by then.
    ASSERT_EQ(run("--cut-at offset@0:0.5 --keys '3 enter y'"), 0) << err();
    ASSERT_TRUE(fs::exists(record_file())) << err();
    const std::string first = read_text(record_file());
    const nlohmann::json record = nlohmann::json::parse(first);
    EXPECT_EQ(record["command"], "install");
    EXPECT_NE(err().find(" | power cut in install at "), std::string::npos) << err();
    EXPECT_NE(err().find("main, param1, param2 differ from the chip before it; main, param1, "
                         "param2 differ from TORVANEX.BAK"),
              std::string::npos)
        << err();
    EXPECT_NE(err().find(" | board "), std::string::npos) << "the notice before the folder";

    // The next power-on says it too, and a second cut keeps the first record:
    // the chip before this Restore was already the one the first cut left.
    EXPECT_EQ(run("--keys '2 enter y'"), 1) << err();
    EXPECT_NE(err().find("verify-mismatch"), std::string::npos) << err();
    EXPECT_NE(err().find("main, param1, param2 differ from the chip before it"), std::string::npos)
        << err();
    ASSERT_EQ(run("--cut-at offset@1C000:0.5 --keys '4 enter y'"), 0) << err();
    EXPECT_EQ(read_text(record_file()), first);

    // A write that rolls back ends with the chip as it was: still not rewritten.
    EXPECT_EQ(run("--fault program-error@100 --keys '4 enter y'"), 1) << err();
    EXPECT_NE(err().find("rolled-back"), std::string::npos) << err();
    EXPECT_EQ(read_text(record_file()), first);

    ASSERT_EQ(run("--keys '4 enter y x'"), 0) << err();
    EXPECT_FALSE(fs::exists(record_file())) << "Restore rewrote the chip whole";
    EXPECT_EQ(err().find("power cut in"), std::string::npos) << err();
    EXPECT_EQ(read_bytes(board() / "flash.bin"), before);
}

INSTANTIATE_TEST_SUITE_P(Backends, CutRecordRunTest, testing::Values("native", "exe"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
