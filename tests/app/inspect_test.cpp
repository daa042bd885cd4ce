// flashldr-sim inspect: what Install would do with an image on a board's
// chip, judged from fixtures whose effect on each block is known by
// construction.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "app/board_folder.h"
#include "app/inspect.h"
#include "tests/common/temp_folder.h"

namespace {
namespace fs = std::filesystem;

// 128 KB, the size of one whole chip. The last valid offset is 1FFFFh, so exchanging the two 64 KB
// halves comes down to flipping bit 16 of an offset.
constexpr uint32_t kFlashBytes = 0x20000;

// A chip (chip order) whose bytes are neither 00h nor FFh.
std::vector<uint8_t> test_chip() {
    // The sum is reduced modulo DDh (221) and then raised by 11h, so the values run from 11h to
    // EDh: offset 0 gives 11h, and offset 100h gives (3328 + 7) % 221 = 20, so 25h. Any FFh or 00h
    // found later was put there by a test or by an erase, which is what the exact counts below
    // depend on.
    std::vector<uint8_t> chip(kFlashBytes);
    for (uint32_t c = 0; c < kFlashBytes; ++c)
        chip[c] = uint8_t(0x11 + (c * 13 + (c >> 8) * 7) % 0xDD);
    return chip;
}

// The chip as a backup or an image file holds it.
std::vector<uint8_t> as_image(const std::vector<uint8_t>& chip) {
    // Flipping bit 16 exchanges the halves and is its own inverse: image 0F000h comes from chip
    // 1F000h, and image 10010h from chip 00010h. A chip must be altered before this call if the
    // test thinks in chip offsets, and after it if the test thinks in file offsets.
    std::vector<uint8_t> image(kFlashBytes);
    for (uint32_t i = 0; i < kFlashBytes; ++i)
        image[i] = chip[i ^ 0x10000];
    return image;
}

// The last `size` bytes of a flash image.
std::vector<uint8_t> tail(const std::vector<uint8_t>& image, uint32_t size) {
    // `size` must not exceed the image, or the start iterator would lie before its beginning. With
    // a whole image and 1024 bytes the result is file 1FC00h-1FFFFh, which is chip 0FC00h-0FFFFh:
    // the end of the chip's lower half, not of the chip.
    return std::vector<uint8_t>(image.end() - size, image.end());
}

// Image bytes go in file order, chip bytes in chip order. Leaving out `chip` compares with an
// unmodified test_chip(); passing std::nullopt stands for having no board, which is a different
// case from a board whose chip matches.
app::Inspection inspect(const std::vector<uint8_t>& image,
                        const std::optional<std::vector<uint8_t>>& chip = test_chip()) {
    return app::inspect_image(image.size(), image, chip);
}

// The reference points into `inspection`, so callers keep that object in a named variable for as
// long as they use the block. An unknown name throws, so a misspelt block ends the test instead of
// comparing some other block.
const app::BlockInspection& block(const app::Inspection& inspection, const std::string& name) {
    for (const auto& b : inspection.blocks)
        if (b.name == name) return b;
    throw std::runtime_error("no block " + name);
}

// The kinds keep the order in which they were reported, and duplicates stay. Comparing the whole
// list therefore also fails on an extra, repeated or reordered warning.
std::vector<std::string> warning_kinds(const app::Inspection& inspection) {
    std::vector<std::string> kinds;
    for (const auto& w : inspection.warnings)
        kinds.push_back(w.kind);
    return kinds;
}

// `status` is the expected exit status: 0 with nothing to report, 1 with a warning, 2 when the
// size is refused. The size is 64 bits wide and is kept apart from the bytes, so a case can state
// a size without supplying data for it.
struct SizeCase {
    const char* name;
    uint64_t size;
    bool refused;
    int status;  // a short image erases data of the chip: a warning
};

void PrintTo(const SizeCase& c, std::ostream* os) {
    *os << c.name;
}

class InspectSizeTest : public testing::TestWithParam<SizeCase> {};

// Accepted sizes must also give the right exit status, so the image is cut from the chip's own
// contents. That leaves the erased remainder as the one possible warning: 1024 bytes gives status
// 1, while the full 131072 bytes gives 0.
TEST_P(InspectSizeTest, size_follows_the_loaders_write_size_rule) {
    const SizeCase& c = GetParam();
    // The chip's own bytes where the size allows: nothing to warn about.
    std::vector<uint8_t> image = c.size && c.size <= kFlashBytes
                                     ? tail(as_image(test_chip()), uint32_t(c.size))
                                     : std::vector<uint8_t>(c.size <= kFlashBytes ? c.size : 0);
    // The size is passed separately from the bytes. For 0 and for sizes above the chip the vector
    // is empty, so those refusals have to come from the size alone.
    app::Inspection inspection = app::inspect_image(c.size, image, test_chip());
    EXPECT_EQ(inspection.refused.has_value(), c.refused);
    EXPECT_EQ(inspection.exit_status(), c.status);
    if (c.refused) {
        std::string text = app::inspection_text(inspection, "ZL_TRVNX.BIO", "board");
        EXPECT_NE(text.find("would refuse"), std::string::npos) << text;
        EXPECT_NE(text.find("filesize is wrong"), std::string::npos) << text;
    }
}

// The cases sit on both sides of the limits. 1025 and 100000 are not multiples of 1024; 132096 is
// one (129 * 1024) but is larger than the chip, so being a multiple is not enough. Zero is refused
// too, although it divides evenly.
INSTANTIATE_TEST_SUITE_P(
    Sizes, InspectSizeTest,
    testing::Values(SizeCase{"empty", 0, true, 2}, SizeCase{"1024", 1024, false, 1},
                    SizeCase{"1025", 1025, true, 2}, SizeCase{"100000", 100000, true, 2},
                    SizeCase{"131072", 131072, false, 0}, SizeCase{"131073", 131073, true, 2},
                    SizeCase{"132096", 132096, true, 2}),
    [](const auto& info) { return std::string(info.param.name); });

// Ranges are half open: {0x0FC00, 0x10000} is 1024 bytes. The byte counts say how much of the file
// belongs to each block, whether or not it is written, so `boot_bytes` can be 2000h while no range
// in `lands` reaches the boot block.
struct LandCase {
    const char* name;
    uint32_t size;
    std::vector<app::ChipRange> lands;
    uint32_t main_bytes, parameter_1_bytes, parameter_2_bytes, boot_bytes;
    std::vector<app::ChipRange> left_erased;  // erased and not in the image
};

// Both lists must have the same order and the same splits; adjoining ranges are not merged for the
// comparison. The size check comes first because the loop indexes `got` by the length of
// `expected`. ASSERT leaves only this helper, so the calling test goes on with its other checks.
void expect_ranges(const std::vector<app::ChipRange>& got,
                   const std::vector<app::ChipRange>& expected, const char* what) {
    ASSERT_EQ(got.size(), expected.size()) << what;
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(got[i].begin, expected[i].begin) << what << " " << i;
        EXPECT_EQ(got[i].end, expected[i].end) << what << " " << i;
    }
}

void PrintTo(const LandCase& c, std::ostream* os) {
    *os << c.name;
}

class InspectShortImageTest : public testing::TestWithParam<LandCase> {};

// The file is aligned to the end of a whole image, so its first byte is at whole-image offset
// 20000h - size. With 81920 bytes (14000h) that is 0C000h, or chip 1C000h: the file begins with
// parameter block 1 and still holds the complete lower half.
TEST_P(InspectShortImageTest, short_image_lands_at_the_end_of_a_flash_image) {
    const LandCase& c = GetParam();
    app::Inspection inspection = inspect(tail(as_image(test_chip()), c.size));
    ASSERT_FALSE(inspection.refused);
    expect_ranges(inspection.lands, c.lands, "lands");
    expect_ranges(inspection.left_erased, c.left_erased, "left FFh");
    EXPECT_EQ(block(inspection, "main").image_bytes, c.main_bytes);
    EXPECT_EQ(block(inspection, "parameter-1").image_bytes, c.parameter_1_bytes);
    EXPECT_EQ(block(inspection, "parameter-2").image_bytes, c.parameter_2_bytes);
    EXPECT_EQ(block(inspection, "boot").image_bytes, c.boot_bytes);
    // What the image leaves out is erased: on a chip with no FFh byte, every
    // byte of it changes; what it holds is the chip's own and changes nothing.
    EXPECT_EQ(*block(inspection, "main").changed, 0x1C000 - c.main_bytes);
    // No size here splits a parameter block, so this is either 1000h (the block is left out and
    // erased) or 0 (the image holds the chip's own bytes).
    EXPECT_EQ(*block(inspection, "parameter-2").changed, 0x1000 - c.parameter_2_bytes);
    // Zero also holds for files too short to contain boot bytes. The boot block is not erased, so
    // its absence from the file costs nothing, unlike that of the other blocks.
    EXPECT_EQ(*block(inspection, "boot").changed, 0u) << "the image's boot bytes are the chip's";
    // Left-out blocks are no dump of FFh; on this chip, which holds data
    // everywhere, they are data the write erases.
    EXPECT_EQ(warning_kinds(inspection), c.left_erased.empty()
                                             ? std::vector<std::string>{}
                                             : std::vector<std::string>{"left-erased"});
}

// For 1024 bytes the main block is erased on both sides of the landing range, so the second erased
// range runs from 10000h through both parameter blocks to 1E000h. Even the whole image stops
// there, since the boot block starts at 1E000h, and its landing ranges stay split at 10000h
// because the two parts come from opposite ends of the file.
INSTANTIATE_TEST_SUITE_P(
    Sizes, InspectShortImageTest,
    testing::Values(
        LandCase{"1024",
                 1024,
                 {{0x0FC00, 0x10000}},
                 1024,
                 0,
                 0,
                 0,
                 {{0x00000, 0x0FC00}, {0x10000, 0x1E000}}},
        LandCase{"65536", 65536, {{0x00000, 0x10000}}, 0x10000, 0, 0, 0, {{0x10000, 0x1E000}}},
        // 72 KB reaches back into the boot block, which takes none of it.
        LandCase{"73728", 73728, {{0x00000, 0x10000}}, 0x10000, 0, 0, 0x2000, {{0x10000, 0x1E000}}},
        LandCase{"81920",
                 81920,
                 {{0x00000, 0x10000}, {0x1C000, 0x1E000}},
                 0x10000,
                 0x1000,
                 0x1000,
                 0x2000,
                 {{0x10000, 0x1C000}}},
        LandCase{"131072",
                 131072,
                 {{0x00000, 0x10000}, {0x10000, 0x1E000}},
                 0x1C000,
                 0x1000,
                 0x1000,
                 0x2000,
                 {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(InspectTest, bytes_changed_are_counted_in_the_block_that_holds_them) {
    std::vector<uint8_t> chip = test_chip();
    // The edits are made in chip order and converted afterwards. The offsets are chosen at the
    // edges: 0FFFFh and 10000h lie on either side of the exchange of halves, and 1BFFFh is the
    // last main byte, right before parameter block 1 at 1C000h. XOR with a nonzero value is sure
    // to change a byte.
    std::vector<uint8_t> changed = chip;
    for (uint32_t c : {0x00010u, 0x0FFFFu, 0x10000u, 0x1BFFFu})  // main, both halves
        changed[c] ^= 0x5A;
    changed[0x1C000] ^= 0x01;  // parameter block 1's first byte
    app::Inspection inspection = inspect(as_image(changed));
    EXPECT_EQ(*block(inspection, "main").changed, 4u);
    EXPECT_EQ(*block(inspection, "parameter-1").changed, 1u);
    EXPECT_EQ(*block(inspection, "parameter-2").changed, 0u);
    EXPECT_EQ(*block(inspection, "boot").changed, 0u);
    // Changed bytes are the normal result of writing a new image, so they raise no warning and
    // leave the status at 0.
    EXPECT_EQ(inspection.exit_status(), 0);

    // The same file taken in chip order, as if it were no backup, changes
    // nearly everything: the halves are exchanged.
    app::Inspection unconverted = inspect(changed);
    // In test_chip() a byte and its counterpart 10000h higher differ by 37 modulo 221, so
    // exchanging the halves leaves no untouched pair equal. The count is then close to the whole
    // main block, 1C000h bytes, well above the bound used here.
    EXPECT_GT(*block(unconverted, "main").changed, 0x18000u);
}

TEST(InspectTest, boot_block_that_differs_is_a_warning_and_not_a_change) {
    std::vector<uint8_t> chip = test_chip();
    std::vector<uint8_t> other_boot = chip;
    // The first and the last byte of the boot block, so a comparison that stops short at either
    // end would not count 2.
    other_boot[0x1E000] ^= 0xFF;
    other_boot[0x1FFFF] ^= 0x0F;
    app::Inspection inspection = inspect(as_image(other_boot));
    const app::BlockInspection& boot = block(inspection, "boot");
    // For a block that is not written, `changed` holds the bytes that differ, not bytes that a
    // write would alter. Code reading it has to look at `written` as well.
    EXPECT_FALSE(boot.written);
    EXPECT_EQ(*boot.changed, 2u);
    EXPECT_EQ(warning_kinds(inspection), std::vector<std::string>{"boot-block-differs"});
    EXPECT_EQ(inspection.exit_status(), 1);
    std::string text = app::inspection_text(inspection, "new.bio", "board");
    EXPECT_NE(text.find("never writes the boot block"), std::string::npos) << text;
    EXPECT_NE(text.find("may not start"), std::string::npos) << text;
    EXPECT_NE(text.find("differs from the chip's in 2 bytes"), std::string::npos) << text;

    // Without a board there is nothing to compare the boot block with.
    app::Inspection alone = inspect(as_image(other_boot), std::nullopt);
    // `changed` must be empty here rather than 0: zero would claim that the boot blocks had been
    // compared and found equal.
    EXPECT_FALSE(alone.compared);
    EXPECT_FALSE(block(alone, "boot").changed);
    EXPECT_EQ(alone.exit_status(), 0);
}

// The range is half open and covers exactly the block named in `block`; one byte less would leave
// data in the block and it would no longer count as blank.
struct BlankCase {
    const char* name;
    uint32_t begin, end;  // chip range filled
    uint8_t value;
    const char* block;
};

void PrintTo(const BlankCase& c, std::ostream* os) {
    *os << c.name;
}

class InspectBlankTest : public testing::TestWithParam<BlankCase> {};

TEST_P(InspectBlankTest, block_of_nothing_but_ffh_or_00h_is_a_likely_bad_dump) {
    const BlankCase& c = GetParam();
    std::vector<uint8_t> chip = test_chip();
    for (uint32_t i = c.begin; i < c.end; ++i)
        chip[i] = c.value;
    // A whole image leaves nothing erased, and without a chip there is no boot block to compare,
    // so "blank-block" has to be the only warning.
    app::Inspection inspection = inspect(as_image(chip), std::nullopt);
    EXPECT_EQ(warning_kinds(inspection), std::vector<std::string>{"blank-block"});
    // `blank` carries the fill value itself, which tells an FFh block from a 00h one; the wording
    // of the report depends on it.
    EXPECT_EQ(*block(inspection, c.block).blank, c.value);
    EXPECT_EQ(inspection.exit_status(), 1);
    std::string text = app::inspection_text(inspection, "dump.bin", "");
    EXPECT_NE(text.find(c.value == 0xFF ? "nothing but FFh" : "nothing but 00h"), std::string::npos)
        << text;
    EXPECT_NE(text.find("bad dump"), std::string::npos) << text;
}

INSTANTIATE_TEST_SUITE_P(
    Blocks, InspectBlankTest,
    testing::Values(BlankCase{"main_ff", 0x00000, 0x1C000, 0xFF, "main"},
                    BlankCase{"main_00", 0x00000, 0x1C000, 0x00, "main"},
                    BlankCase{"parameter_1_ff", 0x1C000, 0x1D000, 0xFF, "parameter-1"},
                    BlankCase{"parameter_2_00", 0x1D000, 0x1E000, 0x00, "parameter-2"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(InspectTest, blank_boot_block_or_part_of_a_block_is_no_dump_warning) {
    std::vector<uint8_t> chip = test_chip();
    for (uint32_t c = 0x1E000; c < 0x20000; ++c)
        chip[c] = 0xFF;  // never written, compared only
    for (uint32_t c = 0x00000; c < 0x1BFFF; ++c)
        chip[c] = 0xFF;  // all but the last byte of the main block
    // One data byte at 1BFFFh is enough to keep the main block from being blank, and a boot block
    // full of FFh does not count.
    EXPECT_TRUE(inspect(as_image(chip), std::nullopt).warnings.empty());
    // A 64 KB image of FFh is the whole of what it holds for the main block.
    std::vector<uint8_t> erased(0x10000, 0xFF);
    // The file covers only chip 00000h-0FFFFh, so the main block is judged blank by those 64 KB
    // and not by its full 1C000h bytes. The second warning is separate: test_chip() has data in
    // 10000h-1DFFFh that the write would erase. The list is compared in order.
    EXPECT_EQ(warning_kinds(inspect(erased)),
              (std::vector<std::string>{"blank-block", "left-erased"}));
}

// How the file's halves lie against chip order, in one line: a flash image
// holds the chip's upper 64 KB first; a short one is the end of that.
struct HalvesCase {
    const char* name;
    uint32_t size;
    const char* line;
};

void PrintTo(const HalvesCase& c, std::ostream* os) {
    *os << c.name;
}

class InspectHalvesTest : public testing::TestWithParam<HalvesCase> {};

// The newlines on both sides make this a match of one complete line, so text added before or after
// the sentence fails too.
TEST_P(InspectHalvesTest, says_how_the_files_halves_lie_against_chip_order) {
    const HalvesCase& c = GetParam();
    app::Inspection inspection = inspect(tail(as_image(test_chip()), c.size));
    const std::string text = app::inspection_text(inspection, "x.bio", "board");
    EXPECT_NE(text.find(std::string("\n") + c.line + "\n"), std::string::npos) << text;
}

// The last 10000h bytes of a file are the chip's lower half; whatever comes before them is the end
// of the upper half. At 80 KB that is 4000h bytes, so chip 20000h - 4000h = 1C000h onward. At 64
// KB or less only the lower half is present, so no exchange is left to report.
INSTANTIATE_TEST_SUITE_P(
    Sizes, InspectHalvesTest,
    testing::Values(
        HalvesCase{"whole", 0x20000,
                   "Halves: file 00000h-0FFFFh holds chip 10000h-1FFFFh (the chip's upper half), "
                   "then file 10000h-1FFFFh holds chip 00000h-0FFFFh (the chip's lower half): the "
                   "other way round from chip order, as in every flash image."},
        HalvesCase{"80_kb", 0x14000,
                   "Halves: file 00000h-03FFFh holds chip 1C000h-1FFFFh (part of the chip's upper "
                   "half), then file 04000h-13FFFh holds chip 00000h-0FFFFh (the chip's lower "
                   "half): the other way round from chip order, as in every flash image."},
        HalvesCase{"64_kb", 0x10000,
                   "Halves: file 00000h-0FFFFh holds chip 00000h-0FFFFh (the chip's lower half): "
                   "in chip order."},
        HalvesCase{"1_kb", 0x400,
                   "Halves: file 00000h-003FFh holds chip 0FC00h-0FFFFh (part of the chip's lower "
                   "half): in chip order."}),
    [](const auto& info) { return std::string(info.param.name); });

// A 64 KB image leaves the upper main block and both parameter blocks FFh.
TEST(InspectTest, an_image_that_leaves_the_chips_data_ffh_is_a_warning) {
    std::vector<uint8_t> chip = test_chip();
    // The image is cut before `chip` is altered below, so the same file can be judged against a
    // chip with data and against one already erased.
    const std::vector<uint8_t> image = tail(as_image(chip), 0x10000);
    app::Inspection inspection = inspect(image, chip);
    ASSERT_EQ(warning_kinds(inspection), std::vector<std::string>{"left-erased"});
    EXPECT_EQ(inspection.exit_status(), 1);
    EXPECT_EQ(inspection.warnings[0].chip_offset, 0x10000u);
    std::string text = app::inspection_text(inspection, "half.bio", "board");
    EXPECT_NE(text.find("leaves FFh in chip 10000h-1DFFFh (main block from 10000h, parameter "
                        "block 1 and parameter block 2)"),
              std::string::npos)
        << text;
    // 10000h up to 1E000h is E000h, or 57,344 bytes. All of them count because test_chip() holds
    // no FFh.
    EXPECT_NE(text.find("57,344 bytes that are not FFh"), std::string::npos) << text;

    // Nothing to lose where the chip is FFh already.
    std::fill(chip.begin() + 0x10000, chip.begin() + 0x1E000, 0xFF);
    // The fill stops at 1E000h because the boot block is not erased by the write. The lower half
    // still equals the image, so no other warning can appear.
    EXPECT_TRUE(inspect(image, chip).warnings.empty());
    // Without a board the chip's data there is not known: still a warning.
    app::Inspection alone = inspect(image, std::nullopt);
    EXPECT_EQ(warning_kinds(alone), std::vector<std::string>{"left-erased"});
    EXPECT_NE(app::inspection_text(alone, "half.bio", "").find("No board was compared"),
              std::string::npos);
}

TEST(InspectTest, without_a_board_it_says_the_boot_block_was_not_compared) {
    app::Inspection alone = inspect(as_image(test_chip()), std::nullopt);
    EXPECT_EQ(alone.exit_status(), 0);
    const std::string text = app::inspection_text(alone, "new.bio", "");
    EXPECT_NE(text.find("the boot block was not compared with the chip's"), std::string::npos)
        << text;
    EXPECT_NE(text.find("never written; not compared (no board)"), std::string::npos) << text;
    // The newline is part of the search: only the bare verdict that ends its line is ruled out.
    // The closing line has to go on and name what was not compared.
    EXPECT_EQ(text.find("Nothing looks wrong.\n"), std::string::npos)
        << "it does not claim what it did not look at:\n"
        << text;
    EXPECT_TRUE(
        text.ends_with("without a board, what it changes and the boot block were not "
                       "compared.\n"))
        << text;
}

// The subcommand on files.
class InspectCommandTest : public testing::Test {
protected:
    // flash.bin is written straight from test_chip(), in chip order, while image files go through
    // as_image(). Mixing up the two would exchange the halves and make nearly every byte look
    // changed.
    void SetUp() override {
        fs::create_directories(root_ / "board" / "disk");
        write(root_ / "board" / "flash.bin", test_chip());
    }

    // The stream is a temporary, so the file is flushed and closed when the statement ends, before
    // a following run() reads it. Opening it truncates, which lets a test replace a whole image
    // with a shorter one. The folder has to exist already.
    static void write(const fs::path& file, const std::vector<uint8_t>& bytes) {
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    // Returns the exit status and leaves the output in `out_` and `err_`, emptied first so that
    // they hold this call's text only. The subcommand name is inserted before the pointers are
    // taken, since inserting can move the strings; `argv` stays valid because `arguments` lives
    // until the return.
    int run(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), "inspect");
        std::vector<const char*> argv;
        for (const auto& a : arguments)
            argv.push_back(a.c_str());
        out_.str("");
        err_.str("");
        return app::inspect_main(int(argv.size()), argv.data(), out_, err_);
    }

    // Must stay declared before `root_`, which is initialised from it.
    test_support::TempFolder temp_{"inspect"};
    fs::path root_ = temp_.path();
    std::ostringstream out_, err_;
};

TEST_F(InspectCommandTest, json_reports_blocks_warnings_and_the_exit_status) {
    std::vector<uint8_t> chip = test_chip();
    chip[0x1E100] ^= 0x20;  // the image's boot block differs
    chip[0x00100] ^= 0x20;
    fs::path image = root_ / "new.bio";
    write(image, as_image(chip));
    ASSERT_EQ(run({image.string(), "--board", (root_ / "board").string(), "--json"}), 1)
        << err_.str();
    // parse() throws on anything besides one JSON value, so this also checks that no plain text is
    // mixed into the output.
    nlohmann::json json = nlohmann::json::parse(out_.str());
    EXPECT_EQ(json["size"], 131072);
    EXPECT_EQ(json["size_ok"], true);
    EXPECT_EQ(json["exit_status"], 1);
    ASSERT_EQ(json["blocks"].size(), 4u);
    EXPECT_EQ(json["blocks"][0]["name"], "main");
    EXPECT_EQ(json["blocks"][0]["chip_start"], "00000");
    // The end is inclusive and written as a hex string, unlike the half-open numeric ranges of the
    // inspection itself: the main block ends at 1BFFF here and at 1C000h there.
    EXPECT_EQ(json["blocks"][0]["chip_end"], "1BFFF");
    EXPECT_EQ(json["blocks"][0]["bytes_changed"], 1);
    EXPECT_EQ(json["blocks"][3]["name"], "boot");
    EXPECT_EQ(json["blocks"][3]["written"], false);
    // The boot block reports `bytes_differ` where a written block reports `bytes_changed`, so a
    // reader of the JSON cannot take it for a planned write.
    EXPECT_EQ(json["blocks"][3]["bytes_differ"], 1);
    ASSERT_EQ(json["warnings"].size(), 1u);
    EXPECT_EQ(json["warnings"][0]["kind"], "boot-block-differs");

    // 1000 is not a multiple of 1024, so the size is refused with status 2. The JSON is still
    // complete enough to parse and gives the reason as a string.
    write(image, std::vector<uint8_t>(1000, 0x5A));
    EXPECT_EQ(run({image.string(), "--board", (root_ / "board").string(), "--json"}), 2);
    json = nlohmann::json::parse(out_.str());
    EXPECT_EQ(json["size_ok"], false);
    EXPECT_TRUE(json["refused"].is_string());
}

TEST_F(InspectCommandTest, what_it_cannot_read_is_exit_3) {
    fs::path image = root_ / "new.bio";
    write(image, as_image(test_chip()));
    // The same image and board must succeed first; the failures after it then come from the one
    // input that each call changes.
    EXPECT_EQ(run({image.string(), "--board", (root_ / "board").string()}), 0) << err_.str();
    EXPECT_NE(out_.str().find("Nothing looks wrong."), std::string::npos) << out_.str();

    EXPECT_EQ(run({(root_ / "absent.bio").string()}), 3);
    EXPECT_NE(err_.str().find("absent.bio"), std::string::npos);
    EXPECT_EQ(run({image.string(), "--board", (root_ / "no-board").string()}), 3);
    EXPECT_NE(err_.str().find("no-board"), std::string::npos);
    // This replaces the board's good flash.bin, so checks that need a readable board must come
    // before it. The file exists but is 4 KB rather than 128 KB, and that counts as unreadable,
    // not as a chip that differs.
    write(root_ / "board" / "flash.bin", std::vector<uint8_t>(4096, 0x5A));
    EXPECT_EQ(run({image.string(), "--board", (root_ / "board").string()}), 3);
    EXPECT_EQ(run({}), 3) << "IMAGE is required";
}

// Every finding at its file offset and its chip offset; both are the same on
// either mapping (the loader reads and writes through the mapping), only the
// flash window the board shows the file in differs.
struct MappingCase {
    const char* mapping;
    const char* whole_window;  // where file 00000h-0FFFFh of a whole image is seen
    const char* whole_order;
    const char* short_window;  // where a 64 KB file is seen
};

void PrintTo(const MappingCase& c, std::ostream* os) {
    *os << c.mapping;
}

// The command fixture is already a testing::Test, so the parameter comes from WithParamInterface;
// TestWithParam would bring in a second Test base.
class InspectMappingTest : public InspectCommandTest,
                           public testing::WithParamInterface<MappingCase> {};

TEST_P(InspectMappingTest, findings_are_at_their_file_and_chip_offsets) {
    const MappingCase& c = GetParam();
    std::vector<uint8_t> image = as_image(test_chip());
    // These edits follow as_image(), so the offsets are file offsets; the chip offset is the same
    // number with bit 16 flipped.
    image[0x0F000] ^= 0x5A;  // chip 1F000h: the boot block
    image[0x10010] ^= 0x5A;  // chip 00010h: the main block
    image[0x0C000] ^= 0x5A;  // chip 1C000h: parameter block 1
    fs::path file = root_ / "new.bio";
    write(file, image);
    const std::string board = (root_ / "board").string();

    ASSERT_EQ(run({file.string(), "--board", board, "--mapping", c.mapping}), 1) << err_.str();
    const std::string text = out_.str();
    for (const char* place : {"1 bytes change, the first at file 10010h (chip 00010h)",
                              "1 bytes change, the first at file 0C000h (chip 1C000h)",
                              "differs from the chip's in 1 byte, the first at file 0F000h (chip "
                              "1F000h)",
                              "chip 00000h-0FFFFh = file 10000h-1FFFFh, chip 10000h-1BFFFh = file "
                              "00000h-0BFFFh"}) {
        EXPECT_NE(text.find(place), std::string::npos) << place << "\n" << text;
    }
    EXPECT_NE(text.find(c.whole_window), std::string::npos) << text;
    EXPECT_NE(text.find(c.whole_order), std::string::npos) << text;

    // The same file is run again as JSON, so both forms of output are held to the same offsets.
    // The status is still 1 from the boot block, whatever the format.
    ASSERT_EQ(run({file.string(), "--board", board, "--mapping", c.mapping, "--json"}), 1);
    nlohmann::json json = nlohmann::json::parse(out_.str());
    EXPECT_EQ(json["mapping"], c.mapping);
    ASSERT_EQ(json["warnings"].size(), 1u);
    EXPECT_EQ(json["warnings"][0]["kind"], "boot-block-differs");
    EXPECT_EQ(json["warnings"][0]["file_offset"], "0F000");
    EXPECT_EQ(json["warnings"][0]["chip_offset"], "1F000");
    EXPECT_EQ(json["blocks"][0]["first_change"]["file_offset"], "10010");
    EXPECT_EQ(json["blocks"][0]["first_change"]["chip_offset"], "00010");
    EXPECT_EQ(json["blocks"][1]["first_change"]["file_offset"], "0C000");
    EXPECT_EQ(json["halves"][0]["file_start"], "00000");
    EXPECT_EQ(json["halves"][0]["chip_start"], "10000");
    EXPECT_EQ(json["halves"][1]["file_start"], "10000");
    EXPECT_EQ(json["halves"][1]["chip_start"], "00000");

    // A 64 KB image: its file offsets are the lower half's chip offsets.
    std::vector<uint8_t> half = tail(as_image(test_chip()), 0x10000);
    // In this file, offset 00100h is whole-image offset 10100h, which is chip 00100h. The status
    // stays 1 because the upper main block and the parameter blocks are left erased.
    half[0x00100] ^= 0x5A;
    write(file, half);
    ASSERT_EQ(run({file.string(), "--board", board, "--mapping", c.mapping}), 1) << err_.str();
    EXPECT_NE(out_.str().find("the first at file 00100h (chip 00100h)"), std::string::npos)
        << out_.str();
    EXPECT_NE(out_.str().find(c.short_window), std::string::npos) << out_.str();
}

// With "direct", a chip offset is seen at FFFE0000h plus that offset: file 00000h of a whole image
// is chip 10000h, so FFFF0000h. With "exchanged", bit 16 is flipped first and the same byte is
// seen at FFFE0000h. A 64 KB file starts at chip 00000h, so its two windows are the reverse of
// those.
INSTANTIATE_TEST_SUITE_P(
    Mappings, InspectMappingTest,
    testing::Values(
        MappingCase{"direct", "file 00000h-0FFFFh at FFFF0000h-FFFFFFFFh",
                    "the file's halves are the other way round from the window's address order",
                    "file 00000h-0FFFFh at FFFE0000h-FFFEFFFFh: the file is in the window's "
                    "address order"},
        MappingCase{"exchanged", "file 00000h-0FFFFh at FFFE0000h-FFFEFFFFh",
                    "the file is in the window's address order",
                    "file 00000h-0FFFFh at FFFF0000h-FFFFFFFFh: the file is in the window's "
                    "address order"}),
    [](const auto& info) { return std::string(info.param.mapping); });

}  // namespace
