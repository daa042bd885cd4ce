// --from-backup: a backup that Backup wrote on a board, turned back into a
// board, is that board's chip byte for byte, on both mappings and backends;
// and the folder is made only when nothing would be lost.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "app/board_folder.h"
#include "tests/common/files.h"
#include "tests/common/temp_folder.h"

namespace {
namespace fs = std::filesystem;

using test_support::read_text;

void write_bytes(const fs::path& file, const std::vector<uint8_t>& bytes) {
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// A chip unlike the demo board's, with halves that differ, so that neither
// a copy nor a made-up chip can pass for the conversion.
std::vector<uint8_t> own_chip() {
    std::vector<uint8_t> chip(131072);
    uint32_t state = 0xB4C0FFEE;
    for (uint8_t& byte : chip) {
        state = state * 1103515245u + 12345u;
        byte = uint8_t(0x21 + (state >> 16) % 0xBD);
    }
    return chip;
}

class RehearsalTest : public testing::Test {
protected:
    int run(const std::string& arguments) {
        std::string command = std::string("'") + FLASHLDR_SIM_PATH + "' " + arguments +
                              " </dev/null >'" + (root_ / "out").string() + "' 2>'" +
                              (root_ / "err").string() + "'";
        int status = std::system(command.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // A board folder holding `chip`, the demo CMOS and an empty disk.
    fs::path own_board(const std::string& name, const std::vector<uint8_t>& chip) {
        fs::path board = root_ / name;
        fs::create_directories(board / "disk");
        write_bytes(board / "flash.bin", chip);
        auto cmos = app::default_cmos();
        write_bytes(board / "cmos.bin", std::vector<uint8_t>(cmos.begin(), cmos.end()));
        return board;
    }
    std::string q(const fs::path& path) const { return "'" + path.string() + "'"; }
    std::string out() const { return read_text(root_ / "out"); }
    std::string err() const { return read_text(root_ / "err"); }

    test_support::TempFolder temp_{"rehearsal"};
    fs::path root_ = temp_.path();
};

class RehearsalRoundTripTest : public RehearsalTest,
                               public testing::WithParamInterface<std::tuple<const char*, bool>> {};

TEST_P(RehearsalRoundTripTest, backup_turned_into_a_board_is_the_chip_byte_for_byte) {
    const auto& [mapping, native] = GetParam();
    std::string board_options = std::string("--mapping ") + mapping + (native ? " --native" : "");
    fs::path original = own_board("original", own_chip());
    ASSERT_EQ(run("--board " + q(original) + " " + board_options + " --keys '1 enter y' --screen"), 0)
        << err();
    ASSERT_NE(out().find("Backup is complete."), std::string::npos) << out();
    fs::path backup = root_ / "TORVANEX.BAK";
    fs::copy_file(original / "disk" / "TORVANEX.BAK", backup);
    ASSERT_FALSE(read_text(backup) == read_text(original / "flash.bin"))
        << "the backup is in image order, not chip order";

    fs::path copy = root_ / "copy";
    ASSERT_EQ(run("--board " + q(copy) + " --from-backup " + q(backup) + " --mapping " + mapping), 0)
        << err();
    EXPECT_NE(out().find(copy.string()), std::string::npos) << "says what it made: " << out();
    EXPECT_TRUE(read_text(copy / "flash.bin") == read_text(original / "flash.bin"))
        << "the copy's chip is the original's";
    auto cmos = app::default_cmos();
    EXPECT_EQ(read_text(copy / "cmos.bin"), std::string(cmos.begin(), cmos.end()));
    EXPECT_TRUE(fs::is_empty(copy / "disk"));

    // And back: Backup on the copy writes the same file.
    ASSERT_EQ(run("--board " + q(copy) + " " + board_options + " --keys '1 enter y'"), 0) << err();
    EXPECT_TRUE(read_text(copy / "disk" / "TORVANEX.BAK") == read_text(backup));
}

INSTANTIATE_TEST_SUITE_P(Mappings, RehearsalRoundTripTest,
                         testing::Combine(testing::Values("direct", "exchanged"), testing::Bool()),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param)) +
                                    (std::get<1>(info.param) ? "_native" : "_default");
                         });

TEST_F(RehearsalTest, backup_of_a_wrong_size_makes_no_board) {
    for (size_t size : {size_t(0), size_t(131071), size_t(131073), size_t(65536)}) {
        fs::path backup = root_ / "short.bak";
        write_bytes(backup, std::vector<uint8_t>(size, 0x5A));
        EXPECT_EQ(run("--board " + q(root_ / "board") + " --from-backup " + q(backup)), 4) << size;
        EXPECT_NE(err().find("has " + std::to_string(size) + " bytes"), std::string::npos) << err();
        EXPECT_FALSE(fs::exists(root_ / "board")) << size;
    }
    EXPECT_EQ(run("--board " + q(root_ / "board") + " --from-backup " + q(root_ / "absent.bak")),
              4);
    EXPECT_NE(err().find("absent.bak"), std::string::npos) << err();
    EXPECT_FALSE(fs::exists(root_ / "board"));
}

TEST_F(RehearsalTest, existing_folder_is_replaced_only_with_force_and_only_when_it_is_a_board) {
    fs::path backup = root_ / "TORVANEX.BAK";
    std::vector<uint8_t> chip = own_chip();
    write_bytes(backup, app::to_flash_image(chip));
    fs::path board = own_board("board", app::demo_bios(1));
    write_bytes(board / "disk" / "OLD.TXT", {'o', 'l', 'd'});
    std::string before = read_text(board / "flash.bin");

    EXPECT_EQ(run("--board " + q(board) + " --from-backup " + q(backup)), 4);
    EXPECT_NE(err().find("--force"), std::string::npos) << err();
    EXPECT_TRUE(read_text(board / "flash.bin") == before) << "refused: the folder is left as it was";
    EXPECT_TRUE(fs::exists(board / "disk" / "OLD.TXT"));

    // A folder with something else in it is not a board to replace.
    write_bytes(board / "notes.txt", {'n'});
    EXPECT_EQ(run("--board " + q(board) + " --from-backup " + q(backup) + " --force"), 4);
    EXPECT_NE(err().find("notes.txt"), std::string::npos) << err();
    EXPECT_TRUE(read_text(board / "flash.bin") == before);
    fs::remove(board / "notes.txt");

    // The backup inside the folder would be emptied away with disk/.
    fs::copy_file(backup, board / "disk" / "TORVANEX.BAK");
    EXPECT_EQ(run("--board " + q(board) + " --from-backup " + q(board / "disk" / "TORVANEX.BAK") +
                  " --force"),
              4);
    EXPECT_TRUE(fs::exists(board / "disk" / "TORVANEX.BAK"));
    EXPECT_TRUE(read_text(board / "flash.bin") == before);

    ASSERT_EQ(run("--board " + q(board) + " --from-backup " + q(backup) + " --force"), 0) << err();
    EXPECT_TRUE(read_text(board / "flash.bin") == std::string(chip.begin(), chip.end()));
    EXPECT_TRUE(fs::is_empty(board / "disk"));
}

TEST_F(RehearsalTest, from_backup_runs_nothing_and_force_needs_it) {
    fs::path backup = root_ / "TORVANEX.BAK";
    write_bytes(backup, app::to_flash_image(own_chip()));
    EXPECT_EQ(run("--board " + q(root_ / "b") + " --from-backup " + q(backup) + " --keys ''"), 2);
    EXPECT_EQ(run("--board " + q(root_ / "b") + " --force --keys ''"), 2);
    EXPECT_FALSE(fs::exists(root_ / "b"));
}

}  // namespace
