// The floppy image (scripts/make-floppy, `make floppy`) read back through
// mtools, as a DOS machine would see the disk.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/common/files.h"
#include "tests/common/temp_folder.h"

namespace {
namespace fs = std::filesystem;

constexpr uintmax_t kFloppyBytes = 1474560;   // 80 cylinders, 2 heads, 18 sectors of 512 bytes
constexpr uint64_t kBackupRoom = 2 * 131072;  // TORVANEX.BAK and TORVANEX.$$$ at once

using test_support::read_text;

// Fills the file with a pattern whose 512-byte sectors differ from their neighbours. i * 7 alone
// repeats every 256 bytes, so all sectors would be alike; i >> 9 adds one per sector. With seed
// 0x5A, byte 0 is 5Ah and byte 512 is 5Bh, so a sector copied to the wrong place shows up in a
// comparison. Size 0 still creates an empty file.
void write_file(const fs::path& file, size_t size, uint8_t seed) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    for (size_t i = 0; i < size; ++i)
        out.put(char(uint8_t(seed + i * 7 + (i >> 9))));
}

struct Command {
    int status;
    std::string output;  // stdout and stderr together
};

// Runs one command line and waits for it. The redirection is appended at the end, so in a compound
// line it would cover the last command only.
Command shell(const std::string& command) {
    std::string output;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return {-1, "popen failed"};
    char buffer[4096];
    size_t n;
    // Read to the end of file before pclose: a command still writing could otherwise block or be
    // cut short by a closed pipe.
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output.append(buffer, n);
    int status = ::pclose(pipe);
    // A command ended by a signal gives -1, which no expected exit status here equals.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

// Single quotes keep spaces and $ from the shell; the path itself must contain no single quote.
std::string shell_word(const fs::path& path) {
    return "'" + path.string() + "'";
}

class FloppyTest : public testing::Test {
protected:
    void SetUp() override {
        // A skip in SetUp also keeps the test body from running.
        if (!fs::exists(FLASHLDR_EXE_PATH)) GTEST_SKIP() << "FLASHLDR.EXE not built";
    }

    Command make_floppy(const std::string& bios = "") {
        std::string command =
            shell_word(fs::path(FLASHLDR_SOURCE_DIR) / "scripts" / "make-floppy") + " " +
            shell_word(image()) + " " + shell_word(FLASHLDR_EXE_PATH);
        // With no BIOS the argument is left out altogether, not passed as an empty word.
        if (!bios.empty()) command += " " + shell_word(bios);
        return shell(command);
    }
    // A file of the image, copied out with mcopy.
    std::string file_on_image(const std::string& name) {
        fs::path out = root_ / ("out-" + name);
        // The name goes to the shell unquoted, so it must be a plain one without $ or spaces.
        Command copy =
            shell("mcopy -n -i " + shell_word(image()) + " ::" + name + " " + shell_word(out));
        EXPECT_EQ(copy.status, 0) << copy.output;
        return read_text(out);
    }
    std::string listing() { return shell("mdir -b -i " + shell_word(image()) + " ::").output; }
    fs::path image() const { return root_ / "FLASHLDR.IMG"; }

    test_support::TempFolder temp_{"floppy"};
    // Initialised from temp_, so it must stay declared after it.
    fs::path root_ = temp_.path();
};

TEST_F(FloppyTest, ImageIsAFat12VolumeHoldingTheBuiltFilesByteForByte) {
    fs::path bios = root_ / "new.bio";
    write_file(bios, 65536, 0x5A);
    Command made = make_floppy(bios.string());
    ASSERT_EQ(made.status, 0) << made.output;

    ASSERT_EQ(fs::file_size(image()), kFloppyBytes);
    std::string boot = read_text(image()).substr(0, 512);
    EXPECT_EQ(boot.substr(0x36, 8), "FAT12   ") << "the boot sector's file system type";
    // The cast matters where char is signed: F0h would compare as a negative number.
    EXPECT_EQ(uint8_t(boot[0x15]), 0xF0) << "media byte of a 1.44 MB disk";
    // Stored low byte first: 2880 is 0B40h, so 40h at 13h and 0Bh at 14h.
    EXPECT_EQ(uint8_t(boot[0x13]) | uint8_t(boot[0x14]) << 8, 2880) << "total sectors";
    Command check = shell("mdir -i " + shell_word(image()) + " ::");
    ASSERT_EQ(check.status, 0) << check.output;

    // Comparing the whole listing also fixes the order of the files and rules out extra ones.
    EXPECT_EQ(listing(), "::/FLASHLDR.EXE\n::/ZL_TRVNX.BIO\n::/README.TXT\n");
    EXPECT_EQ(file_on_image("FLASHLDR.EXE"), read_text(FLASHLDR_EXE_PATH));
    EXPECT_EQ(file_on_image("ZL_TRVNX.BIO"), read_text(bios));
}

TEST_F(FloppyTest, ReadmeIsDosTextAndStatesTheRoomTheDiskReallyHas) {
    Command made = make_floppy();
    ASSERT_EQ(made.status, 0) << made.output;
    EXPECT_EQ(listing(), "::/FLASHLDR.EXE\n::/README.TXT\n") << "no BIOS given, none on the disk";

    std::string readme = file_on_image("README.TXT");
    // An empty text would pass the loop below without a single check.
    ASSERT_FALSE(readme.empty());
    for (size_t i = 0; i < readme.size(); ++i) {
        uint8_t byte = uint8_t(readme[i]);
        if (byte == '\n') {
            ASSERT_TRUE(i > 0 && readme[i - 1] == '\r') << "bare LF at byte " << i;
        } else if (byte == '\r') {
            ASSERT_TRUE(i + 1 < readme.size() && readme[i + 1] == '\n') << "bare CR at byte " << i;
        } else {
            // Tabs are refused too, while bytes from 80h up pass.
            ASSERT_TRUE(byte >= 0x20 && byte != 0x7F)
                << "control byte " << int(byte) << " at " << i;
        }
    }
    for (const char* words : {"TORVANEX.BAK", "ZL_TRVNX.BIO", "Backup", "memory manager",
                              "holds no DOS", "TORVANEX.$$$"}) {
        EXPECT_NE(readme.find(words), std::string::npos) << words;
    }

    // The figure README.TXT gives is what DOS will find free, README.TXT included.
    std::smatch stated;
    ASSERT_TRUE(std::regex_search(readme, stated, std::regex("now: ([0-9,]+) bytes")));
    // The two figures are grouped differently, say 1,000,448 in the text and 1 000 448 from mdir;
    // both are reduced to bare digits before comparing.
    std::string digits = std::regex_replace(stated[1].str(), std::regex(","), "");
    std::smatch free;
    // Kept in a variable because the match refers into this string.
    std::string dir = shell("mdir -i " + shell_word(image()) + " ::").output;
    ASSERT_TRUE(std::regex_search(dir, free, std::regex("([0-9 ]+) bytes free")));
    EXPECT_EQ(digits, std::regex_replace(free[1].str(), std::regex(" "), ""));
    // At least 262144 + 131072 = 393216 bytes.
    EXPECT_GE(std::stoull(digits), kBackupRoom + 131072) << "room for a BIOS image and Backup";
}

struct BiosSize {
    // Also the suffix of the test's name, so letters, digits and underscores only.
    const char* name;
    size_t bytes;
    bool accepted;
};

void PrintTo(const BiosSize& c, std::ostream* os) {
    *os << c.name;
}

// A separate fixture, so that the plain FloppyTest cases don't run once per size.
class FloppyBiosSizeTest : public FloppyTest, public testing::WithParamInterface<BiosSize> {};

TEST_P(FloppyBiosSizeTest, BiosSizeFollowsTheLoadersWriteSizeRule) {
    fs::path bios = root_ / "bios.bin";
    write_file(bios, GetParam().bytes, 0x33);
    Command made = make_floppy(bios.string());
    if (GetParam().accepted) {
        ASSERT_EQ(made.status, 0) << made.output;
        // The file keeps its exact length, with no padding up to a full chip.
        EXPECT_EQ(file_on_image("ZL_TRVNX.BIO").size(), GetParam().bytes);
    } else {
        EXPECT_EQ(made.status, 1) << made.output;
        EXPECT_NE(made.output.find("has " + std::to_string(GetParam().bytes) + " bytes"),
                  std::string::npos)
            << made.output;
        EXPECT_FALSE(fs::exists(image())) << "a refused BIOS leaves no image behind";
    }
}

// The refused sizes sit at the edges: nothing, one byte past 1 KB, one short of 128 KB, and 129
// KB, which is whole kilobytes but too large.
INSTANTIATE_TEST_SUITE_P(Sizes, FloppyBiosSizeTest,
                         testing::Values(BiosSize{"1024", 1024, true},
                                         BiosSize{"131072", 131072, true},
                                         BiosSize{"empty", 0, false}, BiosSize{"1025", 1025, false},
                                         BiosSize{"131071", 131071, false},
                                         BiosSize{"132096", 132096, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FloppyTest, MissingBiosFileIsNamedAndNoImageWritten) {
    Command made = make_floppy((root_ / "absent.bio").string());
    EXPECT_EQ(made.status, 1);
    EXPECT_NE(made.output.find("absent.bio: no such file"), std::string::npos) << made.output;
    EXPECT_FALSE(fs::exists(image()));
}

}  // namespace
