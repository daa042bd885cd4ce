#include "sim/trace.h"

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

const std::vector<TraceEvent>& Trace::events() const {
    if (!keep_all_) {
        throw std::logic_error(
            "the whole trace is not kept: call Trace::keep_all() before the run, or stream it "
            "to a TraceSink");
    }
    return all_;
}

std::vector<TraceEvent> Trace::recent() const {
    std::vector<TraceEvent> ordered;
    ordered.reserve(recent_.size());
    const size_t oldest = recent_.size() < kRecentEvents ? 0 : next_;
    for (size_t i = 0; i < recent_.size(); ++i)
        ordered.push_back(recent_[(oldest + i) % recent_.size()]);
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
    recent_.clear();
    next_ = 0;
    counts_ = {};
}

}  // namespace sim
