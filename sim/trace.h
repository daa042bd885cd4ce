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
        : keep_all_(keeping == TraceKeeping::All) {
        update_mode();
    }

    void record(TraceEvent event);

    // A bus access, the board's hot path: plain data, no text. With nobody
    // taking the whole trace it costs a count and a slot in the ring; the
    // event is built only for a sink, the kept trace or a tap.
    void record_access(uint64_t time_ns, TraceKind kind, uint8_t width, uint32_t address,
                       uint32_t value) {
        if (mode_ != Mode::Plain) {
            if (mode_ == Mode::Whole) record_whole(time_ns, kind, width, address, value);
            return;
        }
        ++counts_[size_t(kind)];
        const size_t slot = size_t(recorded_++) % kRecentEvents;
        slots_[slot] = Slot{time_ns, address, value};
        tags_[slot] = Tag{kind, width};
    }

    // `times` rounds of the same two accesses, as that many pairs of
    // record_access calls would record them: `first` at time_ns, `second`
    // first_ns later, the next round round_ns after this one.
    struct Access {
        TraceKind kind;
        uint8_t width;
        uint32_t address;
        uint32_t value;
    };
    void record_access_rounds(uint64_t time_ns, uint64_t first_ns, uint64_t round_ns,
                              const Access& first, const Access& second, uint64_t times);

    // The tap sees every event from now on, even with the trace off (nullptr: none).
    void set_tap(TraceTap tap) {
        tap_ = std::move(tap);
        update_mode();
    }

    // Off: nothing is recorded or counted (time still passes on the board).
    void set_enabled(bool enabled) {
        enabled_ = enabled;
        update_mode();
    }
    bool enabled() const { return enabled_; }
    // Whether anything at all takes an event: off with no tap, recording is free.
    bool listening() const { return enabled_ || tap_; }

    // The whole trace to `sink` from now on (nullptr: none). The sink must
    // outlive the trace or be detached first.
    void stream_to(TraceSink* sink) {
        sink_ = sink;
        update_mode();
    }
    // TraceKeeping::All from now on.
    void keep_all() {
        keep_all_ = true;
        update_mode();
    }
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
    // One event of the ring as plain data, in two arrays (16 and 2 bytes a
    // slot); its text, if any, in texts_ beside it, with the number of the
    // event it belongs to, so that an event without text writes nothing there.
    struct Slot {
        uint64_t time_ns;
        uint32_t address;
        uint32_t value;
    };
    struct Tag {
        TraceKind kind;
        uint8_t width;
    };

    void record_whole(uint64_t time_ns, TraceKind kind, uint8_t width, uint32_t address,
                      uint32_t value);

    // How an access is recorded: not at all, into the counts and the ring
    // only, or as a whole event for a listener.
    enum class Mode : uint8_t { Off, Plain, Whole };
    void update_mode() {
        mode_ = whole_wanted() ? Mode::Whole : enabled_ ? Mode::Plain : Mode::Off;
    }

    bool enabled_ = true;
    bool keep_all_ = false;
    Mode mode_ = Mode::Plain;
    TraceSink* sink_ = nullptr;
    std::array<uint64_t, kTraceKinds> counts_{};
    uint64_t recorded_ =
        0;  // into the ring since the last clear(); the next slot is this mod its size
    std::array<Slot, kRecentEvents> slots_{};
    std::array<Tag, kRecentEvents> tags_{};
    std::array<std::string, kRecentEvents> texts_;
    std::array<uint64_t, kRecentEvents> text_owner_{};  // event number + 1; 0: none
    std::vector<TraceEvent> all_;
    TraceTap tap_;
};

}  // namespace sim
