// Simulated time and what bus cycles cost. Every device access advances the
// clock; a run that passes its deadline is stuck.
#pragma once

#include <cstdint>

namespace sim {

// Costs of one bus cycle on an ISA-era board, in simulated nanoseconds.
struct CostModel {
    uint64_t port_access_ns = 1000;   // ISA I/O cycle, also the 0EBh delay write
    uint64_t memory_access_ns = 100;  // conventional and video memory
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
