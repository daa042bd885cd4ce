// The board's events: who gets them and when (subscribe, unsubscribe, one
// listener leaving or joining during a delivery), and what the 8042, DOS and
// the board publish, at the board time they happened.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "sim/board.h"

namespace {

using sim::BoardEvent;
using sim::BoardEventKind;

constexpr uint16_t kKbcData = 0x60;
constexpr uint16_t kKbcCommand = 0x64;
constexpr uint8_t kWriteOutputPort = 0xD1;
constexpr uint8_t kPulseReset = 0xFE;
constexpr uint64_t kPortNs = 1'000;        // an ISA I/O cycle; the device sees a write at its end
constexpr uint64_t kKbcAcceptNs = 20'000;  // the 8042 takes a byte 20 us after its write

BoardEvent event_of(BoardEventKind kind, uint32_t where = 0) {
    BoardEvent event;
    event.kind = kind;
    event.where = where;
    return event;
}

// Everything a board publishes, for a test to look through.
struct Recorder {
    explicit Recorder(sim::Board& board)
        : watch(board.events(), [this](const BoardEvent& event) { seen.push_back(event); }) {}
    std::optional<BoardEvent> first(BoardEventKind kind) const {
        for (const BoardEvent& event : seen)
            if (event.kind == kind) return event;
        return std::nullopt;
    }
    std::vector<BoardEvent> seen;
    sim::BoardSubscription watch;
};

TEST(BoardEvents, EachListenerInTurnUntilItLeaves) {
    sim::BoardEvents events;
    std::string order;
    EXPECT_FALSE(events.listening());
    const uint64_t a = events.subscribe([&](const BoardEvent&) { order += "a"; });
    events.subscribe([&](const BoardEvent&) { order += "b"; });
    EXPECT_TRUE(events.listening());
    events.publish(event_of(BoardEventKind::PowerCut));
    events.unsubscribe(a);
    events.publish(event_of(BoardEventKind::PowerCut));
    EXPECT_EQ(order, "abb");
}

TEST(BoardEvents, ALeaverAndAJoinerDuringADelivery) {
    sim::BoardEvents events;
    std::string order;
    uint64_t self = 0;
    self = events.subscribe([&](const BoardEvent&) {
        order += "s";
        events.unsubscribe(self);  // while it runs
        events.subscribe([&](const BoardEvent&) { order += "j"; });
    });
    events.subscribe([&](const BoardEvent&) { order += "o"; });
    events.publish(event_of(BoardEventKind::PowerCut));
    EXPECT_EQ(order, "so") << "the joiner waits for the next event, the other still gets this one";
    events.publish(event_of(BoardEventKind::PowerCut));
    EXPECT_EQ(order, "sooj");
}

TEST(BoardEvents, NobodyLeftIsNobodyListening) {
    sim::BoardEvents events;
    {
        sim::BoardSubscription one(events, [](const BoardEvent&) {});
        sim::BoardSubscription moved = std::move(one);
        EXPECT_TRUE(events.listening());
    }
    EXPECT_FALSE(events.listening()) << "the moved-from subscription leaves nothing behind";
}

// The 8042 acts on a byte when its firmware takes it, 20 us after the write,
// whenever the board next looks: the output port, then a reset pulse and the
// board's reset request.
TEST(BoardEventsKbc, AtTheMomentTheFirmwareTakesTheByte) {
    sim::Board b;
    Recorder r(b);
    b.port_write(kKbcCommand, kWriteOutputPort, 1);
    b.clock().advance(kKbcAcceptNs);
    const uint64_t written = b.clock().now_ns();
    b.port_write(kKbcData, 0xDF, 1);  // the command taken first, at this cycle
    b.clock().advance(3 * kKbcAcceptNs);
    b.port_read(kKbcCommand, 1);
    const std::optional<BoardEvent> port = r.first(BoardEventKind::KbcOutputPort);
    ASSERT_TRUE(port);
    EXPECT_EQ(port->time_ns, written + kPortNs + kKbcAcceptNs) << "not when it was seen";
    EXPECT_EQ(port->where, kKbcData);
    EXPECT_EQ(port->value, 0xDFu);

    b.port_write(kKbcCommand, kPulseReset, 1);
    b.clock().advance(kKbcAcceptNs);
    b.port_read(kKbcCommand, 1);
    const std::optional<BoardEvent> pulse = r.first(BoardEventKind::KbcResetPulse);
    const std::optional<BoardEvent> reset = r.first(BoardEventKind::ResetRequested);
    ASSERT_TRUE(pulse && reset);
    EXPECT_EQ(pulse->value, kPulseReset);
    EXPECT_EQ(reset->where, uint32_t(sim::ResetRequest::Soft)) << "the 8042 resets the processor";
    EXPECT_GE(reset->time_ns, pulse->time_ns);
}

TEST(BoardEventsKbc, AnOverrunAtTheWrite) {
    sim::Board b;
    Recorder r(b);
    b.port_write(kKbcCommand, kWriteOutputPort, 1);
    const uint64_t second = b.clock().now_ns();
    b.port_write(kKbcCommand, kWriteOutputPort, 1);  // before the first was taken
    const std::optional<BoardEvent> overrun = r.first(BoardEventKind::KbcOverrun);
    ASSERT_TRUE(overrun);
    EXPECT_EQ(overrun->time_ns, second + kPortNs);
    EXPECT_EQ(overrun->where, kKbcCommand);
}

// A file call once it returns, carry and all; the program's end with its code.
TEST(BoardEventsDos, FileCallsAndTheEnd) {
    sim::Board b;
    Recorder r(b);
    const uint64_t called = b.clock().now_ns();
    const sim::DosReply reply = b.dos().call({.function = sim::DosFunction::Close, .handle = 9});
    ASSERT_FALSE(reply.outcome.ok());
    const std::optional<BoardEvent> call = r.first(BoardEventKind::DosFileCall);
    ASSERT_TRUE(call);
    EXPECT_EQ(call->where, 0x3Eu);
    EXPECT_TRUE(call->failed);
    EXPECT_EQ(call->value, uint32_t(reply.outcome.error));
    EXPECT_EQ(call->time_ns, called) << "the service's time, as the trace has it";

    b.dos().terminate(3);
    const std::optional<BoardEvent> end = r.first(BoardEventKind::DosTerminated);
    ASSERT_TRUE(end);
    EXPECT_EQ(end->where, uint32_t(sim::Termination::Normal));
    EXPECT_EQ(end->value, 3u);
}

// An armed cut falls at its moment, whatever access finds it.
TEST(BoardEventsPower, ACutAtTheMomentItFell) {
    sim::BoardConfig config;
    config.power_cut = sim::PowerCut{sim::PowerCutAt::Time, 2'500};
    sim::Board b(config);
    Recorder r(b);
    for (int i = 0; i < 5; ++i)
        b.port_read(0x80, 1);
    const std::optional<BoardEvent> cut = r.first(BoardEventKind::PowerCut);
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->time_ns, 2'500u);
    EXPECT_EQ(r.seen.size(), 1u) << "nothing after it";
}

}  // namespace
