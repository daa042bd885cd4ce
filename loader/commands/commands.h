// The four commands of the menu. Each returns what the menu is to show: the
// result the user acknowledges, or nullptr when the user declined; either
// way the menu readies itself after.
#pragma once

#include "loader/console/texts.h"

[[nodiscard]] const TextGroup* cmd_backup();
[[nodiscard]] const TextGroup* cmd_verify();
[[nodiscard]] const TextGroup* cmd_install();
[[nodiscard]] const TextGroup* cmd_restore();

// The flow Install and Restore share, after confirmation and "Please Wait...";
// returns only with a failure to show, a write that took ends in the restart.
[[nodiscard]] const TextGroup* load_and_write(const char* name);
