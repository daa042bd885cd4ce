// The main menu: five entries on rows 11-15, one highlighted; arrows and
// digits move the highlight, Enter runs the entry.
#pragma once

#include <stdint.h>

#include "loader/console/screen.h"
#include "loader/state/program_state.h"

void draw_menu_item(AttrMode mode);  // menu_entry_items[menu_index]
void menu_ready();                   // highlight, clear row 18, the hint
void move_selection(int8_t step);    // wraps at both ends
void select_entry(MenuEntry entry);
// Runs the highlighted entry: a command, its result shown and the menu ready
// again (true), or Exit (false).
bool run_entry();
void menu_loop();                   // returns once Exit is chosen
[[noreturn]] void recovery_loop();  // Restore without confirmation until it succeeds
void menu_start();  // after the environment checks: recovery mode, or the menu until Exit
