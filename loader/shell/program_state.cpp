#include "loader/shell/program_state.h"

ProgramState state PROGRAM_STATE_STORAGE;
