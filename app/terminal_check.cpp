// Kept apart from the window's code: term.h defines its capability names
// (columns, lines, ...) as macros.
#include "app/terminal_ui.h"

#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

#if defined(FLASHLDR_NCURSESW)
#include <ncursesw/curses.h>
#include <ncursesw/term.h>
#else
#include <curses.h>
#include <term.h>
#endif

namespace app {

// Checked before curses starts, because initscr ends the process on an unknown terminal instead of
// returning an error. Nothing returned means that the terminal will do.
std::optional<std::string> terminal_refusal() {
    const char* term = std::getenv("TERM");
    const std::string name = term && *term ? term : "";
    if (name.empty()) return "TERM is not set; run it in a terminal such as xterm";
    int error = 0;
    // With somewhere to store the error, setupterm returns; given null it would print a message
    // and exit.
    if (setupterm(nullptr, STDOUT_FILENO, &error) != OK) {
        return "the terminal '" + name + "' is not known here (no terminfo entry)";
    }
    const char* move = tigetstr(const_cast<char*>("cup"));
    // tigetstr gives null for a capability the terminal lacks and -1 for a name that is no string
    // capability.
    const bool addressable = move && move != reinterpret_cast<char*>(-1);
    del_curterm(cur_term);
    cur_term = nullptr;
    if (!addressable) {
        return "the terminal '" + name +
               "' cannot move the cursor, which the window needs; run it in a terminal such as "
               "xterm, or give --keys for a scripted run";
    }
    return std::nullopt;
}

}  // namespace app
