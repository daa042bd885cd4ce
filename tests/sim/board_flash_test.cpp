// The flash side of the board as the program reaches it: only through
// Board::port_* and Board::phys_*, in the sequences the loader uses. PIIX
// configuration and reset control, the 8042's A20 gate, the flash window under
// both mappings and 4Eh decodes, the cache over the window, and the processor's
// limit on access above 1 MB.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "sim/board.h"

namespace {

using sim::Board;
using sim::BoardConfig;
using sim::FlashMapping;
using sim::ResetRequest;
using sim::TraceEvent;
using sim::TraceKind;

// Plays a flash loader's bus accesses against a simulated board and checks the chip's contents,
// the values read, the clock and the trace. Reaching the window takes three things in turn: A20
// opened through the 8042, flat limits loaded, and the decode bits set in register 4Eh. FlashBoard
// does all three and then clears the trace, so a test's own first access is event 0. Tests about
// one of those gates start from a bare Board instead. The tests at the end run the shortened
// status polls and hold them to the time and trace of ordinary bus cycles, for the most part on a
// second board set up alike.
constexpr uint16_t kAddressPort = 0xCF8;
constexpr uint16_t kDataPort = 0xCFC;
constexpr uint16_t kXbcsPort = 0xCFE;  // register 4Eh: lane 2 of the 4Ch dword
// CF9h lies inside the dword at CF8h, so the access width decides what is meant: a byte here is
// reset control, a dword at CF8h is the configuration address.
constexpr uint16_t kResetPort = 0xCF9;
constexpr uint16_t kKbcData = 0x60;
constexpr uint16_t kKbcStatus = 0x64;
constexpr uint8_t kInputFull = 0x02;
// Far more than a working controller needs: at 1 us a port read, its 20 us to take a byte pass in
// about twenty polls. The bound is there for a controller that does not answer.
constexpr uint32_t kKbcPolls = 1000;

// Bit 31 enables the configuration cycle and the device number starts at bit 11, so device 7 gives
// 7 * 800h = 3800h. The low byte is the register, on a dword boundary.
constexpr uint32_t kPiixRegister00 = 0x80003800;  // bus 0, device 7, function 0
constexpr uint32_t kPiixRegister4C = 0x8000384C;
// The 128 KB chip fills the last 128 KB below 4 GB. The halves are named apart because register
// 4Eh decodes them separately and the exchanged mapping swaps them.
constexpr uint32_t kWindow = 0xFFFE0000;
constexpr uint32_t kUpper = 0xFFFF0000;

// Must give the same form as the addresses in the board's fault text, since the limit tests
// compare whole strings: FFFE0000 becomes "FFFE0000h".
std::string hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%08Xh", unsigned(value));
    return text;
}

// Counts notes whose text matches exactly. It looks through events(), so its callers turn on
// keep_all() before the actions they want counted.
size_t count_notes(Board& b, const std::string& what) {
    size_t n = 0;
    for (const TraceEvent& e : b.trace().events())
        n += e.kind == TraceKind::Note && e.what == what;
    return n;
}

// Status reads until the 8042 has taken the last byte; false if it never does.
bool wait_input_empty(Board& b) {
    // The status reads themselves take board time, which is what lets the controller get to its
    // byte. When the 8042 is not decoded the port reads FFh, bit 1 looks set for good, and the
    // loop runs out and returns false.
    for (uint32_t i = 0; i < kKbcPolls; ++i)
        if (!(b.port_read(kKbcStatus, 1) & kInputFull)) return true;
    return false;
}

// The loader's gate sequence: D1h to 64h, DFh to 60h, each after the buffer emptied.
bool open_a20(Board& b) {
    // D1h announces that the next data byte goes to the output port, and in DFh bit 1, the A20
    // gate, is set. A byte written while the input buffer is still full would overrun the one
    // before it, hence a wait ahead of both writes. The last wait matters too: the gate opens when
    // the controller takes DFh, not when it is written.
    if (!wait_input_empty(b)) return false;
    b.port_write(kKbcStatus, 0xD1, 1);
    if (!wait_input_empty(b)) return false;
    b.port_write(kKbcData, 0xDF, 1);
    return wait_input_empty(b);
}

void write_xbcs(Board& b, uint8_t value) {
    // The latch has to point at the 4Ch dword before the byte goes to CFEh. It stays there
    // afterwards, so a later access to CFEh reaches 4Eh again without a new address.
    b.port_write(kAddressPort, kPiixRegister4C, 4);
    b.port_write(kXbcsPort, value, 1);
}

// A board as the flash routines find it after their set-up: A20 open, 4 GB
// limits, 4Eh as given. The chip holds a pattern that is neither 00h nor FFh.
class FlashBoard {
public:
    // The default 47h is the board's reset value 03h with the loader's write-enable and decode
    // bits 44h ORed in.
    explicit FlashBoard(BoardConfig config = {}, uint8_t xbcs = 0x47) : b(config) {
        b.trace().keep_all();
        // Filled straight into the array, with no bus cycles. Offset 12000h, for example, gets 5Ah
        // ^ 00h ^ 20h = 7Ah.
        for (uint32_t i = 0; i < sim::kFlashBytes; ++i)
            b.flash().array()[i] = uint8_t(0x5A ^ i ^ (i >> 8));
        // EXPECT and not ASSERT, because gtest's fatal checks return from the function and cannot
        // be used in a constructor.
        EXPECT_TRUE(open_a20(b));
        b.load_flat_limits();
        write_xbcs(b, xbcs);
        // Drops the set-up's events, so that tests can name their own accesses by index from 0.
        // The clock is not put back, and tests that need a given time move it themselves.
        b.trace().clear();
    }
    // Looks at the cell array directly, past the bus, the cache and the chip's current mode, so it
    // costs no board time and leaves no event.
    uint8_t chip(uint32_t offset) const { return b.flash().array()[offset]; }

    Board b;
};

// Turns a processor address in the window into a place in the chip. FFFF1234h is 11234h into the
// window; the exchanged mapping flips bit 16 and gives 01234h. An address below the window would
// wrap around, so callers pass window addresses.
uint32_t chip_offset(FlashMapping mapping, uint32_t phys) {
    const uint32_t offset = phys - kWindow;
    return mapping == FlashMapping::Exchanged ? offset ^ 0x10000 : offset;
}

// --- PIIX configuration ----------------------------------------------------------

struct IdentityCase {
    const char* name;
    bool present;
    uint32_t configured;
    // What the dword read gives. For an absent function this is all ones, whatever identity was
    // configured.
    uint32_t read;
};

void PrintTo(const IdentityCase& c, std::ostream* os) {
    *os << c.name;
}

class PiixIdentityTest : public ::testing::TestWithParam<IdentityCase> {};

TEST_P(PiixIdentityTest, Register00hAsADwordAt0CFCh) {
    const IdentityCase& c = GetParam();
    BoardConfig config;
    config.piix.present = c.present;
    config.piix.vendor_device = c.configured;
    Board b(config);
    b.trace().keep_all();
    b.port_write(kAddressPort, kPiixRegister00, 4);
    EXPECT_EQ(b.port_read(kDataPort, 4), c.read);
    EXPECT_EQ(b.port_read(kAddressPort, 4), kPiixRegister00) << "the latch reads back";
}

INSTANTIATE_TEST_SUITE_P(
    Boards, PiixIdentityTest,
    ::testing::Values(IdentityCase{"r86tk_122E8086h", true, 0x122E8086, 0x122E8086},
                      IdentityCase{"other_bridge", true, 0x70008086, 0x70008086},
                      IdentityCase{"function_absent", false, 0x122E8086, 0xFFFFFFFF}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PiixLatch, ReservedBitsReadZeroThroughTheBusAndFromTheConfig) {
    // The configured start value has to go through the same mask as a bus write, so the test tries
    // both ways in.
    BoardConfig config;
    config.piix.config_address = 0x7F000003;  // only reserved bits: none of them stick
    Board b(config);
    b.trace().keep_all();
    EXPECT_EQ(b.config_address(), 0u);
    EXPECT_EQ(b.port_read(kAddressPort, 4), 0u) << "the latch before the program";

    // Bits 30-24 and 1-0 written along with a register 00h address: they read
    // 0, and the data port still reaches register 00h.
    b.port_write(kAddressPort, 0x7F000003 | kPiixRegister00, 4);
    EXPECT_EQ(b.port_read(kAddressPort, 4), kPiixRegister00);
    EXPECT_EQ(b.config_address(), kPiixRegister00);
    EXPECT_EQ(b.port_read(kDataPort, 4), 0x122E8086u);
}

TEST(PiixXbcs, Register4EhThroughTheByteLaneAt0CFEh) {
    BoardConfig config;
    config.piix.xbcs = 0x03;
    Board b(config);
    b.trace().keep_all();
    b.port_write(kAddressPort, kPiixRegister4C, 4);
    EXPECT_EQ(b.port_read(kXbcsPort, 1), 0x03u);
    // The loader's way of setting its bits: read 4Eh, OR in 44h, write it back, which gives 47h
    // here.
    b.port_write(kXbcsPort, 0x03 | 0x44, 1);
    EXPECT_EQ(b.piix_register(0x4E), 0x47);
    EXPECT_EQ(b.port_read(kXbcsPort, 1), 0x47u);
    // A write to lane 2 must change that one byte of the dword; 4Ch is lane 0 of the same dword.
    EXPECT_EQ(b.piix_register(0x4C), 0x4D) << "the neighbouring byte untouched";

    b.power_on();
    EXPECT_EQ(b.piix_register(0x4E), 0x03) << "power-on: the configured value again";
}

// Bits 1 and 0 are the 8042's and the CMOS's chip selects. A loader that
// writes its write-enable bits (44h) into 4Eh instead of ORing them in
// switches both off; then the ports float and every write there is lost.
struct XbcsDecodeCase {
    const char* name;
    uint8_t written;  // into 4Eh, after the board's 03h
    uint8_t reads_back;
    bool kbc;
    bool cmos;
};

void PrintTo(const XbcsDecodeCase& c, std::ostream* os) {
    *os << c.name;
}

class XbcsDecodeTest : public ::testing::TestWithParam<XbcsDecodeCase> {};

TEST_P(XbcsDecodeTest, KbcAndCmosAnswerOnlyWhileDecoded) {
    const XbcsDecodeCase& c = GetParam();
    Board b;
    b.cmos().bytes()[0x20] = 0xA5;
    // With interrupts off no keyboard interrupt can fetch the waiting byte before the test reads
    // port 60h itself.
    b.cpu().interrupt_flag = false;
    b.kbc().queue_output(0x1E);  // a key's make code waits in the 8042
    // The latch is set once for the whole test. The later accesses to CFEh, including the one that
    // restores 03h, rely on its still pointing at 4Ch.
    b.port_write(kAddressPort, kPiixRegister4C, 4);
    b.port_write(kXbcsPort, c.written, 1);
    EXPECT_EQ(b.port_read(kXbcsPort, 1), c.reads_back);

    // Taken before port 60h is read, since a decoded read there may remove a byte. An undecoded
    // one must leave the count as it was.
    const size_t queued = b.kbc().output_queued();
    const uint8_t status = uint8_t(b.port_read(kKbcStatus, 1));
    const uint8_t data = uint8_t(b.port_read(kKbcData, 1));
    EXPECT_EQ(status == 0xFF, !c.kbc) << "status " << hex(status);
    if (!c.kbc) {
        EXPECT_EQ(data, 0xFF) << "the data port floats too";
        EXPECT_EQ(b.kbc().output_queued(), queued) << "no byte was taken from the 8042";
    }
    // Without the decode, open_a20 fails at its first wait: the floating status FFh has the
    // input-full bit set in all 1,000 polls. The && then skips the look at the gate.
    EXPECT_EQ(open_a20(b) && b.a20_enabled(), c.kbc) << "D1h and DFh reach the 8042 or nobody";

    b.port_write(0x70, 0x20, 1);
    EXPECT_EQ(b.port_read(0x71, 1), c.cmos ? 0xA5u : 0xFFu);
    b.port_write(0x71, 0x00, 1);
    // Checked in the array and not through port 71h, because with the decode off that port would
    // read FFh whatever the CMOS holds.
    EXPECT_EQ(b.cmos().bytes()[0x20], c.cmos ? 0x00 : 0xA5) << "the write reached the CMOS";

    // Decoding is switched back on, and the index is written again because the earlier write to
    // 70h was lost while bit 0 was clear. The byte is then 00h if the test's write got through and
    // A5h if it did not.
    b.port_write(kXbcsPort, 0x03, 1);
    b.port_write(0x70, 0x20, 1);
    EXPECT_EQ(b.port_read(0x71, 1), c.cmos ? 0x00u : 0xA5u) << "decoded again: the byte kept";
}

INSTANTIATE_TEST_SUITE_P(
    Writes, XbcsDecodeTest,
    ::testing::Values(XbcsDecodeCase{"or_44h_keeps_both", 0x47, 0x47, true, true},
                      XbcsDecodeCase{"reset_value_03h", 0x03, 0x03, true, true},
                      XbcsDecodeCase{"plain_44h_loses_both", 0x44, 0x44, false, false},
                      XbcsDecodeCase{"bit_1_alone_kbc_only", 0x46, 0x46, true, false},
                      XbcsDecodeCase{"bit_0_alone_cmos_only", 0x45, 0x45, false, true},
                      XbcsDecodeCase{"all_ones_bit_3_reserved", 0xFF, 0xF7, true, true},
                      XbcsDecodeCase{"zero", 0x00, 0x00, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// --- 8042 and A20 ----------------------------------------------------------------------

TEST(KbcA20, ClosedAtBootOpensOnlyOnceTheControllerTookDFh) {
    Board b;
    b.trace().keep_all();
    EXPECT_FALSE(b.a20_enabled()) << "DOS without HIMEM leaves A20 masked";
    ASSERT_TRUE(wait_input_empty(b));
    b.port_write(kKbcStatus, 0xD1, 1);
    // This read starts right after the command's own cycle, well inside the 20 us the controller
    // takes, so the buffer must still show full.
    EXPECT_TRUE(b.port_read(kKbcStatus, 1) & kInputFull) << "the command takes time";
    ASSERT_TRUE(wait_input_empty(b));
    b.port_write(kKbcData, 0xDF, 1);
    // a20_enabled() looks at the board without a bus cycle, so no time passes between the write of
    // DFh and this check.
    EXPECT_FALSE(b.a20_enabled()) << "the byte still waits in the input buffer";
    ASSERT_TRUE(wait_input_empty(b));
    EXPECT_TRUE(b.a20_enabled());
}

TEST(KbcA20, ConfiguredOpenOrStuck) {
    BoardConfig open;
    open.kbc.output_port = 0xDF;
    EXPECT_TRUE(Board(open).a20_enabled());

    BoardConfig stuck;
    stuck.kbc.stuck = true;
    Board b(stuck);
    b.trace().keep_all();
    EXPECT_FALSE(open_a20(b)) << "the input buffer never empties";
    // The byte is forced in without waiting, and the hundred status reads after it give a working
    // controller ample time to act. The gate must stay shut even so.
    b.port_write(kKbcData, 0xDF, 1);
    for (int i = 0; i < 100; ++i)
        b.port_read(kKbcStatus, 1);
    EXPECT_FALSE(b.a20_enabled());
}

TEST(KbcA20, MaskedGateKeepsTheWindowFromTheChip) {
    Board b;
    b.trace().keep_all();
    // Under the default direct mapping FFFFFFF0h is offset 1FFF0h. The value 3Ch differs from the
    // FFh that an unanswered read gives, so the two reads below can be told apart.
    b.flash().array()[0x1FFF0] = 0x3C;
    // Loaded before the first read, so that A20 is the one thing still in the way; without the
    // limits the read would fault instead.
    b.load_flat_limits();
    EXPECT_EQ(b.phys_read(0xFFFFFFF0, 1), 0xFFu) << "A20 masked: FFEFFFF0h answers nothing";
    ASSERT_TRUE(open_a20(b));
    EXPECT_EQ(b.phys_read(0xFFFFFFF0, 1), 0x3Cu);
}

// --- the flash window -------------------------------------------------------------------

class MappingTest : public ::testing::TestWithParam<FlashMapping> {
protected:
    BoardConfig config() const {
        BoardConfig c;
        c.mapping = GetParam();
        return c;
    }
};

TEST_P(MappingTest, IdentifierSequenceThenReadArray) {
    FlashBoard f(config());
    Board& b = f.b;
    const uint32_t probe = kUpper + 0x1234;
    // Taken from the array up front, as the value the window must show again once FFh has ended
    // the identifier mode.
    const uint8_t array_byte = f.chip(chip_offset(GetParam(), probe));

    b.phys_write(kWindow, 0x90, 1);
    EXPECT_FALSE(b.flash_in_read_array());
    // Address bit 0 selects the code: even addresses give 89h and odd ones 94h. The exchange flips
    // bit 16 alone, so both mappings read the same codes here.
    EXPECT_EQ(b.phys_read(kWindow, 1), 0x89u) << "manufacturer code";
    EXPECT_EQ(b.phys_read(kWindow + 1, 1), 0x94u) << "device code";
    b.phys_write(kWindow, 0xFF, 1);
    EXPECT_TRUE(b.flash_in_read_array());
    EXPECT_EQ(b.phys_read(probe, 1), array_byte);

    const std::vector<TraceEvent>& e = b.trace().events();
    // Stops the test before the indexing below if the trace is too short. The sequence leaves a
    // write, two reads, a write and the probe read, in that order.
    ASSERT_GE(e.size(), 4u);
    EXPECT_EQ(e[0].kind, TraceKind::MemoryWrite);
    EXPECT_EQ(e[0].address, kWindow);
    EXPECT_EQ(e[0].value, 0x90u);
    EXPECT_EQ(e[0].width, 1);
    EXPECT_EQ(e[1].kind, TraceKind::MemoryRead);
    EXPECT_EQ(e[1].value, 0x89u);
    EXPECT_EQ(e[2].address, kWindow + 1);
    EXPECT_EQ(e[2].value, 0x94u);
}

TEST_P(MappingTest, BootBlockAnswersWhereTheMappingPutsIt) {
    FlashBoard f(config());
    // The boot block is the chip's last 8 KB, from offset 1E000h. The exchange turns 1E000h into
    // 0E000h, which puts the block at FFFEE000h and its last byte at FFFEFFFFh.
    const uint32_t boot = GetParam() == FlashMapping::Direct ? 0xFFFFE000 : 0xFFFEE000;
    EXPECT_EQ(f.b.phys_read(boot, 1), f.chip(0x1E000));
    EXPECT_EQ(f.b.phys_read(boot + 0x1FFF, 1), f.chip(0x1FFFF));
}

INSTANTIATE_TEST_SUITE_P(Mappings, MappingTest,
                         ::testing::Values(FlashMapping::Direct, FlashMapping::Exchanged),
                         [](const auto& info) { return sim::flash_mapping_name(info.param); });

struct ProgramCase {
    const char* name;
    FlashMapping mapping;
    // Two bits matter in these cases: 04h enables writes to the flash and 40h decodes the lower
    // half of the window. A write to the lower half needs both, one to the upper half needs 04h.
    uint8_t xbcs;
    uint32_t address;
    bool reaches_chip;
};

void PrintTo(const ProgramCase& c, std::ostream* os) {
    *os << c.name;
}

class ProgramDecodeTest : public ::testing::TestWithParam<ProgramCase> {};

TEST_P(ProgramDecodeTest, ByteProgramReachesTheChipOnlyWithTheDecodeBits) {
    const ProgramCase& c = GetParam();
    BoardConfig config;
    config.mapping = c.mapping;
    FlashBoard f(config, c.xbcs);
    const uint32_t offset = chip_offset(c.mapping, c.address);
    const uint8_t before = f.chip(offset);
    // Programming can turn a 1 into a 0 but not back. At offset 12000h the pattern byte 7Ah gives
    // 7Ah & 81h = 00h, which also differs from the old byte, so a program that got through is
    // visible.
    const uint8_t data = uint8_t(before & 0x81);  // clears bits: always programmable

    // 40h announces a byte program and the next write carries the data. After that, reads show the
    // chip's status, with bit 7 set once it is done.
    f.b.phys_write(c.address, 0x40, 1);
    f.b.phys_write(c.address, data, 1);
    // The limit of 100 is needed by the cases whose writes are blocked. The chip then stays in
    // read-array mode, and a byte such as 7Ah has bit 7 clear however often it is read.
    for (int i = 0; i < 100 && !(f.b.phys_read(c.address, 1) & 0x80); ++i) {
    }
    // Leaves the status mode that the program started. Where writes are blocked this one is lost
    // as well, but the chip has not left read-array mode there.
    f.b.phys_write(c.address, 0xFF, 1);
    EXPECT_EQ(f.chip(offset), c.reaches_chip ? data : before);
    EXPECT_TRUE(f.b.flash_in_read_array());
}

// The decode goes by the processor's address, not by the place in the chip. With the mapping
// exchanged, FFFE1000h is chip offset 11000h, yet it still needs bit 6 as part of the window's
// lower half.
INSTANTIATE_TEST_SUITE_P(
    Decodes, ProgramDecodeTest,
    ::testing::Values(
        ProgramCase{"upper_44h_direct", FlashMapping::Direct, 0x44, 0xFFFF2000, true},
        ProgramCase{"upper_04h_direct", FlashMapping::Direct, 0x04, 0xFFFF2000, true},
        ProgramCase{"upper_40h_no_write_enable", FlashMapping::Direct, 0x40, 0xFFFF2000, false},
        ProgramCase{"upper_03h_reset_value", FlashMapping::Direct, 0x03, 0xFFFF2000, false},
        ProgramCase{"lower_44h_direct", FlashMapping::Direct, 0x44, 0xFFFE1000, true},
        ProgramCase{"lower_04h_not_decoded", FlashMapping::Direct, 0x04, 0xFFFE1000, false},
        ProgramCase{"lower_44h_exchanged", FlashMapping::Exchanged, 0x44, 0xFFFE1000, true},
        ProgramCase{"upper_44h_exchanged", FlashMapping::Exchanged, 0x44, 0xFFFF2000, true},
        ProgramCase{"lower_04h_exchanged", FlashMapping::Exchanged, 0x04, 0xFFFE1000, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Here 4Eh holds 04h, so bit 6 is clear and nothing answers in the lower half. The upper half
// reads normally with the same setting.
TEST(FlashWindowDecode, LowerHalfWithoutBit6ReadsAllOnes) {
    FlashBoard f({}, 0x04);
    EXPECT_EQ(f.b.phys_read(kWindow + 0x10, 4), 0xFFFFFFFFu);
    EXPECT_EQ(f.b.phys_read(kUpper + 0x10, 1), f.chip(0x10010)) << "the upper half always";
}

// --- the cache over the window --------------------------------------------------------

TEST(FlashCacheOnTheBus, DwordReadsAreStaleAfterAModeChangeUntilFlushed) {
    FlashBoard f;
    Board& b = f.b;
    const uint32_t at = kUpper + 0x100;
    // Put together in little-endian order, as the bus returns a dword: the bytes 5Bh, 5Ah, 59h and
    // 58h give 58595A5Bh.
    const uint32_t array = uint32_t(f.chip(0x10100)) | uint32_t(f.chip(0x10101)) << 8 |
                           uint32_t(f.chip(0x10102)) << 16 | uint32_t(f.chip(0x10103)) << 24;
    // This read also fills the cache line. The stale value expected after the mode change depends
    // on it.
    ASSERT_EQ(b.phys_read(at, 4), array);

    // A command write goes to the chip and leaves the cached line alone, which is why a flush has
    // to follow each mode change before dword reads can be believed.
    b.phys_write(kUpper, 0x90, 1);
    EXPECT_EQ(b.phys_read(at, 4), array) << "the line filled in read-array mode";
    EXPECT_EQ(b.phys_read(at, 1), 0x89u) << "a byte read is a bus cycle, uncached";
    b.flush_caches();
    EXPECT_EQ(b.phys_read(at, 4), 0x94899489u) << "after WBINVD: the identifier codes";

    b.phys_write(kUpper, 0xFF, 1);
    EXPECT_EQ(b.phys_read(at, 4), 0x94899489u) << "stale the other way round";
    b.flush_caches();
    EXPECT_EQ(b.phys_read(at, 4), array);
    EXPECT_EQ(count_notes(b, sim::kCacheNoteFlush), 2u) << "each flush on record";
}

// --- processor limits -----------------------------------------------------------------

struct LimitCase {
    const char* name;
    uint32_t address;
    uint8_t width;
    bool write;
};

void PrintTo(const LimitCase& c, std::ostream* os) {
    *os << c.name;
}

class FlatLimitTest : public ::testing::TestWithParam<LimitCase> {};

TEST_P(FlatLimitTest, AccessAbove1MbWithoutLimitsFaults) {
    const LimitCase& c = GetParam();
    BoardConfig config;
    // A20 is open and 4Eh already holds 47h through the configuration, so the missing limits are
    // the one thing left that can stop the access.
    config.kbc.output_port = 0xDF;
    config.piix.xbcs = 0x47;
    Board b(config);
    b.trace().keep_all();
    if (c.write) {
        b.phys_write(c.address, 0x90, c.width);
    } else {
        // A read that faults still returns a value, all ones in the width asked for; the fault
        // itself is reported through fault_pending().
        EXPECT_EQ(b.phys_read(c.address, c.width), c.width == 4 ? 0xFFFFFFFFu : 0xFFu);
    }
    ASSERT_TRUE(b.fault_pending());
    EXPECT_EQ(b.fault_text(), std::string(sim::kProcessorNoteLimit) + " at " + hex(c.address));
    EXPECT_EQ(count_notes(b, sim::kProcessorNoteLimit), 1u);
    for (const TraceEvent& e : b.trace().events())
        EXPECT_NE(e.kind, c.write ? TraceKind::MemoryWrite : TraceKind::MemoryRead)
            << "the access never reached the bus";
    EXPECT_TRUE(b.flash_in_read_array()) << "no command reached the chip";

    b.load_flat_limits();
    EXPECT_EQ(count_notes(b, sim::kBoardNoteFlatLimits), 1u);
    // An access that now succeeds must neither clear the standing fault nor replace its text.
    b.phys_read(kUpper, 1);
    EXPECT_EQ(b.fault_text(), std::string(sim::kProcessorNoteLimit) + " at " + hex(c.address))
        << "the first fault is the one the run ends on";
    b.power_on();
    EXPECT_FALSE(b.fault_pending());
    EXPECT_FALSE(b.processor().flat_limits) << "a reset processor has real-mode limits";
}

INSTANTIATE_TEST_SUITE_P(Accesses, FlatLimitTest,
                         ::testing::Values(LimitCase{"window_byte_read", 0xFFFE0000, 1, false},
                                           LimitCase{"window_dword_read", 0xFFFFFFFC, 4, false},
                                           LimitCase{"window_command_write", 0xFFFF0000, 1, true},
                                           LimitCase{"first_byte_past_1mb", 0x00100000, 1, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FlatLimits, ConventionalMemoryNeedsNone) {
    Board b;
    b.trace().keep_all();
    // 2E100h lies below 1 MB, within real-mode limits, so neither load_flat_limits() nor an open
    // A20 is called for.
    b.phys_write(0x2E100, 0xA55A3CC3, 4);
    EXPECT_EQ(b.phys_read(0x2E100, 4), 0xA55A3CC3u);
    EXPECT_FALSE(b.fault_pending());
}

// --- processor mode -----------------------------------------------------------------

TEST(MachineStatusWord, ProtectionEnableShowsOnlyInV86) {
    // Bit 0 of the machine status word is the protection enable bit. A program in virtual-8086
    // mode runs on a processor in protected mode, so it reads 1 there.
    Board real;
    EXPECT_EQ(real.machine_status_word() & 1, 0);
    BoardConfig config;
    config.v86 = true;
    Board v86(config);
    EXPECT_EQ(v86.machine_status_word() & 1, 1) << "SMSW under a memory manager";
}

// --- reset -------------------------------------------------------------------------------

struct ResetCase {
    const char* name;
    // Does the bus writes of one case on a fresh board. Where the 8042 is involved it also has to
    // let the time pass that the controller needs.
    std::function<void(Board&)> act;
    ResetRequest expected;
};

void PrintTo(const ResetCase& c, std::ostream* os) {
    *os << c.name;
}

class ResetTest : public ::testing::TestWithParam<ResetCase> {};

TEST_P(ResetTest, RequestIsRecordedOnTheBoard) {
    const ResetCase& c = GetParam();
    Board b;
    b.trace().keep_all();
    c.act(b);
    EXPECT_EQ(b.reset_kind(), c.expected);
    EXPECT_EQ(b.reset_requested(), c.expected != ResetRequest::None);
    // Both kinds of note are added up, so a request recorded twice, or once as each kind, fails
    // the count of one.
    const size_t notes =
        count_notes(b, sim::kBoardNoteResetHard) + count_notes(b, sim::kBoardNoteResetSoft);
    EXPECT_EQ(notes, c.expected == ResetRequest::None ? 0u : 1u);
    b.power_on();
    EXPECT_FALSE(b.reset_requested());
}

INSTANTIATE_TEST_SUITE_P(
    Requests, ResetTest,
    ::testing::Values(ResetCase{"cf9_00h_then_06h_hard",
                                [](Board& b) {
                                    // A reset starts when bit 2 goes from 0 to 1, and bit 1 says
                                    // which kind: 06h is hard and 04h is soft. Writing 00h first
                                    // makes sure that 06h brings an edge.
                                    b.port_write(kResetPort, 0x00, 1);
                                    b.port_write(kResetPort, 0x06, 1);
                                },
                                ResetRequest::Hard},
                      ResetCase{"cf9_04h_soft", [](Board& b) { b.port_write(kResetPort, 0x04, 1); },
                                ResetRequest::Soft},
                      ResetCase{"cf9_02h_no_edge",
                                [](Board& b) { b.port_write(kResetPort, 0x02, 1); },
                                ResetRequest::None},
                      ResetCase{"cf9_06h_twice_counts_once",
                                [](Board& b) {
                                    // 06h makes a hard request, 00h drops bit 2 again, and 04h
                                    // then brings a second edge that would ask for a soft one. The
                                    // first request must stand, with a single note.
                                    b.port_write(kResetPort, 0x06, 1);
                                    b.port_write(kResetPort, 0x00, 1);
                                    b.port_write(kResetPort, 0x04, 1);
                                },
                                ResetRequest::Hard},
                      ResetCase{"cf9_word_access_ignored",
                                [](Board& b) { b.port_write(kResetPort, 0x0606, 2); },
                                ResetRequest::None},
                      ResetCase{"kbc_pulse_FEh_soft",
                                [](Board& b) {
                                    b.port_write(kKbcStatus, 0xFE, 1);
                                    // The wait is there for the time it takes: the pulse comes
                                    // when the controller takes FEh, not when it is written. Its
                                    // result does not matter here.
                                    wait_input_empty(b);
                                },
                                ResetRequest::Soft},
                      // The controller acts on its own time, status read or not:
                      // 25 cycles to port 80h outlast its 20 us.
                      ResetCase{"kbc_pulse_FEh_then_other_ports_soft",
                                [](Board& b) {
                                    b.port_write(kKbcStatus, 0xFE, 1);
                                    for (int i = 0; i < 25; ++i)
                                        b.port_write(0x80, 0x00, 1);
                                },
                                ResetRequest::Soft},
                      ResetCase{"kbc_pulse_FEh_not_yet_taken",
                                [](Board& b) {
                                    b.port_write(kKbcStatus, 0xFE, 1);
                                    // Ten port cycles are about 10 us, half of what the controller
                                    // needs, so the byte is still waiting and no reset may be
                                    // recorded yet.
                                    for (int i = 0; i < 10; ++i)
                                        b.port_write(0x80, 0x00, 1);
                                },
                                ResetRequest::None}),
    [](const auto& info) { return std::string(info.param.name); });

// --- power-on ------------------------------------------------------------------------

TEST(FlashPowerOn, KeepsTheChipsContentsAndResetsTheRest) {
    BoardConfig config;
    // Different from 8000384Ch, which the set-up leaves in the latch, so the check below shows
    // that power-on loads the configured value.
    config.piix.config_address = 0x80003804;
    FlashBoard f(config);
    Board& b = f.b;
    b.flash().array()[0x0ABCD] = 0x3C;
    // This write and the dword read after it give the board something to lose: a chip in
    // identifier mode and a filled cache line.
    b.phys_write(kWindow, 0x90, 1);
    b.phys_read(kUpper, 4);

    b.power_on();
    EXPECT_EQ(b.flash().array()[0x0ABCD], 0x3C) << "the array is the chip, not its state";
    EXPECT_TRUE(b.flash_in_read_array());
    EXPECT_FALSE(b.a20_enabled());
    // FlashBoard had set 47h; power-on brings back the 03h of the default configuration.
    EXPECT_EQ(b.piix_register(0x4E), 0x03);
    EXPECT_EQ(b.config_address(), 0x80003804u);
    EXPECT_EQ(b.flash_cache().lines_cached(), 0u);
}

}  // namespace

// --- status polls repeated at once ----------------------------------------------------

constexpr uint32_t kParameterBlock = kWindow + 0x1C000;  // under the direct mapping
// Bit 7 of the status byte: clear while the chip is erasing, set when it has finished.
constexpr uint8_t kReady = 0x80;

// One way for a run of polls to end. With "most" at 1000 the chip, a cut or a pulse ends it, since
// the erase lasts about 80 polls; with 20 the limit itself does.
struct RepeatCase {
    const char* name;
    uint64_t most;
    void (*arm)(Board&, std::vector<uint64_t>& pulses);  // before the erase starts
    bool reaches_ready;  // else the power falls in the polls
};

void PrintTo(const RepeatCase& c, std::ostream* os) {
    *os << c.name;
}

// Compares repeat_busy_polls() on one board with single polls on a second board prepared the same
// way. A poll is a one-byte status read followed by one word written to the delay port.
class RepeatPollTest : public ::testing::TestWithParam<RepeatCase> {
protected:
    // One poll as the loader makes it; false once it shows ready or the board answers.
    static bool poll(Board& b) {
        // The delay write is made even when the read already shows ready, so a last poll leaves
        // the same events on both boards. The answer is looked at after it, because the power may
        // fall during the write.
        const uint32_t status = b.phys_read(kParameterBlock, 1);
        b.port_write(sim::kDelayPort, 0, 2);
        return !(status & kReady) && b.answer() == sim::BoardAnswer::None;
    }
    // A parameter block erase of 100 us (80 polls), and the first poll of it.
    static uint8_t start_erase(FlashBoard& f, std::vector<uint64_t>& pulses,
                               const RepeatCase& c) {
        // Armed before the two erase commands, so times set here count from just before the erase.
        if (c.arm) c.arm(f.b, pulses);
        // 20h asks for a block erase and D0h confirms it. Reads of the chip then give its status,
        // with no further command.
        f.b.phys_write(kParameterBlock, 0x20, 1);
        f.b.phys_write(kParameterBlock, 0xD0, 1);
        return uint8_t(f.b.phys_read(kParameterBlock, 1));
    }
    static BoardConfig config() {
        BoardConfig config;
        config.flash.timing.parameter_erase_ns = 100'000;
        return config;
    }
};

// The polls it does are the ones the bus would do, to the trace event; it
// stops where the next poll would find the chip ready or need the board.
TEST_P(RepeatPollTest, DoesWhatEachPollWouldAndStopsWhereThePollsDiffer) {
    const RepeatCase& c = GetParam();
    FlashBoard at_once(config()), one_by_one(config());
    std::vector<uint64_t> pulses_at_once, pulses_one_by_one;
    const uint8_t status = start_erase(at_once, pulses_at_once, c);
    ASSERT_EQ(start_erase(one_by_one, pulses_one_by_one, c), status);
    ASSERT_FALSE(status & kReady);
    // start_erase ended with the read of the first poll. These writes complete that poll, so both
    // boards stand between two polls when the comparison starts.
    at_once.b.port_write(sim::kDelayPort, 0, 2);
    one_by_one.b.port_write(sim::kDelayPort, 0, 2);

    const uint64_t done = at_once.b.repeat_busy_polls(kParameterBlock, status, c.most);
    EXPECT_GT(done, 0u);
    EXPECT_LE(done, c.most);
    // One of the next two polls is one the board has to see: the chip ready,
    // the power falling, a pulse (it may stop a poll early, never late).
    const size_t pulses_before = pulses_at_once.size();
    // Counts the polls that came back busy after the batch. The poll that ends the run is left
    // out, here and in the count for the other board, so the two totals can be compared.
    uint64_t more = 0;  // after it, one poll at a time to the end
    bool busy = true;
    for (int i = 0; i < 2 && busy; ++i) {
        busy = poll(at_once.b);
        more += busy;
    }
    // If the batch did all it was asked for, the limit explains the stop. If not, one of the two
    // polls above must have ended the run or set off a pulse.
    if (done < c.most) {
        EXPECT_TRUE(!busy || pulses_at_once.size() > pulses_before)
            << "it stopped short of polls it could do";
    }
    while (busy && poll(at_once.b))
        ++more;
    uint64_t polls = 0;
    // The reference run: polls made one by one until the chip is ready or the board answers.
    while (poll(one_by_one.b))
        ++polls;
    // Equal totals mean the batch neither skipped a poll nor did one too many. The clock, the
    // pulse times and the trace lines below must agree as well.
    EXPECT_EQ(done + more, polls);
    EXPECT_EQ(at_once.b.clock().now_ns(), one_by_one.b.clock().now_ns());
    EXPECT_EQ(at_once.b.powered(), c.reaches_ready);
    EXPECT_EQ(one_by_one.b.powered(), at_once.b.powered());
    EXPECT_EQ(pulses_at_once, pulses_one_by_one);
    const auto& a = at_once.b.trace().events();
    const auto& b = one_by_one.b.trace().events();
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i)
        ASSERT_EQ(sim::trace_line(a[i]), sim::trace_line(b[i])) << "event " << i;
}

INSTANTIATE_TEST_SUITE_P(
    Polls, RepeatPollTest,
    ::testing::Values(
        RepeatCase{"to_the_chip_ready", 1000, nullptr, true},
        RepeatCase{"as_many_as_asked", 20, nullptr, true},
        RepeatCase{"up_to_a_cut_in_the_erase",
                   1000,
                   [](Board& b, std::vector<uint64_t>&) {
                       // 50,000 ns is about 40 polls of 1,250 ns, halfway through the erase, so
                       // the power goes before the chip can show ready.
                       b.arm_power_cut(sim::PowerCut{sim::PowerCutAt::Time,
                                                     b.clock().now_ns() + 50'000});
                   },
                   false},
        RepeatCase{"up_to_each_pulse",
                   1000,
                   [](Board& b, std::vector<uint64_t>& pulses) {
                       // 30,000 ns is about 24 polls, so a pulse comes due while the erase is
                       // still running. The callback notes the board time, and those times must be
                       // the same on both boards.
                       b.set_pulse(30'000, [&b, &pulses] { pulses.push_back(b.clock().now_ns()); });
                   },
                   true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RepeatPolls, NoneWhereAPollWouldNotReadTheBusyChip) {
    struct Case {
        const char* name;
        uint32_t address;
        void (*before)(Board&);
    };
    // Apart from chip_ready, the cases start a real erase first, so that the address, the fault or
    // the cut is what makes the call refuse.
    const Case cases[] = {
        {"chip_ready", kParameterBlock, [](Board&) {}},
        {"below_the_window", 0x00100000, [](Board& b) {
             b.phys_write(kParameterBlock, 0x20, 1);
             b.phys_write(kParameterBlock, 0xD0, 1);
         }},
        {"a_fault_stands", kParameterBlock, [](Board& b) {
             b.phys_write(kParameterBlock, 0x20, 1);
             b.phys_write(kParameterBlock, 0xD0, 1);
             b.raise_fault("test: a fault", kParameterBlock, 1);
         }},
        {"power_cut_asked", kParameterBlock, [](Board& b) {
             b.phys_write(kParameterBlock, 0x20, 1);
             b.phys_write(kParameterBlock, 0xD0, 1);
             b.cut_power();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BoardConfig config;
        config.flash.timing.parameter_erase_ns = 100'000;
        FlashBoard f(config);
        c.before(f.b);
        const uint64_t clock = f.b.clock().now_ns();
        // The status 00h is passed in by hand, as a busy chip would show it. The call has to look
        // at the board itself and do no poll at all.
        EXPECT_EQ(f.b.repeat_busy_polls(c.address, 0x00, 1000), 0u);
        EXPECT_EQ(f.b.clock().now_ns(), clock) << "nothing happened on the buses";
    }
}

// The trace as it is kept by default: the counts and the ring of recent
// events, which the polls done at once must leave as each poll would.
TEST(RepeatPolls, LeaveTheCountsAndTheRecentEventsAsEachPollWould) {
    BoardConfig config;
    config.flash.timing.parameter_erase_ns = 10'000'000;  // 8,000 polls: the ring goes round
    Board at_once(config), one_by_one(config);
    // Bare boards, because FlashBoard turns on keep_all() and this test is about the default
    // trace. The set-up is the same in order: A20, limits, decode bits, then the erase.
    for (Board* b : {&at_once, &one_by_one}) {
        ASSERT_TRUE(open_a20(*b));
        b->load_flat_limits();
        write_xbcs(*b, 0x47);
        b->phys_write(kParameterBlock, 0x20, 1);
        b->phys_write(kParameterBlock, 0xD0, 1);
    }
    const uint8_t status = uint8_t(at_once.phys_read(kParameterBlock, 1));
    at_once.port_write(sim::kDelayPort, 0, 2);
    // 5,000 polls at 1,250 ns take 6.25 ms of a 10 ms erase, so the chip stays busy throughout and
    // the full number must be done.
    EXPECT_EQ(at_once.repeat_busy_polls(kParameterBlock, status, 5000), 5000u);
    // One more than the batch, because the first board made its first poll by hand above.
    for (int i = 0; i < 5001; ++i) {
        one_by_one.phys_read(kParameterBlock, 1);
        one_by_one.port_write(sim::kDelayPort, 0, 2);
    }
    EXPECT_EQ(at_once.clock().now_ns(), one_by_one.clock().now_ns());
    for (size_t kind = 0; kind < sim::kTraceKinds; ++kind)
        EXPECT_EQ(at_once.trace().count(TraceKind(kind)), one_by_one.trace().count(TraceKind(kind)));
    std::vector<std::string> a, b;
    for (const TraceEvent& e : at_once.trace().recent())
        a.push_back(sim::trace_line(e));
    for (const TraceEvent& e : one_by_one.trace().recent())
        b.push_back(sim::trace_line(e));
    EXPECT_EQ(a, b);
}

// The short way of a poll's read: only right behind a full read of the busy
// chip at the same address, with nothing else on the board since.
TEST(QuickStatusRead, OnlyBehindAFullReadOfTheBusyChipWithNothingBetween) {
    struct Case {
        const char* name;
        void (*between)(Board&);  // after the full read, before the quick one
        bool quick;
    };
    const Case cases[] = {
        {"another_poll", [](Board& b) { b.port_write(sim::kDelayPort, 0, 2); }, true},
        {"a_write", [](Board& b) { b.phys_write(kParameterBlock, 0xFF, 1); }, false},
        {"a_port_read", [](Board& b) { b.port_read(kKbcStatus, 1); }, false},
        {"a_port_write", [](Board& b) { b.port_write(0x80, 0, 1); }, false},
        {"a_service", [](Board& b) { b.record_service("int16.11", 0x1100); }, false},
        {"a_key", [](Board& b) { b.type_key(0x1C0D); }, false},
        {"the_chip_ready", [](Board& b) { b.clock().advance(200'000); }, false},
        {"a_cut_asked", [](Board& b) { b.cut_power(); }, false},
        {"a_pulse_due", [](Board& b) { b.set_pulse(100, [] {}); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BoardConfig config;
        config.flash.timing.parameter_erase_ns = 100'000;
        FlashBoard f(config);
        f.b.phys_write(kParameterBlock, 0x20, 1);
        f.b.phys_write(kParameterBlock, 0xD0, 1);
        const uint32_t status = f.b.phys_read(kParameterBlock, 1);
        c.between(f.b);
        // Taken after the case's own step, which may have used board time itself.
        const uint64_t before = f.b.clock().now_ns();
        uint32_t value = 0;
        // Refusing the wrong address must change nothing: the call for the right one comes
        // straight after and still has to succeed in the quick case, at the same clock time.
        EXPECT_FALSE(f.b.quick_status_read(kParameterBlock + 1, value)) << "another address";
        ASSERT_EQ(f.b.quick_status_read(kParameterBlock, value), c.quick);
        if (!c.quick) {
            EXPECT_EQ(f.b.clock().now_ns(), before) << "a refused one does nothing";
            continue;
        }
        EXPECT_EQ(value, status);
        EXPECT_EQ(f.b.clock().now_ns(), before + f.b.config().costs.flash_access_ns);
        const TraceEvent& last = f.b.trace().events().back();
        // The event must look like that of a full one-byte read, stamped with the time the access
        // started and not the time it ended.
        EXPECT_EQ(sim::trace_line(last),
                  sim::trace_line(TraceEvent{before, TraceKind::MemoryRead, 1, kParameterBlock,
                                             status, {}}));
    }
}

// The short way of a poll's delay write: the same time, trace and answer as
// the full write, and refused whenever the full one would have more to do.
TEST(QuickDelayWrite, TheFullWriteWhereNothingIsDueByItsEnd) {
    constexpr uint64_t kStart = 1'000'000;
    struct Case {
        // Sets up what is due around the write. It gets the write's length so that a case can put
        // an event just inside or just past its end.
        const char* name;
        void (*arm)(Board&, uint64_t write_ns);  // the write starts at kStart
        bool quick;
    };
    const Case cases[] = {
        {"nothing_due", [](Board&, uint64_t) {}, true},
        {"a_cut_just_after_its_end",
         [](Board& b, uint64_t write_ns) {
             // The boundary lies between this case and the next: a cut 1 ns after the end leaves
             // the quick write alone, while one exactly at the end has to go through the full
             // write.
             b.arm_power_cut(sim::PowerCut{sim::PowerCutAt::Time, kStart + write_ns + 1});
         },
         true},
        {"a_cut_at_its_end",
         [](Board& b, uint64_t write_ns) {
             b.arm_power_cut(sim::PowerCut{sim::PowerCutAt::Time, kStart + write_ns});
         },
         false},
        {"a_cut_due_now",
         [](Board& b, uint64_t) { b.arm_power_cut(sim::PowerCut{sim::PowerCutAt::Time, kStart}); },
         false},
        {"a_cut_asked", [](Board& b, uint64_t) { b.cut_power(); }, false},
        {"a_pulse_due_by_its_end",
         [](Board& b, uint64_t write_ns) {
             // set_pulse takes a delay from now, so the current time is subtracted to place the
             // pulse in the middle of the write.
             b.set_pulse(kStart + write_ns / 2 - b.clock().now_ns(), [] {});
         },
         false},
        {"a_fault_standing",
         [](Board& b, uint64_t) { b.raise_fault("test", kParameterBlock, 1); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FlashBoard quick;
        FlashBoard full;
        const uint64_t write_ns = quick.b.config().costs.port_access_ns;
        for (Board* b : {&quick.b, &full.b}) {
            // Half a millisecond on, kStart is still ahead, so the cases arm their cuts and pulses
            // for a moment yet to come.
            b->clock().advance(kStart / 2);
            c.arm(*b, write_ns);
            // Brings both boards to exactly kStart, whatever time the set-up and the arming used.
            // The armed moments are counted from there.
            b->clock().advance(kStart - b->clock().now_ns());
        }
        // Counted after the arming, since a case such as a raised fault may leave events of its
        // own.
        const size_t events = quick.b.trace().events().size();
        ASSERT_EQ(quick.b.quick_delay_write(), c.quick);
        if (!c.quick) {
            EXPECT_EQ(quick.b.clock().now_ns(), kStart) << "a refused one does nothing";
            EXPECT_EQ(quick.b.trace().events().size(), events);
            continue;
        }
        // The reference: one ordinary word write to the delay port on the second board, from the
        // same moment.
        full.b.port_write(sim::kDelayPort, 0, 2);
        EXPECT_EQ(quick.b.clock().now_ns(), full.b.clock().now_ns());
        EXPECT_EQ(quick.b.answer(), full.b.answer());
        EXPECT_EQ(quick.b.powered(), full.b.powered());
        std::vector<std::string> a, b;
        for (const TraceEvent& e : quick.b.trace().events())
            a.push_back(sim::trace_line(e));
        for (const TraceEvent& e : full.b.trace().events())
            b.push_back(sim::trace_line(e));
        // The lists hold what the arming left as well as the write, so the quick write must add
        // the same lines as the full one.
        EXPECT_EQ(a, b);
    }
}
