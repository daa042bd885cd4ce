// What the flash chip says it made of a write cycle (FlashEvent), which the
// board's triggers and its armed power cut go by: one case a command or an
// operation, and the events of a wider access through the flash window.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "sim/board.h"
#include "sim/flash_chip.h"

namespace {

using sim::FlashChip;
using sim::FlashEvent;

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

const char* event_name(FlashEvent event) {
    switch (event) {
        case FlashEvent::ReadMode:
            return "read-mode";
        case FlashEvent::ProgramSetup:
            return "program-setup";
        case FlashEvent::EraseSetup:
            return "erase-setup";
        case FlashEvent::ClearStatus:
            return "clear-status";
        case FlashEvent::OperationStarted:
            return "operation-started";
        case FlashEvent::OperationRefused:
            return "operation-refused";
        case FlashEvent::EraseNotConfirmed:
            return "erase-not-confirmed";
        case FlashEvent::UnknownCommand:
            return "unknown-command";
        case FlashEvent::WriteIgnored:
            return "write-ignored";
    }
    return "?";
}

struct EventCase {
    const char* name;
    sim::FlashConfig config;
    std::function<void(FlashChip&)> before;  // the cycles that lead up to it
    uint32_t offset;
    uint8_t value;
    FlashEvent expected;
    uint64_t operations_after;  // what the chip has accepted since power-on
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
    {"read_array", {}, nothing, kMain, kReadArray, FlashEvent::ReadMode, 0},
    {"identifier", {}, nothing, kMain, kIdentifier, FlashEvent::ReadMode, 0},
    {"read_status", {}, nothing, kMain, kReadStatus, FlashEvent::ReadMode, 0},
    {"clear_status", {}, nothing, kMain, kClearStatus, FlashEvent::ClearStatus, 0},
    {"program_setup", {}, nothing, kMain, kProgramSetup, FlashEvent::ProgramSetup, 0},
    {"program_setup_alternate",
     {},
     nothing,
     kMain,
     kProgramSetupAlternate,
     FlashEvent::ProgramSetup,
     0},
    {"erase_setup", {}, nothing, kMain, kEraseSetup, FlashEvent::EraseSetup, 0},
    {"program_accepted",
     {},
     [](FlashChip& c) { setup(c, kProgramSetup); },
     kMain,
     kData,
     FlashEvent::OperationStarted,
     1},
    {"erase_accepted",
     {},
     [](FlashChip& c) { setup(c, kEraseSetup); },
     kMain,
     kEraseConfirm,
     FlashEvent::OperationStarted,
     1},
    // Accepted, then failed by the part: still an operation the WSM ran.
    {"program_a_bad_byte_fails", bad_byte_at_main(), [](FlashChip& c) { setup(c, kProgramSetup); },
     kMain, kData, FlashEvent::OperationStarted, 1},
    {"program_in_the_locked_boot_block",
     {},
     [](FlashChip& c) { c.write(kBoot, kProgramSetup); },
     kBoot,
     kData,
     FlashEvent::OperationRefused,
     0},
    {"program_without_vpp", without_vpp(), [](FlashChip& c) { setup(c, kProgramSetup); }, kMain,
     kData, FlashEvent::OperationRefused, 0},
    {"erase_without_vpp", without_vpp(), [](FlashChip& c) { setup(c, kEraseSetup); }, kMain,
     kEraseConfirm, FlashEvent::OperationRefused, 0},
    {"erase_setup_not_confirmed",
     {},
     [](FlashChip& c) { setup(c, kEraseSetup); },
     kMain,
     kReadArray,
     FlashEvent::EraseNotConfirmed,
     0},
    {"erase_suspend", {}, nothing, kMain, kEraseSuspend, FlashEvent::UnknownCommand, 0},
    {"write_while_programming",
     {},
     [](FlashChip& c) {
         setup(c, kProgramSetup);
         c.write(kMain, kData);
     },
     kMain,
     kReadArray,
     FlashEvent::WriteIgnored,
     1},
};

class FlashEventTest : public ::testing::TestWithParam<EventCase> {};

TEST_P(FlashEventTest, TheChipSaysWhatItTook) {
    const EventCase& c = GetParam();
    sim::Trace trace;
    sim::Clock clock;
    FlashChip chip(trace, clock, c.config);
    c.before(chip);
    const FlashEvent event = chip.write(c.offset, c.value);
    EXPECT_STREQ(event_name(event), event_name(c.expected));
    EXPECT_EQ(chip.operations_accepted(), c.operations_after);
}

INSTANTIATE_TEST_SUITE_P(Cycles, FlashEventTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A word through the window is two cycles at ascending addresses: the
// events of both come back; a write the decode drops reaches no chip.
TEST(FlashWindowEvents, AWordCarriesTheEventsOfBothCycles) {
    sim::BoardConfig config;
    config.piix.xbcs = 0x47;        // whole BIOS range decoded, writes let through
    config.kbc.output_port = 0xDF;  // A20 open
    sim::Board b(config);
    sim::FlashWindow& window = b.flash_window();
    const uint32_t at = 0xFFFE0000 + kMain;
    const sim::FlashEvents events = window.write(at, uint32_t(kData) << 8 | kProgramSetup, 2);
    EXPECT_EQ(events, sim::flash_event_bit(FlashEvent::ProgramSetup) |
                          sim::flash_event_bit(FlashEvent::OperationStarted));
    EXPECT_EQ(b.flash().last_operation().chip_offset, kMain + 1) << "the second cycle's byte";

    config.piix.xbcs = 0x43;  // bit 2 clear: no write reaches the chip
    sim::Board closed(config);
    EXPECT_EQ(closed.flash_window().write(at, kReadStatus, 1), 0u);
}

}  // namespace
