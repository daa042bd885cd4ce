// The ordered record of everything the program did to the board: port and
// memory-mapped accesses and BIOS/DOS service calls, with simulated time.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace sim {

enum class TraceKind : uint8_t {
    PortRead,
    PortWrite,
    MemoryRead,  // memory-mapped device access (flash window), not plain RAM
    MemoryWrite,
    Service,  // a BIOS or DOS call; `what` names it ("int10.00", "int16.10", ...)
    Note,     // something a device wants on record (unknown command, violation)
};

struct TraceEvent {
    uint64_t time_ns = 0;
    TraceKind kind = TraceKind::Note;
    uint8_t width = 0;     // bytes: 1, 2 or 4 for accesses; 0 otherwise
    uint32_t address = 0;  // port number, physical address, or the service's AX
    uint32_t value = 0;    // value read or written; a service's result
    std::string what;      // service name or note text
};

// Sees every event as it is recorded, kept or not (a front end's monitor).
using TraceTap = std::function<void(const TraceEvent&)>;

class Trace {
public:
    void record(TraceEvent event) {
        if (tap_) tap_(event);
        if (enabled_) events_.push_back(std::move(event));
    }
    void set_tap(TraceTap tap) { tap_ = std::move(tap); }
    const std::vector<TraceEvent>& events() const { return events_; }
    void clear() { events_.clear(); }
    void set_enabled(bool enabled) { enabled_ = enabled; }
    bool enabled() const { return enabled_; }

private:
    bool enabled_ = true;
    std::vector<TraceEvent> events_;
    TraceTap tap_;
};

}  // namespace sim
