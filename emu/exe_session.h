// The "exe" backend: FLASHLDR.EXE itself, loaded as DOS loads it and run on
// an emulated 486 (Unicorn, 16-bit real mode) whose ports, flash window,
// memory and interrupts 10h, 16h and 21h reach the simulated board.
//
// Run ends: a keyboard read with an empty buffer pauses the emulation before
// the INT 16h, which executes again on the next run (WaitingForKey), and so
// does a poll of the empty 8042 with interrupts masked (the board's
// waiting_for_key_at_kbc), after the status read that completes it; DOS
// function 4Ch is Exited; HLT is Halted; an instruction the emulator can't
// execute, an access outside the memory map, or an interrupt or service
// function the board doesn't provide is Failed, with the address; a run that
// passes the board's run limit of simulated time, or executes as many
// instructions as would take at an estimated 30 ns each, is Stuck (they cost
// no board time: the host build has no instructions to charge); a power cut
// (sim/board.h) is PowerCut, at the hook or slice end where the board finds it.
//
// DOS's file functions (sim/dos.h) run between slices, and the program's
// critical-error and Ctrl-C handlers execute on the emulated processor when
// DOS calls them (dos_calls.h).
//
// Not emulated (yet): the high memory area and A20.
// Segment limits: the emulator does not see them. An access above 1 MB without
// the 4 GB limits reaches the board, which refuses it (Failed); but a 32-bit
// offset above FFFFh below 1 MB, which faults on a 486 without those limits,
// reads and writes RAM here. The native backend refuses it
// (loader/machine/host/flat.cpp).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "sim/board.h"
#include "sim/session.h"

struct ExeOptions {
    // The status poll's passes done on the board, not instruction by
    // instruction (emu/poll_loop.h): the same run, counts and all, in less
    // host time. Off only to show that.
    bool repeat_polls = true;
};

// `map_path` empty: the map beside the executable, FLASHLDR.EXE -> FLASHLDR.MAP.
// A file that can't be loaded gives a session whose first run is Failed,
// with the reason in failure().
std::unique_ptr<sim::Session> make_exe_session(sim::Board& board, const std::string& exe_path,
                                               const std::string& map_path = {},
                                               const ExeOptions& options = {});

// What an exe session has done so far; zeros for a session of another backend.
struct ExeCounters {
    uint64_t instructions = 0;  // instructions executed
    uint64_t hook_calls = 0;    // port, flash window and interrupt hooks taken
    uint64_t repeated_polls = 0;  // status polls the board did at once (poll_loop.h)
};
ExeCounters exe_counters(const sim::Session& session);
