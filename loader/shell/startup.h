// Start-up and the one way back to DOS.
#pragma once

// program_start, the entry, is declared with the machine services.
[[noreturn]] void program_exit();  // video mode and vectors back, return code 0
