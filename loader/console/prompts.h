// Talking to the user on the status rows below the menu: row 18 holds the
// hint or a command's prompt, row 19 its work and result message, row 20 the
// result's closing line.
#pragma once

#include <stdint.h>

#include "loader/console/texts.h"
#include "loader/machine/services.h"

constexpr uint8_t kPromptRow = 18;
constexpr uint8_t kWorkRow = 19;
constexpr uint8_t kCloseRow = 20;

void clear_status_row(uint8_t row);  // columns 1-78 only
Key wait_key();                      // discards keys already typed, then waits for a new one
bool confirm_command(const TextGroup& group);  // true: the user answered Y or y
bool ask_yes(Position after_question);         // cursor, key, echo; false brings the menu back
void show_result(const TextGroup& group);      // until a key, then the menu is ready again
