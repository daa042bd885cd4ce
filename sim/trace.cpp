/*
 * Numbers each recorded event and stores it in a ring at that number modulo 1024, so new events
 * overwrite the oldest while the counts by kind run on until clear(). The tap comes first, even
 * with the trace off; then the sink, the kept list and the ring take the event. Text lives beside
 * the ring, marked with its event's number, and recent() uses the numbers to rebuild the order and
 * to drop text left by overwritten events.
 */
#include "sim/trace.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace sim {

const char* trace_kind_name(TraceKind kind) {
    switch (kind) {
        case TraceKind::PortRead:
            return "port-read";
        case TraceKind::PortWrite:
            return "port-write";
        case TraceKind::MemoryRead:
            return "memory-read";
        case TraceKind::MemoryWrite:
            return "memory-write";
        case TraceKind::Service:
            return "service";
        case TraceKind::Note:
            return "note";
    }
    return "note";
}

std::string trace_line(const TraceEvent& event) {
    // The longest case fits: 20 digits of time, 12 letters of kind, 3 digits of width, two 8-digit
    // fields and 4 spaces make 55 characters and the terminator.
    char fields[64];
    std::snprintf(fields, sizeof fields, "%llu %s %u %08X %08X",
                  static_cast<unsigned long long>(event.time_ns), trace_kind_name(event.kind),
                  unsigned(event.width), unsigned(event.address), unsigned(event.value));
    std::string line = fields;
    if (!event.what.empty()) line += " " + event.what;
    return line;
}

void TraceWriter::take(const TraceEvent& event) {
    out_ << trace_line(event) << '\n';
}

void Trace::record(TraceEvent event) {
    if (tap_) tap_(event);
    if (!enabled_) return;
    ++counts_[size_t(event.kind)];
    // The sink and the kept list take the event before its text is moved into the ring below;
    // after that move the text would be gone.
    if (sink_) sink_->take(event);
    if (keep_all_) all_.push_back(event);
    const uint64_t number = recorded_++;
    const size_t slot = size_t(number) % kRecentEvents;
    slots_[slot] = Slot{event.time_ns, event.address, event.value};
    tags_[slot] = Tag{event.kind, event.width};
    if (!event.what.empty()) {
        texts_[slot] = std::move(event.what);
        // Stored one higher than the number because 0 means no text: event 0 is marked 1. An event
        // without text leaves the old mark, which no longer matches its own number.
        text_owner_[slot] = number + 1;
    }
}

void Trace::record_whole(uint64_t time_ns, TraceKind kind, uint8_t width, uint32_t address,
                         uint32_t value) {
    record(TraceEvent{time_ns, kind, width, address, value, {}});
}

void Trace::record_access_rounds(uint64_t time_ns, uint64_t first_ns, uint64_t round_ns,
                                 const Access& first, const Access& second, uint64_t times) {
    if (mode_ == Mode::Off) return;
    if (mode_ == Mode::Whole) {
        for (uint64_t i = 0; i < times; ++i, time_ns += round_ns) {
            record_whole(time_ns, first.kind, first.width, first.address, first.value);
            record_whole(time_ns + first_ns, second.kind, second.width, second.address,
                         second.value);
        }
        return;
    }
    counts_[size_t(first.kind)] += times;
    counts_[size_t(second.kind)] += times;
    // Only the last rounds stay in the ring; the ones before them pass through it.
    const uint64_t kept = std::min<uint64_t>(times, kRecentEvents / 2);
    // Skipped rounds still use up their numbers, so the slots match those of single calls. With
    // 600 rounds, 512 are kept: recorded_ moves on by 176 and the time by 88 rounds.
    recorded_ += 2 * (times - kept);
    time_ns += (times - kept) * round_ns;
    for (uint64_t i = 0; i < kept; ++i, time_ns += round_ns) {
        for (const auto& [access, at] : {std::pair{&first, time_ns}, {&second, time_ns + first_ns}}) {
            const size_t slot = size_t(recorded_++) % kRecentEvents;
            slots_[slot] = Slot{at, access->address, access->value};
            tags_[slot] = Tag{access->kind, access->width};
        }
    }
}

const std::vector<TraceEvent>& Trace::events() const {
    if (!keep_all_) {
        throw std::logic_error(
            "the whole trace is not kept: call Trace::keep_all() before the run, or stream it "
            "to a TraceSink");
    }
    return all_;
}

std::vector<TraceEvent> Trace::recent() const {
    const size_t held = recorded_ < kRecentEvents ? size_t(recorded_) : kRecentEvents;
    const uint64_t oldest = recorded_ - held;
    std::vector<TraceEvent> ordered;
    ordered.reserve(held);
    for (uint64_t n = oldest; n < recorded_; ++n) {
        const size_t i = size_t(n % kRecentEvents);
        const Slot& s = slots_[i];
        const Tag& t = tags_[i];
        ordered.push_back(TraceEvent{s.time_ns, t.kind, t.width, s.address, s.value,
                                     text_owner_[i] == n + 1 ? texts_[i] : std::string()});
    }
    return ordered;
}

uint64_t Trace::total() const {
    uint64_t sum = 0;
    for (uint64_t count : counts_)
        sum += count;
    return sum;
}

void Trace::clear() {
    all_.clear();
    recorded_ = 0;
    // Numbering restarts at 0, so an old mark could match a new event without text and give it
    // stale text. Slots and tags may stay, as recent() reads only those below recorded_.
    text_owner_ = {};
    counts_ = {};
}

}  // namespace sim
