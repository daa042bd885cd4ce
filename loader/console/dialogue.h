// The questions a command asks and the result it ends with, on the status
// rows. None of them brings the menu back: the menu readies itself once the
// command has returned.
#pragma once

#include "loader/console/texts.h"

// Clears row 18, shows the command's caption and Y prompt, then as ask_yes.
[[nodiscard]] bool confirm_command(const TextGroup& group);  // true: Y or y
// Cursor after the question, a fresh key, the echo of a yes.
[[nodiscard]] bool ask_yes(Position after_question);
// Rows 19 and 20 until a key, then cleared.
void show_result(const TextGroup& group);
