// How the host build's machine services reach the simulated PC: the board
// they act on and, while a native session runs the loader, the session that
// paces the loader's thread.
#pragma once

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
    virtual void checkpoint() = 0;    // at every service: may end the run (Stuck) or unwind it
    virtual void wait_for_key() = 0;  // idle with an empty key buffer until run again

protected:
    ~SessionLink() = default;
};

// The services act on `board`; nullptr unbinds. Binding also forgets the flat
// segment selection (select_flat_segment), as a new program run starts without. `link` is null when
// code calls the services directly (loader unit tests), without a loader thread.
void bind(sim::Board* board, SessionLink* link = nullptr);
sim::Board& bound_board();

}  // namespace host
