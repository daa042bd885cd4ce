// The restart's devices through the board's ports: the CMOS behind 70h/71h
// with the NMI mask, both floppy controllers' DORs, and the CMOS and flash as
// the board keeps them at the moment a reset is requested.
#include <gtest/gtest.h>

#include <string>

#include "sim/board.h"

namespace {

using sim::Board;

constexpr uint16_t kIndex = 0x70;
constexpr uint16_t kData = 0x71;
constexpr uint16_t kPrimaryDor = 0x3F2;
constexpr uint16_t kSecondaryDor = 0x372;
// The PIIX reset control register: bit 1 picks the kind of reset (set means hard) and bit 2 starts
// it on a change from 0 to 1.
constexpr uint16_t kResetControl = 0xCF9;

// Multiplying by 7, an odd number, makes 256 successive indexes give 256 different bytes, so a
// value read from the wrong CMOS byte can't pass by chance. From there on the sequence repeats.
// pattern(0) is A5h and pattern(0Eh) is A5h ^ 62h = C7h.
uint8_t pattern(size_t i) {
    return uint8_t(0xA5 ^ (i * 7));
}

// Goes to the array directly instead of through 70h/71h, so it leaves the selected index and the
// NMI mask as they were.
void fill_cmos(Board& b) {
    for (size_t i = 0; i < sim::kCmosBytes; ++i)
        b.cmos().bytes()[i] = pattern(i);
}

// --- CMOS -----------------------------------------------------------------------

struct IndexCase {
    const char* name;
    // Bits 0 to 6 are the index and bit 7 is the NMI mask, so B2h reaches byte 32h with NMI
    // masked.
    uint8_t written;  // to 70h
    uint8_t byte;     // the CMOS byte 71h reaches
    bool nmi_masked;
};

// gtest finds this overload by the argument's type and prints the case's name on a failure, where
// it would otherwise dump the struct's raw bytes.
void PrintTo(const IndexCase& c, std::ostream* os) {
    *os << c.name;
}

class CmosIndexTest : public ::testing::TestWithParam<IndexCase> {};

TEST_P(CmosIndexTest, BitsSixToZeroSelectBitSevenMasksNmi) {
    const IndexCase& c = GetParam();
    Board b;
    fill_cmos(b);
    b.port_write(kIndex, c.written, 1);
    EXPECT_EQ(b.cmos().nmi_masked(), c.nmi_masked);
    // The read comes before the write to 71h, while the selected byte still holds its fill
    // pattern.
    EXPECT_EQ(b.port_read(kData, 1), pattern(c.byte)) << "71h reads the selected byte";
    // 3Ch differs from the pattern at each of the bytes the cases select, so a write that was
    // dropped would show. The loop after it covers the whole array, to catch a write that lands on
    // a second byte too.
    b.port_write(kData, 0x3C, 1);
    for (size_t i = 0; i < sim::kCmosBytes; ++i)
        EXPECT_EQ(b.cmos().bytes()[i], i == c.byte ? 0x3C : pattern(i)) << "byte " << i;
    EXPECT_EQ(b.port_read(kIndex, 1), 0xFFu) << "the index port is write-only";
    EXPECT_EQ(b.cmos().nmi_masked(), c.nmi_masked) << "a data access leaves the mask alone";
}

INSTANTIATE_TEST_SUITE_P(
    Writes, CmosIndexTest,
    ::testing::Values(IndexCase{"index_00h_nmi_open", 0x00, 0x00, false},
                      IndexCase{"index_0Eh_nmi_open", 0x0E, 0x0E, false},
                      IndexCase{"index_8Eh_is_0Eh_nmi_masked", 0x8E, 0x0E, true},
                      IndexCase{"index_B2h_is_32h_nmi_masked", 0xB2, 0x32, true},
                      IndexCase{"index_7Fh_last_byte", 0x7F, 0x7F, false},
                      IndexCase{"index_FFh_is_7Fh_nmi_masked", 0xFF, 0x7F, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Cmos, AllBytesRoundTripThroughThePorts) {
    Board b;
    // The 8-bit counter ends this loop only while kCmosBytes is at most 255; a larger bank would
    // make it wrap and run on.
    for (uint8_t i = 0; i < sim::kCmosBytes; ++i) {
        // Bytes are written with bit 7 set and read back below with it clear, so both forms of the
        // index must reach the same byte. The second loop also ends with the mask open.
        b.port_write(kIndex, uint8_t(i | 0x80), 1);
        b.port_write(kData, pattern(i), 1);
    }
    for (size_t i = 0; i < sim::kCmosBytes; ++i)
        EXPECT_EQ(b.cmos().bytes()[i], pattern(i)) << "byte " << i << " as the app saves it";
    for (uint8_t i = 0; i < sim::kCmosBytes; ++i) {
        b.port_write(kIndex, i, 1);
        EXPECT_EQ(b.port_read(kData, 1), pattern(i)) << "byte " << int(i);
    }
    EXPECT_FALSE(b.cmos().nmi_masked()) << "the last index written had bit 7 clear";
}

TEST(Cmos, PowerOnKeepsTheBytesAndClearsIndexAndMask) {
    Board b;
    fill_cmos(b);
    // C5h selects byte 45h and masks NMI. Both parts are nonzero, so the checks below can tell
    // that power_on() cleared each of them.
    b.port_write(kIndex, 0xC5, 1);
    b.power_on();
    EXPECT_FALSE(b.cmos().nmi_masked());
    EXPECT_EQ(b.cmos().index(), 0);
    for (size_t i = 0; i < sim::kCmosBytes; ++i)
        ASSERT_EQ(b.cmos().bytes()[i], pattern(i)) << "the battery keeps byte " << i;
}

// --- floppy DORs ---------------------------------------------------------------------

TEST(FloppyDor, PowerOnRunsBothControllersWithMotorsOff) {
    Board b;
    // Moves both controllers off their power-on value first: 1Ch turns on drive 0's motor, and 00h
    // puts the second controller in reset. Without this the test would pass on a power_on() that
    // did nothing.
    b.port_write(kPrimaryDor, 0x1C, 1);
    b.port_write(kSecondaryDor, 0x00, 1);
    b.power_on();
    for (int controller : {0, 1}) {
        // 0Ch sets bit 2, which releases the controller from reset, and bit 3, which enables its
        // DMA and interrupt lines. The motor bits, 4 to 7, are clear.
        EXPECT_EQ(b.floppy_dor(controller), 0x0C) << "controller " << controller;
        EXPECT_EQ(b.floppy(controller).motors(), 0);
        EXPECT_FALSE(b.floppy(controller).in_reset());
    }
}

struct DorCase {
    const char* name;
    uint16_t port;
    // The reset bit works upside down: bit 2 clear holds the controller in reset. 2Dh is 0010
    // 1101b, so the upper nibble gives motors = 2 (drive 1) and bit 2 is set, which makes in_reset
    // false.
    uint8_t value;
    uint8_t motors;  // bit n: drive n
    bool in_reset;
};

void PrintTo(const DorCase& c, std::ostream* os) {
    *os << c.name;
}

class FloppyDorTest : public ::testing::TestWithParam<DorCase> {};

TEST_P(FloppyDorTest, KeepsTheLastValueForItsControllerOnly) {
    const DorCase& c = GetParam();
    Board b;
    b.port_write(c.port, c.value, 1);
    // The cases use these two ports only, so a port other than the primary one stands for
    // controller 1.
    const int mine = c.port == kPrimaryDor ? 0 : 1;
    EXPECT_EQ(b.floppy_dor(mine), c.value);
    EXPECT_EQ(b.port_read(c.port, 1), c.value) << "reads back as written";
    EXPECT_EQ(b.floppy(mine).motors(), c.motors);
    EXPECT_EQ(b.floppy(mine).in_reset(), c.in_reset);
    // No power_on() was called here, so this also relies on a newly built board having 0Ch in both
    // DORs.
    EXPECT_EQ(b.floppy_dor(1 - mine), 0x0C) << "the other controller is untouched";
}

INSTANTIATE_TEST_SUITE_P(
    Values, FloppyDorTest,
    ::testing::Values(DorCase{"primary_00h_stopped_and_in_reset", kPrimaryDor, 0x00, 0x0, true},
                      DorCase{"secondary_00h_stopped_and_in_reset", kSecondaryDor, 0x00, 0x0, true},
                      DorCase{"primary_1Ch_drive_0_motor_on", kPrimaryDor, 0x1C, 0x1, false},
                      DorCase{"secondary_2Dh_drive_1_motor", kSecondaryDor, 0x2D, 0x2, false},
                      DorCase{"primary_F0h_all_motors_in_reset", kPrimaryDor, 0xF0, 0xF, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FloppyDor, NeighbouringPortsAreNotTheDor) {
    Board b;
    // 00h would stop the motors and put a controller in reset, so a port decoded too widely would
    // change the 0Ch checked below.
    b.port_write(0x3F3, 0x00, 1);
    b.port_write(0x373, 0x00, 1);
    b.port_write(0x3F1, 0x00, 1);
    EXPECT_EQ(b.floppy_dor(0), 0x0C);
    EXPECT_EQ(b.floppy_dor(1), 0x0C);
}

// --- the state at a reset ---------------------------------------------------------------

struct ResetCase {
    const char* name;
    // A plain function pointer, so each row brings its own way of asking for a reset and the test
    // body stays the same for both.
    void (*request)(Board&);
    sim::ResetRequest kind;
};

void PrintTo(const ResetCase& c, std::ostream* os) {
    *os << c.name;
}

// The write of 00h first gives bit 2 a rising edge even when an earlier call left 06h in the
// register. The snapshot test depends on that, as its hard case calls this twice.
void piix_hard_reset(Board& b) {
    b.port_write(kResetControl, 0x00, 1);
    b.port_write(kResetControl, 0x06, 1);
}

// Command FEh makes the keyboard controller pulse the reset line. The request need not be there
// when the write returns, so the loop goes on reading the status port and ends only when the board
// reports a reset.
void kbc_pulse_reset(Board& b) {
    b.port_write(0x64, 0xFE, 1);
    while (!b.reset_requested())
        b.port_read(0x64, 1);
}

class ResetSnapshotTest : public ::testing::TestWithParam<ResetCase> {};

TEST_P(ResetSnapshotTest, HoldsCmosAndFlashAsTheyStoodAtTheRequest) {
    Board b;
    fill_cmos(b);
    // The offset of 3 makes the flash differ from the CMOS at the same index, so a snapshot that
    // mixed up the two would fail.
    for (size_t i = 0; i < sim::kFlashBytes; ++i)
        b.flash().array()[i] = pattern(i + 3);
    // Changes byte 0Eh from C7h to 00h through the ports, so the snapshot has to hold a value the
    // guest wrote and not just the initial fill.
    b.port_write(kIndex, 0x8E, 1);
    b.port_write(kData, 0x00, 1);
    ASSERT_FALSE(b.reset_snapshot().has_value()) << "no reset yet";

    GetParam().request(b);
    ASSERT_TRUE(b.reset_requested());
    EXPECT_EQ(b.reset_kind(), GetParam().kind);
    ASSERT_TRUE(b.reset_snapshot().has_value());

    // What happens after the reset (the next boot's work) is not the snapshot.
    b.cmos().bytes()[0x20] = 0x77;
    // The pattern gives B0h at this offset, so a snapshot that only referred to the live flash
    // would show the 00h.
    b.flash().array()[0x100] = 0x00;
    // A second request must not replace the snapshot of the first. In the keyboard controller case
    // it is also of the other kind.
    piix_hard_reset(b);

    const sim::ResetSnapshot& at = *b.reset_snapshot();
    for (size_t i = 0; i < sim::kCmosBytes; ++i)
        EXPECT_EQ(at.cmos[i], i == 0x0E ? 0x00 : pattern(i)) << "CMOS byte " << i;
    // Stops here on a wrong size, since the loop below would index past the end.
    ASSERT_EQ(at.flash.size(), sim::kFlashBytes);
    for (size_t i = 0; i < sim::kFlashBytes; ++i)
        ASSERT_EQ(at.flash[i], pattern(i + 3)) << "chip offset " << i;

    b.power_on();
    EXPECT_FALSE(b.reset_snapshot().has_value()) << "a new boot has no reset behind it";
}

INSTANTIATE_TEST_SUITE_P(
    Requests, ResetSnapshotTest,
    ::testing::Values(ResetCase{"piix_0CF9h_06h", piix_hard_reset, sim::ResetRequest::Hard},
                      ResetCase{"kbc_pulse_FEh", kbc_pulse_reset, sim::ResetRequest::Soft}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
