// What the flash chip publishes of a write cycle (the Flash kinds of
// BoardEventKind), which the board's triggers, its armed power cut and the
// panel's monitor go by: one case a command or an operation, what a started
// operation says of its end, and the events of a wider access through the
// flash window.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "sim/board.h"
#include "sim/flash_chip.h"

namespace {

using sim::BoardEventKind;
using sim::FlashChip;
using Kind = sim::BoardEventKind;

// Data-sheet command bytes, written out rather than taken from the model.
constexpr uint8_t kReadArray = 0xFF;
constexpr uint8_t kIdentifier = 0x90;
constexpr uint8_t kReadStatus = 0x70;
constexpr uint8_t kClearStatus = 0x50;
constexpr uint8_t kProgramSetup = 0x40;
constexpr uint8_t kProgramSetupAlternate = 0x10;
constexpr uint8_t kEraseSetup = 0x20;
constexpr uint8_t kEraseConfirm = 0xD0;
constexpr uint8_t kEraseSuspend = 0xB0;  // not emulated: the unknown-command exit
constexpr uint32_t kMain = 0x04000;
constexpr uint32_t kBoot = 0x1E000;
constexpr uint8_t kData = 0x5A;

struct EventCase {
    const char* name;
    sim::FlashConfig config;
    std::function<void(FlashChip&)> before;  // the cycles that lead up to it
    uint32_t offset;
    uint8_t value;
    BoardEventKind expected;
    uint64_t operations_after;  // what the chip has accepted since power-on
    bool failed = false;        // a started operation that ends with its error bit
};

void PrintTo(const EventCase& c, std::ostream* os) {
    *os << c.name;
}

sim::FlashConfig without_vpp() {
    sim::FlashConfig config;
    config.vpp = false;
    return config;
}

sim::FlashConfig bad_byte_at_main() {
    sim::FlashConfig config;
    config.faults = {{sim::FlashFaultKind::BadByte, kMain}};
    return config;
}

void nothing(FlashChip&) {}
void setup(FlashChip& chip, uint8_t command) {
    chip.write(kMain, command);
}

const EventCase kCases[] = {
    {"read_array", {}, nothing, kMain, kReadArray, Kind::FlashReadMode, 0},
    {"identifier", {}, nothing, kMain, kIdentifier, Kind::FlashReadMode, 0},
    {"read_status", {}, nothing, kMain, kReadStatus, Kind::FlashReadMode, 0},
    {"clear_status", {}, nothing, kMain, kClearStatus, Kind::FlashClearStatus, 0},
    {"program_setup", {}, nothing, kMain, kProgramSetup, Kind::FlashProgramSetup, 0},
    {"program_setup_alternate",
     {},
     nothing,
     kMain,
     kProgramSetupAlternate,
     Kind::FlashProgramSetup,
     0},
    {"erase_setup", {}, nothing, kMain, kEraseSetup, Kind::FlashEraseSetup, 0},
    {"program_accepted",
     {},
     [](FlashChip& c) { setup(c, kProgramSetup); },
     kMain,
     kData,
     Kind::FlashProgramStarted,
     1},
    {"erase_accepted",
     {},
     [](FlashChip& c) { setup(c, kEraseSetup); },
     kMain,
     kEraseConfirm,
     Kind::FlashEraseStarted,
     1},
    // Accepted, then failed by the part: still an operation the WSM ran.
    {"program_a_bad_byte_fails", bad_byte_at_main(), [](FlashChip& c) { setup(c, kProgramSetup); },
     kMain, kData, Kind::FlashProgramStarted, 1, true},
    // A 0 bit that would have to become 1: the WSM runs and ends with bit 4.
    {"program_a_one_over_a_zero",
     {},
     [](FlashChip& c) {
         c.array()[kMain] = 0x0F;
         setup(c, kProgramSetup);
     },
     kMain,
     0xF0,
     Kind::FlashProgramStarted,
     1,
     true},
    {"program_in_the_locked_boot_block",
     {},
     [](FlashChip& c) { c.write(kBoot, kProgramSetup); },
     kBoot,
     kData,
     Kind::FlashProgramRefused,
     0},
    {"program_without_vpp", without_vpp(), [](FlashChip& c) { setup(c, kProgramSetup); }, kMain,
     kData, Kind::FlashProgramRefused, 0},
    {"erase_without_vpp", without_vpp(), [](FlashChip& c) { setup(c, kEraseSetup); }, kMain,
     kEraseConfirm, Kind::FlashEraseRefused, 0},
    {"erase_setup_not_confirmed",
     {},
     [](FlashChip& c) { setup(c, kEraseSetup); },
     kMain,
     kReadArray,
     Kind::FlashEraseNotConfirmed,
     0},
    {"erase_suspend", {}, nothing, kMain, kEraseSuspend, Kind::FlashUnknownCommand, 0},
    {"write_while_programming",
     {},
     [](FlashChip& c) {
         setup(c, kProgramSetup);
         c.write(kMain, kData);
     },
     kMain,
     kReadArray,
     Kind::FlashWriteIgnored,
     1},
};

// The chip with a clock, and every event it publishes.
struct WatchedChip {
    explicit WatchedChip(sim::FlashConfig config) : chip(trace, clock, std::move(config)) {
        chip.publish_to(&events);
        events.subscribe([this](const sim::BoardEvent& event) { seen.push_back(event); });
    }
    sim::Trace trace;
    sim::Clock clock;
    sim::BoardEvents events;
    FlashChip chip;
    std::vector<sim::BoardEvent> seen;
};

class FlashEventTest : public ::testing::TestWithParam<EventCase> {};

TEST_P(FlashEventTest, TheChipSaysWhatItTook) {
    const EventCase& c = GetParam();
    WatchedChip w(c.config);
    c.before(w.chip);
    w.clock.advance(1'000);
    w.seen.clear();
    w.chip.write(c.offset, c.value);
    ASSERT_EQ(w.seen.size(), 1u) << "one event a cycle";
    const sim::BoardEvent& event = w.seen[0];
    EXPECT_STREQ(sim::board_event_name(event.kind), sim::board_event_name(c.expected));
    EXPECT_EQ(w.chip.operations_accepted(), c.operations_after);
    EXPECT_EQ(event.where, c.offset);
    EXPECT_EQ(event.value, c.value);
    EXPECT_EQ(event.time_ns, 1'000u) << "the cycle's board time";
    EXPECT_EQ(event.failed, c.failed);
}

INSTANTIATE_TEST_SUITE_P(Cycles, FlashEventTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A started operation says when the write state machine is ready again, as
// the status then shows it: the typical 9 us of a byte, the end of a failing
// erase's seeded stop, never for a stuck program.
TEST(FlashEventEnds, AStartedOperationSaysWhenItIsReady) {
    struct Case {
        const char* name;
        sim::FlashFaultKind fault;
        uint8_t confirm;  // the byte after the setup: data or D0h
        uint8_t setup;
    };
    const Case cases[] = {
        {"program", sim::FlashFaultKind::Verify, kData, kProgramSetup},
        {"erase_error", sim::FlashFaultKind::EraseError, kEraseConfirm, kEraseSetup},
        {"stuck", sim::FlashFaultKind::Stuck, kData, kProgramSetup},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::FlashConfig config;
        config.faults = {{c.fault, kMain}};
        WatchedChip w(config);
        w.chip.write(kMain, c.setup);
        w.chip.write(kMain, c.confirm);
        ASSERT_FALSE(w.seen.empty());
        const sim::BoardEvent& started = w.seen.back();
        if (c.fault == sim::FlashFaultKind::Stuck) {
            EXPECT_EQ(started.until_ns, UINT64_MAX);
            continue;
        }
        if (c.fault == sim::FlashFaultKind::Verify) {
            EXPECT_EQ(started.until_ns, 9'000u);
        }
        EXPECT_EQ(started.failed, c.fault == sim::FlashFaultKind::EraseError);
        w.clock.advance(started.until_ns - 1);
        EXPECT_TRUE(w.chip.busy()) << "busy until then";
        w.clock.advance(1);
        EXPECT_FALSE(w.chip.busy()) << "ready at until_ns";
    }
}

// A word through the window is two cycles at ascending addresses: an event
// each; a write the decode drops reaches no chip.
TEST(FlashWindowEvents, AWordCarriesTheEventsOfBothCycles) {
    sim::BoardConfig config;
    config.piix.xbcs = 0x47;        // whole BIOS range decoded, writes let through
    config.kbc.output_port = 0xDF;  // A20 open
    sim::Board b(config);
    std::vector<sim::BoardEvent> seen;
    sim::BoardSubscription watch(b.events(),
                                 [&](const sim::BoardEvent& event) { seen.push_back(event); });
    sim::FlashWindow& window = b.flash_window();
    const uint32_t at = 0xFFFE0000 + kMain;
    window.write(at, uint32_t(kData) << 8 | kProgramSetup, 2);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].kind, Kind::FlashProgramSetup);
    EXPECT_EQ(seen[1].kind, Kind::FlashProgramStarted);
    EXPECT_EQ(seen[1].where, kMain + 1) << "the second cycle's byte";
    EXPECT_EQ(b.flash().last_operation().chip_offset, kMain + 1);

    config.piix.xbcs = 0x43;  // bit 2 clear: no write reaches the chip
    sim::Board closed(config);
    sim::BoardSubscription closed_watch(
        closed.events(), [&](const sim::BoardEvent& event) { seen.push_back(event); });
    seen.clear();
    closed.flash_window().write(at, kReadStatus, 1);
    EXPECT_TRUE(seen.empty());
}

}  // namespace
