// The terminal's keys as the board takes them: what curses reports (a
// character, or KEY_UP, KEY_F(1), ...) as a BIOS key code, by way of the key
// tokens' names (app/key_tokens.h). flashldr-sim's own keys are in app/help.h.
#pragma once

#include <cstdint>
#include <optional>

namespace app {

// The BIOS code a curses key types, or nothing for one the board has no code for.
std::optional<uint16_t> bios_code(int key);
bool is_enter(int key);  // the main Enter or the keypad's

}  // namespace app
