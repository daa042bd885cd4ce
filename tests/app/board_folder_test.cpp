// The board folder: what a first run creates, what it refuses, and the
// state it carries from one run to the next.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/board_folder.h"
#include "tests/common/files.h"
#include "tests/common/temp_folder.h"

namespace {
namespace fs = std::filesystem;

using test_support::read_bytes;

// Truncation drops the old content first, so an empty vector leaves a zero-byte file, as the
// flash_empty case needs.
void write_file(const fs::path& file, const std::vector<uint8_t>& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Searches the half-open range from begin to end, so a match that runs past end does not count.
// std::search returns the range's own end when it finds nothing, hence the comparison with that
// and not with bytes.end().
bool contains(const std::vector<uint8_t>& bytes, size_t begin, size_t end, const std::string& s) {
    return std::search(bytes.begin() + begin, bytes.begin() + end, s.begin(), s.end()) !=
           bytes.begin() + end;
}

class BoardFolderTest : public testing::Test {
protected:
    fs::path board() const { return root_ / "board"; }
    test_support::TempFolder temp_{"app"};
    // Has to stay below temp_: members are initialised in declaration order and this one reads
    // temp_.
    fs::path root_ = temp_.path();
};

TEST_F(BoardFolderTest, first_use_creates_flash_cmos_and_disk_with_demo_image) {
    app::BoardFolder::open(board());
    std::vector<uint8_t> flash = read_bytes(board() / "flash.bin");
    std::vector<uint8_t> cmos = read_bytes(board() / "cmos.bin");
    std::vector<uint8_t> image = read_bytes(board() / "disk" / "ZL_TRVNX.BIO");
    ASSERT_EQ(flash.size(), 131072u);
    ASSERT_EQ(cmos.size(), 128u);
    ASSERT_EQ(image.size(), 131072u);
    EXPECT_EQ(flash, app::demo_bios(1)) << "flash.bin is in chip order";

    // The image file is a FlashImage: image offset i holds chip offset i ^ 10000h.
    std::vector<uint8_t> chip2 = app::demo_bios(2);
    // The XOR flips only bit 16 and so exchanges the two 64 KB halves: image offset 0 is checked
    // against chip offset 10000h, and 1FFFFh against 0FFFFh. ASSERT stops at the first mismatch,
    // where EXPECT could print up to 131072 of them.
    for (uint32_t i = 0; i < 0x20000; ++i) {
        ASSERT_EQ(image[i], chip2[i ^ 0x10000]) << "image offset " << std::hex << i;
    }
    // So its boot block (chip 1E000h-1FFFFh) sits at image offsets E000h-FFFFh
    // and equals flash.bin's.
    EXPECT_TRUE(
        std::equal(image.begin() + 0xE000, image.begin() + 0x10000, flash.begin() + 0x1E000))
        << "a flash write never changes the boot block, so both BIOSes share it";
    // flash is in chip order and the image in file order, so flash is converted first; compared
    // raw, the two would differ even if they held the same BIOS.
    EXPECT_NE(image, app::to_flash_image(flash)) << "the image must be a different BIOS";
}

TEST_F(BoardFolderTest, demo_bios_is_recognisable_and_not_blank) {
    for (int major : {1, 2}) {
        SCOPED_TRACE(major);
        std::vector<uint8_t> chip = app::demo_bios(major);
        std::string name = "R86Tk demo BIOS " + std::to_string(major) + ".0";
        EXPECT_TRUE(contains(chip, 0, 0x10000, name)) << "lower half names the BIOS";
        EXPECT_TRUE(contains(chip, 0x10000, 0x1E000, name)) << "upper half names the BIOS";
        // Reset vector: JMP FAR F000:E05B at chip offset 1FFF0h.
        const std::vector<uint8_t> jump = {0xEA, 0x5B, 0xE0, 0x00, 0xF0};
        // A far jump stores its offset before its segment, each low byte first: 5B E0 is E05Bh and
        // 00 F0 is F000h.
        EXPECT_TRUE(std::equal(jump.begin(), jump.end(), chip.begin() + 0x1FFF0));
        // Bytes of 00h and FFh are counted together and must stay under 64 of 131072. Evenly
        // spread random bytes would give about 1024, so plain random filling would fail here.
        size_t blank = size_t(std::count(chip.begin(), chip.end(), 0x00) +
                              std::count(chip.begin(), chip.end(), 0xFF));
        EXPECT_LT(blank, 64u) << "demo content must not look erased or zeroed";
        std::vector<uint8_t> again = app::demo_bios(major);
        EXPECT_EQ(chip, again) << "generated data is deterministic";
    }
    std::vector<uint8_t> one = app::demo_bios(1);
    std::vector<uint8_t> two = app::demo_bios(2);
    EXPECT_TRUE(std::equal(one.begin() + 0x1E000, one.end(), two.begin() + 0x1E000));
    EXPECT_FALSE(std::equal(one.begin(), one.begin() + 0x1E000, two.begin()));
    // With equal halves, the i ^ 10000h comparison in the first-use test would pass whether or not
    // the halves had been exchanged.
    EXPECT_FALSE(std::equal(one.begin(), one.begin() + 0x10000, one.begin() + 0x10000))
        << "the halves differ, so exchanged halves show";
}

TEST_F(BoardFolderTest, default_cmos_has_valid_checksum_and_setup_bytes) {
    auto cmos = app::default_cmos();
    // Thirty bytes of at most 255 add up to no more than 7650, so 16 bits cannot overflow. The
    // high byte is stored first: a sum of 1234h would put 12h at 2Eh and 34h at 2Fh.
    uint16_t sum = 0;
    for (int i = 0x10; i <= 0x2D; ++i)
        sum = uint16_t(sum + cmos[i]);
    EXPECT_EQ(cmos[0x2E], sum >> 8);
    EXPECT_EQ(cmos[0x2F], sum & 0xFF);
    EXPECT_EQ(cmos[0x0D], 0x80) << "battery good";
    // Shift binds tighter than OR, so this reads a word stored low byte first: 640 is 0280h, kept
    // as 80h at 15h and 02h at 16h.
    EXPECT_EQ(cmos[0x15] | cmos[0x16] << 8, 640) << "base memory";
    EXPECT_NE(std::count(cmos.begin() + 0x40, cmos.end(), 0), 0x40)
        << "set-up bytes that a CMOS clear visibly zeroes";
}

TEST_F(BoardFolderTest, two_fresh_folders_are_identical) {
    app::BoardFolder::open(root_ / "a");
    app::BoardFolder::open(root_ / "b");
    for (const char* file : {"flash.bin", "cmos.bin", "disk/ZL_TRVNX.BIO"}) {
        EXPECT_EQ(read_bytes(root_ / "a" / file), read_bytes(root_ / "b" / file)) << file;
    }
}

TEST_F(BoardFolderTest, state_saved_at_the_end_is_loaded_by_the_next_run) {
    app::BoardFolder folder = app::BoardFolder::open(board());
    sim::FlashChip flash;
    sim::Cmos cmos;
    folder.load(flash, cmos);
    EXPECT_EQ(flash.array(), app::demo_bios(1));
    EXPECT_EQ(cmos.bytes(), app::default_cmos());

    for (uint32_t i = 0; i < 0x1000; ++i)
        flash.array()[i] = uint8_t(0x5A ^ i);
    // Starts at 0Eh so that bytes 00h-0Dh, the clock's, keep their loaded values.
    std::fill(cmos.bytes().begin() + 0x0E, cmos.bytes().end(), 0x00);
    folder.save(flash, cmos);

    // A second open() and new chip objects play the next run, so the loaded bytes have to come
    // through the folder and not from memory.
    app::BoardFolder again = app::BoardFolder::open(board());
    sim::FlashChip next_flash;
    sim::Cmos next_cmos;
    again.load(next_flash, next_cmos);
    EXPECT_EQ(next_flash.array(), flash.array());
    EXPECT_EQ(next_cmos.bytes(), cmos.bytes());
    EXPECT_FALSE(fs::exists(board() / "flash.bin.new")) << "no temporary left behind";
}

TEST_F(BoardFolderTest, existing_disk_is_left_alone) {
    app::BoardFolder::open(board());
    fs::remove(board() / "disk" / "ZL_TRVNX.BIO");
    write_file(board() / "disk" / "OTHER.TXT", {0x41});
    app::BoardFolder::open(board());
    EXPECT_FALSE(fs::exists(board() / "disk" / "ZL_TRVNX.BIO"))
        << "a user who removed the image file must be able to try Install without it";
    EXPECT_TRUE(fs::exists(board() / "disk" / "OTHER.TXT"));
}

// A board's file is never made up beside the others (tests/app/host_files_test
// has each file through the binary); an empty folder is a new board.
TEST_F(BoardFolderTest, missing_cmos_is_refused_and_an_empty_folder_is_a_new_board) {
    app::BoardFolder::open(board());
    // The size is right, so the missing cmos.bin is the only reason to refuse; the 3Ch filling
    // would show a flash.bin rewritten with demo content.
    std::vector<uint8_t> flash(131072, 0x3C);
    write_file(board() / "flash.bin", flash);
    fs::remove(board() / "cmos.bin");
    EXPECT_THROW(app::BoardFolder::open(board()), app::BoardFolderError);
    EXPECT_EQ(read_bytes(board() / "flash.bin"), flash);
    EXPECT_FALSE(fs::exists(board() / "cmos.bin"));

    fs::create_directories(root_ / "empty");
    write_file(root_ / "empty" / ".lock", {0x31});  // a lock is no board file
    app::BoardFolder::open(root_ / "empty");
    EXPECT_EQ(read_bytes(root_ / "empty" / "flash.bin"), app::demo_bios(1));
}

struct WrongSizeCase {
    const char* name;
    const char* file;
    size_t size;
};

void PrintTo(const WrongSizeCase& c, std::ostream* os) {
    *os << c.name;
}

// BoardFolderTest already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class WrongSizeTest : public BoardFolderTest, public testing::WithParamInterface<WrongSizeCase> {};

TEST_P(WrongSizeTest, is_refused_naming_the_file_and_nothing_changes) {
    fs::create_directories(board());
    // A lone wrong file: nothing else may be created beside it.
    std::vector<uint8_t> wrong(GetParam().size, 0xA5);
    write_file(board() / GetParam().file, wrong);
    // Caught by hand because the message is examined as well as the type. An exception of another
    // type passes this handler and fails the test.
    try {
        app::BoardFolder::open(board());
        FAIL() << "accepted " << GetParam().file << " of " << GetParam().size << " bytes";
    } catch (const app::BoardFolderError& error) {
        EXPECT_NE(std::string(error.what()).find(GetParam().file), std::string::npos)
            << error.what();
    }
    EXPECT_EQ(read_bytes(board() / GetParam().file), wrong);
    // A default-constructed directory_iterator is the end marker, so the distance is the number of
    // entries; the one expected is the wrong file itself.
    size_t entries = size_t(std::distance(fs::directory_iterator(board()), {}));
    EXPECT_EQ(entries, 1u) << "nothing created in a refused folder";
}

TEST_P(WrongSizeTest, is_refused_in_a_complete_folder_too) {
    app::BoardFolder::open(board());
    // Remembers the partner of the file about to be spoilt: cmos.bin in the flash cases, flash.bin
    // in the cmos ones. Reading it before the bad write lets the last check show that the refusal
    // left it alone.
    std::vector<uint8_t> other = read_bytes(
        board() / (std::string(GetParam().file) == "flash.bin" ? "cmos.bin" : "flash.bin"));
    std::vector<uint8_t> wrong(GetParam().size, 0xA5);
    write_file(board() / GetParam().file, wrong);
    EXPECT_THROW(app::BoardFolder::open(board()), app::BoardFolderError);
    EXPECT_EQ(read_bytes(board() / GetParam().file), wrong);
    EXPECT_EQ(read_bytes(board() /
                         (std::string(GetParam().file) == "flash.bin" ? "cmos.bin" : "flash.bin")),
              other);
}

// The size has to match exactly: 131072 bytes for flash.bin and 128 for cmos.bin. The cases lie
// one byte off, at half, at double and at zero, so neither padding a short file nor cutting a long
// one would pass.
INSTANTIATE_TEST_SUITE_P(Files, WrongSizeTest,
                         testing::Values(WrongSizeCase{"flash_short", "flash.bin", 131071},
                                         WrongSizeCase{"flash_long", "flash.bin", 131073},
                                         WrongSizeCase{"flash_empty", "flash.bin", 0},
                                         WrongSizeCase{"flash_64k", "flash.bin", 65536},
                                         WrongSizeCase{"cmos_short", "cmos.bin", 64},
                                         WrongSizeCase{"cmos_long", "cmos.bin", 129},
                                         WrongSizeCase{"cmos_256", "cmos.bin", 256}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(BoardFolderTest, a_file_where_the_folder_should_be_is_refused) {
    write_file(board(), {0x01, 0x02});
    EXPECT_THROW(app::BoardFolder::open(board()), app::BoardFolderError);
    EXPECT_EQ(read_bytes(board()), (std::vector<uint8_t>{0x01, 0x02}));
}

TEST_F(BoardFolderTest, a_folder_named_flash_bin_is_refused) {
    // A folder would satisfy a bare existence check for flash.bin, so this shows that the kind of
    // entry counts too.
    fs::create_directories(board() / "flash.bin");
    EXPECT_THROW(app::BoardFolder::open(board()), app::BoardFolderError);
    EXPECT_FALSE(fs::exists(board() / "cmos.bin"));
}

}  // namespace
