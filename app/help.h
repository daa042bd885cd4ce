// The keys of flashldr-sim's window: one table for the help overlay and the
// status line. flashldr-sim keeps F1, F5, F9 and Ctrl-\ for itself (the
// loader reads none of them: its menu takes arrows, digits and Enter, its
// prompts Y and any key); every other key goes to the board as it is typed.
#pragma once

#include <string>
#include <vector>

namespace app {

constexpr int kHelpKey = 1;        // F1
constexpr int kPaceKey = 5;        // F5
constexpr int kPowerKey = 9;       // F9
constexpr int kLeaveControl = 0x1C;  // Ctrl-\, as the terminal sends it

struct HelpEntry {
    const char* keys;
    const char* what;
};

// The overlay's lines, key then what it does.
const std::vector<HelpEntry>& help_entries();

}  // namespace app
