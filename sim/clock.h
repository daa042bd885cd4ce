// Simulated time and what bus cycles cost. Every device access advances the
// clock; a run that passes its deadline is stuck. Only what both ways of
// running the program see alike costs time: bus cycles to ports and above
// 1 MB, and services. Instructions and conventional memory cost nothing (the
// emulated CPU's never reach the board, the host build's don't exist), so
// the same session takes the same board time on either backend.
#pragma once

#include <cstdint>

namespace sim {

// Costs of one bus cycle on an ISA-era board, in simulated nanoseconds.
struct CostModel {
    uint64_t port_access_ns = 1000;   // ISA I/O cycle, also the 0EBh delay write
    uint64_t memory_access_ns = 100;  // above 1 MB outside the flash window
    uint64_t flash_access_ns = 250;   // a single cycle to the flash window
    uint64_t service_call_ns = 5000;  // a BIOS or DOS call's own work
};

class Clock {
public:
    uint64_t now_ns() const { return now_ns_; }
    void advance(uint64_t ns) { now_ns_ += ns; }
    void reset() { now_ns_ = 0; }

private:
    uint64_t now_ns_ = 0;
};

}  // namespace sim
