/*
 * Draws the window through curses. The constructor fixes the colour depth and whether to draw in
 * ASCII, and works out the layout; the painting methods depend on all three. Each paint builds a
 * whole frame in curses' buffer, later parts over earlier ones, and sends it with one refresh. The
 * layout changes only in the constructor and in resized, which key calls when it reads a resize,
 * so a new size takes effect once keys are read. Colours go through pair_of both when pairs are
 * defined and when they are used, which keeps the two in step.
 */
#include "app/terminal_painter.h"

#include <algorithm>
#include <cctype>
#include <clocale>
#include <cstdio>

#include "app/help.h"
#include "app/screen_text.h"
#include "app/status_line.h"

namespace app {
namespace {

// How long curses waits after an Esc byte for the rest of a key sequence; the ncurses default of a
// second would make a plain Esc seem stuck.
constexpr int kEscapeDelayMs = 25;
// The BIOS monochrome text mode, in which the attribute byte means underline and reverse instead
// of colours.
constexpr uint8_t kMonoVideoMode = 0x07;
constexpr int kDosRows = sim::kScreenRows;
constexpr int kDosColumns = sim::kScreenColumns;
// The panel beside the screen needs this many columns, below it this many rows.
constexpr int kPanelMinColumns = 40;
constexpr int kPanelMaxColumns = 60;
constexpr int kPanelMinRows = 8;
// The smallest windows that show the panel, beside the screen and below it.
constexpr int kPanelBesideColumns = kDosColumns + 1 + kPanelMinColumns;
// The 1 is the status row between the two; beside the screen it is a blank column. That gives 80 +
// 1 + 40 = 121 columns, or 25 + 1 + 8 = 34 rows.
constexpr int kPanelBelowRows = kDosRows + 1 + kPanelMinRows;

// CGA colour numbers (blue = 1, red = 4) to curses' (red = 1, blue = 4).
constexpr short kCursesColour[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                                    COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};
constexpr int kCgaBlack = 0, kCgaBlue = 1, kCgaGreen = 2, kCgaRed = 4, kCgaBrown = 6, kCgaGrey = 7;

// A place beside the screen wins when both would do: 130x40 puts the panel at column 81, 49 wide
// and 25 high, ending above the status row. 80x40 puts it at row 26, 14 high. A window too small
// for the DOS screen gets only a status row, its last.
Layout layout_for(int rows, int columns) {
    Layout layout;
    layout.rows = rows;
    layout.columns = columns;
    layout.fits = rows >= kDosRows && columns >= kDosColumns;
    layout.status_row = rows > kDosRows ? kDosRows : rows - 1;
    if (!layout.fits) return layout;
    if (columns >= kPanelBesideColumns) {
        layout.panel_row = 0;
        layout.panel_column = kDosColumns + 1;
        layout.panel_width = std::min(columns - layout.panel_column, kPanelMaxColumns);
        layout.panel_height = layout.status_row;
    } else if (rows >= kPanelBelowRows) {
        layout.panel_row = kDosRows + 1;
        layout.panel_column = 0;
        layout.panel_width = columns;
        layout.panel_height = rows - layout.panel_row;
    }
    return layout;
}

// "panel: 121x25 or 80x34"
std::string panel_sizes() {
    return "panel: " + std::to_string(kPanelBesideColumns) + "x" + std::to_string(kDosRows) +
           " or " + std::to_string(kDosColumns) + "x" + std::to_string(kPanelBelowRows);
}

}  // namespace

Terminal::Terminal() {
    // Must come before initscr: curses takes its character encoding from the locale, and
    // utf8_locale reads the same setting.
    std::setlocale(LC_ALL, "");
    set_escdelay(kEscapeDelayMs);
    initscr();
    raw();
    noecho();
    nonl();
    keypad(stdscr, TRUE);
    ascii_ = !utf8_locale();
    if (has_colors()) {
        start_color();
        // start_color sets both limits. Sixteen foregrounds on eight backgrounds take pairs 1 to
        // 128, so 129 must exist; eight colours manage with 64 through the swap in pair_of. With
        // less, colours_ stays 0 and bold, reverse and underline stand in.
        if (COLORS >= 16 && COLOR_PAIRS > 16 * 8) {
            colours_ = 16;
        } else if (COLORS >= 8 && COLOR_PAIRS >= 8 * 8) {
            colours_ = 8;  // pair 0 stands in for white on black, the 64th combination
        }
        for (int fg = 0; fg < colours_; ++fg) {
            for (int bg = 0; bg < 8; ++bg) {
                const short pair = pair_of(fg, bg);
                if (pair == 0) continue;
                // A bright foreground is the base colour plus 8: CGA 12 maps to COLOR_RED + 8 = 9.
                init_pair(pair, short(kCursesColour[fg & 7] + (fg & 8)), kCursesColour[bg]);
            }
        }
    }
    layout_ = layout_for(LINES, COLS);
}

void Terminal::resized() {
    layout_ = layout_for(LINES, COLS);
    // Unlike erase, clear makes the next refresh redraw the whole terminal, wiping what the resize
    // left behind.
    clear();
}

int Terminal::key(int timeout_ms) {
    timeout(timeout_ms);
    for (;;) {
        int key = getch();
        if (key != KEY_RESIZE) return key;
        // The layout is brought up to date before the caller sees KEY_RESIZE, so the caller need
        // only paint again.
        resized();
        return KEY_RESIZE;
    }
}

void Terminal::paint(sim::Board& board, const std::vector<PanelLine>& panel, const Frame& frame) {
    // Blanks the buffer only; refresh then sends just the cells that differ from the last frame,
    // which keeps frequent repaints cheap.
    erase();
    if (!layout_.fits) {
        paint_too_small();
    } else {
        paint_dos(board);
        paint_panel(panel);
        if (layout_.panel_width == 0) paint_panel_sizes();
        if (frame.help) paint_help();
    }
    // Drawn after the screen and the help, since in a window of 25 rows it takes the last row of
    // the DOS screen.
    paint_status(frame);
    uint16_t cursor = board.cursor_cell();
    // The cursor is placed last because every drawing call moves it; cell 165 is row 2, column 5.
    // It is hidden when its cell is off the screen, under the status line or behind the help.
    if (layout_.fits && !frame.help && cursor < sim::kScreenCells &&
        cursor / kDosColumns != layout_.status_row) {
        curs_set(1);
        move(cursor / kDosColumns, cursor % kDosColumns);
    } else {
        curs_set(0);
    }
    refresh();
}

// Lower-casing lets both "en_US.UTF-8" and "en_US.utf8" match. A locale name without a codeset,
// such as "C", counts as not UTF-8 and selects ASCII drawing.
bool Terminal::utf8_locale() {
    const char* codeset = std::setlocale(LC_CTYPE, nullptr);
    std::string name = codeset ? codeset : "";
    for (char& c : name)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return name.find("utf-8") != std::string::npos || name.find("utf8") != std::string::npos;
}

// Red on blue is index 4 * 8 + 1 = 33: pair 34 with 16 colours, which leave pair 0 unused, and
// pair 33 with 8. There only index 56, white on black, and index 0 change places.
short Terminal::pair_of(int fg, int bg) const {
    const int index = fg * 8 + bg;
    if (colours_ == 8) {  // 64 pairs, 0 fixed as white on black: swap it with black on black
        constexpr int kWhiteOnBlack = kCgaGrey * 8 + kCgaBlack;
        if (index == kWhiteOnBlack) return 0;
        if (index == 0) return short(kWhiteOnBlack);
        return short(index);
    }
    return short(1 + index);
}

// Takes each code point as one cell. A width of zero or less writes nothing, so callers may pass
// whatever room is left.
void Terminal::put_text(int row, int column, const std::string& text, int max_cells) {
    if (max_cells <= 0) return;
    // Cut at a cell boundary of the UTF-8 text.
    size_t end = 0;
    int cells = 0;
    while (end < text.size() && cells < max_cells) {
        ++end;
        while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
            ++end;
        ++cells;
    }
    // The limit here is in bytes, hence the byte offset and not the cell count.
    mvaddnstr(row, column, text.c_str(), int(end));
}

void Terminal::put_glyph(int row, int column, uint8_t character) {
    const std::string& glyph = cp437().glyph(character);
    if (!ascii_) {
        mvaddstr(row, column, glyph.c_str());
    } else {
        // Without UTF-8, a glyph of several bytes, such as a box-drawing character, is drawn as a
        // plus sign.
        mvaddch(row, column, glyph.size() == 1 ? chtype(glyph[0]) : chtype('+'));
    }
}

void Terminal::paint_dos(sim::Board& board) {
    const bool mono = board.video_mode() == kMonoVideoMode;
    for (int cell = 0; cell < sim::kScreenCells; ++cell) {
        const int row = cell / kDosColumns;
        if (row == layout_.status_row) break;
        // A value of 1F41h is the letter A (41h) with attribute 1Fh, bright white on blue.
        const uint16_t value = board.screen_cell(cell);
        attrset(mono ? mono_attributes(uint8_t(value >> 8))
                     : colour_attributes(uint8_t(value >> 8)));
        put_glyph(row, cell % kDosColumns, uint8_t(value));
    }
    // Attributes stay in force until changed, and paint_too_small sets none of its own, so the
    // painters that change them end with this reset.
    attrset(A_NORMAL);
}

attr_t Terminal::style_attributes(PanelStyle style) const {
    // Without colour Busy and Bad look the same, and Good looks like Normal.
    if (!colours_) {
        switch (style) {
            case PanelStyle::Heading:
                return A_BOLD;
            case PanelStyle::Dim:
                return A_DIM;
            case PanelStyle::Busy:
            case PanelStyle::Bad:
                return A_BOLD | A_UNDERLINE;
            default:
                return A_NORMAL;
        }
    }
    switch (style) {
        case PanelStyle::Heading:
            return A_BOLD | COLOR_PAIR(pair_of(kCgaGrey, kCgaBlack));
        case PanelStyle::Dim:
            return COLOR_PAIR(pair_of(kCgaBlue, kCgaBlack)) | A_BOLD;
        case PanelStyle::Busy:
            return COLOR_PAIR(pair_of(kCgaBrown, kCgaBlack)) | A_BOLD;
        case PanelStyle::Good:
            return COLOR_PAIR(pair_of(kCgaGreen, kCgaBlack));
        case PanelStyle::Bad:
            return COLOR_PAIR(pair_of(kCgaRed, kCgaBlack)) | A_BOLD;
        case PanelStyle::Normal:
            break;
    }
    return COLOR_PAIR(pair_of(kCgaGrey, kCgaBlack));
}

void Terminal::paint_panel(const std::vector<PanelLine>& panel) {
    if (layout_.panel_width == 0) return;
    // Lines beyond the panel's height are dropped.
    const int rows = std::min<int>(int(panel.size()), layout_.panel_height);
    for (int i = 0; i < rows; ++i) {
        int column = layout_.panel_column;
        const int right = layout_.panel_column + layout_.panel_width;
        for (const PanelSpan& span : panel[size_t(i)]) {
            attrset(style_attributes(span.style));
            put_text(layout_.panel_row + i, column, span.text, right - column);
            column += text_cells(span.text);
            if (column >= right) break;
        }
    }
    attrset(A_NORMAL);
}

void Terminal::paint_help() {
    const auto& entries = help_entries();
    constexpr int kWidth = 66;
    constexpr int kKeyCells = 11;
    // A blank row, the title, another blank, the entries and a last blank. With 8 entries and the
    // status line on row 25, the box is 12 high and starts at row 6.
    const int height = int(entries.size()) + 4;
    const int top = std::max(0, (layout_.status_row - height) / 2);
    const int left = (kDosColumns - kWidth) / 2;
    const attr_t box = colours_ ? COLOR_PAIR(pair_of(kCgaGrey, kCgaBlue)) | A_BOLD : A_REVERSE;
    attrset(box);
    for (int row = 0; row < height && top + row < layout_.status_row; ++row)
        mvhline(top + row, left, ' ', kWidth);
    put_text(top + 1, left + 2, "flashldr-sim keys (F1 or any key closes this)", kWidth - 4);
    for (size_t i = 0; i < entries.size(); ++i) {
        const int row = top + 3 + int(i);
        if (row >= layout_.status_row) break;
        put_text(row, left + 2, entries[i].keys, kKeyCells);
        put_text(row, left + 2 + kKeyCells, entries[i].what, kWidth - 4 - kKeyCells);
    }
    // The size hint takes one more row under the box, only if that row is still above the status
    // line.
    if (layout_.panel_width == 0 && top + height < layout_.status_row) {
        mvhline(top + height, left, ' ', kWidth);
        put_text(top + height, left + 2,
                 "Board " + panel_sizes() + "; this window is " + size_text(), kWidth - 4);
    }
    attrset(A_NORMAL);
}

void Terminal::paint_panel_sizes() {
    attrset(A_DIM);
    // True from 27 rows up; with 26 the status line is already the last row.
    if (layout_.rows > layout_.status_row + 1) {
        put_text(layout_.status_row + 1, 0,
                 "Board " + panel_sizes() + "; this window is " + size_text(), layout_.columns);
    } else {
        // substr(7) drops the leading "panel: ".
        const std::string lines[] = {"Board panel:", panel_sizes().substr(7), "this window is",
                                     size_text()};
        const int column = kDosColumns + 1;
        int widest = 0;
        for (const std::string& line : lines)
            widest = std::max(widest, int(line.size()));
        // All or nothing: the widest line, "121x25 or 80x34", has 15 cells, so this needs 81 + 15
        // = 96 columns.
        if (layout_.columns - column >= widest) {
            for (int i = 0; i < 4 && i < layout_.status_row; ++i)
                put_text(i, column, lines[i], widest);
        }
    }
    attrset(A_NORMAL);
}

void Terminal::paint_too_small() {
    char text[400];
    std::snprintf(text, sizeof text,
                  "flashldr-sim needs a terminal of at least %dx%d for the DOS screen "
                  "(board %s); this one is %dx%d. Until it is larger the board is held: its "
                  "clock stands and keys typed now go nowhere. Ctrl-\\ leaves.",
                  kDosColumns, kDosRows, panel_sizes().c_str(), COLS, LINES);
    const std::string message = text;
    const size_t width = size_t(std::max(COLS, 1));
    int row = 0;
    for (size_t at = 0; at < message.size() && row < layout_.status_row; ++row) {
        size_t take = std::min(message.size() - at, width);
        if (at + take < message.size()) {
            // The search starts one character past the row, so a word that ends exactly at the
            // edge stays whole. With no space to break at, the word is split at the window's
            // width; either way at least one character is taken and the loop moves on.
            const size_t space = message.rfind(' ', at + take);
            if (space != std::string::npos && space > at) take = space - at;
        }
        mvaddnstr(row, 0, message.c_str() + at, int(take));
        at += take;
        while (at < message.size() && message[at] == ' ')
            ++at;
    }
}

// Later steps override earlier ones: the board's state sets the wording and the keys, a note
// replaces the wording, open help replaces the keys, and a window that is too small replaces both.
void Terminal::paint_status(const Frame& frame) {
    StatusText text{frame.backend, pace_name(frame.pace), {}, {}};
    const std::string pace_key = frame.pace == Pace::Real ? "F5 fast" : "F5 real";
    const std::string powered_keys = "F1 help  " + pace_key + "  F9 power cut  Ctrl-\\ leave";
    switch (frame.state) {
        case BoardState::Running:
            text.states = {"running"};
            text.keys = powered_keys;
            break;
        case BoardState::KeyWait:
            text.states = {"waiting for a key"};
            text.keys = powered_keys;
            break;
        case BoardState::RestartWait:
            text.states = {"restart: any key resets the board", "any key resets the board"};
            text.keys = powered_keys;
            break;
        case BoardState::Off:
            // Ordered from fullest to shortest, as status_line tries them in turn.
            text.states = {
                "board off: " + frame.off_end +
                    (frame.failed ? "; nothing saved" : "; Enter powers on the next boot"),
                "board off: " + frame.off_end, "off: " + frame.off_end};
            text.keys = frame.failed ? "Enter power on  any other key leaves"
                                     : "Enter power on  F1 help  " + pace_key + "  Ctrl-\\ leave";
            break;
    }
    if (!frame.note.empty()) {
        text.states = {frame.note};
        if (!frame.short_note.empty()) text.states.push_back(frame.short_note);
    }
    if (frame.help) text.keys = "any key closes help  Ctrl-\\ leave";
    if (!layout_.fits) {
        text.states = {"held: the window is below " + std::to_string(kDosColumns) + "x" +
                           std::to_string(kDosRows) + ", keys go nowhere",
                       "held: window too small", "held"};
        text.keys = "Ctrl-\\ leave";
    }
    const int width = std::max(COLS, 1);
    attrset(A_REVERSE);
    mvaddstr(layout_.status_row, 0, status_line(text, width).c_str());
    attrset(A_NORMAL);
}

attr_t Terminal::colour_attributes(uint8_t attribute) const {
    int fg = attribute & 0x0F;
    const int bg = (attribute >> 4) & 0x07;
    attr_t extra = (attribute & 0x80) ? A_BLINK : A_NORMAL;
    // Without colours, any background but black becomes reverse video and a bright foreground
    // bold.
    if (!colours_) return extra | (bg ? A_REVERSE : A_NORMAL) | ((fg & 8) ? A_BOLD : A_NORMAL);
    if (colours_ == 8 && (fg & 8)) {  // bright as bold: the terminal's nearest
        extra |= A_BOLD;
        fg &= 7;
    }
    // Attribute 9Eh is blinking, foreground 14 on background 1: pair 114 with 16 colours, or bold
    // with foreground 6, pair 49, with 8.
    return extra | COLOR_PAIR(pair_of(fg, bg));
}

attr_t Terminal::mono_attributes(uint8_t attribute) {
    attr_t result = (attribute & 0x80) ? A_BLINK : A_NORMAL;
    // The mask 77h ignores blink and bright, so 78h is plain reverse. Returning here and on the
    // next line keeps bold and underline off reversed and invisible cells.
    if ((attribute & 0x77) == 0x70) return result | A_REVERSE;
    if ((attribute & 0x77) == 0) return result | A_INVIS;
    if ((attribute & 0x07) == 0x01) result |= A_UNDERLINE;
    if (attribute & 0x08) result |= A_BOLD;
    return result;
}

}  // namespace app
