// How the host build's machine services reach the simulated PC: the board
// they act on and, while a native session runs the loader, the session that
// paces the loader's thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <utility>

#include "sim/board.h"
#include "sim/session.h"

namespace host {

// Thrown out of a service to end the loader's run: terminate_program (Exited),
// halt_processor (Halted), the run limit (Stuck), a reset through the chipset
// or the 8042 (Restarted), a power cut (PowerCut), an access the processor
// would fault on (Failed, with the board's fault text). Without a session, a read_key that finds no
// key throws it with WaitingForKey.
struct ProgramEnd {
    explicit ProgramEnd(sim::RunEnd how, std::string why = {})
        : end(how), failure(std::move(why)) {}
    sim::RunEnd end;
    std::string failure;  // for Failed: what the session's failure() reports
};

// What a session offers the services on the loader's thread.
class SessionLink {
public:
    // Cheap enough for every service: whether checkpoint() has anything to
    // say (the session goes away, the run limit passed).
    bool checkpoint_due(sim::Board& board) const {
        return teardown_.load(std::memory_order_acquire) || board.clock().now_ns() > deadline_ns_;
    }
    virtual void checkpoint() = 0;    // may end the run (Stuck, PowerCut) or unwind it
    virtual void wait_for_key() = 0;  // idle with an empty key buffer until run again

protected:
    ~SessionLink() = default;

    // Set from another thread at any time.
    std::atomic<bool> teardown_ = false;
    // The run's limit; it changes only while the loader's thread waits for a key.
    uint64_t deadline_ns_ = 0;
};

// The services act on `board`; nullptr unbinds. Binding also forgets the flat
// segment selection (select_flat_segment), as a new program run starts without. `link` is null when
// code calls the services directly (loader unit tests), without a loader thread.
void bind(sim::Board* board, SessionLink* link = nullptr);
sim::Board& bound_board();

}  // namespace host
