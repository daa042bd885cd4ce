// The text screen as a person reads it: code page 437 decoded to UTF-8
// through iconv, and the attributes as hex.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim {
class Board;
}

namespace app {

// One UTF-8 character for each code page 437 byte. Bytes 01h-1Fh and 7Fh,
// which iconv's table leaves as control codes, become U+FFFD so that they
// stand out; 00h (a cell never written) becomes a space.
class Cp437 {
public:
    Cp437();  // throws std::runtime_error when iconv lacks CP437
    const std::string& glyph(uint8_t byte) const { return glyphs_[byte]; }
    std::string decode(const std::vector<uint8_t>& bytes) const;

private:
    std::vector<std::string> glyphs_;
};

const Cp437& cp437();

// The 25 rows of the current screen, each 80 characters of UTF-8.
std::vector<std::string> screen_rows(const sim::Board& board);

// The 25 rows of attributes, each 160 uppercase hex digits (one byte a cell).
std::vector<std::string> attribute_rows(const sim::Board& board);

}  // namespace app
