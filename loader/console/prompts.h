// The status rows and the keyboard, below everything that talks to the user:
// blanking a row, and a fresh key.
#pragma once

#include <stdint.h>

#include "loader/machine/services.h"

void clear_status_row(uint8_t row);  // columns 1-78 only
Key wait_key();                      // discards keys already typed, then waits for a new one
