// The VGA's 8x16 character set, read at run time from a PC Screen Font file
// (PSF version 1 or 2, gzip-compressed or not), the form in which Debian's
// console fonts carry the VGA's own glyphs. The font must have at least 256
// glyphs of 8x16 in code page 437 order, the order of the VGA's character
// generator; a font whose Unicode table says otherwise is refused.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <stdexcept>

namespace app {

// The VGA font in Debian's console fonts (package console-data).
constexpr const char* kVgaFontPath = "/usr/share/consolefonts/default8x16.psf.gz";

constexpr int kGlyphRows = 16;
constexpr int kGlyphCount = 256;

// The font can't be used; what() names the file and why.
class FontError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct VgaFont {
    // glyphs[c][row]: bit 7 is the leftmost of the 8 dots.
    std::array<std::array<uint8_t, kGlyphRows>, kGlyphCount> glyphs{};
};

// Throws FontError.
VgaFont load_vga_font(const std::filesystem::path& file = kVgaFontPath);

}  // namespace app
