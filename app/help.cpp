/*
 * Holds the help overlay's text as rows of a key and its meaning, built on the first call and
 * shared by reference afterwards. A long meaning runs on in rows with an empty key, and a row with
 * both parts empty is a gap.
 */
#include "app/help.h"

namespace app {

const std::vector<HelpEntry>& help_entries() {
    static const std::vector<HelpEntry> entries = {
        {"F1", "this help; any key closes it"},
        {"F5", "pace: real time <-> as fast as the host can"},
        {"F9", "power: cut it now (the chip keeps what the cut"},
        {"", "  leaves), or power the board on again"},
        {"Enter", "power on again, once the board is off"},
        {"Ctrl-\\", "leave, at any moment; while the loader runs"},
        {"", "  that cuts the power first, as switching off would"},
        {"", ""},
        {"any other", "goes to the board's keyboard when typed:"},
        {"", "  arrows, 1-5, Enter in the menu; Y to confirm;"},
        {"", "  any key to acknowledge or to restart the board"},
        {"", "The board's folder is saved at every power-off."},
    };
    return entries;
}

}  // namespace app
