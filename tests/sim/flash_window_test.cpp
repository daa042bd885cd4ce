// How a processor access in FFFE0000h-FFFFFFFFh reaches the chip: the two
// board mappings, PIIX register 4Eh bits 6 and 2, A20 through the 8042, byte
// order of wider accesses; and the processor flags the flat accesses need.
#include <gtest/gtest.h>

#include <string>

#include "sim/flash_window.h"
#include "sim/processor.h"

namespace {

using sim::FlashMapping;
using sim::FlashWindow;

constexpr uint8_t kProgramSetup = 0x40;
constexpr uint8_t kReadStatus = 0x70;
constexpr uint8_t kIdentifier = 0x90;

constexpr uint64_t kPollNs = 1'250;  // a status read and its delay write on the bus

// The values run from 21h to DDh (21h plus a remainder of at most BCh), so no filled byte equals
// the FFh that a read missing the chip returns. They repeat every 27 offsets, and 10000h is 7 more
// than a multiple of 27, so the same place in the two 64 KB halves always differs and a mixed-up
// half shows.
uint8_t pattern(uint32_t offset) {
    return uint8_t(0x21 + (offset * 7) % 0xBD);
}

sim::PiixConfig piix_with(uint8_t xbcs) {
    sim::PiixConfig config;
    config.xbcs = xbcs;
    return config;
}

sim::KbcConfig kbc_with(uint8_t output_port) {
    sim::KbcConfig config;
    config.output_port = output_port;
    return config;
}

struct Rig {
    // The defaults leave nothing in the way: 47h has bits 6 and 2 set, so the lower half decodes
    // and writes pass, and DFh has bit 1 set, so A20 is open. A test changes just the value whose
    // effect it examines.
    explicit Rig(uint8_t xbcs = 0x47, uint8_t output_port = 0xDF,
                 FlashMapping mapping = FlashMapping::Direct)
        : chip(trace, clock),
          piix(trace, clock, piix_with(xbcs)),
          kbc(trace, clock, kbc_with(output_port)),
          window(chip, piix, kbc, trace, clock, mapping) {
        for (uint32_t i = 0; i < sim::kFlashBytes; ++i)
            chip.array()[i] = pattern(i);
    }
    size_t notes(const char* what) const {
        size_t n = 0;
        for (const auto& e : trace.events())
            n += e.kind == sim::TraceKind::Note && e.what == what;
        return n;
    }

    // Members are initialised in the order they are declared here, whatever the constructor's list
    // says. The clock and the trace come first because the chip, the PIIX and the 8042 are built
    // with them, and the window last because it is built with all the others.
    sim::Clock clock;
    // Every event is kept, since notes() can count just what the trace still holds.
    sim::Trace trace{sim::TraceKeeping::All};
    sim::FlashChip chip;
    sim::Piix piix;
    sim::Kbc kbc;
    FlashWindow window;
};

// --- mapping ------------------------------------------------------------------------

struct MapCase {
    const char* name;
    FlashMapping mapping;
    uint32_t phys;
    uint32_t chip_offset;
    // 80h is ready with no error. 90h adds bit 4, the program error, and is expected at chip
    // offsets 1E000h and 1FFFFh, where the boot block refuses the program.
    uint8_t program_status;  // programming the byte with its own value
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name in a
// failure instead of the struct's raw bytes.
void PrintTo(const MapCase& c, std::ostream* os) {
    *os << c.name;
}

class FlashMappingTest : public ::testing::TestWithParam<MapCase> {};

TEST_P(FlashMappingTest, WindowAddressReachesChipOffset) {
    const MapCase& c = GetParam();
    Rig rig(0x47, 0xDF, c.mapping);
    // An ASSERT, so that a wrong mapping ends the test before the commands below go to some other
    // byte.
    ASSERT_EQ(rig.window.chip_offset(c.phys, false), c.chip_offset);
    EXPECT_EQ(rig.window.read(c.phys, 1), pattern(c.chip_offset));

    // The probe's mapping test: program the byte with its own value.
    rig.window.write(c.phys, kProgramSetup, 1);
    // Programming can only turn 1 bits into 0, so a byte's own value leaves it as it was even
    // where the chip accepts the operation. What tells the boot block apart is therefore the
    // status, not the contents.
    rig.window.write(c.phys, pattern(c.chip_offset), 1);
    uint8_t status = 0;
    // The loop supplies the bus time itself, 100 polls of 1.25 us or 125 us in all. A chip that
    // never gets ready ends the loop with bit 7 clear and fails the comparison below instead of
    // hanging the test.
    for (int i = 0; i < 100 && !(status & 0x80); ++i) {
        status = uint8_t(rig.window.read(c.phys, 1));
        rig.clock.advance(kPollNs);
    }
    EXPECT_EQ(status, c.program_status);
    EXPECT_EQ(rig.chip.array()[c.chip_offset], pattern(c.chip_offset)) << "contents unchanged";
}

// Exchanged inverts bit 16 of the direct offset: FFFEE000h is 0E000h in the window and reaches
// 1E000h, so the boot block appears in the lower half and the top of the window shows 0E000h to
// 0FFFFh.
INSTANTIATE_TEST_SUITE_P(
    Addresses, FlashMappingTest,
    ::testing::Values(
        MapCase{"FFFE0000h_direct", FlashMapping::Direct, 0xFFFE0000, 0x00000, 0x80},
        MapCase{"FFFEE000h_direct", FlashMapping::Direct, 0xFFFEE000, 0x0E000, 0x80},
        MapCase{"FFFF0000h_direct", FlashMapping::Direct, 0xFFFF0000, 0x10000, 0x80},
        MapCase{"FFFFE000h_direct_boot", FlashMapping::Direct, 0xFFFFE000, 0x1E000, 0x90},
        MapCase{"FFFFFFFFh_direct_boot", FlashMapping::Direct, 0xFFFFFFFF, 0x1FFFF, 0x90},
        MapCase{"FFFE0000h_exchanged", FlashMapping::Exchanged, 0xFFFE0000, 0x10000, 0x80},
        MapCase{"FFFEE000h_exchanged_boot", FlashMapping::Exchanged, 0xFFFEE000, 0x1E000, 0x90},
        MapCase{"FFFF0000h_exchanged", FlashMapping::Exchanged, 0xFFFF0000, 0x00000, 0x80},
        MapCase{"FFFFE000h_exchanged", FlashMapping::Exchanged, 0xFFFFE000, 0x0E000, 0x80},
        MapCase{"FFFFFFFFh_exchanged", FlashMapping::Exchanged, 0xFFFFFFFF, 0x0FFFF, 0x80}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FlashMappingNames, ParseAndName) {
    EXPECT_EQ(sim::parse_flash_mapping("direct"), FlashMapping::Direct);
    EXPECT_EQ(sim::parse_flash_mapping("exchanged"), FlashMapping::Exchanged);
    // An unknown word gives an empty optional, not a default mapping, so a caller can tell a
    // typing error from a choice.
    EXPECT_FALSE(sim::parse_flash_mapping("swapped").has_value());
    EXPECT_STREQ(sim::flash_mapping_name(FlashMapping::Exchanged), "exchanged");
}

// --- register 4Eh -------------------------------------------------------------------

struct DecodeCase {
    const char* name;
    uint8_t xbcs;
    uint32_t phys;
    bool write;
    bool reaches;
    // A case that reaches the chip names a note too: the one that must then be absent.
    const char* note;  // recorded when it doesn't
};

void PrintTo(const DecodeCase& c, std::ostream* os) {
    *os << c.name;
}

class FlashDecodeTest : public ::testing::TestWithParam<DecodeCase> {};

// A write is judged by its effect: 70h moves the chip from its initial read-array mode to
// read-status mode, so an unchanged mode means that the cycle was dropped. A read that misses
// gives FFh, which pattern() never produces.
TEST_P(FlashDecodeTest, XbcsBits6And2) {
    const DecodeCase& c = GetParam();
    Rig rig(c.xbcs);
    // Holds for the direct mapping, which Rig uses when no other is passed.
    uint32_t offset = c.phys - 0xFFFE0000;
    if (c.write) {
        rig.window.write(c.phys, kReadStatus, 1);
        EXPECT_EQ(rig.chip.mode(),
                  c.reaches ? sim::FlashMode::ReadStatus : sim::FlashMode::ReadArray);
    } else {
        EXPECT_EQ(rig.window.read(c.phys, 1), c.reaches ? pattern(offset) : 0xFFu);
    }
    EXPECT_EQ(rig.notes(c.note), c.reaches ? 0u : 1u);
}

// Bit 6 opens the lower half and bit 2 lets writes through, each on its own. 43h (0100 0011b)
// reads the lower half but drops writes; 07h (0000 0111b) writes the upper half, while a lower
// write fails on the decode and gets the lower-half note.
INSTANTIATE_TEST_SUITE_P(
    Bits, FlashDecodeTest,
    ::testing::Values(
        DecodeCase{"03h_lower_read", 0x03, 0xFFFE1234, false, false, sim::kWindowNoteLowerOff},
        DecodeCase{"03h_upper_read", 0x03, 0xFFFF1234, false, true, sim::kWindowNoteLowerOff},
        DecodeCase{"03h_upper_write", 0x03, 0xFFFF1234, true, false, sim::kWindowNoteWriteOff},
        DecodeCase{"43h_lower_read", 0x43, 0xFFFE1234, false, true, sim::kWindowNoteLowerOff},
        DecodeCase{"43h_lower_write", 0x43, 0xFFFE1234, true, false, sim::kWindowNoteWriteOff},
        DecodeCase{"07h_upper_write", 0x07, 0xFFFF1234, true, true, sim::kWindowNoteWriteOff},
        DecodeCase{"07h_lower_write", 0x07, 0xFFFE1234, true, false, sim::kWindowNoteLowerOff},
        DecodeCase{"47h_lower_write", 0x47, 0xFFFE1234, true, true, sim::kWindowNoteWriteOff},
        DecodeCase{"44h_lower_read", 0x44, 0xFFFEFFFF, false, true, sim::kWindowNoteLowerOff}),
    [](const auto& info) { return std::string(info.param.name); });

// One Rig throughout: each access has to go by the register's value at that moment, so a decode
// remembered from an earlier access would fail here.
TEST(FlashDecode, FollowsRegister4EhAsTheProgramChangesIt) {
    Rig rig(0x03);
    EXPECT_EQ(rig.window.read(0xFFFE0010, 1), 0xFFu);
    rig.piix.set_xbcs(0x47);
    EXPECT_EQ(rig.window.read(0xFFFE0010, 1), pattern(0x10));
    rig.piix.set_xbcs(0x03);
    EXPECT_EQ(rig.window.read(0xFFFE0010, 1), 0xFFu) << "restored: the lower half is gone again";
}

// --- A20 ----------------------------------------------------------------------------

TEST(FlashA20, MaskedA20MissesTheChipUntilTheGateOpens) {
    // DDh is DFh with bit 1 clear, which forces address bit 20 to 0.
    Rig rig(0x47, 0xDD);
    EXPECT_EQ(rig.window.read(0xFFFF0000, 4), 0xFFFFFFFFu) << "lands at FFEF0000h: nothing there";
    rig.window.write(0xFFFF0000, kIdentifier, 1);
    EXPECT_TRUE(rig.chip.in_read_array()) << "the command never reached the chip";
    // One note for each access, not for each byte: the dword read counts once and the command
    // write once.
    EXPECT_EQ(rig.notes(sim::kWindowNoteA20Masked), 2u);

    // D1h and DFh, each once the controller took the last (it takes 20 us).
    rig.kbc.write(0x64, 0xD1);
    // Without this time DFh would replace D1h in the input buffer and never reach the output port.
    rig.clock.advance(20'000);
    rig.kbc.write(0x60, 0xDF);
    EXPECT_EQ(rig.window.read(0xFFFF0000, 1), 0xFFu) << "DFh not taken yet";
    rig.clock.advance(20'000);
    EXPECT_EQ(rig.window.read(0xFFFF0000, 1), pattern(0x10000))
        << "the gate opened on the controller's time, no status read needed";
    EXPECT_TRUE(rig.kbc.a20_enabled());
}

// --- widths -------------------------------------------------------------------------

TEST(FlashWidths, DwordIsFourByteReadsLittleEndian) {
    // The byte at the lowest address lands in bits 0 to 7: offsets 10000h to 10003h hold 52h, 59h,
    // 60h and 67h, so the dword is 67605952h. The word below ends on the last byte of the lower
    // half and reads 4B44h.
    Rig rig;
    uint32_t expect = 0;
    for (uint32_t i = 0; i < 4; ++i)
        expect |= uint32_t(pattern(0x10000 + i)) << (8 * i);
    EXPECT_EQ(rig.window.read(0xFFFF0000, 4), expect);
    uint32_t word = pattern(0xFFFE) | uint32_t(pattern(0xFFFF)) << 8;
    EXPECT_EQ(rig.window.read(0xFFFEFFFE, 2), word);
}

TEST(FlashWidths, DwordReadWhileBusyIsTheStatusInEveryByte) {
    Rig rig;
    // Start from an erased byte, from which any value can be reached by clearing bits.
    rig.chip.array()[0x10000] = 0xFF;
    rig.window.write(0xFFFF0000, kProgramSetup, 1);
    rig.window.write(0xFFFF0000, 0x12, 1);
    EXPECT_EQ(rig.window.read(0xFFFF0000, 4), 0x00000000u) << "four busy status reads";
    // Moving the clock by exactly the program time is enough to finish. The chip then stays in
    // status mode, so the same address still gives the status and not 12h.
    rig.clock.advance(rig.chip.config().timing.program_ns);
    EXPECT_EQ(rig.window.read(0xFFFF0000, 4), 0x80808080u) << "four ready status reads";
}

struct OrderCase {
    const char* name;
    uint16_t word;
    sim::FlashMode mode;  // what the second byte cycle leaves
};

void PrintTo(const OrderCase& c, std::ostream* os) {
    *os << c.name;
}

class FlashWordOrderTest : public ::testing::TestWithParam<OrderCase> {};

// The low byte goes first, to the lower address: 7090h sends 90h to FFFF0100h and then 70h to
// FFFF0101h. Each command replaces the mode, so the mode left at the end tells which byte came
// last.
TEST_P(FlashWordOrderTest, WordWriteIsTwoByteCyclesAscending) {
    Rig rig;
    rig.window.write(0xFFFF0100, GetParam().word, 2);
    EXPECT_EQ(rig.chip.mode(), GetParam().mode);
}

INSTANTIATE_TEST_SUITE_P(
    Words, FlashWordOrderTest,
    ::testing::Values(OrderCase{"90h_then_70h", 0x7090, sim::FlashMode::ReadStatus},
                      OrderCase{"70h_then_90h", 0x9070, sim::FlashMode::ReadIdentifier}),
    [](const auto& info) { return std::string(info.param.name); });

// --- processor flags ----------------------------------------------------------------

struct LimitCase {
    const char* name;
    bool flat;
    uint32_t linear;
    uint8_t width;
    bool ok;
};

void PrintTo(const LimitCase& c, std::ostream* os) {
    *os << c.name;
}

class ProcessorLimitTest : public ::testing::TestWithParam<LimitCase> {};

// Without flat limits the last byte touched has to lie below 100000h: one byte at FFFFFh passes,
// but a dword at FFFFEh ends at 100001h and is refused. A refusal leaves exactly one note, a
// permitted access none.
TEST_P(ProcessorLimitTest, AboveOneMegabyteNeedsFlatLimits) {
    const LimitCase& c = GetParam();
    sim::Clock clock;
    sim::Trace trace{sim::TraceKeeping::All};
    sim::ProcessorFlags flags;
    flags.flat_limits = c.flat;
    EXPECT_EQ(flags.flat_access_ok(c.linear, c.width, trace, clock), c.ok);
    EXPECT_EQ(trace.events().size(), c.ok ? 0u : 1u);
    if (!c.ok) {
        EXPECT_EQ(trace.events().back().what, sim::kProcessorNoteLimit);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Accesses, ProcessorLimitTest,
    ::testing::Values(LimitCase{"window_without_limits", false, 0xFFFE0000, 4, false},
                      LimitCase{"window_with_limits", true, 0xFFFE0000, 4, true},
                      LimitCase{"last_byte_below_1MB", false, 0xFFFFF, 1, true},
                      LimitCase{"dword_crossing_1MB", false, 0xFFFFE, 4, false},
                      LimitCase{"buffer_at_1MB_without", false, 0x100000, 1, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The same input word, 0, comes back with bit 0 (protection enable) set after reset(true), so the
// bit comes from the flags and not from the caller.
TEST(ProcessorMsw, VirtualModeShowsProtectionEnable) {
    sim::ProcessorFlags flags;
    EXPECT_EQ(flags.smsw(0x0000), 0x0000);
    flags.reset(true);
    EXPECT_EQ(flags.smsw(0x0000), 0x0001);
    EXPECT_FALSE(flags.flat_limits) << "reset drops the flat limits";
}

}  // namespace
