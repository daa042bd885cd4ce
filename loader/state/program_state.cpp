#include "loader/state/program_state.h"

ProgramState state PROGRAM_STATE_STORAGE;
