/*
 * Builds a table of 256 UTF-8 glyphs once, on first use, and reads the board's text cells through
 * it. A cell has 16 bits: screen_rows looks up the low byte, the character, in the table, and
 * attribute_rows prints the high byte, the attribute. Cells are numbered row by row, so both
 * compute row * columns + column.
 */
#include "app/screen_text.h"

#include <iconv.h>

#include <cstdio>
#include <stdexcept>

#include "sim/board.h"

namespace app {
namespace {

constexpr const char* kReplacement = "\xEF\xBF\xBD";  // U+FFFD

std::string iconv_one(iconv_t converter, uint8_t byte) {
    char in = char(byte);
    char out[8];
    char* in_next = &in;
    char* out_next = out;
    size_t in_left = 1;
    size_t out_left = sizeof out;
    // A byte that iconv rejects becomes U+FFFD, so one bad conversion does not stop the table.
    if (iconv(converter, &in_next, &in_left, &out_next, &out_left) == size_t(-1)) {
        return kReplacement;
    }
    return std::string(out, size_t(out_next - out));
}

}  // namespace

Cp437::Cp437() : glyphs_(256) {
    iconv_t converter = iconv_open("UTF-8", "CP437");
    if (converter == iconv_t(-1)) {
        throw std::runtime_error("iconv cannot convert from CP437 to UTF-8");
    }
    for (int byte = 0; byte < 256; ++byte) {
        std::string glyph = iconv_one(converter, uint8_t(byte));
        // Only a one-byte result can be a control code; byte 80h gives two bytes (C3 87) and is
        // kept.
        bool control = glyph.size() == 1 && (uint8_t(glyph[0]) < 0x20 || glyph[0] == 0x7F);
        if (byte == 0) {
            glyph = " ";
        } else if (control) {
            glyph = kReplacement;
        }
        glyphs_[byte] = glyph;
    }
    iconv_close(converter);
}

std::string Cp437::decode(const std::vector<uint8_t>& bytes) const {
    std::string text;
    for (uint8_t byte : bytes)
        text += glyphs_[byte];
    return text;
}

const Cp437& cp437() {
    // Built by the first call; if the constructor throws, the next call tries again.
    static const Cp437 table;
    return table;
}

std::vector<std::string> screen_rows(const sim::Board& board) {
    std::vector<std::string> rows;
    for (int row = 0; row < sim::kScreenRows; ++row) {
        std::vector<uint8_t> characters;
        for (int column = 0; column < sim::kScreenColumns; ++column) {
            characters.push_back(uint8_t(board.screen_cell(row * sim::kScreenColumns + column)));
        }
        rows.push_back(cp437().decode(characters));
    }
    return rows;
}

std::vector<std::string> attribute_rows(const sim::Board& board) {
    std::vector<std::string> rows;
    for (int row = 0; row < sim::kScreenRows; ++row) {
        std::string hex;
        for (int column = 0; column < sim::kScreenColumns; ++column) {
            // Two digits and the final NUL: cell 1F41h gives "1F".
            char digits[3];
            uint16_t cell = board.screen_cell(row * sim::kScreenColumns + column);
            std::snprintf(digits, sizeof digits, "%02X", cell >> 8);
            hex += digits;
        }
        rows.push_back(hex);
    }
    return rows;
}

}  // namespace app
