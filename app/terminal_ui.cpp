#include "app/terminal_ui.h"

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#if defined(FLASHLDR_NCURSESW)
#include <ncursesw/curses.h>
#else
#include <curses.h>
#endif

#include "app/board_lock.h"
#include "app/board_monitor.h"
#include "app/board_panel.h"
#include "app/help.h"
#include "app/key_tokens.h"
#include "app/pacing.h"
#include "app/run.h"
#include "app/run_signals.h"
#include "app/screen_text.h"
#include "app/status_line.h"

namespace app {
namespace {

using Host = std::chrono::steady_clock;

constexpr int kEscapeDelayMs = 25;
constexpr uint8_t kMonoVideoMode = 0x07;
constexpr int kDosRows = sim::kScreenRows;
constexpr int kDosColumns = sim::kScreenColumns;
// The panel beside the screen needs this many columns, below it this many rows.
constexpr int kPanelMinColumns = 40;
constexpr int kPanelMaxColumns = 60;
constexpr int kPanelMinRows = 8;
// While the loader runs: the screen at least 10 times a second, keys taken
// at once (each look costs a system call, nothing more).
constexpr auto kDrawEvery = std::chrono::milliseconds(50);
constexpr auto kKeysEvery = std::chrono::milliseconds(5);
constexpr auto kLongestSleep = std::chrono::milliseconds(5);
// A pulse at least this often in board time, so that a fast board is seen too.
constexpr uint64_t kPulseNs = 200'000;
// Between runs: a key wait that still redraws for a resize (and sees a signal).
constexpr int kIdlePollMs = 100;
// A board held while the window is too small looks for a resize this often.
constexpr int kHoldPollMs = 50;
// The smallest windows that show the panel, beside the screen and below it.
constexpr int kPanelBesideColumns = kDosColumns + 1 + kPanelMinColumns;
constexpr int kPanelBelowRows = kDosRows + 1 + kPanelMinRows;

// CGA colour numbers (blue = 1, red = 4) to curses' (red = 1, blue = 4).
constexpr short kCursesColour[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                                    COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};
constexpr int kCgaBlack = 0, kCgaBlue = 1, kCgaGreen = 2, kCgaRed = 4, kCgaBrown = 6, kCgaGrey = 7;

struct CursesKey {
    int key;
    uint16_t code;
};

// Keys that curses reports by name. The terminal's arrows and editing keys
// are the separate block (character E0h); the keypad keys it tells apart
// carry character 00h.
const CursesKey kCursesKeys[] = {
    {KEY_UP, 0x48E0},
    {KEY_DOWN, 0x50E0},
    {KEY_LEFT, 0x4BE0},
    {KEY_RIGHT, 0x4DE0},
    {KEY_HOME, 0x47E0},
    {KEY_END, 0x4FE0},
    {KEY_PPAGE, 0x49E0},
    {KEY_NPAGE, 0x51E0},
    {KEY_IC, 0x52E0},
    {KEY_DC, 0x53E0},
    {KEY_A1, 0x4700},
    {KEY_A3, 0x4900},
    {KEY_B2, 0x4C00},
    {KEY_C1, 0x4F00},
    {KEY_C3, 0x5100},
    {KEY_ENTER, 0xE00D},
    {KEY_BACKSPACE, 0x0E08},
    {'\n', 0x1C0D},
    {'\r', 0x1C0D},
    {'\t', 0x0F09},
    {27, 0x011B},
    {127, 0x0E08},
    {8, 0x0E08},
    {3, 0x2E03},
};

std::optional<uint16_t> bios_code(int key) {
    for (const CursesKey& entry : kCursesKeys) {
        if (entry.key == key) return entry.code;
    }
    for (int n = 1; n <= 12; ++n) {
        if (key == KEY_F(n)) return parse_key_token("f" + std::to_string(n)).code;
    }
    if (key >= 0x20 && key < 0x7F) return printable_key_code(char(key));
    if (key >= 1 && key <= 26) {  // Ctrl-letter: the letter's scan code, control character
        auto letter = printable_key_code(char('a' + key - 1));
        if (letter) return uint16_t((*letter & 0xFF00) | key);
    }
    return std::nullopt;
}

bool is_enter(int key) {
    return key == '\n' || key == '\r' || key == KEY_ENTER;
}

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

enum class BoardState { Running, KeyWait, RestartWait, Off };

// "panel: 121x25 or 80x34"
std::string panel_sizes() {
    return "panel: " + std::to_string(kPanelBesideColumns) + "x" + std::to_string(kDosRows) +
           " or " + std::to_string(kDosColumns) + "x" + std::to_string(kPanelBelowRows);
}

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

class Terminal {
public:
    Terminal() {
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
            if (COLORS >= 16 && COLOR_PAIRS > 16 * 8) {
                colours_ = 16;
            } else if (COLORS >= 8 && COLOR_PAIRS >= 8 * 8) {
                colours_ = 8;  // pair 0 stands in for white on black, the 64th combination
            }
            for (int fg = 0; fg < colours_; ++fg) {
                for (int bg = 0; bg < 8; ++bg) {
                    const short pair = pair_of(fg, bg);
                    if (pair == 0) continue;
                    init_pair(pair, short(kCursesColour[fg & 7] + (fg & 8)), kCursesColour[bg]);
                }
            }
        }
        layout_ = layout_for(LINES, COLS);
    }
    ~Terminal() { endwin(); }
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    bool ascii() const { return ascii_; }
    // Room for the DOS screen: below it the board is held (Workbench).
    bool fits() const { return layout_.fits; }

    void resized() {
        layout_ = layout_for(LINES, COLS);
        clear();
    }

    // The next key within `timeout_ms` (0: only one already typed), or ERR.
    // A resize is handled here and never returned.
    int key(int timeout_ms) {
        timeout(timeout_ms);
        for (;;) {
            int key = getch();
            if (key != KEY_RESIZE) return key;
            resized();
            return KEY_RESIZE;
        }
    }

    void paint(sim::Board& board, const std::vector<PanelLine>& panel, const Frame& frame) {
        erase();
        if (!layout_.fits) {
            paint_too_small();
        } else {
            paint_dos(board);
            paint_panel(panel);
            if (layout_.panel_width == 0) paint_panel_sizes();
            if (frame.help) paint_help();
        }
        paint_status(frame);
        uint16_t cursor = board.cursor_cell();
        if (layout_.fits && !frame.help && cursor < sim::kScreenCells &&
            cursor / kDosColumns != layout_.status_row) {
            curs_set(1);
            move(cursor / kDosColumns, cursor % kDosColumns);
        } else {
            curs_set(0);
        }
        refresh();
    }

    int panel_width() const { return layout_.panel_width; }

private:
    static bool utf8_locale() {
        const char* codeset = std::setlocale(LC_CTYPE, nullptr);
        std::string name = codeset ? codeset : "";
        for (char& c : name)
            c = char(std::tolower(static_cast<unsigned char>(c)));
        return name.find("utf-8") != std::string::npos || name.find("utf8") != std::string::npos;
    }

    short pair_of(int fg, int bg) const {
        const int index = fg * 8 + bg;
        if (colours_ == 8) {  // 64 pairs, 0 fixed as white on black: swap it with black on black
            constexpr int kWhiteOnBlack = kCgaGrey * 8 + kCgaBlack;
            if (index == kWhiteOnBlack) return 0;
            if (index == 0) return short(kWhiteOnBlack);
            return short(index);
        }
        return short(1 + index);
    }

    void put_text(int row, int column, const std::string& text, int max_cells) {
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
        mvaddnstr(row, column, text.c_str(), int(end));
    }

    void put_glyph(int row, int column, uint8_t character) {
        const std::string& glyph = cp437().glyph(character);
        if (!ascii_) {
            mvaddstr(row, column, glyph.c_str());
        } else {
            mvaddch(row, column, glyph.size() == 1 ? chtype(glyph[0]) : chtype('+'));
        }
    }

    void paint_dos(sim::Board& board) {
        const bool mono = board.video_mode() == kMonoVideoMode;
        for (int cell = 0; cell < sim::kScreenCells; ++cell) {
            const int row = cell / kDosColumns;
            if (row == layout_.status_row) break;
            const uint16_t value = board.screen_cell(cell);
            attrset(mono ? mono_attributes(uint8_t(value >> 8))
                         : colour_attributes(uint8_t(value >> 8)));
            put_glyph(row, cell % kDosColumns, uint8_t(value));
        }
        attrset(A_NORMAL);
    }

    attr_t style_attributes(PanelStyle style) const {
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

    void paint_panel(const std::vector<PanelLine>& panel) {
        if (layout_.panel_width == 0) return;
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

    void paint_help() {
        const auto& entries = help_entries();
        constexpr int kWidth = 66;
        constexpr int kKeyCells = 11;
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
        if (layout_.panel_width == 0 && top + height < layout_.status_row) {
            mvhline(top + height, left, ' ', kWidth);
            put_text(top + height, left + 2,
                     "Board " + panel_sizes() + "; this window is " + size_text(), kWidth - 4);
        }
        attrset(A_NORMAL);
    }

    static std::string size_text() { return std::to_string(COLS) + "x" + std::to_string(LINES); }

    // Where there is room, the size that shows the panel: on a row below the
    // status line, or in the columns beside the screen. (At 80x25 the help says it.)
    void paint_panel_sizes() {
        attrset(A_DIM);
        if (layout_.rows > layout_.status_row + 1) {
            put_text(layout_.status_row + 1, 0,
                     "Board " + panel_sizes() + "; this window is " + size_text(), layout_.columns);
        } else {
            const std::string lines[] = {"Board panel:", panel_sizes().substr(7), "this window is",
                                         size_text()};
            const int column = kDosColumns + 1;
            int widest = 0;
            for (const std::string& line : lines)
                widest = std::max(widest, int(line.size()));
            if (layout_.columns - column >= widest) {
                for (int i = 0; i < 4 && i < layout_.status_row; ++i)
                    put_text(i, column, lines[i], widest);
            }
        }
        attrset(A_NORMAL);
    }

    // Word-wrapped to the window.
    void paint_too_small() {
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
                const size_t space = message.rfind(' ', at + take);
                if (space != std::string::npos && space > at) take = space - at;
            }
            mvaddnstr(row, 0, message.c_str() + at, int(take));
            at += take;
            while (at < message.size() && message[at] == ' ')
                ++at;
        }
    }

    // Every key listed works in that state, F5 wherever it does.
    void paint_status(const Frame& frame) {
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
                text.states = {
                    "board off: " + frame.off_end +
                        (frame.failed ? "; nothing saved" : "; Enter powers on the next boot"),
                    "board off: " + frame.off_end, "off: " + frame.off_end};
                text.keys = frame.failed
                                ? "Enter power on  any other key leaves"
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

    // Foreground bits 0-3, background bits 4-6, bit 7 blink.
    attr_t colour_attributes(uint8_t attribute) const {
        int fg = attribute & 0x0F;
        const int bg = (attribute >> 4) & 0x07;
        attr_t extra = (attribute & 0x80) ? A_BLINK : A_NORMAL;
        if (!colours_) return extra | (bg ? A_REVERSE : A_NORMAL) | ((fg & 8) ? A_BOLD : A_NORMAL);
        if (colours_ == 8 && (fg & 8)) {  // bright as bold: the terminal's nearest
            extra |= A_BOLD;
            fg &= 7;
        }
        return extra | COLOR_PAIR(pair_of(fg, bg));
    }

    // The monochrome adapter's attributes: 70h reverse, foreground 1
    // underlined, bit 3 bright, 00h and 08h invisible.
    static attr_t mono_attributes(uint8_t attribute) {
        attr_t result = (attribute & 0x80) ? A_BLINK : A_NORMAL;
        if ((attribute & 0x77) == 0x70) return result | A_REVERSE;
        if ((attribute & 0x77) == 0) return result | A_INVIS;
        if ((attribute & 0x07) == 0x01) result |= A_UNDERLINE;
        if (attribute & 0x08) result |= A_BOLD;
        return result;
    }

    Layout layout_;
    int colours_ = 0;  // 0, 8 or 16
    bool ascii_ = false;
};

// One window's life: power-on after power-on of the same folder.
class Workbench {
public:
    Workbench(const Options& options, Terminal& terminal)
        : options_(options), terminal_(terminal), pacer_(options.pace_or_default()) {
        frame_.pace = pacer_.pace();
        frame_.folder = options.board_folder.string();
    }

    // The board's pulse while the loader runs (on the board's thread).
    void pulse() noexcept {
        try {
            for (;;) {
                const auto now = Host::now();
                if (now >= next_keys_) {
                    take_keys();
                    next_keys_ = now + kKeysEvery;
                }
                if (now >= next_draw_) {
                    draw();
                    next_draw_ = now + kDrawEvery;
                }
                if (!terminal_.fits()) hold_while_small();
                const auto ahead = pacer_.ahead(board().clock().now_ns());
                if (ahead <= Host::duration::zero() || cut_requested_ || run_signals::taken())
                    return;
                std::this_thread::sleep_for(std::min<Host::duration>(ahead, kLongestSleep));
            }
        } catch (...) {
            // A pulse must not unwind through the backend; the next one tries again.
        }
    }

    ~Workbench() { run_signals::attach(nullptr); }
    Workbench(const Workbench&) = delete;
    Workbench& operator=(const Workbench&) = delete;

    // Runs the window; returns the exit status.
    int run(std::unique_ptr<BoardRun> first, std::ostream& out, std::ostream& err) {
        run_ = std::move(first);
        run_signals::attach(&run_->board());
        frame_.backend = run_->session().backend();
        int status = kExitOk;
        bool failed = false;
        for (;;) {
            RunOutcome outcome = power_on_and_run();
            last_outcome_ = outcome;
            if (!reached_defined_end(outcome.end)) failed = true;
            if (run_signals::taken()) {  // the run ended in the signal's cut
                leaving_ = true;
                signal_cut_ = true;
            }
            if (leaving_) break;
            try {
                // A failed or stuck run leaves the folder as it was; the next
                // power-on starts from there.
                if (reached_defined_end(outcome.end)) run_->save();
            } catch (const BoardFolderError&) {
                break;  // finish_run saves once more and says why it can't, once
            }
            if (!wait_while_off(outcome)) break;
            // The next power-on: the folder as this one left it; an armed cut only once.
            Options next = options_;
            next.board.power_cut.reset();
            const std::shared_ptr<BoardLock> lock = run_->lock();  // held across the power-off
            const ResultLog results = run_->results();
            monitor_.reset();  // it taps the board's trace: gone before the board is
            run_signals::attach(nullptr);
            run_.reset();
            try {
                run_ = std::make_unique<BoardRun>(next, make_session, lock);
            } catch (const std::exception& error) {
                save_error_ = error.what();
                status = start_failure_status(error);
                break;
            }
            run_signals::attach(&run_->board());  // a signal taken meanwhile cuts it at once
            run_->carry_results(results);
        }
        terminal_guard_release();
        if (!save_error_.empty()) err << "flashldr-sim: " << save_error_ << "\n";
        if (!run_) return status;
        last_outcome_.signal = run_signals::taken();
        out << run_summary(*run_, last_outcome_,
                           left_at_key_wait_ ? "left while the loader waited for a key" : "")
            << "\n";
        monitor_.reset();
        status = graver_exit_status(status, finish_run(*run_, options_, last_outcome_, out, err));
        if (failed) status = kExitRunFailed;  // a power-on before the last one failed
        // One that came while the board was saved ends the window the same way.
        if (!last_outcome_.signal) last_outcome_.signal = run_signals::taken();
        if (last_outcome_.signal)
            status = signal_ending(*run_, last_outcome_, signal_cut_, status, err);
        return status;
    }

    void set_terminal_release(std::function<void()> release) { release_ = std::move(release); }
    void set_note(std::string note) { frame_.note = std::move(note); }

private:
    sim::Board& board() { return run_->board(); }

    void terminal_guard_release() {
        if (release_) release_();
        release_ = nullptr;
    }

    RunOutcome power_on_and_run() {
        sim::Board& board = run_->board();
        monitor_ = std::make_unique<BoardMonitor>(board);
        board.set_pulse(kPulseNs, [this] { pulse(); });
        cut_requested_ = false;
        left_at_key_wait_ = false;
        cut_notice_ = run_->cut_notice();
        if (cut_notice_) {
            // Told until the next key; the panel keeps it while the record stands.
            const std::string blocks = blocks_differ_text(cut_notice_->unlike_before);
            frame_.note =
                "interrupted " + cut_notice_->record.command + ": " + blocks + " from before it";
            frame_.short_note = "cut: " + blocks;
        }
        RunOutcome outcome;
        for (;;) {
            frame_.state = BoardState::Running;
            pacer_.start(board.clock().now_ns());
            next_draw_ = Host::now();
            draw();
            outcome = run_->run();
            cut_notice_ = outcome.interrupted_write;
            if (sim::is_final(outcome.end) || leaving_) return outcome;
            frame_.state =
                board.waiting_for_key_at_kbc() ? BoardState::RestartWait : BoardState::KeyWait;
            if (!wait_for_key()) return outcome;  // left, or the power cut
        }
    }

    // At a key wait: true once a key went to the board; false when the user
    // left (the run stays as it is) or cut the power (the run then ends).
    bool wait_for_key() {
        for (;;) {
            if (run_signals::taken()) return true;  // its cut is asked for: the run sees it at once
            draw();
            const int key = terminal_.key(kIdlePollMs);
            if (key == ERR || key == KEY_RESIZE) continue;
            switch (handle(key)) {
                case Handled::ToBoard:
                    return true;
                case Handled::Leave:
                    left_at_key_wait_ = true;
                    return false;
                case Handled::Cut:
                    return true;  // the run sees the cut at once
                case Handled::Kept:
                    break;
            }
        }
    }

    enum class Handled { Kept, ToBoard, Leave, Cut };

    // A key typed while the board is powered, at a key wait or in a pulse.
    // Below 80x25 the window shows nothing of the board, so a key typed then
    // goes nowhere (but Ctrl-\\ leaves).
    Handled handle(int key) {
        if (!terminal_.fits() && key != kLeaveControl) return Handled::Kept;
        frame_.note.clear();
        frame_.short_note.clear();
        if (key == kLeaveControl) {
            leaving_ = true;
            if (frame_.state == BoardState::Running) {
                cut_requested_ = true;
                board().cut_power();  // leaving mid-run switches the board off there
                return Handled::Cut;
            }
            return Handled::Leave;
        }
        if (frame_.help) {  // any key closes the help and goes no further
            frame_.help = false;
            draw();
            return Handled::Kept;
        }
        if (key == KEY_F(kHelpKey)) {
            frame_.help = true;
            draw();
            return Handled::Kept;
        }
        if (key == KEY_F(kPaceKey)) {
            frame_.pace = frame_.pace == Pace::Real ? Pace::Fast : Pace::Real;
            pacer_.set_pace(frame_.pace, board().clock().now_ns());
            draw();
            return Handled::Kept;
        }
        if (key == KEY_F(kPowerKey)) {
            cut_requested_ = true;
            board().cut_power();
            return Handled::Cut;
        }
        if (auto code = bios_code(key)) {
            board().type_key(*code);
            return Handled::ToBoard;
        }
        return Handled::Kept;
    }

    // Below 80x25, in a pulse: the board waits here between two of its
    // accesses, so its clock stands, until the window is large enough again,
    // the power goes (Ctrl-\\) or a signal comes. Pacing starts afresh after:
    // the time held is no debt to catch up.
    void hold_while_small() {
        bool held = false;
        while (!terminal_.fits() && !cut_requested_ && !run_signals::taken()) {
            held = true;
            draw();
            const int key = terminal_.key(kHoldPollMs);
            if (key != ERR && key != KEY_RESIZE) handle(key);
        }
        if (!held) return;
        pacer_.start(board().clock().now_ns());
        next_draw_ = Host::now();
    }

    // In a pulse: every key typed since the last look, each into the board at
    // this board time.
    void take_keys() {
        for (;;) {
            const int key = terminal_.key(0);
            if (key == ERR) return;
            if (key == KEY_RESIZE) {
                next_draw_ = Host::now();
                continue;
            }
            if (cut_requested_) continue;  // the power is going: nothing more reaches the board
            handle(key);
        }
    }

    // The board is off: true to power it on again, false to leave.
    bool wait_while_off(const RunOutcome& outcome) {
        frame_.state = BoardState::Off;
        frame_.note.clear();
        frame_.short_note.clear();
        // A failed or stuck run is the bench's trouble, not the board's: any
        // key leaves then, as a failure should let one do at once.
        frame_.failed = !reached_defined_end(outcome.end);
        frame_.off_end = describe_end(run_->session(), outcome);
        for (;;) {
            if (run_signals::taken()) return false;  // the board is off and saved already
            draw();
            const int key = terminal_.key(kIdlePollMs);
            if (key == ERR || key == KEY_RESIZE) continue;
            if (key == kLeaveControl) return false;
            if (!terminal_.fits()) continue;  // typed blind: goes nowhere
            if (frame_.failed && !is_enter(key) && key != KEY_F(kPowerKey)) return false;
            if (frame_.help) {
                frame_.help = false;
                continue;
            }
            if (key == KEY_F(kHelpKey)) {
                frame_.help = true;
                continue;
            }
            if (key == KEY_F(kPaceKey)) {
                frame_.pace = frame_.pace == Pace::Real ? Pace::Fast : Pace::Real;
                pacer_.set_pace(frame_.pace, 0);
                continue;
            }
            if (is_enter(key) || key == KEY_F(kPowerKey)) return true;
        }
    }

    void draw() {
        sim::Board& board = run_->board();
        std::vector<PanelLine> panel;
        if (terminal_.panel_width() > 0 && monitor_) {
            monitor_->settle();
            PanelInputs inputs;
            inputs.board = &board;
            inputs.monitor = monitor_.get();
            inputs.disk_folder = run_->folder().disk_folder();
            inputs.powered = board.powered();
            if (!board.powered()) {
                const auto at = board.power_cut_ns();
                char text[64];
                std::snprintf(text, sizeof text, "cut at %.3f s of board time",
                              at ? double(*at) / 1e9 : 0.0);
                inputs.power_note = text;
            }
            inputs.ascii = terminal_.ascii();
            inputs.cut_notice = cut_notice_;
            panel = board_panel(inputs, terminal_.panel_width());
        }
        terminal_.paint(board, panel, frame_);
    }

    Options options_;
    Terminal& terminal_;
    Pacer pacer_;
    Frame frame_;
    std::unique_ptr<BoardRun> run_;
    std::unique_ptr<BoardMonitor> monitor_;
    RunOutcome last_outcome_;
    std::optional<CutNotice> cut_notice_;  // the folder's record against the chip, at the last stop
    Host::time_point next_draw_ = Host::now();
    Host::time_point next_keys_ = Host::now();
    bool cut_requested_ = false;
    bool leaving_ = false;
    bool left_at_key_wait_ = false;
    bool signal_cut_ = false;  // a signal came while the board was on, and cut it
    std::string save_error_;
    std::function<void()> release_;
};

}  // namespace

int run_interactive(const Options& options, std::ostream& out, std::ostream& err) {
    if (auto refusal = terminal_refusal()) {
        err << "flashldr-sim: " << *refusal << "\n";
        return kExitUsage;
    }
    if (options.trace_file == "-") {
        err << "flashldr-sim: --trace -: standard output is the window; give a file, or --keys\n";
        return kExitUsage;
    }
    std::unique_ptr<BoardRun> run;
    std::ostringstream made;
    try {
        run = std::make_unique<BoardRun>(options, make_session, nullptr, &made);
        err << made.str();
    } catch (const std::exception& error) {
        err << made.str() << "flashldr-sim: " << error.what() << "\n";
        return start_failure_status(error);
    }
    auto terminal = std::make_unique<Terminal>();
    Workbench workbench(options, *terminal);
    workbench.set_terminal_release([&terminal] { terminal.reset(); });
    if (!made.str().empty())
        workbench.set_note("new board made in " + options.board_folder.string());
    return workbench.run(std::move(run), out, err);
}

}  // namespace app
