/*
 * Takes a still copy of the board's text screen, draws it dot by dot with the VGA font and saves
 * the result as a PNG. capture_screen copies the cells, cursor and mode into a TextScreen, so the
 * drawing no longer depends on the board. render_screen asks cell_colours what each attribute
 * means and fills a Picture, which write_png encodes in memory before handing it to write_output.
 */
#include "app/vga_picture.h"

#include <png.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/replace_file.h"
#include "sim/board.h"

namespace app {
namespace {

// The 16 colours of the VGA's default palette (the DAC as the BIOS loads it
// for the colour text modes).
constexpr Rgb kPalette[16] = {
    {0x00, 0x00, 0x00}, {0x00, 0x00, 0xAA}, {0x00, 0xAA, 0x00}, {0x00, 0xAA, 0xAA},
    {0xAA, 0x00, 0x00}, {0xAA, 0x00, 0xAA}, {0xAA, 0x55, 0x00}, {0xAA, 0xAA, 0xAA},
    {0x55, 0x55, 0x55}, {0x55, 0x55, 0xFF}, {0x55, 0xFF, 0x55}, {0x55, 0xFF, 0xFF},
    {0xFF, 0x55, 0x55}, {0xFF, 0x55, 0xFF}, {0xFF, 0xFF, 0x55}, {0xFF, 0xFF, 0xFF},
};

// Mode 7: black, normal and intense.
constexpr Rgb kMonoBlack = {0x00, 0x00, 0x00};
constexpr Rgb kMonoNormal = {0xAA, 0xAA, 0xAA};
constexpr Rgb kMonoIntense = {0xFF, 0xFF, 0xFF};

constexpr uint8_t kForegroundBits = 0x0F;
constexpr uint8_t kForegroundColour = 0x07;
constexpr uint8_t kIntensityBit = 0x08;
constexpr uint8_t kBackgroundColour = 0x07;  // bits 6-4; bit 7 blinks, no intensity
constexpr uint8_t kMonoUnderline = 0x01;
constexpr uint8_t kLineGraphicsFirst = 0xC0;
constexpr uint8_t kLineGraphicsLast = 0xDF;

}  // namespace

TextScreen capture_screen(const sim::Board& board) {
    TextScreen screen;
    for (int cell = 0; cell < sim::kScreenCells; ++cell)
        screen.cells[size_t(cell)] = board.screen_cell(cell);
    // A position beyond the last cell is kept as it is; it equals no cell number when drawing, so
    // no cursor appears.
    screen.cursor = board.cursor_cell();
    screen.mono = board.video_mode() == kMonoTextMode;
    return screen;
}

CellColours cell_colours(uint8_t attribute, bool mono) {
    // The mask drops bit 7, so 9Fh gives the same colours as 1Fh: white on blue in a colour mode.
    uint8_t background = (attribute >> 4) & kBackgroundColour;
    if (!mono) {
        return {kPalette[attribute & kForegroundBits], kPalette[background], false};
    }
    // Reverse video must be tested before the dark case, because both have foreground 0: 70h is
    // black on normal, 00h shows nothing. Bit 3 is left out here, so 78h is reversed too. Other
    // backgrounds fall through to light on black, such as 09h, intense and underlined.
    uint8_t foreground = attribute & kForegroundColour;
    // The monochrome adapter knows black-on-normal (reverse video), dark
    // (nothing shown) and light-on-black, underlined for colour 1.
    if (background == kBackgroundColour && foreground == 0) return {kMonoBlack, kMonoNormal, false};
    if (foreground == 0) return {kMonoBlack, kMonoBlack, false};
    Rgb light = (attribute & kIntensityBit) ? kMonoIntense : kMonoNormal;
    return {light, kMonoBlack, foreground == kMonoUnderline};
}

Picture render_screen(const TextScreen& screen, const VgaFont& font) {
    Picture picture;
    picture.pixels.resize(size_t(picture.width) * size_t(picture.height));
    for (int cell = 0; cell < sim::kScreenCells; ++cell) {
        uint8_t character = uint8_t(screen.cells[size_t(cell)]);
        uint8_t attribute = uint8_t(screen.cells[size_t(cell)] >> 8);
        CellColours colours = cell_colours(attribute, screen.mono);
        bool line_graphics = character >= kLineGraphicsFirst && character <= kLineGraphicsLast;
        bool cursor_here = screen.cursor == cell;
        // Cell 81 is the second of the second row, so its top left dot is at x 9, y 16.
        int x0 = (cell % sim::kScreenColumns) * kCellDots;
        int y0 = (cell / sim::kScreenColumns) * kGlyphRows;
        for (int line = 0; line < kGlyphRows; ++line) {
            uint8_t dots = font.glyphs[character][size_t(line)];
            if (colours.underline && line == kUnderlineLine) dots = 0xFF;
            if (cursor_here && line >= kCursorFirstLine && line <= kCursorLastLine) dots = 0xFF;
            Rgb* row = &picture.pixels[size_t(y0 + line) * size_t(picture.width) + size_t(x0)];
            for (int dot = 0; dot < 8; ++dot)
                row[dot] = (dots & (0x80 >> dot)) ? colours.foreground : colours.background;
            // The ninth dot repeats bit 0 of dots after the underline and cursor have been
            // applied, so both are nine dots wide on line graphics and eight on other characters.
            row[8] = line_graphics && (dots & 0x01) ? colours.foreground : colours.background;
        }
    }
    return picture;
}

namespace {

void append_png_bytes(png_structp png, png_bytep bytes, png_size_t size) {
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), bytes, bytes + size);
}

// libpng puts its own stdio flush in place of a null function, and that would take the vector for
// a FILE; hence an empty one.
void no_flush(png_structp) {}

}  // namespace

void write_png(const std::filesystem::path& file, const Picture& picture) {
    // Made whole in memory first: the file is written once, as an output is
    // (replace_file.h), and a libpng failure leaves nothing behind.
    std::vector<uint8_t> bytes;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // A libpng error jumps back here with a nonzero value, so creation failures and later encoding
    // errors share this cleanup. A null info also covers a null png.
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        throw std::runtime_error("cannot make the PNG for " + file.string());
    }
    png_set_write_fn(png, &bytes, append_png_bytes, no_flush);
    png_set_IHDR(png, info, png_uint_32(picture.width), png_uint_32(picture.height), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // The rows are passed as raw bytes, so padding in Rgb would shift every colour after the first
    // pixel.
    static_assert(sizeof(Rgb) == 3, "rows go to libpng as packed RGB");
    for (int y = 0; y < picture.height; ++y) {
        png_write_row(png, reinterpret_cast<png_const_bytep>(
                               &picture.pixels[size_t(y) * size_t(picture.width)]));
    }
    png_write_end(png, info);
    // Released before the file is written, since write_output may throw and nothing else frees
    // these structures.
    png_destroy_write_struct(&png, &info);
    write_output(file, bytes.data(), bytes.size());
}

}  // namespace app
