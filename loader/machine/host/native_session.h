// The "native" session: the host build of the loader on its own thread, its
// machine services bound to a board the caller owns.
//
// The loader keeps its state in one global (ProgramState `state`), so only one
// native session can exist in a process at a time: making a second one waits
// until the first is destroyed (from another thread) or, made on the thread
// that holds the first, throws std::logic_error instead of deadlocking.
// Destroying a session mid-run unwinds the loader's thread and joins it.
#pragma once

#include <memory>

#include "sim/board.h"
#include "sim/session.h"

// `entry` stands in for the loader's program_start: tests run a few service
// calls on the loader's thread with it, to see how the session ends.
using NativeEntry = void (*)();
std::unique_ptr<sim::Session> make_native_session(sim::Board& board, NativeEntry entry = nullptr);
