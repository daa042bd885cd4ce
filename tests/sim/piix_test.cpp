// Configuration mechanism 1 through the PIIX model: the address latch, the
// data window's byte lanes, who answers at which address, register 4Eh, and
// the reset control register at 0CF9h.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "sim/piix.h"

namespace {

using sim::Piix;
using sim::PiixConfig;
using sim::ResetRequest;

constexpr uint16_t kAddressPort = 0xCF8;
// This port lies inside the dword at 0CF8h, and the access width decides which register is meant:
// a dword at 0CF8h is the address latch, a byte here is reset control.
constexpr uint16_t kResetPort = 0xCF9;

class PiixTest : public ::testing::Test {
protected:
    explicit PiixTest(PiixConfig config = {}) : piix(trace, clock, config) {}

    // Leaves the address in the latch, so later data-window accesses in the same test go to the
    // same register.
    uint32_t config_read(uint32_t address, uint16_t port, uint8_t width) {
        piix.write(kAddressPort, address, 4);
        return piix.read(port, width);
    }

    // Members are constructed in the order they are declared, so the clock and the trace must stay
    // above piix, whose constructor is handed both.
    sim::Clock clock;
    sim::Trace trace{sim::TraceKeeping::All};
    Piix piix;
};

// --- the latch ----------------------------------------------------------------------

// CONFADD keeps bit 31 and bits 23-2; bits 30-24 and 1-0 are reserved,
// read-only and read 0 (PCI configuration mechanism #1).
struct LatchCase {
    const char* name;
    uint32_t written;
    uint32_t reads;
};

void PrintTo(const LatchCase& c, std::ostream* os) {
    *os << c.name;
}

class PiixLatchTest : public PiixTest, public ::testing::WithParamInterface<LatchCase> {};

TEST_P(PiixLatchTest, DwordAtCF8hReadsBackItsReadWriteBits) {
    const LatchCase& c = GetParam();
    // Fills the latch with a nonzero value first. The cases that expect 0 would otherwise pass
    // even if the second write never arrived.
    piix.write(kAddressPort, 0x80003800, 4);
    piix.write(kAddressPort, c.written, 4);
    EXPECT_EQ(piix.read(kAddressPort, 4), c.reads);
    EXPECT_EQ(piix.config_address(), c.reads) << "the latch holds no more than it shows";
}

// The result is the written value masked with 80FFFFFCh, so FF00384Fh reads back as 8000384Ch.
// That address is the enable bit, bus 0, device 7, function 0, register 4Ch.
INSTANTIATE_TEST_SUITE_P(
    Values, PiixLatchTest,
    ::testing::Values(LatchCase{"register_4Ch_of_device_7", 0x8000384C, 0x8000384C},
                      LatchCase{"cleared", 0x00000000, 0x00000000},
                      LatchCase{"bus_device_function_register_all_ones", 0x80FFFFFC, 0x80FFFFFC},
                      LatchCase{"enable_alone", 0x80000000, 0x80000000},
                      LatchCase{"reserved_30_24_read_0", 0x7F000000, 0x00000000},
                      LatchCase{"reserved_1_0_read_0", 0x80003803, 0x80003800},
                      LatchCase{"every_bit_written", 0xFFFFFFFF, 0x80FFFFFC},
                      LatchCase{"reserved_around_register_4Ch", 0xFF00384F, 0x8000384C}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PiixTest, ByteAndWordAtCF8hDoNotReachTheLatch) {
    piix.write(kAddressPort, 0x8000384C, 4);
    // Merged into the latch, this byte would leave 80003810h and select another register.
    piix.write(kAddressPort, 0x12, 1);
    piix.write(0xCFA, 0x3456, 2);
    EXPECT_EQ(piix.config_address(), 0x8000384Cu);
    EXPECT_EQ(piix.read(kAddressPort, 1), 0xFFu) << "byte reads there go to the ISA bus";
    EXPECT_EQ(piix.read(0xCFA, 2), 0xFFFFu);
}

TEST_F(PiixTest, ResetPutsTheConfiguredLatchBackAsTheLatchKeepsIt) {
    PiixConfig config;
    config.config_address = 0xFF003847;
    // The new configuration takes effect at once, without a reset: the read below already shows
    // FF003847h masked to 80003844h.
    piix.configure(config);
    EXPECT_EQ(piix.read(kAddressPort, 4), 0x80003844u) << "reserved bits read 0 from the start";
    // Moves the latch away from its configured value, so that the reset has something to restore.
    piix.write(kAddressPort, 0x8000384C, 4);
    piix.reset();
    EXPECT_EQ(piix.read(kAddressPort, 4), 0x80003844u);
}

// --- the data window ----------------------------------------------------------------

struct LaneCase {
    const char* name;
    uint32_t address;  // written to 0CF8h
    uint16_t port;
    uint8_t width;
    uint32_t expect;
};

void PrintTo(const LaneCase& c, std::ostream* os) {
    *os << c.name;
}

class PiixDataTest : public PiixTest, public ::testing::WithParamInterface<LaneCase> {};

// The port's offset from 0CFCh is added to the register in the latch. With 4Ch latched, a byte at
// 0CFEh is register 4Eh, and a word there covers 4Eh and 4Fh, low byte first. An access that would
// run past the dword, such as four bytes at 0CFEh, reads all ones.
TEST_P(PiixDataTest, RegisterIsLatchPlusByteLane) {
    const LaneCase& c = GetParam();
    EXPECT_EQ(config_read(c.address, c.port, c.width), c.expect);
}

// Registers 4Ch-4Fh of the default PIIX: ISA recovery timer 4Dh, 00h, X-Bus chip select
// 03h, 00h.
INSTANTIATE_TEST_SUITE_P(
    Lanes, PiixDataTest,
    ::testing::Values(LaneCase{"id_dword", 0x80003800, 0xCFC, 4, 0x122E8086},
                      LaneCase{"id_with_carried_bits_30_24_and_1_0", 0xFF003803, 0xCFC, 4,
                               0x122E8086},
                      LaneCase{"vendor_word", 0x80003800, 0xCFC, 2, 0x8086},
                      LaneCase{"device_word_at_CFEh", 0x80003800, 0xCFE, 2, 0x122E},
                      LaneCase{"class_isa_bridge", 0x80003808, 0xCFE, 2, 0x0601},
                      LaneCase{"reg_4Eh_byte_at_CFEh", 0x8000384C, 0xCFE, 1, 0x03},
                      LaneCase{"reg_4Ch_byte_at_CFCh", 0x8000384C, 0xCFC, 1, 0x4D},
                      LaneCase{"reg_4Eh_4Fh_word", 0x8000384C, 0xCFE, 2, 0x0003},
                      LaneCase{"reg_4Ch_dword", 0x8000384C, 0xCFC, 4, 0x0003004D},
                      LaneCase{"host_bridge_at_device_0", 0x80000000, 0xCFC, 4, 0x122D8086},
                      LaneCase{"function_1_absent", 0x80003900, 0xCFC, 4, 0xFFFFFFFF},
                      LaneCase{"device_8_absent", 0x80004000, 0xCFC, 4, 0xFFFFFFFF},
                      LaneCase{"bus_1_absent", 0x80013800, 0xCFC, 4, 0xFFFFFFFF},
                      LaneCase{"enable_clear_dword", 0x00003800, 0xCFC, 4, 0xFFFFFFFF},
                      LaneCase{"enable_clear_byte", 0x0000384C, 0xCFE, 1, 0xFF},
                      LaneCase{"enable_clear_word", 0x0000384C, 0xCFE, 2, 0xFFFF},
                      LaneCase{"dword_past_the_dword", 0x80003800, 0xCFE, 4, 0xFFFFFFFF}),
    [](const auto& info) { return std::string(info.param.name); });

struct PresenceCase {
    const char* name;
    bool present;
    // The ID given to the model. It differs from the expected value only when the device is absent
    // and the read gives all ones.
    uint32_t id;
    uint32_t expect;
};

void PrintTo(const PresenceCase& c, std::ostream* os) {
    *os << c.name;
}

class PiixPresenceTest : public ::testing::TestWithParam<PresenceCase> {};

TEST_P(PiixPresenceTest, RegisterZeroAsConfigured) {
    const PresenceCase& c = GetParam();
    // Builds its own model because each case needs a different configuration from the moment of
    // construction.
    sim::Clock clock;
    sim::Trace trace{sim::TraceKeeping::All};
    PiixConfig config;
    config.present = c.present;
    config.vendor_device = c.id;
    Piix piix(trace, clock, config);
    piix.write(kAddressPort, 0x80003800, 4);
    EXPECT_EQ(piix.read(0xCFC, 4), c.expect);
    piix.write(kAddressPort, 0x8000384C, 4);
    // An absent device drops the write and reads FFh. With another ID the register still takes
    // 47h, so the ID changes what register 0 reads, not whether 4Eh works.
    piix.write(0xCFE, 0x47, 1);
    EXPECT_EQ(piix.read(0xCFE, 1), c.present ? 0x47u : 0xFFu);
}

INSTANTIATE_TEST_SUITE_P(Chipsets, PiixPresenceTest,
                         ::testing::Values(PresenceCase{"default", true, 0x122E8086, 0x122E8086},
                                           PresenceCase{"other_chipset", true, 0x70008086,
                                                        0x70008086},
                                           PresenceCase{"absent", false, 0x122E8086, 0xFFFFFFFF}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PiixTest, ByteWriteAtCFEhChangesRegister4EhOnly) {
    piix.write(kAddressPort, 0x8000384C, 4);
    // Keeps the two bits already set in the default 03h and adds 44h, giving 47h. In the dword
    // read below, 4Eh is the third byte from the bottom, hence 0047004Dh.
    piix.write(0xCFE, 0x03 | 0x44, 1);
    EXPECT_EQ(piix.xbcs(), 0x47);
    EXPECT_EQ(piix.read(0xCFC, 4), 0x0047004Du) << "4Ch, 4Dh and 4Fh as they were";
}

TEST_F(PiixTest, WritesWithoutEnableBitAreDroppedAndNoted) {
    piix.write(kAddressPort, 0x0000384C, 4);
    piix.write(0xCFE, 0x47, 1);
    EXPECT_EQ(piix.xbcs(), 0x03);
    // This has to stop the test on failure, because calling back() on an empty list is undefined.
    ASSERT_FALSE(trace.events().empty());
    EXPECT_EQ(trace.events().back().what, sim::kPciNoteDisabled);
}

TEST_F(PiixTest, HeaderIsReadOnly) {
    piix.write(kAddressPort, 0x80003800, 4);
    piix.write(0xCFC, 0x12345678, 4);
    EXPECT_EQ(piix.read(0xCFC, 4), 0x122E8086u);
    piix.write(kAddressPort, 0x80000000, 4);
    piix.write(0xCFC, 0x12345678, 4);
    EXPECT_EQ(piix.read(0xCFC, 4), 0x122D8086u) << "the host bridge too";
}

TEST_F(PiixTest, Register4EhStartsAtTheConfiguredValue) {
    PiixConfig config;
    // Shares no bits with the default 03h, so the result shows that the configured value replaces
    // the default. Merging the two would read 47h.
    config.xbcs = 0x44;
    piix.configure(config);
    EXPECT_EQ(config_read(0x8000384C, 0xCFE, 1), 0x44u);
}

// --- reset control ------------------------------------------------------------------

struct ResetCase {
    const char* name;
    std::vector<uint8_t> writes;  // to 0CF9h, in order
    // The request standing after the last write, not after each one.
    ResetRequest expect;
};

void PrintTo(const ResetCase& c, std::ostream* os) {
    *os << c.name;
}

class PiixResetTest : public PiixTest, public ::testing::WithParamInterface<ResetCase> {};

TEST_P(PiixResetTest, RisingBit2RequestsAReset) {
    for (uint8_t value : GetParam().writes)
        piix.write(kResetPort, value, 1);
    EXPECT_EQ(piix.reset_requested(), GetParam().expect);
}

// A request comes when bit 2 goes from 0 to 1, and bit 1 of the same write picks the kind: 04h is
// soft, 06h is hard. Bit 1 by itself requests nothing, and setting it beforehand does not change
// the outcome of 06h.
INSTANTIATE_TEST_SUITE_P(
    Sequences, PiixResetTest,
    ::testing::Values(ResetCase{"none_written", {}, ResetRequest::None},
                      ResetCase{"bit2_soft", {0x04}, ResetRequest::Soft},
                      ResetCase{"bits21_hard", {0x06}, ResetRequest::Hard},
                      ResetCase{"bit1_then_bits21_hard", {0x02, 0x06}, ResetRequest::Hard},
                      ResetCase{"bit1_alone", {0x02}, ResetRequest::None},
                      ResetCase{"zero", {0x00}, ResetRequest::None}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PiixTest, DwordAtCF8hIsTheLatchNotResetControl) {
    // This dword carries 06h in the byte that falls on 0CF9h. Split into bytes, it would request a
    // hard reset.
    piix.write(kAddressPort, 0x00000600, 4);
    EXPECT_EQ(piix.reset_requested(), ResetRequest::None);
    // The register still reads 0, so the dword neither raised a request nor left bits behind that
    // could affect a later write.
    EXPECT_EQ(piix.read(kResetPort, 1), 0x00u);
}

}  // namespace
