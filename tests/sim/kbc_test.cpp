// The 8042 model: the input buffer's time on the board clock, the output port and A20
// behind D1h, the reset line, the keyboard lines and the keyboard behind them,
// the output buffer and its queue, the stuck fault.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "sim/kbc.h"

namespace {

using sim::Kbc;
using sim::KbcConfig;

constexpr uint16_t kData = 0x60;
constexpr uint16_t kStatus = 0x64;
constexpr uint8_t kInputFull = 0x02;
constexpr uint8_t kOutputFull = 0x01;
// At 1 us a read this bound lasts about 65 ms, thousands of times the 20 us the controller needs,
// so only a controller that doesn't take its byte runs it out.
constexpr uint32_t kLoaderWaitReads = 65536;
constexpr uint64_t kStatusReadNs = 1'000;  // an ISA I/O cycle, as the board charges one
// Has to equal the default input_accept_ns of KbcConfig: tests on a default controller advance the
// clock by this amount and expect the byte to be taken exactly then.
constexpr uint64_t kAcceptNs = 20'000;     // the controller's own time to take a byte

class KbcTest : public ::testing::Test {
protected:
    // The configuration is a parameter so that a derived fixture can start the same tests'
    // controller with a fault. kbc is declared after the clock and the trace because it is built
    // with them.
    explicit KbcTest(KbcConfig config = {}) : kbc(trace, clock, config) {}

    // Status reads until IBF reads clear, at most `max`, each taking a bus
    // cycle's time; the number that showed it set.
    std::optional<uint32_t> wait_input_empty(uint32_t max = kLoaderWaitReads) {
        // The read comes before the time it costs, so an idle controller gives 0. After a write
        // with the default 20 us, the reads at 0 to 19 us show the buffer full and the one at 20
        // us returns 20.
        for (uint32_t i = 0; i < max; ++i) {
            const uint8_t status = kbc.read(kStatus);
            clock.advance(kStatusReadNs);
            if (!(status & kInputFull)) return i;
        }
        // Empty means the bound ran out, which a caller can't confuse with a count of 0.
        return std::nullopt;
    }
    // The loader's enable_a20: wait, D1h, wait, data, wait.
    void write_output_port(uint8_t value) {
        // Each wait has its own task: the first lets an earlier byte go, the second keeps the
        // value from overrunning D1h, and the last makes sure the port has changed when this
        // returns. The results are dropped, so a stuck controller shows only in the port's state.
        wait_input_empty();
        kbc.write(kStatus, 0xD1);
        wait_input_empty();
        kbc.write(kData, value);
        wait_input_empty();
    }

    sim::Clock clock;
    sim::Trace trace{sim::TraceKeeping::All};
    Kbc kbc;
};

// --- input buffer timing ------------------------------------------------------------

// The byte is taken after the controller's own time, whatever the program
// does meanwhile: reads that take no time never see it go, one read after the
// time has passed does.
struct InputTimingCase {
    const char* name;
    uint64_t accept_ns;   // 0: the board's 8042 as configured by default
    uint64_t read_ns;     // bus time of each status read
    // The accept time divided by the read time, rounded up: at 7 us a read, the reads at 0, 7 and
    // 14 us show the buffer full and the one at 21 us doesn't, which makes 3.
    uint32_t full_reads;  // reads that show IBF after each write; kNever: all of them
};
// Also the loop's bound: with reads that take no time the clock stands still and the loop would
// otherwise never end.
constexpr uint32_t kNever = 100'000;

void PrintTo(const InputTimingCase& c, std::ostream* os) {
    *os << c.name;
}

class KbcInputTimingTest : public ::testing::TestWithParam<InputTimingCase> {};

// Times the command and its data byte separately, each from its own write, since the controller
// needs its time for both.
TEST_P(KbcInputTimingTest, FullUntilTheControllersTimeHasPassed) {
    const InputTimingCase& c = GetParam();
    sim::Clock clock;
    sim::Trace trace{sim::TraceKeeping::All};
    KbcConfig config;
    // Zero keeps the configured default; it does not mean a controller that takes bytes at once.
    if (c.accept_ns) config.input_accept_ns = c.accept_ns;
    Kbc kbc(trace, clock, config);

    EXPECT_FALSE(kbc.read(kStatus) & kInputFull) << "idle after reset";
    for (uint16_t port : {kStatus, kData}) {
        kbc.write(port, port == kStatus ? 0xD1 : 0xDF);
        uint32_t full = 0;
        while (full < kNever && (kbc.read(kStatus) & kInputFull)) {
            ++full;
            clock.advance(c.read_ns);
        }
        EXPECT_EQ(full, c.full_reads)
            << "status reads with IBF set after the write to " << std::hex << port;
        // D1h is still in the input buffer here, so a second write would overrun it and the A20
        // check below could not hold.
        if (full == kNever) return;
    }
    EXPECT_TRUE(kbc.a20_enabled()) << "D1h and DFh both taken and acted on";
}

INSTANTIATE_TEST_SUITE_P(
    Reads, KbcInputTimingTest,
    ::testing::Values(InputTimingCase{"default_20us_read_every_1us", 0, 1'000, 20},
                      InputTimingCase{"default_20us_read_every_2us", 0, 2'000, 10},
                      InputTimingCase{"default_20us_read_every_7us", 0, 7'000, 3},
                      InputTimingCase{"default_20us_read_at_once_then_after_it", 0, 20'000, 1},
                      InputTimingCase{"reads_taking_no_time_never_see_it_taken", 0, 0, kNever},
                      InputTimingCase{"slow_controller_300us_read_every_1us", 300'000, 1'000, 300}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(KbcTest, ByteIsTakenAtItsTimeEvenWithoutAStatusRead) {
    kbc.write(kStatus, 0xD1);
    // Only the clock moves. The write that follows has to notice by itself that D1h's time is
    // over, or it would count as an overrun.
    clock.advance(kAcceptNs);
    kbc.write(kData, 0xDF);
    EXPECT_FALSE(kbc.a20_enabled()) << "DFh written, not yet taken";
    clock.advance(kAcceptNs - 1);
    // Brings the controller up to the clock without a port access, so that the checks on both
    // sides of the last nanosecond don't depend on a status read.
    kbc.advance();
    EXPECT_FALSE(kbc.a20_enabled()) << "1 ns before the controller's time";
    clock.advance(1);
    kbc.advance();
    EXPECT_TRUE(kbc.a20_enabled()) << "taken on time, with no read of the status";
    for (const auto& e : trace.events())
        EXPECT_NE(e.what, sim::kKbcNoteOverrun) << "D1h was taken before DFh came";
}

// Bit 3 follows the port of the latest write, 64h setting it and 60h clearing it, and it can be
// read while the byte still waits to be taken.
TEST_F(KbcTest, StatusShowsWhereTheLastWriteWent) {
    kbc.write(kStatus, 0xD1);
    EXPECT_TRUE(kbc.read(kStatus) & 0x08) << "bit 3: command";
    wait_input_empty();
    kbc.write(kData, 0xDD);
    EXPECT_FALSE(kbc.read(kStatus) & 0x08) << "bit 3 clear: data";
}

// --- the output port and A20 --------------------------------------------------------

struct PortCase {
    // Bit 1 of the port is A20, and bit 0 is the reset line, active when low. DEh (1101 1110b)
    // thus opens A20 and requests a reset at the same time.
    const char* name;
    uint8_t initial;
    uint8_t written;
    bool a20;
    bool reset;
};

void PrintTo(const PortCase& c, std::ostream* os) {
    *os << c.name;
}

class KbcOutputPortTest : public ::testing::TestWithParam<PortCase> {};

TEST_P(KbcOutputPortTest, D1hThenDataSetsThePort) {
    const PortCase& c = GetParam();
    sim::Clock clock;
    sim::Trace trace{sim::TraceKeeping::All};
    KbcConfig config;
    config.output_port = c.initial;
    Kbc kbc(trace, clock, config);
    // The configured port value counts from the start, before any command has been taken.
    EXPECT_EQ(kbc.a20_enabled(), bool(c.initial & 0x02));

    kbc.write(kStatus, 0xD1);
    clock.advance(kAcceptNs);
    kbc.write(kData, c.written);
    EXPECT_EQ(kbc.output_port(), c.initial) << "nothing happens before the byte is taken";
    clock.advance(kAcceptNs);
    // The value read is of no interest; the access makes the controller take the byte whose time
    // has come.
    kbc.read(kStatus);

    EXPECT_EQ(kbc.output_port(), c.written);
    EXPECT_EQ(kbc.a20_enabled(), c.a20);
    EXPECT_EQ(kbc.reset_requested(), c.reset);
}

INSTANTIATE_TEST_SUITE_P(Values, KbcOutputPortTest,
                         ::testing::Values(PortCase{"DFh_opens_A20", 0xDD, 0xDF, true, false},
                                           PortCase{"DDh_masks_A20", 0xDF, 0xDD, false, false},
                                           PortCase{"DFh_again_keeps_it_open", 0xDF, 0xDF, true,
                                                    false},
                                           PortCase{"DEh_pulls_reset", 0xDD, 0xDE, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(KbcTest, DefaultIsA20MaskedAsDosWithoutHimem) {
    EXPECT_FALSE(kbc.a20_enabled());
    EXPECT_EQ(kbc.output_port(), 0xDD);
}

TEST_F(KbcTest, LoaderSequenceOpensA20) {
    write_output_port(0xDF);
    EXPECT_TRUE(kbc.a20_enabled());
    EXPECT_FALSE(kbc.reset_requested());
}

// The input buffer holds one byte. DFh replaces D1h before it is taken and then arrives as data
// with no command waiting, so it goes to the keyboard, and the lost command leaves a note.
TEST_F(KbcTest, DataWrittenBeforeTheCommandIsTakenOverrunsIt) {
    kbc.write(kStatus, 0xD1);
    kbc.write(kData, 0xDF);  // no wait: replaces D1h in the input buffer
    wait_input_empty();
    EXPECT_FALSE(kbc.a20_enabled()) << "DFh went to the keyboard, not the output port";
    EXPECT_EQ(kbc.output_port(), 0xDD);
    bool overrun = false;
    for (const auto& e : trace.events())
        overrun |= e.what == sim::kKbcNoteOverrun;
    EXPECT_TRUE(overrun);
}

// The low four bits of an Fxh command select the lines to pulse, a 0 bit pulling its line low. FEh
// has bit 0 clear and pulls reset; FFh in the next test pulls none.
TEST_F(KbcTest, PulseCommandFEhResets) {
    kbc.write(kStatus, 0xFE);
    wait_input_empty();
    EXPECT_TRUE(kbc.reset_requested());
}

TEST_F(KbcTest, PulseWithoutBit0DoesNotReset) {
    kbc.write(kStatus, 0xFF);
    wait_input_empty();
    EXPECT_FALSE(kbc.reset_requested());
}

// --- output buffer ------------------------------------------------------------------

TEST_F(KbcTest, OutputBufferTakesQueuedBytesInOrder) {
    // The output buffer holds one byte with a queue behind it. Reading 60h takes that byte and
    // moves the next one in, so the full bit stays set until the queue is empty too.
    EXPECT_FALSE(kbc.read(kStatus) & kOutputFull);
    kbc.queue_output(0x1E);  // make code A
    kbc.queue_output(0x9E);  // break code A
    EXPECT_TRUE(kbc.read(kStatus) & kOutputFull);
    EXPECT_EQ(kbc.read(kData), 0x1E);
    EXPECT_TRUE(kbc.read(kStatus) & kOutputFull) << "the next byte moved in";
    EXPECT_EQ(kbc.read(kData), 0x9E);
    EXPECT_FALSE(kbc.read(kStatus) & kOutputFull);
    EXPECT_EQ(kbc.read(kData), 0x9E) << "an empty buffer reads the last byte again";
}

struct ReplyCase {
    const char* name;
    uint8_t command;
    uint8_t reply;
};

void PrintTo(const ReplyCase& c, std::ostream* os) {
    *os << c.name;
}

// WithParamInterface adds the parameter alone. TestWithParam would bring in a second
// ::testing::Test base beside the one KbcTest already has.
class KbcReplyTest : public KbcTest, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(KbcReplyTest, CommandAnswersThroughTheOutputBuffer) {
    kbc.write(kStatus, GetParam().command);
    wait_input_empty();
    // Has to hold before the data is read: an empty buffer repeats its last byte, which could pass
    // for a reply.
    ASSERT_TRUE(kbc.read(kStatus) & kOutputFull);
    EXPECT_EQ(kbc.read(kData), GetParam().reply);
}

// The D0h reply is DDh because that is the default output port; a change of that default changes
// this row as well.
INSTANTIATE_TEST_SUITE_P(Commands, KbcReplyTest,
                         ::testing::Values(ReplyCase{"self_test_AAh", 0xAA, 0x55},
                                           ReplyCase{"read_output_port_D0h", 0xD0, 0xDD},
                                           ReplyCase{"read_command_byte_20h", 0x20, 0x45}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- the keyboard lines ---------------------------------------------------------------
// Output port bits 6 and 7 are the keyboard's clock and data lines. A loader
// whose A20 write pulls either low inhibits the keyboard: no typed key
// arrives until both are high again.

constexpr uint16_t kKeyA = 0x1E61;

// Reads until the full bit clears, which ends because each data read removes a byte. The clock
// doesn't move, so this collects what the controller can deliver now, and a test that calls it
// also proves that nothing further is waiting.
std::vector<uint8_t> drain(Kbc& kbc) {
    std::vector<uint8_t> bytes;
    while (kbc.read(kStatus) & kOutputFull)
        bytes.push_back(kbc.read(kData));
    return bytes;
}

struct LinesCase {
    const char* name;
    uint8_t written;  // through D1h
    bool a20;
    bool reset;
    bool keys_arrive;
};
void PrintTo(const LinesCase& c, std::ostream* os) {
    *os << c.name;
}

class KbcLinesTest : public KbcTest, public ::testing::WithParamInterface<LinesCase> {};

// Inhibiting delays keys but doesn't lose them. The key's make code 1Eh and break code 9Eh (1Eh
// with bit 7 set) stay in the keyboard, and the next output port write that raises both lines
// sends them in order.
TEST_P(KbcLinesTest, ClockOrDataLowHoldsTheKeysUntilBothAreReleased) {
    const LinesCase& c = GetParam();
    write_output_port(c.written);
    EXPECT_EQ(kbc.a20_enabled(), c.a20);
    EXPECT_EQ(kbc.reset_requested(), c.reset);
    EXPECT_EQ(kbc.keyboard_inhibited(), !c.keys_arrive);

    kbc.queue_key(kKeyA);
    if (c.keys_arrive) {
        EXPECT_EQ(drain(kbc), (std::vector<uint8_t>{0x1E, 0x9E}));
        return;
    }
    EXPECT_FALSE(kbc.read(kStatus) & kOutputFull) << "the key waits in the keyboard";
    EXPECT_EQ(kbc.keyboard().held(), 2u);
    // The controller still takes commands while the keyboard is inhibited, so the same D1h
    // sequence can undo the state.
    write_output_port(0xDF);
    EXPECT_EQ(drain(kbc), (std::vector<uint8_t>{0x1E, 0x9E})) << "sent once the lines are high";
}

// 9Fh (1001 1111b) has bit 6 low and 5Fh (0101 1111b) bit 7 low; either is enough to inhibit,
// although A20 opens in both. DEh shows that a requested reset doesn't hold back the keys.
INSTANTIATE_TEST_SUITE_P(
    Values, KbcLinesTest,
    ::testing::Values(LinesCase{"DFh_lines_high", 0xDF, true, false, true},
                      LinesCase{"DEh_reset_line_low", 0xDE, true, true, true},
                      LinesCase{"9Fh_clock_low", 0x9F, true, false, false},
                      LinesCase{"5Fh_data_low", 0x5F, true, false, false},
                      LinesCase{"03h_only_A20_and_reset_high", 0x03, true, false, false},
                      LinesCase{"DDh_A20_masked_lines_high", 0xDD, false, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(KbcTest, KeyboardHoldsSixteenBytesThenMarksTheOverrun) {
    // 1Fh has bits 6 and 7 clear, so every byte stays in the keyboard and its buffer can fill up.
    write_output_port(0x1F);
    for (int i = 0; i < 9; ++i)
        kbc.queue_key(kKeyA);  // 18 bytes for a 16-byte buffer
    ASSERT_EQ(kbc.keyboard().held(), sim::kKeyboardBufferBytes);
    write_output_port(0xDF);
    const std::vector<uint8_t> bytes = drain(kbc);
    ASSERT_EQ(bytes.size(), 16u);
    // Bytes 14 and 15 belong to the eighth key. Its make code survives, but FFh stands where its
    // break code 9Eh would be, and the ninth key leaves nothing.
    EXPECT_EQ(bytes[14], 0x1E);
    EXPECT_EQ(bytes[15], 0xFF) << "the last byte it kept is the overrun code";
}

// The same holding back as with a low line, but by command: ADh disables the interface and AEh
// enables it, while the output port stays as it was.
TEST_F(KbcTest, InterfaceDisabledByADhHoldsTheKeysUntilAEh) {
    kbc.write(kStatus, 0xAD);
    wait_input_empty();
    kbc.queue_key(kKeyA);
    EXPECT_FALSE(kbc.read(kStatus) & kOutputFull);
    kbc.write(kStatus, 0xAE);
    wait_input_empty();
    EXPECT_EQ(drain(kbc), (std::vector<uint8_t>{0x1E, 0x9E}));
}

// --- bytes for the keyboard -----------------------------------------------------------
// A data byte at 60h with no command waiting goes to the keyboard, whose answer
// a later status poll finds in the output buffer. A loader that forgets D1h
// before its DFh gets FEh there and A20 stays masked.

struct KeyboardCase {
    const char* name;
    std::vector<uint8_t> sent;  // to 60h, each once the controller took the last
    // All answers to all bytes of the case, in order. They are not read between the writes, so
    // they collect in the queue.
    std::vector<uint8_t> answer;
};
void PrintTo(const KeyboardCase& c, std::ostream* os) {
    *os << c.name;
}

class KbcKeyboardTest : public KbcTest, public ::testing::WithParamInterface<KeyboardCase> {};

TEST_P(KbcKeyboardTest, AnswersThroughTheOutputBuffer) {
    const KeyboardCase& c = GetParam();
    for (uint8_t byte : c.sent) {
        kbc.write(kData, byte);
        // Each byte has to be taken before the next is written, or an argument would overrun its
        // command.
        ASSERT_TRUE(wait_input_empty().has_value());
    }
    EXPECT_EQ(drain(kbc), c.answer);
    EXPECT_FALSE(kbc.a20_enabled()) << "no byte reached the output port";
    EXPECT_EQ(kbc.output_port(), 0xDD);
}

// An argument gets its own FAh, since EDh and F3h leave the keyboard waiting for one more byte.
// FEh is not acknowledged: it repeats the last answer, here the echo EEh.
INSTANTIATE_TEST_SUITE_P(
    Bytes, KbcKeyboardTest,
    ::testing::Values(KeyboardCase{"DFh_without_D1h_unknown", {0xDF}, {0xFE}},
                      KeyboardCase{"unknown_00h", {0x00}, {0xFE}},
                      KeyboardCase{"enable_F4h", {0xF4}, {0xFA}},
                      KeyboardCase{"echo_EEh", {0xEE}, {0xEE}},
                      KeyboardCase{"reset_FFh_then_self_test", {0xFF}, {0xFA, 0xAA}},
                      KeyboardCase{"identify_F2h_translated", {0xF2}, {0xFA, 0xAB, 0x41}},
                      KeyboardCase{"leds_EDh_and_argument", {0xED, 0x02}, {0xFA, 0xFA}},
                      KeyboardCase{"typematic_F3h_and_argument", {0xF3, 0x20}, {0xFA, 0xFA}},
                      KeyboardCase{"resend_FEh_repeats_the_last", {0xEE, 0xFE}, {0xEE, 0xEE}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(KbcTest, KeyboardDisabledByF5hLosesKeysUntilF4h) {
    kbc.write(kData, 0xF5);
    wait_input_empty();
    // Takes the acknowledgement out first, so that the full bit checked below can only come from
    // the key.
    EXPECT_EQ(drain(kbc), (std::vector<uint8_t>{0xFA}));
    // Unlike an inhibited keyboard, a disabled one doesn't hold this key for later: after F4h only
    // the second key arrives, behind the FAh that answers F4h.
    kbc.queue_key(kKeyA);
    EXPECT_FALSE(kbc.read(kStatus) & kOutputFull) << "a disabled keyboard doesn't scan";
    kbc.write(kData, 0xF4);
    wait_input_empty();
    kbc.queue_key(kKeyA);
    EXPECT_EQ(drain(kbc), (std::vector<uint8_t>{0xFA, 0x1E, 0x9E})) << "only the key typed after";
}

// Keys survive a low clock line, but a byte sent to the keyboard does not: it leaves the input
// buffer, gets no answer and is recorded. The note has to be the last event, so the status polls
// after it may add none.
TEST_F(KbcTest, ByteForAnInhibitedKeyboardIsLostAndNoted) {
    write_output_port(0x9F);
    kbc.write(kData, 0xF4);
    wait_input_empty();
    EXPECT_FALSE(kbc.read(kStatus) & kOutputFull) << "no answer";
    EXPECT_EQ(trace.events().back().what, sim::kKbcNoteKeyboardInhibited);
}

// --- the stuck fault ----------------------------------------------------------------

struct KbcStuckTest : KbcTest {
    // Static, because it runs in the constructor's initialiser list before the KbcTest base
    // exists.
    static KbcConfig stuck() {
        KbcConfig config;
        config.stuck = true;
        return config;
    }
    KbcStuckTest() : KbcTest(stuck()) {}
};

// The fault shows even before the first write: the buffer reads full from the start. Each wait
// runs through its whole bound, and the port still has its default value at the end, since neither
// D1h nor DFh is acted on.
TEST_F(KbcStuckTest, InputBufferNeverEmptiesAndNothingIsTaken) {
    EXPECT_FALSE(wait_input_empty().has_value()) << "full for all 65,536 reads";
    kbc.write(kStatus, 0xD1);
    EXPECT_FALSE(wait_input_empty().has_value());
    kbc.write(kData, 0xDF);
    EXPECT_FALSE(wait_input_empty().has_value());
    EXPECT_FALSE(kbc.a20_enabled());
    EXPECT_EQ(kbc.output_port(), 0xDD);
}

}  // namespace
