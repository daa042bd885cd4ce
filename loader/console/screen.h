// The text screen: writers straight into video memory and the hardware
// cursor. Every writer returns the position after the last cell it wrote.
#pragma once

#include <stdint.h>

struct Position {
    uint8_t row;  // 0-24, or 25 for the position past the last cell
    uint8_t column;
};

// Normal writes attr_normal, highlight attr_highlight, read afresh at every call.
enum class AttrMode : uint8_t { Normal, Highlight };

constexpr uint8_t kScreenColumns = 80;
constexpr uint16_t kScreenCells = 2000;
constexpr uint8_t kBlank = 0x20;

inline uint16_t cell_index(Position p) {
    return uint16_t(p.row * kScreenColumns + p.column);
}
inline Position position_of(uint16_t cell) {
    return Position{uint8_t(cell / kScreenColumns), uint8_t(cell % kScreenColumns)};
}

// Writing cells.
Position fill_cells(Position start, uint16_t count, uint8_t character, AttrMode mode);
Position write_string(Position start, const uint8_t* counted, AttrMode mode);  // length byte first
Position clear_screen();                                        // 2,000 blanks, normal mode
Position draw_frame(Position top_left, Position bottom_right);  // single line, normal mode

// The hardware cursor (CRT controller registers 0Eh/0Fh).
void set_cursor(uint16_t cell);
void hide_cursor();  // cell 2000, off the screen
