// The window's painter: curses set up and put back, keys read (a resize
// taken on the way), and each frame drawn: the board's text screen in its
// colours, the board panel beside or below it where there is room, the help
// overlay, the status line with the keys that work now. What to show comes
// from the run loop (app/terminal_ui.cpp) as a Frame.
#pragma once

#include <string>
#include <vector>

#if defined(FLASHLDR_NCURSESW)
#include <ncursesw/curses.h>
#else
#include <curses.h>
#endif

#include "app/board_panel.h"
#include "app/pacing.h"
#include "sim/board.h"

namespace app {

enum class BoardState { Running, KeyWait, RestartWait, Off };

// What the window shows besides the board itself.
struct Frame {
    BoardState state = BoardState::Running;
    std::string backend;
    Pace pace = Pace::Real;
    std::string off_end;  // how the run ended, once the board is off
    bool failed = false;  // off because the run failed or got stuck
    std::string folder;
    bool help = false;
    std::string note;        // told once, until the next key (a board folder just made)
    std::string short_note;  // the note in fewer words, for a narrow window
};

// Where things go on a terminal of this size.
struct Layout {
    int rows = 0;
    int columns = 0;
    bool fits = false;   // room for the DOS screen
    int status_row = 0;  // over the DOS screen's last row when there is no other
    int panel_row = 0;
    int panel_column = 0;
    int panel_width = 0;  // 0: no panel
    int panel_height = 0;
};

// The curses window, set up for the whole of a flashldr-sim window's life.
class Terminal {
public:
    Terminal();
    ~Terminal() { endwin(); }
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    bool ascii() const { return ascii_; }
    // Room for the DOS screen: below it the board is held (Workbench).
    bool fits() const { return layout_.fits; }

    void resized();

    // The next key within `timeout_ms` (0: only one already typed), or ERR.
    // A resize is handled here and never returned.
    int key(int timeout_ms);

    void paint(sim::Board& board, const std::vector<PanelLine>& panel, const Frame& frame);

    int panel_width() const { return layout_.panel_width; }

private:
    static bool utf8_locale();
    short pair_of(int fg, int bg) const;
    void put_text(int row, int column, const std::string& text, int max_cells);
    void put_glyph(int row, int column, uint8_t character);
    void paint_dos(sim::Board& board);
    attr_t style_attributes(PanelStyle style) const;
    void paint_panel(const std::vector<PanelLine>& panel);
    void paint_help();
    static std::string size_text() { return std::to_string(COLS) + "x" + std::to_string(LINES); }

    // Where there is room, the size that shows the panel: on a row below the
    // status line, or in the columns beside the screen. (At 80x25 the help says it.)
    void paint_panel_sizes();

    // Word-wrapped to the window.
    void paint_too_small();

    // Every key listed works in that state, F5 wherever it does.
    void paint_status(const Frame& frame);

    // Foreground bits 0-3, background bits 4-6, bit 7 blink.
    attr_t colour_attributes(uint8_t attribute) const;

    // The monochrome adapter's attributes: 70h reverse, foreground 1
    // underlined, bit 3 bright, 00h and 08h invisible.
    static attr_t mono_attributes(uint8_t attribute);

    Layout layout_;
    int colours_ = 0;  // 0, 8 or 16
    bool ascii_ = false;
};

}  // namespace app
