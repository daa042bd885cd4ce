// The record of everything the program did to the board: port and
// memory-mapped accesses and BIOS/DOS service calls, with simulated time.
//
// Bounded unless asked otherwise: a run that never ends records for ever, so
// the trace holds only the most recent events and a running count of each
// kind. The whole ordered trace goes where someone asked for it, as it
// happens: to a sink (flashldr-sim --trace FILE, a test's reader), or kept in
// memory for a test (keep_all()).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <utility>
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
constexpr size_t kTraceKinds = size_t(TraceKind::Note) + 1;

const char* trace_kind_name(TraceKind kind);  // "port-read", ..., "note"

struct TraceEvent {
    uint64_t time_ns = 0;
    TraceKind kind = TraceKind::Note;
    uint8_t width = 0;     // bytes: 1, 2 or 4 for accesses; 0 otherwise
    uint32_t address = 0;  // port number, physical address, or the service's AX
    uint32_t value = 0;    // value read or written; a service's result
    std::string what;      // service name or note text
};

// One line, no newline: time in ns, kind, width, address and value in eight
// hex digits, then `what` if any ("1250 port-write 1 00000CF8 00000080").
std::string trace_line(const TraceEvent& event);

// Where the whole trace streams to, one event at a time, in order.
class TraceSink {
public:
    virtual ~TraceSink() = default;
    virtual void take(const TraceEvent& event) = 0;
};

// A sink that writes trace_line()s to a stream; the stream's state says
// whether every line got there.
class TraceWriter : public TraceSink {
public:
    explicit TraceWriter(std::ostream& out) : out_(out) {}
    void take(const TraceEvent& event) override;

private:
    std::ostream& out_;
};

// Recent: the bounded record. All: every event kept for events() as well,
// for tests only, since a long run grows it without bound.
enum class TraceKeeping { Recent, All };

// Sees every event as it is recorded, whether the trace records it or not
// (a front end's monitor).
using TraceTap = std::function<void(const TraceEvent&)>;

class Trace {
public:
    static constexpr size_t kRecentEvents = 1024;

    explicit Trace(TraceKeeping keeping = TraceKeeping::Recent)
        : keep_all_(keeping == TraceKeeping::All) {}

    void record(TraceEvent event) {
        if (tap_) tap_(event);
        if (!enabled_) return;
        ++counts_[size_t(event.kind)];
        if (sink_) sink_->take(event);
        if (keep_all_) all_.push_back(event);
        remember(std::move(event));
    }

    // The tap sees every event from now on, even with the trace off (nullptr: none).
    void set_tap(TraceTap tap) { tap_ = std::move(tap); }

    // Off: nothing is recorded or counted (time still passes on the board).
    void set_enabled(bool enabled) { enabled_ = enabled; }
    bool enabled() const { return enabled_; }

    // The whole trace to `sink` from now on (nullptr: none). The sink must
    // outlive the trace or be detached first.
    void stream_to(TraceSink* sink) { sink_ = sink; }
    // TraceKeeping::All from now on.
    void keep_all() { keep_all_ = true; }
    // Whether anyone takes the whole trace; cheap enough for a hot path to
    // ask before it builds an event nobody but the counts would see.
    bool whole_wanted() const { return tap_ || (enabled_ && (sink_ || keep_all_)); }

    // Every event since keep_all() (or the last clear()), in order. Throws
    // std::logic_error when the whole trace is not kept.
    const std::vector<TraceEvent>& events() const;
    // The last kRecentEvents events at most, oldest first.
    std::vector<TraceEvent> recent() const;
    // Events of `kind` recorded since the last clear(); all kinds: total().
    uint64_t count(TraceKind kind) const { return counts_[size_t(kind)]; }
    uint64_t total() const;

    // Forgets what was recorded: the kept events, the recent ones, the counts.
    void clear();

private:
    void remember(TraceEvent event) {
        if (recent_.size() < kRecentEvents) {
            recent_.push_back(std::move(event));
        } else {
            recent_[next_] = std::move(event);
        }
        next_ = (next_ + 1) % kRecentEvents;
    }

    bool enabled_ = true;
    bool keep_all_ = false;
    TraceSink* sink_ = nullptr;
    std::array<uint64_t, kTraceKinds> counts_{};
    std::vector<TraceEvent> recent_;  // a ring once full; next_ is the oldest
    size_t next_ = 0;
    std::vector<TraceEvent> all_;
    TraceTap tap_;
};

}  // namespace sim
