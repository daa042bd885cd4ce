// The trace: bounded unless the whole of it is asked for, and then every
// event in order, to a sink or kept.
#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "sim/board.h"
#include "sim/trace.h"

namespace {

using sim::Trace;
using sim::TraceEvent;
using sim::TraceKind;

// Keeps the value alone, which is enough to check order and loss because numbered() gives each
// event its own.
class Collect : public sim::TraceSink {
public:
    void take(const TraceEvent& event) override { values.push_back(event.value); }
    std::vector<uint32_t> values;
};

// Event n: a port read at even n, a memory write at odd n, value n.
TraceEvent numbered(uint32_t n) {
    // The `ull` makes the time a 64-bit product, so it can't wrap for a large n. Event 3, for
    // example, is a memory write at time 30 with value 3.
    return TraceEvent{n * 10ull, n % 2 ? TraceKind::MemoryWrite : TraceKind::PortRead, 1, 0x60, n,
                      {}};
}

std::vector<uint32_t> values(const std::vector<TraceEvent>& events) {
    std::vector<uint32_t> v;
    for (const TraceEvent& e : events)
        v.push_back(e.value);
    return v;
}

// Half-open: `end` itself is left out, and equal bounds give an empty list.
std::vector<uint32_t> range(uint32_t first, uint32_t end) {
    std::vector<uint32_t> v;
    for (uint32_t n = first; n < end; ++n)
        v.push_back(n);
    return v;
}

TEST(Trace, ByDefaultKeepsOnlyTheRecentEventsAndCountsThemAll) {
    // Several times the ring's capacity and not a multiple of it, so the oldest event kept is not
    // the first of a round. Were the capacity 8, there would be 29 events, of which 21 to 28
    // remain.
    constexpr uint32_t kEvents = 3 * Trace::kRecentEvents + 5;
    Trace trace;
    for (uint32_t n = 0; n < Trace::kRecentEvents / 2; ++n)
        trace.record(numbered(n));
    EXPECT_EQ(values(trace.recent()), range(0, Trace::kRecentEvents / 2)) << "not full yet";

    for (uint32_t n = Trace::kRecentEvents / 2; n < kEvents; ++n)
        trace.record(numbered(n));
    EXPECT_EQ(values(trace.recent()), range(kEvents - Trace::kRecentEvents, kEvents))
        << "the ring holds the newest, oldest first";
    // Numbering starts at the even 0, so an odd total has one more read than writes: 29 events
    // would be 15 reads and 14 writes. The counts cover events the ring has already dropped.
    EXPECT_EQ(trace.count(TraceKind::PortRead), (kEvents + 1) / 2);
    EXPECT_EQ(trace.count(TraceKind::MemoryWrite), kEvents / 2);
    EXPECT_EQ(trace.count(TraceKind::Service), 0u);
    EXPECT_EQ(trace.total(), kEvents);
    EXPECT_FALSE(trace.whole_wanted());
    EXPECT_THROW(trace.events(), std::logic_error) << "the whole trace was never asked for";
}

TEST(Trace, TheWholeTraceGoesInOrderToTheSinkAndIsKeptWhenAsked) {
    // More than the ring holds, so events() can match only if the whole trace is kept apart from
    // the recent events.
    constexpr uint32_t kEvents = 2 * Trace::kRecentEvents + 3;
    Trace trace(sim::TraceKeeping::All);
    Collect sink;
    trace.record(numbered(0));  // before the sink: kept, but the sink never sees it
    trace.stream_to(&sink);
    EXPECT_TRUE(trace.whole_wanted());
    for (uint32_t n = 1; n < kEvents; ++n)
        trace.record(numbered(n));
    EXPECT_EQ(sink.values, range(1, kEvents));
    EXPECT_EQ(values(trace.events()), range(0, kEvents));

    trace.stream_to(nullptr);
    trace.record(numbered(kEvents));
    // The sink saw events 1 to kEvents - 1; the one recorded after detaching must not raise that
    // number.
    EXPECT_EQ(sink.values.size(), kEvents - 1u) << "detached";
}

TEST(Trace, DisabledRecordsAndStreamsNothing) {
    Trace trace(sim::TraceKeeping::All);
    Collect sink;
    trace.stream_to(&sink);
    trace.set_enabled(false);
    // Being disabled outweighs both reasons to want the whole trace, the attached sink and
    // TraceKeeping::All.
    EXPECT_FALSE(trace.whole_wanted()) << "nothing would reach the sink";
    trace.record(numbered(1));
    EXPECT_TRUE(sink.values.empty());
    EXPECT_TRUE(trace.events().empty());
    EXPECT_TRUE(trace.recent().empty());
    EXPECT_EQ(trace.total(), 0u);
}

TEST(Trace, ClearForgetsKeptRecentAndCounts) {
    Trace trace(sim::TraceKeeping::All);
    // Goes past the ring's capacity, so clear() has to reset a ring that has already wrapped; any
    // leftover would appear beside the 42 below.
    for (uint32_t n = 0; n < Trace::kRecentEvents + 7; ++n)
        trace.record(numbered(n));
    trace.clear();
    EXPECT_TRUE(trace.events().empty());
    EXPECT_TRUE(trace.recent().empty());
    EXPECT_EQ(trace.total(), 0u);
    trace.record(numbered(42));
    EXPECT_EQ(values(trace.recent()), std::vector<uint32_t>{42}) << "the ring starts over";
}

TEST(Trace, LinesCarryEveryField) {
    struct Case {
        TraceEvent event;
        const char* line;
    };
    // Time and size are decimal, address and value eight upper-case hex digits, and the text
    // follows after a space only when there is one. The time 600000156900 does not fit in 32 bits,
    // so a narrowed time would fail here.
    const Case cases[] = {
        {{1250, TraceKind::PortWrite, 4, 0xCF8, 0x80003800, {}},
         "1250 port-write 4 00000CF8 80003800"},
        {{7, TraceKind::PortRead, 1, 0x64, 0x1C, {}}, "7 port-read 1 00000064 0000001C"},
        {{600000156900, TraceKind::MemoryRead, 1, 0xFFFE0064, 0x80, {}},
         "600000156900 memory-read 1 FFFE0064 00000080"},
        {{0, TraceKind::MemoryWrite, 2, 0xFFFFE000, 0xD0D0, {}},
         "0 memory-write 2 FFFFE000 0000D0D0"},
        {{99, TraceKind::Service, 0, 0x4C00, 0, "int21.4C"},
         "99 service 0 00004C00 00000000 int21.4C"},
        {{5, TraceKind::Note, 1, 0x1E000, 0xFF, "flash: unknown command"},
         "5 note 1 0001E000 000000FF flash: unknown command"},
    };
    std::ostringstream out;
    sim::TraceWriter writer(out);
    std::string all;
    for (const Case& c : cases) {
        EXPECT_EQ(sim::trace_line(c.event), c.line);
        writer.take(c.event);
        // trace_line() gives the line without its end; the writer adds the newline.
        all += std::string(c.line) + "\n";
    }
    EXPECT_EQ(out.str(), all) << "one line an event";
}

TEST(Trace, ABoardsTraceStaysBoundedThroughALongRun) {
    sim::Board board;
    constexpr uint64_t kReads = 20 * Trace::kRecentEvents;
    for (uint64_t n = 0; n < kReads; ++n)
        board.port_read(0x64, 1);
    // A single event of another kind, recorded last, shows that recent() ends with the newest
    // after the reads have overfilled the ring.
    board.port_write(0x80, 0x5A, 1);
    EXPECT_EQ(board.trace().count(TraceKind::PortRead), kReads);
    EXPECT_EQ(board.trace().count(TraceKind::PortWrite), 1u);
    const std::vector<TraceEvent> recent = board.trace().recent();
    // Stops the test on a wrong size, since back() on an empty vector is undefined.
    ASSERT_EQ(recent.size(), Trace::kRecentEvents);
    EXPECT_EQ(recent.back().kind, TraceKind::PortWrite) << "the newest last";
    EXPECT_EQ(recent.back().value, 0x5Au);
    EXPECT_THROW(board.trace().events(), std::logic_error) << "nobody asked for the whole trace";
}

}  // namespace
