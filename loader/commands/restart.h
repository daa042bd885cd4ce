// The end of every successful write: floppies stopped, CMOS settings
// cleared, one fresh keystroke, then the chipset resets the machine.
#pragma once

[[noreturn]] void restart_machine();  // entered and left with interrupts masked
