// The DOS screen as a VGA text mode puts it on the monitor (--png): cells of
// a real run checked dot by dot against the font and the VGA's palette, the
// monochrome attributes, the PNG file, and the font file's formats.
#include <gtest/gtest.h>

#include <png.h>
#include <sys/wait.h>
#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/key_tokens.h"
#include "app/run.h"
#include "app/vga_font.h"
#include "app/vga_picture.h"
#include "tests/common/files.h"
#include "tests/common/temp_folder.h"

namespace {
namespace fs = std::filesystem;
using app::Rgb;

// The VGA's default 16-colour palette (the DAC after a colour text mode set),
// and the monochrome display's three levels.
constexpr Rgb kVga[16] = {
    {0x00, 0x00, 0x00}, {0x00, 0x00, 0xAA}, {0x00, 0xAA, 0x00}, {0x00, 0xAA, 0xAA},
    {0xAA, 0x00, 0x00}, {0xAA, 0x00, 0xAA}, {0xAA, 0x55, 0x00}, {0xAA, 0xAA, 0xAA},
    {0x55, 0x55, 0x55}, {0x55, 0x55, 0xFF}, {0x55, 0xFF, 0x55}, {0x55, 0xFF, 0xFF},
    {0xFF, 0x55, 0x55}, {0xFF, 0x55, 0xFF}, {0xFF, 0xFF, 0x55}, {0xFF, 0xFF, 0xFF},
};
constexpr Rgb kBlack = {0x00, 0x00, 0x00};
constexpr Rgb kGrey = {0xAA, 0xAA, 0xAA};
constexpr Rgb kWhite = {0xFF, 0xFF, 0xFF};

// Colours are compared as six-digit hex strings, so a failed assertion prints a readable value:
// kVga[6] becomes "AA5500". Seven bytes with the terminator fit easily in the buffer.
std::string text(Rgb c) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%02X%02X%02X", c.r, c.g, c.b);
    return buffer;
}

// The screen of a native run of the loader on a fresh demo board.
app::TextScreen screen_after(const fs::path& root, const std::string& keys,
                             const std::string& extra = "") {
    app::Options options;
    options.board_folder = root / "board";
    options.backend = app::Backend::Native;
    // The word "mono" is the one value of `extra` that changes anything; other strings leave the
    // board's default equipment. It has to be set before the BoardRun is built from these options.
    if (extra == "mono") options.board.equipment = sim::kEquipmentMono;
    app::BoardRun run(options);
    run.run_script(app::parse_keys(keys));
    // The screen is captured while `run` is still alive, since the board it is read from belongs
    // to the run. With an empty key script this is the opening menu.
    return app::capture_screen(run.board());
}

constexpr int kColumns = 80;
// Cells are numbered row by row from the top left, the same order as TextScreen's cells and
// cursor: row 11, column 20 is 11 * 80 + 20 = 900.
constexpr int cell(int row, int column) { return row * kColumns + column; }

class VgaScreenTest : public testing::Test {
protected:
    // Every dot of the cell as the VGA draws it: the glyph's eight dots in
    // the attribute's foreground on its background, the ninth repeating the
    // eighth for C0h-DFh, and the cursor lines 13-14 filled when `cursor`.
    void expect_cell(const app::Picture& picture, const app::TextScreen& screen, int at,
                     Rgb foreground, Rgb background, bool cursor, const char* what) {
        // A cell holds the character in its low byte and the attribute in its high byte; the cast
        // keeps the character. The attribute is not read here, so callers pass the colours they
        // expect.
        uint8_t character = uint8_t(screen.cells[size_t(at)]);
        bool ninth_repeats = character >= 0xC0 && character <= 0xDF;
        // Cells are 9 dots wide and 16 lines high. Cell 900 is column 20, row 11, so its top left
        // dot is at x = 180, y = 176.
        int x0 = (at % kColumns) * 9, y0 = (at / kColumns) * 16;
        for (int line = 0; line < 16; ++line) {
            uint8_t dots = font_.glyphs[character][size_t(line)];
            // The cursor replaces the glyph's eight dots before the ninth is worked out. The ninth
            // therefore still follows the character: under a blank it stays background even on the
            // cursor lines.
            if (cursor && (line == 13 || line == 14)) dots = 0xFF;
            for (int dot = 0; dot < 9; ++dot) {
                // Bit 7 is the leftmost dot. The ninth dot has no bit of its own, so dot 8 is
                // decided apart, from the character's range and bit 0, which is the eighth dot.
                bool on = dot < 8 ? (dots & (0x80 >> dot)) != 0 : ninth_repeats && (dots & 1);
                Rgb want = on ? foreground : background;
                Rgb got = picture.at(x0 + dot, y0 + line);
                // ASSERT leaves this helper at the first wrong dot, so a bad cell gives one
                // message and not up to 144. The calling test goes on with its next cell.
                ASSERT_EQ(text(got), text(want))
                    << what << ": character " << std::hex << int(character) << " line " << std::dec
                    << line << " dot " << dot;
            }
        }
    }

    // Members are initialised in the order they are declared, so temp_ must stay above root_,
    // which takes its path. The folder lasts as long as the fixture, which is made anew for each
    // test.
    test_support::TempFolder temp_{"vga"};
    fs::path root_ = temp_.path();
    app::VgaFont font_ = app::load_vga_font();
};

TEST_F(VgaScreenTest, colour_menu_highlight_and_frame_corners_dot_by_dot) {
    app::TextScreen screen = screen_after(root_, "");
    ASSERT_FALSE(screen.mono);
    app::Picture picture = app::render_screen(screen, font_);
    // 80 columns of 9 dots give 720, and 25 rows of 16 lines give 400. ASSERT stops here on
    // another size, before cells are looked up by position.
    ASSERT_EQ(picture.width, 720);
    ASSERT_EQ(picture.height, 400);

    // " 1. Backup " at row 11, column 19, in the highlight; its description
    // at column 33 in the normal attribute.
    uint8_t highlight = uint8_t(screen.cells[cell(11, 20)] >> 8);
    uint8_t normal = uint8_t(screen.cells[cell(11, 33)] >> 8);
    ASSERT_NE(highlight >> 4, normal >> 4) << "the highlight bar has its own background";
    // The low four bits choose the foreground. The shift binds tighter than the mask, so the
    // background is bits 4-6 and the blink bit is dropped: attribute 1Fh gives kVga[15] on
    // kVga[1].
    expect_cell(picture, screen, cell(11, 20), kVga[highlight & 0x0F], kVga[highlight >> 4 & 7],
                false, "highlighted '1'");
    expect_cell(picture, screen, cell(11, 19), kVga[highlight & 0x0F], kVga[highlight >> 4 & 7],
                false, "the bar's leading blank");
    expect_cell(picture, screen, cell(11, 33), kVga[normal & 0x0F], kVga[normal >> 4 & 7], false,
                "description");

    // The banner frame: DAh and C4h are line graphics, so their lines run on
    // through the ninth dot; BFh is below C0h and stops at the eighth.
    ASSERT_EQ(uint8_t(screen.cells[cell(2, 18)]), 0xDA);
    // The two upper corners are checked to be the expected characters first, because expect_cell
    // takes the character from the screen itself and would pass for whatever stood there.
    ASSERT_EQ(uint8_t(screen.cells[cell(2, 61)]), 0xBF);
    for (int at : {cell(2, 18), cell(2, 19), cell(2, 61), cell(8, 18), cell(8, 61)}) {
        uint8_t attribute = uint8_t(screen.cells[size_t(at)] >> 8);
        expect_cell(picture, screen, at, kVga[attribute & 0x0F], kVga[attribute >> 4 & 7], false,
                    "frame");
    }
}

TEST_F(VgaScreenTest, ninth_dot_repeats_the_eighth_only_for_c0h_to_dfh) {
    // B1h and DBh both have their eighth dot set on every line; only DBh is
    // a line-graphics character. BFh and C0h are the ends of the range.
    app::TextScreen screen;
    // The list pairs neighbours across both ends of the range, BFh with C0h and DFh with E0h. They
    // go in the first seven cells of row 0, with attribute 1Eh: kVga[14] on kVga[1].
    const uint8_t characters[] = {0xB1, 0xBF, 0xC0, 0xC4, 0xDB, 0xDF, 0xE0};
    for (size_t i = 0; i < sizeof characters; ++i)
        screen.cells[i] = uint16_t(0x1E00 | characters[i]);
    app::Picture picture = app::render_screen(screen, font_);
    for (size_t i = 0; i < sizeof characters; ++i)
        expect_cell(picture, screen, int(i), kVga[0xE], kVga[1], false, "line graphics rule");
    // The two direct checks don't depend on expect_cell's own version of the rule. They prove
    // something only if the glyph's eighth dot is set, so that is asserted first.
    ASSERT_TRUE(font_.glyphs[0xB1][0] & 1) << "the font's B1h reaches the eighth dot";
    EXPECT_EQ(text(picture.at(8, 0)), text(kVga[1])) << "B1h: ninth dot background";
    ASSERT_TRUE(font_.glyphs[0xDB][0] & 1);
    // DBh is the fifth entry, in column 4, so its ninth dot is at x = 4 * 9 + 8 = 44.
    EXPECT_EQ(text(picture.at(4 * 9 + 8, 0)), text(kVga[0xE])) << "DBh: ninth dot foreground";
}

TEST_F(VgaScreenTest, cursor_under_the_y_prompt_fills_lines_13_and_14) {
    // Backup's confirmation waits with the cursor after the Y prompt, at
    // row 18, column 66.
    app::TextScreen screen = screen_after(root_, "1 enter");
    ASSERT_EQ(screen.cursor, cell(18, 66));
    app::Picture picture = app::render_screen(screen, font_);
    uint8_t attribute = uint8_t(screen.cells[cell(18, 66)] >> 8);
    Rgb fg = kVga[attribute & 0x0F], bg = kVga[attribute >> 4 & 7];
    // With equal colours a filled line would look like an empty one, and the cursor check would
    // pass without a cursor.
    ASSERT_NE(text(fg), text(bg));
    expect_cell(picture, screen, cell(18, 66), fg, bg, true, "cursor cell");
    expect_cell(picture, screen, cell(18, 67), fg, bg, false, "cell after the cursor");

    // The menu hides the cursor past the screen: no cell shows it.
    const test_support::TempFolder menu_root("vga-menu");
    app::TextScreen menu = screen_after(menu_root.path(), "");
    // The 25 rows of 80 columns are cells 0 to 1999, so a cursor at 2000 or above lies in none of
    // them.
    ASSERT_GE(menu.cursor, 2000);
    app::Picture hidden = app::render_screen(menu, font_);
    uint8_t blank = uint8_t(menu.cells[cell(18, 66)] >> 8);
    expect_cell(hidden, menu, cell(18, 66), kVga[blank & 0x0F], kVga[blank >> 4 & 7], false,
                "no cursor on the menu");
}

TEST_F(VgaScreenTest, monochrome_highlight_is_black_on_grey) {
    app::TextScreen screen = screen_after(root_, "", "mono");
    ASSERT_TRUE(screen.mono);
    app::Picture picture = app::render_screen(screen, font_);
    // The attribute is asserted as well as the colours: the expected black on grey is right only
    // for 70h, and a menu drawn with another attribute should fail here with its value.
    ASSERT_EQ(screen.cells[cell(11, 20)] >> 8, 0x70);
    expect_cell(picture, screen, cell(11, 20), kBlack, kGrey, false, "mono highlight");
    ASSERT_EQ(screen.cells[cell(11, 33)] >> 8, 0x07);
    expect_cell(picture, screen, cell(11, 33), kGrey, kBlack, false, "mono normal");
}

struct Attribute {
    const char* name;
    uint8_t attribute;
    bool mono;
    Rgb foreground;
    Rgb background;
    bool underline;
};

// GoogleTest finds this by its name and argument types, and prints the case's name in place of the
// struct's raw bytes.
void PrintTo(const Attribute& c, std::ostream* os) { *os << c.name; }

class CellColoursTest : public testing::TestWithParam<Attribute> {};

TEST_P(CellColoursTest, attribute_gives_the_adapters_colours) {
    const Attribute& a = GetParam();
    app::CellColours colours = app::cell_colours(a.attribute, a.mono);
    EXPECT_EQ(text(colours.foreground), text(a.foreground));
    EXPECT_EQ(text(colours.background), text(a.background));
    EXPECT_EQ(colours.underline, a.underline);
}

// Colour attributes split into a foreground of 0-15 and a background of 0-7: 9Fh has high nibble
// 9, and 9 & 7 = 1. Monochrome ones don't index the palette: 01h and 09h underline, 08h
// intensifies, and 00h hides the character. Each name also becomes part of the test's name, so it
// must be unique and hold just letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Attributes, CellColoursTest,
    testing::Values(
        Attribute{"colour_1F", 0x1F, false, kVga[15], kVga[1], false},
        Attribute{"colour_4E", 0x4E, false, kVga[14], kVga[4], false},
        // Bit 7 blinks, so it gives the background no intensity.
        Attribute{"colour_9F_blink", 0x9F, false, kVga[15], kVga[1], false},
        Attribute{"colour_F0_blink", 0xF0, false, kVga[0], kVga[7], false},
        Attribute{"mono_07", 0x07, true, kGrey, kBlack, false},
        Attribute{"mono_0F_intense", 0x0F, true, kWhite, kBlack, false},
        Attribute{"mono_70_reverse", 0x70, true, kBlack, kGrey, false},
        Attribute{"mono_00_dark", 0x00, true, kBlack, kBlack, false},
        Attribute{"mono_01_underline", 0x01, true, kGrey, kBlack, true},
        Attribute{"mono_09_intense_underline", 0x09, true, kWhite, kBlack, true},
        Attribute{"mono_87_blink", 0x87, true, kGrey, kBlack, false},
        Attribute{"mono_F0_blink_reverse", 0xF0, true, kBlack, kGrey, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(VgaPngTest, file_reads_back_as_the_rendered_pixels) {
    const test_support::TempFolder temp("png");
    const fs::path& root = temp.path();
    app::TextScreen screen;
    // Both multipliers are odd, so 256 cells in a row go through all 256 characters and all 256
    // attributes. Cell 10 gets character 370 % 256 = 72h and attribute 110 = 6Eh.
    for (size_t i = 0; i < screen.cells.size(); ++i)
        screen.cells[i] = uint16_t((i * 37 % 256) | ((i * 11 % 256) << 8));
    // This is cell 1999, the bottom right one, so the cursor's lines reach the last column of the
    // picture.
    screen.cursor = cell(24, 79);
    app::Picture picture = app::render_screen(screen, app::load_vga_font());
    fs::path file = root / "screen.png";
    app::write_png(file, picture);

    // libpng's simplified API wants the structure zeroed and its version set before the first
    // call, or it refuses to read.
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&image, file.c_str())) << image.message;
    EXPECT_EQ(image.width, 720u);
    EXPECT_EQ(image.height, 400u);
    // The format is set after the header is read, which fills in the file's own, and before the
    // buffer is sized, because PNG_IMAGE_SIZE depends on it: 720 * 400 * 3 = 864000 bytes.
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr))
        << image.message;
    // Equal sizes keep memcmp within both buffers. The byte comparison relies on Rgb being three
    // bytes in the order r, g, b with no padding.
    ASSERT_EQ(pixels.size(), picture.pixels.size() * 3);
    EXPECT_EQ(0, std::memcmp(pixels.data(), picture.pixels.data(), pixels.size()));

    EXPECT_THROW(app::write_png(root / "no-such-folder" / "x.png", picture), std::runtime_error);
}

// Font files made here: PSF 1 and 2, plain and gzip-compressed.
class VgaFontTest : public testing::Test {
protected:
    void SetUp() override {
        for (int c = 0; c < 256; ++c)
            for (int line = 0; line < 16; ++line)
                glyphs_.push_back(uint8_t(c * 16 + line * 5 + 1));
    }
    static void put32(std::vector<uint8_t>& out, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            out.push_back(uint8_t(v >> (8 * i)));
    }
    // PSF 2 with the given glyph count and size; `unicode` is appended as the
    // table when not empty.
    std::vector<uint8_t> psf2(uint32_t count, uint32_t height, const std::string& unicode = "") {
        // After the four magic bytes come seven little-endian words: version, header size, flags,
        // glyph count, bytes per glyph, height and width. Height is written twice because a glyph
        // 8 dots wide takes one byte per line. Flag 1 announces the Unicode table.
        std::vector<uint8_t> out = {0x72, 0xB5, 0x4A, 0x86};
        put32(out, 0);
        put32(out, 32);
        put32(out, unicode.empty() ? 0 : 1);
        put32(out, count);
        put32(out, height);
        put32(out, height);
        put32(out, 8);
        // The index wraps at 4096 bytes, so a 512-glyph font holds the same 256 glyphs twice.
        for (uint32_t i = 0; i < count * height; ++i)
            out.push_back(glyphs_[i % glyphs_.size()]);
        out.insert(out.end(), unicode.begin(), unicode.end());
        return out;
    }
    std::vector<uint8_t> psf1() {
        // PSF 1 has a four-byte header: two magic bytes, a mode of 0 for 256 glyphs without a
        // table, and 16 bytes per glyph.
        std::vector<uint8_t> out = {0x36, 0x04, 0x00, 16};
        out.insert(out.end(), glyphs_.begin(), glyphs_.end());
        return out;
    }
    fs::path write(const std::string& name, const std::vector<uint8_t>& bytes, bool gzip = false) {
        fs::path file = root_ / name;
        if (gzip) {
            gzFile out = gzopen(file.c_str(), "wb");
            gzwrite(out, bytes.data(), unsigned(bytes.size()));
            gzclose(out);
        } else {
            // The stream is a temporary, destroyed at the end of this statement. That flushes and
            // closes the file before its path is returned to the loader.
            std::ofstream(file, std::ios::binary)
                .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        }
        return file;
    }
    void expect_glyphs(const app::VgaFont& font) {
        for (int c = 0; c < 256; ++c)
            for (int line = 0; line < 16; ++line)
                ASSERT_EQ(font.glyphs[c][line], glyphs_[size_t(c * 16 + line)]) << c << "/" << line;
    }
    std::string refusal(const fs::path& file) {
        // Only FontError counts as a refusal; another exception type escapes and fails the test.
        // "accepted" contains none of the expected reasons, so a font that loads fails the
        // caller's checks too.
        try {
            app::load_vga_font(file);
        } catch (const app::FontError& error) {
            return error.what();
        }
        return "accepted";
    }

    test_support::TempFolder temp_{"font"};
    fs::path root_ = temp_.path();
    std::vector<uint8_t> glyphs_;
};

TEST_F(VgaFontTest, both_versions_plain_or_compressed_give_the_glyphs_in_order) {
    expect_glyphs(app::load_vga_font(write("v1.psf", psf1())));
    expect_glyphs(app::load_vga_font(write("v1.psf.gz", psf1(), true)));
    expect_glyphs(app::load_vga_font(write("v2.psf", psf2(256, 16))));
    expect_glyphs(app::load_vga_font(write("v2-512.psf.gz", psf2(512, 16), true)));

    // A Unicode table that agrees with code page 437 at the positions checked.
    std::string table;
    // The table has one entry per glyph in glyph order, UTF-8 ended by FFh. Positions without a
    // character still need their FFh, or later entries would belong to the wrong glyphs.
    for (int c = 0; c < 256; ++c) {
        if (c == 0xC4) table += "\xE2\x94\x80";  // U+2500
        if (c == 0xDB) table += "\xE2\x96\x88";  // U+2588
        if (c == 0x41) table += "A";
        table += '\xFF';
    }
    expect_glyphs(app::load_vga_font(write("v2-table.psf", psf2(256, 16, table))));
}

TEST_F(VgaFontTest, unusable_files_are_refused_with_their_name_and_reason) {
    std::string latin_order;  // a Latin-1 font: position C4h is U+00C4
    for (int c = 0; c < 256; ++c) {
        // C3h 84h is UTF-8 for U+00C4. Code page 437 has U+2500 at that position, so this one
        // entry shows that the glyphs are in another order.
        if (c == 0xC4) latin_order += "\xC3\x84";
        latin_order += '\xFF';
    }
    std::vector<uint8_t> short_file = psf2(256, 16);
    // One byte less than the header promises: 4127 in place of 32 + 256 * 16 = 4128.
    short_file.resize(short_file.size() - 1);
    struct Case {
        const char* name;
        fs::path file;
        const char* says;
    } cases[] = {
        {"missing", root_ / "absent.psf.gz", "cannot open the VGA font"},
        {"not a font", write("text.psf", {'h', 'e', 'l', 'l', 'o'}), "not a PC Screen Font"},
        {"8x14", write("v2-14.psf", psf2(256, 14)), "8x14"},
        {"128 glyphs", write("v2-128.psf", psf2(128, 16)), "128 glyphs"},
        {"cut short", write("short.psf", short_file), "cut short"},
        {"latin-1 order", write("latin.psf", psf2(256, 16, latin_order)), "code page 437"},
    };
    for (const Case& c : cases) {
        std::string said = refusal(c.file);
        EXPECT_NE(said.find(c.says), std::string::npos) << c.name << ": " << said;
        EXPECT_NE(said.find(c.file.string()), std::string::npos) << c.name << ": " << said;
    }
}

int run_sim(const fs::path& root, const std::string& arguments) {
    // Paths are in single quotes for the shell, but `arguments` goes in as it is, so callers quote
    // their own. Input comes from /dev/null, so the program can't wait for a terminal.
    std::string command = std::string("'") + FLASHLDR_SIM_PATH + "' --native --board '" +
                          (root / "board").string() + "' " + arguments + " </dev/null >'" +
                          (root / "out").string() + "' 2>'" + (root / "err").string() + "'";
    int status = std::system(command.c_str());
    // std::system gives a wait status, not an exit code. A program ended by a signal has no exit
    // code and returns -1, which matches none of the expected values.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

using test_support::read_text;

TEST(VgaPngOptionTest, png_is_written_or_its_failure_is_an_error) {
    const test_support::TempFolder temp("png-option");
    const fs::path& root = temp.path();
    fs::path png = root / "screen.png";

    ASSERT_EQ(run_sim(root, "--keys '' --png '" + png.string() + "'"), 0) << read_text(root / "err");
    std::string bytes = read_text(png);
    // The 24 bytes are the 8-byte signature, the first chunk's length and type, and its width and
    // height, 4 bytes each and big-endian: 02D0h = 720, 0190h = 400.
    ASSERT_GE(bytes.size(), 24u);
    EXPECT_EQ(bytes.substr(1, 3), "PNG");
    EXPECT_EQ(bytes.substr(16, 8), std::string("\0\0\x02\xD0\0\0\x01\x90", 8)) << "720 x 400";

    // A font that can't be read stops the run before the board is touched.
    fs::remove_all(root / "board");
    EXPECT_EQ(run_sim(root, "--keys '' --png '" + png.string() + "' --font '" +
                                (root / "absent.psf").string() + "'"),
              4);
    EXPECT_NE(read_text(root / "err").find("absent.psf"), std::string::npos);
    EXPECT_FALSE(fs::exists(root / "board")) << "no run without the font";

    // The moment of the flash write never came: said, and exit 4.
    fs::remove(png);
    EXPECT_EQ(run_sim(root, "--keys '' --png-at write --png '" + png.string() + "'"), 4);
    EXPECT_NE(read_text(root / "err").find("did not start writing"), std::string::npos);
    EXPECT_FALSE(fs::exists(png));
}

}  // namespace
