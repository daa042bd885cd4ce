#include "app/terminal_ui.h"

#include <clocale>
#include <cstdio>
#include <optional>
#include <string>

#if defined(FLASHLDR_NCURSESW)
#include <ncursesw/curses.h>
#else
#include <curses.h>
#endif

#include "app/key_tokens.h"
#include "app/run.h"
#include "app/screen_text.h"

namespace app {
namespace {

constexpr int kLeaveKey = 0x1C;  // Ctrl-\: no DOS program needs it
constexpr int kEscapeDelayMs = 25;
constexpr uint8_t kMonoVideoMode = 0x07;
constexpr int kStatusRow = sim::kScreenRows;

// CGA colour numbers (blue = 1, red = 4) to curses' (red = 1, blue = 4).
constexpr short kCursesColour[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                                    COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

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
        if (has_colors()) {
            start_color();
            sixteen_ = COLORS >= 16 && COLOR_PAIRS > 16 * 8;
            colours_ = sixteen_ || COLOR_PAIRS > 8 * 8;
            if (colours_) {
                for (int fg = 0; fg < (sixteen_ ? 16 : 8); ++fg) {
                    for (int bg = 0; bg < 8; ++bg) {
                        short curses_fg = short(kCursesColour[fg & 7] + (fg & 8));
                        init_pair(short(1 + fg * 8 + bg), curses_fg, kCursesColour[bg]);
                    }
                }
            }
        }
    }
    ~Terminal() { endwin(); }
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    void draw(sim::Board& board, const std::string& status) {
        bool mono = board.video_mode() == kMonoVideoMode;
        for (int cell = 0; cell < sim::kScreenCells; ++cell) {
            uint16_t value = board.screen_cell(cell);
            attrset(mono ? mono_attributes(uint8_t(value >> 8))
                         : colour_attributes(uint8_t(value >> 8)));
            put_glyph(cell / sim::kScreenColumns, cell % sim::kScreenColumns, uint8_t(value));
        }
        attrset(A_REVERSE);
        std::string line = " " + status;
        line.resize(sim::kScreenColumns, ' ');
        mvaddnstr(kStatusRow, 0, line.c_str(), sim::kScreenColumns);
        attrset(A_NORMAL);

        uint16_t cursor = board.cursor_cell();
        if (cursor < sim::kScreenCells) {
            curs_set(1);
            move(cursor / sim::kScreenColumns, cursor % sim::kScreenColumns);
        } else {
            curs_set(0);
        }
        refresh();
    }

    int read() {
        for (;;) {
            int key = getch();
            if (key != KEY_RESIZE && key != ERR) return key;
        }
    }

private:
    void put_glyph(int row, int column, uint8_t character) {
#if defined(FLASHLDR_NCURSESW)
        mvaddstr(row, column, cp437().glyph(character).c_str());
#else
        const std::string& glyph = cp437().glyph(character);
        mvaddch(row, column, glyph.size() == 1 ? chtype(glyph[0]) : chtype('?'));
#endif
    }

    // Foreground bits 0-3, background bits 4-6, bit 7 blink.
    attr_t colour_attributes(uint8_t attribute) const {
        int fg = attribute & 0x0F;
        int bg = (attribute >> 4) & 0x07;
        attr_t extra = (attribute & 0x80) ? A_BLINK : A_NORMAL;
        if (!colours_) return extra | (bg ? A_REVERSE : A_NORMAL) | ((fg & 8) ? A_BOLD : A_NORMAL);
        if (!sixteen_ && (fg & 8)) {
            extra |= A_BOLD;
            fg &= 7;
        }
        return extra | COLOR_PAIR(1 + fg * 8 + bg);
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

    bool colours_ = false;
    bool sixteen_ = false;
};

std::string sim_time(sim::Board& board) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f s", double(board.clock().now_ns()) / 1e9);
    return text;
}

}  // namespace

int run_interactive(const Options& options, std::ostream& out, std::ostream& err) {
    std::unique_ptr<BoardRun> run;
    try {
        run = std::make_unique<BoardRun>(options);
    } catch (const std::exception& error) {
        err << "flashldr-sim: " << error.what() << "\n";
        return kExitBoardFolder;
    }
    sim::Board& board = run->board();
    std::string backend = run->session().backend();
    RunOutcome outcome;
    {
        Terminal terminal;
        for (;;) {
            terminal.draw(board, backend + " | running...");
            outcome = run->run();
            if (sim::is_final(outcome.end)) break;
            terminal.draw(board, backend + " | waiting for a key | " + sim_time(board) +
                                     " simulated | Ctrl-\\ leaves");
            int key = terminal.read();
            if (key == kLeaveKey) break;
            if (auto code = bios_code(key)) board.type_key(*code);
        }
        std::string how = describe_end(run->session(), outcome);
        if (sim::is_final(outcome.end)) {
            terminal.draw(board, backend + " | " + how + " | press a key to leave");
            terminal.read();
        }
    }
    out << "flashldr-sim: "
        << (sim::is_final(outcome.end) ? describe_end(run->session(), outcome)
                                       : "left while the loader waited for a key")
        << "\n";
    return finish_run(*run, options, outcome, out, err);
}

}  // namespace app
