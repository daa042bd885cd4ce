// SIGTERM, SIGHUP and SIGINT during a board run: a power cut at that moment,
// as F9 or the power-cut key token would make it. The board keeps what the
// cut leaves, the run ends PowerCut and is saved, and the process exits
// 128 + the signal once everything the run writes is written.
//
// The signals are blocked in every thread and taken by one thread of their
// own (sigwait), so no code runs in a signal handler: that thread only cuts
// the attached board's power (Board::cut_power, safe from any thread) and
// records the signal. A second signal while the run ends is taken the same
// way and changes nothing: the save goes on, the exit status is the first
// signal's.
#pragma once

#include <string>

#include "sim/board.h"

namespace app {

namespace run_signals {

// Blocks the three signals and starts the thread that takes them. Call once,
// before any other thread is started (threads inherit the mask). Without it
// nothing here ever sees a signal: a test's process keeps its own.
void install();

// The board a signal cuts from now on (nullptr: none, before it is
// destroyed). A signal taken before a board is attached cuts that board at
// once.
void attach(sim::Board* board);

// attach() for as long as it lives.
class Attached {
public:
    explicit Attached(sim::Board& board) { attach(&board); }
    ~Attached() { attach(nullptr); }
    Attached(const Attached&) = delete;
    Attached& operator=(const Attached&) = delete;
};

// The first signal taken, or 0.
int taken();

// "SIGTERM", "SIGHUP", "SIGINT", or "signal N".
std::string signal_name(int signal);

}  // namespace run_signals

}  // namespace app
