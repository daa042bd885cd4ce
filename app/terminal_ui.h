// The interactive front end, a workbench in the terminal: the board's text
// screen live while the loader runs, a board panel beside or below it, a
// status line with the keys that work now, a help overlay (F1), keys typed
// into the board as they come, power cuts (F9) and the next power-on of the
// same board folder in the same window, and one key that always leaves
// (Ctrl-\). The keys are in app/help.h.
#pragma once

#include <optional>
#include <ostream>
#include <string>

#include "app/options.h"

namespace app {

// Why this terminal can't hold the window (no terminal description, no
// cursor addressing, as TERM=dumb), or nothing when it can.
std::optional<std::string> terminal_refusal();

// Runs power-on after power-on of the board folder until the user leaves,
// then leaves the terminal as it found it and says how the last run ended.
// Returns the exit status.
int run_interactive(const Options& options, std::ostream& out, std::ostream& err);

}  // namespace app
