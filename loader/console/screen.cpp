/*
 * Writes characters with their attributes into video memory and moves the hardware cursor.
 * Positions become linear cell numbers, so a run that passes column 79 continues on the next row.
 * The video segment, CRT controller port and attributes come from the program state, which must be
 * filled in before the first call here.
 */
#include "loader/console/screen.h"

#include "loader/machine/services.h"
#include "loader/state/program_state.h"

namespace {

// Code page 437 single-line frame.
constexpr uint8_t kFrameTopLeft = 0xDA;
constexpr uint8_t kFrameHorizontal = 0xC4;
constexpr uint8_t kFrameTopRight = 0xBF;
constexpr uint8_t kFrameVertical = 0xB3;
constexpr uint8_t kFrameBottomLeft = 0xC0;
constexpr uint8_t kFrameBottomRight = 0xD9;

// 6845 CRT controller.
constexpr uint8_t kCrtcCursorHigh = 0x0E;
constexpr uint8_t kCrtcCursorLow = 0x0F;

uint8_t attribute_of(AttrMode mode) {
    return mode == AttrMode::Highlight ? state.attr_highlight : state.attr_normal;
}

// A horizontal line of the frame: corner, run, corner.
void frame_line(uint8_t row, uint8_t left, uint8_t right, uint8_t first, uint8_t last) {
    Position p = fill_cells(Position{row, left}, 1, first, AttrMode::Normal);
    // The run excludes both corners: left 10 and right 20 leave 9 cells. The right column must be
    // greater than the left, or the unsigned count wraps.
    p = fill_cells(p, uint16_t(right - (left + 1)), kFrameHorizontal, AttrMode::Normal);
    fill_cells(p, 1, last, AttrMode::Normal);
}

// The register number goes to the index port and the value to the data port after it, so the order
// of the writes matters.
void crtc_write(uint8_t reg, uint8_t value) {
    port_write8(state.crtc_port, reg);
    io_delay();
    port_write8(uint16_t(state.crtc_port + 1), value);
    io_delay();
}

}  // namespace

Position fill_cells(Position start, uint16_t count, uint8_t character, AttrMode mode) {
    // The attribute is the high byte: 0x07 with a blank gives 0x0720.
    const uint16_t value = uint16_t(attribute_of(mode) << 8 | character);
    uint16_t cell = cell_index(start);
    for (uint16_t i = 0; i < count; ++i)
        put_cell(state.video_segment, cell++, value);
    return position_of(cell);
}

Position write_string(Position start, const uint8_t* counted, AttrMode mode) {
    const uint8_t attribute = attribute_of(mode);
    const uint8_t length = counted[0];
    uint16_t cell = cell_index(start);
    // Counted from 0: a counter running to the length itself never ends at 255.
    for (uint8_t i = 0; i < length; ++i)
        put_cell(state.video_segment, cell++, uint16_t(attribute << 8 | counted[1 + i]));
    return position_of(cell);
}

Position clear_screen() {
    return fill_cells(Position{0, 0}, kScreenCells, kBlank, AttrMode::Normal);
}

Position draw_frame(Position top_left, Position bottom_right) {
    frame_line(top_left.row, top_left.column, bottom_right.column, kFrameTopLeft, kFrameTopRight);
    // Only the border is drawn; cells inside the frame keep their content.
    for (uint8_t row = uint8_t(top_left.row + 1); row < bottom_right.row; ++row) {
        fill_cells(Position{row, top_left.column}, 1, kFrameVertical, AttrMode::Normal);
        fill_cells(Position{row, bottom_right.column}, 1, kFrameVertical, AttrMode::Normal);
    }
    frame_line(bottom_right.row, top_left.column, bottom_right.column, kFrameBottomLeft,
               kFrameBottomRight);
    return position_of(uint16_t(cell_index(bottom_right) + 1));
}

void set_cursor(uint16_t cell) {
    // The two index/data pairs must not be split by an interrupt handler that
    // also talks to the CRT controller.
    const bool were_enabled = interrupts_enabled();
    disable_interrupts();
    crtc_write(kCrtcCursorHigh, uint8_t(cell >> 8));
    crtc_write(kCrtcCursorLow, uint8_t(cell));
    // A caller that had interrupts masked gets them back masked.
    if (were_enabled) enable_interrupts();
}

void hide_cursor() {
    // Cell 2000 is the first one past the 25 rows of 80.
    set_cursor(kScreenCells);
}
