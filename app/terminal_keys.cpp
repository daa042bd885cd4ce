#include "app/terminal_keys.h"

#include <string>

#if defined(FLASHLDR_NCURSESW)
#include <ncursesw/curses.h>
#else
#include <curses.h>
#endif

#include "app/key_tokens.h"

namespace app {
namespace {

struct CursesKey {
    int key;
    const char* token;  // key_tokens.h
};

// Keys that curses reports by name, as the key tokens they type. The
// terminal's arrows and editing keys are the separate block (character E0h);
// the keypad keys it tells apart carry character 00h. A key without a token
// name goes as its raw code.
const CursesKey kCursesKeys[] = {
    {KEY_UP, "grey-up"},
    {KEY_DOWN, "grey-down"},
    {KEY_LEFT, "grey-left"},
    {KEY_RIGHT, "grey-right"},
    {KEY_HOME, "0x47E0"},
    {KEY_END, "0x4FE0"},
    {KEY_PPAGE, "0x49E0"},
    {KEY_NPAGE, "0x51E0"},
    {KEY_IC, "0x52E0"},
    {KEY_DC, "0x53E0"},
    {KEY_A1, "0x4700"},
    {KEY_A3, "0x4900"},
    {KEY_B2, "0x4C00"},
    {KEY_C1, "0x4F00"},
    {KEY_C3, "0x5100"},
    {KEY_ENTER, "kp-enter"},
    {KEY_BACKSPACE, "backspace"},
    {'\n', "enter"},
    {'\r', "enter"},
    {'\t', "tab"},
    {27, "esc"},
    {127, "backspace"},
    {8, "backspace"},
    {3, "ctrl-c"},
};

}  // namespace

std::optional<uint16_t> bios_code(int key) {
    for (const CursesKey& entry : kCursesKeys) {
        if (entry.key == key) return parse_key_token(entry.token).code;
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

}  // namespace app
