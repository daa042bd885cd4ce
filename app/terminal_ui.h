// The interactive front end: the board's text screen in an ncurses terminal,
// keys typed into the board's keyboard, a status line below the screen.
#pragma once

#include <ostream>

#include "app/options.h"

namespace app {

// Runs until a final end (or Ctrl-\ at a key wait), then shows how the run
// ended, waits for a key and leaves the terminal as it found it. Returns the
// exit status.
int run_interactive(const Options& options, std::ostream& out, std::ostream& err);

}  // namespace app
