// The DOS text screen as a VGA text mode shows it on the monitor: 720 x 400
// pixels, 80 x 25 cells of 9 x 16 dots. The ninth dot column repeats the
// eighth for the box-drawing characters C0h-DFh and shows the background for
// all others; colour modes use the 16-colour palette, mode 7 the monochrome
// attributes. Blinking is shown as a still picture with the character on and
// attribute bit 7 giving no background intensity. The cursor, when it stands
// on the screen, fills scan lines 13-14 of its cell in the cell's foreground
// colour, the shape a mode set leaves.
//
// Not shown: the blinking itself, a changed cursor shape (CRT controller
// registers 0Ah/0Bh), the overscan border.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "app/vga_font.h"

namespace sim {
class Board;
}

namespace app {

constexpr int kCellDots = 9;
constexpr int kPictureWidth = 80 * kCellDots;    // 720
constexpr int kPictureHeight = 25 * kGlyphRows;  // 400
constexpr uint8_t kMonoTextMode = 0x07;
constexpr int kCursorFirstLine = 13;
constexpr int kCursorLastLine = 14;
constexpr int kUnderlineLine = 15;

struct Rgb {
    uint8_t r, g, b;
    bool operator==(const Rgb&) const = default;
};

// What the display shows: the cells (character low, attribute high), where
// the CRT controller's cursor stands (2000 or more: off the screen) and
// whether the mode is the monochrome one.
struct TextScreen {
    std::array<uint16_t, 2000> cells{};
    uint16_t cursor = 2000;
    bool mono = false;
};

TextScreen capture_screen(const sim::Board& board);

// The foreground and background an attribute gives, with the underline of a
// monochrome attribute.
struct CellColours {
    Rgb foreground;
    Rgb background;
    bool underline = false;
};
CellColours cell_colours(uint8_t attribute, bool mono);

struct Picture {
    int width = kPictureWidth;
    int height = kPictureHeight;
    std::vector<Rgb> pixels;  // row after row
    Rgb at(int x, int y) const { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
};

Picture render_screen(const TextScreen& screen, const VgaFont& font);

// Writes the picture as an 8-bit RGB PNG through libpng to an output
// (replace_file.h: "-", a device or FIFO in place, a file replaced whole).
// Throws std::runtime_error (FileError) naming the file.
void write_png(const std::filesystem::path& file, const Picture& picture);

}  // namespace app
