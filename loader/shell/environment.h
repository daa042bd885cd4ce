// Whether the machine can run the program at all: real mode, enough memory
// behind ProgramState for both buffers, and the R86Tk board with its chip.
#pragma once

#include "loader/console/texts.h"

// nullptr when the machine is usable; otherwise the group to show.
[[nodiscard]] const TextGroup* check_environment();
