// The board's buses: port decode, the trace of every access, time, and the
// state power-on leaves behind.
#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <vector>

#include "sim/board.h"

namespace {

using sim::Board;
using sim::BoardConfig;
using sim::TraceEvent;
using sim::TraceKind;

// Has to match the port cost of a default Board, since the tests that use it leave BoardConfig's
// costs alone.
constexpr uint64_t kPortNs = 1000;  // an ISA I/O cycle

// An interrupt vector takes four bytes from address 0, offset word first and segment word second.
// Vector 23h therefore has its offset at 8Ch and its segment at 8Eh.
uint32_t vector_segment(const Board& b, int n) {
    return b.memory().read16(uint32_t(n) * 4 + 2);
}
uint32_t vector_offset(const Board& b, int n) {
    return b.memory().read16(uint32_t(n) * 4);
}
// Real-mode address arithmetic: F000h:FF53h becomes F0000h + FF53h = FFF53h. Two vectors can be
// compared this way even if they reach one address through different segments.
uint32_t vector_linear(const Board& b, int n) {
    return vector_segment(b, n) * 16 + vector_offset(b, n);
}

// Keeps the low byte of each cell, the character, and drops the attribute in the high byte. Rows
// are 80 cells apart whatever the video mode, so row 1 starts at cell 80.
std::string row_text(const Board& b, int row, int length) {
    std::string s;
    for (int i = 0; i < length; ++i)
        s += char(b.screen_cell(row * 80 + i) & 0xFF);
    return s;
}

// --- power-on ------------------------------------------------------------------

struct PowerOnCase {
    const char* name;
    uint8_t equipment;
    uint8_t mode;
    uint32_t screen;  // where the DOS screen stands
};

// GoogleTest finds this overload through the type's namespace and prints the case name in failure
// messages instead of the raw bytes of the struct.
void PrintTo(const PowerOnCase& c, std::ostream* os) {
    *os << c.name;
}

class PowerOnTest : public ::testing::TestWithParam<PowerOnCase> {};

// Configures a board from the case and then only looks at it, so everything checked here is the
// work of the constructor.
TEST_P(PowerOnTest, LeavesTheStateDosHandsAProgram) {
    const PowerOnCase& c = GetParam();
    BoardConfig config;
    config.equipment = c.equipment;
    config.video_mode = c.mode;
    Board b(config);
    b.trace().keep_all();

    EXPECT_EQ(b.memory().read8(0x410), c.equipment) << "equipment byte at 0040:0010h";
    EXPECT_EQ(b.memory().read8(0x449), c.mode) << "video mode byte at 0040:0049h";
    EXPECT_EQ(b.video_mode(), c.mode);
    EXPECT_EQ(b.text_base(), c.screen);
    EXPECT_EQ(row_text(b, 0, 12), "C:\\>FLASHLDR") << "the command line that started us";
    // Starts after the 12 characters checked above. ASSERT ends the test at the first wrong cell,
    // so a bad fill gives one message and not one for each remaining cell.
    for (int cell = 12; cell < sim::kScreenCells; ++cell)
        ASSERT_EQ(b.screen_cell(cell), 0x0720) << "blank light grey on black, cell " << cell;
    EXPECT_EQ(b.cursor_cell(), 80) << "cursor at the start of the row below the prompt";
    EXPECT_TRUE(b.cpu().interrupt_flag) << "DOS runs programs with interrupts enabled";
    EXPECT_EQ(b.cpu().machine_status_word, 0) << "real mode";
    EXPECT_FALSE(b.cpu().halted);
    // The checks above have already read memory and the screen, so this also pins down that
    // looking through those accessors costs no simulated time.
    EXPECT_EQ(b.clock().now_ns(), 0u);
    EXPECT_EQ(b.bios().keys_buffered(), 0u);
    EXPECT_FALSE(b.dos().exit_code().has_value());
}

// Only the mode 07h case expects the screen at B0000h; the 40-column and graphics cases still
// expect B8000h. The lambda turns the case name into the test name, so names must be unique and
// hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Configs, PowerOnTest,
                         ::testing::Values(PowerOnCase{"colour_mode_03h", 0x20, 0x03, 0xB8000},
                                           PowerOnCase{"mono_mode_07h", 0x30, 0x07, 0xB0000},
                                           PowerOnCase{"colour_40_column_01h", 0x10, 0x01, 0xB8000},
                                           PowerOnCase{"graphics_mode_12h", 0x26, 0x12, 0xB8000}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PowerOn, VectorsPointAtRomDefaultsButDosOwnsBreakAndCriticalError) {
    Board b;
    b.trace().keep_all();
    for (int n = 0; n < 256; ++n) {
        // These two vectors belong to DOS and are checked separately below.
        if (n == 0x23 || n == 0x24) continue;
        ASSERT_EQ(vector_segment(b, n), 0xF000u) << "vector " << n;
        ASSERT_EQ(vector_offset(b, n), 0xFF53u) << "vector " << n;
    }
    // The loop has shown that the other vectors are identical, so vector 0 can stand for all of
    // them.
    const uint32_t rom_default = vector_linear(b, 0);
    const uint32_t dos_break = vector_linear(b, 0x23);
    const uint32_t dos_critical = vector_linear(b, 0x24);
    EXPECT_NE(dos_break, dos_critical) << "two different DOS handlers";
    EXPECT_NE(dos_break, rom_default);
    EXPECT_NE(dos_critical, rom_default);
    // A segment counts 16-byte paragraphs, so it is multiplied by 16 to compare with a linear
    // address.
    EXPECT_LT(dos_break, uint32_t(b.config().psp_segment) * 16) << "DOS lies below the program";
    EXPECT_LT(dos_critical, uint32_t(b.config().psp_segment) * 16);
    // With an IRET at the target, an interrupt that no program has hooked returns straight to the
    // interrupted code.
    for (uint32_t at : {rom_default, dos_break, dos_critical})
        EXPECT_EQ(b.memory().read8(at), 0xCF) << "an IRET at " << std::hex << at;
}

// Moves memory, the key buffer, the CRTC index, the interrupt flag, the exit code and the clock
// away from their power-on values first, so that each check after the second power_on() can fail.
TEST(PowerOn, AgainClearsMemoryAndKeysButKeepsTheTrace) {
    Board b;
    b.trace().keep_all();
    b.memory().write8(0x20000, 0x5A);
    b.type_key(0x1C0D);
    b.port_write(0x3D4, 0x0E, 1);
    b.cpu().interrupt_flag = false;
    b.dos().terminate(7);
    // Counted after the setup, whose port write is on record. Equality later means that power_on()
    // neither clears the trace nor adds to it.
    const size_t events = b.trace().events().size();

    b.power_on();
    EXPECT_EQ(b.memory().read8(0x20000), 0);
    EXPECT_EQ(b.bios().keys_buffered(), 0u);
    EXPECT_EQ(b.crtc().index(), 0);
    EXPECT_TRUE(b.cpu().interrupt_flag);
    EXPECT_FALSE(b.dos().exit_code().has_value());
    // The port write above had moved the clock on. As the trace survives, events recorded after a
    // second power-on carry times that start from zero again.
    EXPECT_EQ(b.clock().now_ns(), 0u);
    EXPECT_EQ(b.trace().events().size(), events) << "power-on is no reason to lose the record";
}

// --- port decode -----------------------------------------------------------------

struct UnknownPortCase {
    const char* name;
    uint16_t port;
    uint8_t width;
    // Serves twice: as the value a read must return and as the mask that cuts the written pattern
    // to the port width.
    uint32_t expected;
};

void PrintTo(const UnknownPortCase& c, std::ostream* os) {
    *os << c.name;
}

class UnknownPortTest : public ::testing::TestWithParam<UnknownPortCase> {};

TEST_P(UnknownPortTest, ReadsAllOnesAndIgnoresWrites) {
    const UnknownPortCase& c = GetParam();
    Board b;
    b.trace().keep_all();
    // Writes a pattern that is not all ones, 78h for a byte or 5678h for a word, so a port that
    // merely echoed the last write would fail the read below.
    b.port_write(c.port, 0x12345678 & c.expected, c.width);
    EXPECT_EQ(b.port_read(c.port, c.width), c.expected) << "nothing drives the bus";
    // The cases at 3D3h and 3D6h sit directly beside the CRTC pair at 3D4h and 3D5h, so they catch
    // a decode that is one port too wide.
    EXPECT_EQ(b.crtc().index(), 0) << "no device saw the cycle";
    ASSERT_EQ(b.trace().events().size(), 2u) << "both cycles are on record";
}

INSTANTIATE_TEST_SUITE_P(Ports, UnknownPortTest,
                         ::testing::Values(UnknownPortCase{"byte_80h", 0x80, 1, 0xFF},
                                           UnknownPortCase{"word_2F8h", 0x2F8, 2, 0xFFFF},
                                           UnknownPortCase{"dword_300h", 0x300, 4, 0xFFFFFFFF},
                                           UnknownPortCase{"byte_3D3h_below_crtc", 0x3D3, 1, 0xFF},
                                           UnknownPortCase{"byte_3D6h_above_crtc", 0x3D6, 1, 0xFF},
                                           UnknownPortCase{"byte_delay_port_EBh", 0xEB, 1, 0xFF},
                                           UnknownPortCase{"word_delay_port_EBh", 0xEB, 2, 0xFFFF}),
                         [](const auto& info) { return std::string(info.param.name); });

struct CrtcPair {
    const char* name;
    uint16_t write_index;  // the pair the cursor is written through
    uint16_t read_index;   // the pair it is read back through
};

void PrintTo(const CrtcPair& c, std::ostream* os) {
    *os << c.name;
}

class CrtcCursorTest : public ::testing::TestWithParam<CrtcPair> {};

// The mixed cases write through one pair and read through the other, which passes only if both
// pairs reach the same index and the same registers.
TEST_P(CrtcCursorTest, CursorRegistersThroughIndexAndData) {
    const CrtcPair& c = GetParam();
    Board b;
    b.trace().keep_all();
    b.port_write(c.write_index, 0x0E, 1);
    b.port_write(uint16_t(c.write_index + 1), 0x07, 1);
    b.port_write(c.write_index, 0x0F, 1);
    b.port_write(uint16_t(c.write_index + 1), 0xD0, 1);
    // The high byte comes from register 0Eh and the low byte from 0Fh: 07h * 256 + D0h = 2000. An
    // 80 by 25 page ends at cell 1999, so the cursor is just off the screen.
    EXPECT_EQ(b.cursor_cell(), 0x07D0) << "cell 2000: the hidden cursor";

    EXPECT_EQ(b.port_read(c.read_index, 1), 0x0F) << "the index port reads back the index";
    EXPECT_EQ(b.port_read(uint16_t(c.read_index + 1), 1), 0xD0);
    // Selects the high byte again through the read pair; the data port must follow the new index
    // without any new data write.
    b.port_write(c.read_index, 0x0E, 1);
    EXPECT_EQ(b.port_read(uint16_t(c.read_index + 1), 1), 0x07);
    EXPECT_EQ(b.crtc().reg(0x0E), 0x07);
    EXPECT_EQ(b.crtc().reg(0x0F), 0xD0);
}

INSTANTIATE_TEST_SUITE_P(Pairs, CrtcCursorTest,
                         ::testing::Values(CrtcPair{"colour_3D4h", 0x3D4, 0x3D4},
                                           CrtcPair{"mono_3B4h", 0x3B4, 0x3B4},
                                           CrtcPair{"colour_written_mono_read", 0x3D4, 0x3B4},
                                           CrtcPair{"mono_written_colour_read", 0x3B4, 0x3D4}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CrtcPorts, WordWriteToTheIndexPortSetsIndexThenData) {
    // OUT DX, AX to 3D4h: AL to the index register, AH to the data register.
    Board b;
    b.trace().keep_all();
    b.port_write(0x3D4, 0x340F, 2);
    EXPECT_EQ(b.crtc().index(), 0x0F);
    EXPECT_EQ(b.crtc().reg(0x0F), 0x34);
    // A word read mirrors the word write: index 0Fh in the low byte, the selected register's 34h
    // in the high byte.
    EXPECT_EQ(b.port_read(0x3D4, 2), 0x340Fu);
}

TEST(CrtcPorts, DataWritesGoToTheSelectedRegisterOnly) {
    Board b;
    b.trace().keep_all();
    b.port_write(0x3D4, 0x0A, 1);
    b.port_write(0x3D5, 0x20, 1);
    EXPECT_EQ(b.crtc().reg(0x0A), 0x20);
    // Cell 80 is where power-on left the cursor.
    EXPECT_EQ(b.cursor_cell(), 80) << "the cursor registers did not move";
}

// --- trace and time ---------------------------------------------------------------

TEST(PortTrace, RecordsEveryAccessInOrderWithWidthValueAndTime) {
    Board b;
    b.trace().keep_all();
    b.port_write(0x3D4, 0x0E, 1);
    b.port_write(0x3D5, 0x07, 1);
    b.port_write(0xEB, 0xA5A5, 2);
    const uint32_t index = b.port_read(0x3D4, 1);
    const uint32_t dword = b.port_read(0xCFC, 4);
    // Has to come after the CFCh read. The address register is then still unset when the data port
    // is read, which is what produces the single note expected below.
    b.port_write(0xCF8, 0x80003800, 4);

    struct Expected {
        TraceKind kind;
        uint8_t width;
        uint32_t port;
        uint32_t value;
    };
    const Expected expected[] = {
        {TraceKind::PortWrite, 1, 0x3D4, 0x0E},      {TraceKind::PortWrite, 1, 0x3D5, 0x07},
        {TraceKind::PortWrite, 2, 0xEB, 0xA5A5},     {TraceKind::PortRead, 1, 0x3D4, 0x0E},
        {TraceKind::PortRead, 4, 0xCFC, 0xFFFFFFFF}, {TraceKind::PortWrite, 4, 0xCF8, 0x80003800},
    };
    EXPECT_EQ(index, 0x0Eu);
    EXPECT_EQ(dword, 0xFFFFFFFFu);
    // The PIIX notes the data-port read made without the enable bit; the
    // cycles themselves stand in order around it.
    std::vector<TraceEvent> events;
    // Notes are counted apart and left out of the list, so the remaining events line up one to one
    // with the expected array.
    size_t notes = 0;
    for (const TraceEvent& e : b.trace().events()) {
        if (e.kind == TraceKind::Note) {
            ++notes;
            EXPECT_EQ(e.address, 0xCFCu) << e.what;
        } else {
            events.push_back(e);
        }
    }
    EXPECT_EQ(notes, 1u);
    // Must be an ASSERT: the loop below indexes both lists by the same counter.
    ASSERT_EQ(events.size(), std::size(expected));
    for (size_t i = 0; i < events.size(); ++i) {
        SCOPED_TRACE("event " + std::to_string(i));
        EXPECT_EQ(events[i].kind, expected[i].kind);
        EXPECT_EQ(events[i].width, expected[i].width);
        EXPECT_EQ(events[i].address, expected[i].port);
        EXPECT_EQ(events[i].value, expected[i].value);
        // An event carries the time at which its cycle began: the first is at 0 and the sixth at
        // 5000 ns. Width makes no difference to the cost, and the note takes no time.
        EXPECT_EQ(events[i].time_ns, i * kPortNs) << "one ISA cycle after the one before";
    }
    // Six cycles of 1000 ns leave the clock at 6000, one cycle past the last event's time stamp.
    EXPECT_EQ(b.clock().now_ns(), std::size(expected) * kPortNs);
}

// A delay write skips the decode (no device answers at 0EBh-0EEh): one
// cycle's time, nothing else changed, on record as any cycle, whatever its
// width and whatever the trace keeps.
enum class Keeping { All, Recent, Off };

struct DelayCase {
    const char* name;
    uint8_t width;
    Keeping keeping;
};
void PrintTo(const DelayCase& c, std::ostream* os) { *os << c.name; }

class DelayWriteTest : public ::testing::TestWithParam<DelayCase> {
protected:
    // Recent has no branch because it means the trace as a new Board sets it up.
    void SetUp() override {
        if (GetParam().keeping == Keeping::All) b.trace().keep_all();
        if (GetParam().keeping == Keeping::Off) b.trace().set_enabled(false);
    }
    // GoogleTest builds a new fixture for each test, so no case sees another's clock, trace or
    // registers.
    Board b;
};

// Width 4 is handled apart because shifting a 32-bit value by 32 is undefined in C++. For width 2
// the result is 10000h - 1 = FFFFh.
uint32_t all_ones(uint8_t width) {
    return width == 4 ? 0xFFFFFFFF : (uint32_t(1) << (8 * width)) - 1;
}

TEST_P(DelayWriteTest, CostsACycleAndChangesNothing) {
    const DelayCase& c = GetParam();
    // Selects a nonzero index so that a change to it would show. This write is also the first of
    // the two counted at the end.
    b.port_write(0x3D4, 0x0F, 1);
    // A full copy of memory, taken after the index write so that only the delay write lies between
    // it and the comparison.
    const std::vector<uint8_t> before(b.memory().data(), b.memory().data() + b.memory().size());
    const uint64_t t = b.clock().now_ns();
    const uint32_t value = 0x12345678 & all_ones(c.width);
    b.port_write(sim::kDelayPort, value, c.width);
    EXPECT_EQ(b.clock().now_ns(), t + kPortNs);
    EXPECT_EQ(b.crtc().index(), 0x0F);
    EXPECT_EQ(b.cursor_cell(), 80);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), b.memory().data()));
    // The index write and the delay write make two. The count must be right even when only recent
    // events are kept, and stays at zero when the trace is off.
    EXPECT_EQ(b.trace().count(TraceKind::PortWrite), c.keeping == Keeping::Off ? 0u : 2u);
    // The stored events are examined only when the whole trace is kept; the other modes are
    // checked through the count alone.
    if (c.keeping == Keeping::All) {
        ASSERT_FALSE(b.trace().events().empty());
        const TraceEvent& e = b.trace().events().back();
        EXPECT_EQ(e.address, sim::kDelayPort);
        EXPECT_EQ(e.width, c.width);
        EXPECT_EQ(e.value, value);
    }
}

// Puts a delay write after each status read, as a polling loop would. The board must still
// recognise the wait, so a delay write may not break the run of status reads it counts.
TEST_P(DelayWriteTest, KeepsAKeyWaitAtThe8042Idle) {
    b.cpu().interrupt_flag = false;
    for (uint32_t i = 0; i < sim::kKbcIdleStatusReads; ++i) {
        b.port_read(sim::kKbcStatus, 1);
        b.port_write(sim::kDelayPort, 0, GetParam().width);
    }
    EXPECT_TRUE(b.waiting_for_key_at_kbc());
}

INSTANTIATE_TEST_SUITE_P(Cases, DelayWriteTest,
                         ::testing::Values(DelayCase{"byte_whole_trace", 1, Keeping::All},
                                           DelayCase{"byte_recent", 1, Keeping::Recent},
                                           DelayCase{"word_whole_trace", 2, Keeping::All},
                                           DelayCase{"word_untraced", 2, Keeping::Off},
                                           DelayCase{"dword_recent", 4, Keeping::Recent}),
                         [](const auto& info) { return std::string(info.param.name); });

// Overrides the default cost to show that the time comes from the configuration: the second access
// is stamped 330 ns and the clock ends at 660.
TEST(PortTrace, CostFollowsTheCostModel) {
    BoardConfig config;
    config.costs.port_access_ns = 330;
    Board b(config);
    b.trace().keep_all();
    b.port_read(0x60, 1);
    b.port_write(0x64, 0xD1, 1);
    EXPECT_EQ(b.clock().now_ns(), 660u);
    EXPECT_EQ(b.trace().events()[1].time_ns, 330u);
}

// Turning the trace off must affect the record only: the write still reaches the CRTC and the
// clock still advances.
TEST(PortTrace, DisabledTraceStillCostsTime) {
    Board b;
    b.trace().keep_all();
    b.trace().set_enabled(false);
    b.port_write(0x3D4, 0x0E, 1);
    EXPECT_TRUE(b.trace().events().empty());
    EXPECT_EQ(b.clock().now_ns(), kPortNs);
    EXPECT_EQ(b.crtc().index(), 0x0E);
}

TEST(ServiceTrace, RecordsNameAxResultAndCostsServiceTime) {
    Board b;
    b.trace().keep_all();
    // Moves the clock off zero, so that the first service's time stamp shows it was taken from the
    // clock.
    b.port_write(0x80, 0, 1);
    b.record_service("int21.3D", 0x3D00, 0x0005);
    b.record_service("int21.3E", 0x3E00);
    const auto& e = b.trace().events();
    ASSERT_EQ(e.size(), 3u);
    EXPECT_EQ(e[1].kind, TraceKind::Service);
    EXPECT_EQ(e[1].what, "int21.3D");
    EXPECT_EQ(e[1].address, 0x3D00u);
    EXPECT_EQ(e[1].value, 0x0005u);
    EXPECT_EQ(e[1].time_ns, kPortNs);
    // The first service starts at 1000 ns and takes 5000, so the second starts at 6000 and the
    // clock ends at 11000.
    EXPECT_EQ(e[2].time_ns, kPortNs + 5000) << "a BIOS or DOS call's own work";
    EXPECT_EQ(b.clock().now_ns(), kPortNs + 2 * 5000);
}

// --- physical bus ------------------------------------------------------------------

struct PhysCase {
    const char* name;
    uint32_t address;
    uint8_t width;
    uint32_t expected;
};

void PrintTo(const PhysCase& c, std::ostream* os) {
    *os << c.name;
}

class UndecodedPhysTest : public ::testing::TestWithParam<PhysCase> {};

TEST_P(UndecodedPhysTest, ReadsAllOnesAndIsTraced) {
    const PhysCase& c = GetParam();
    Board b;
    b.trace().keep_all();
    // Some of the cases lie beyond 1 MB, so the flat limits are loaded before the bus is used.
    b.load_flat_limits();
    // Drops whatever the setup recorded, so that the two bus cycles below are events 0 and 1.
    b.trace().clear();
    b.phys_write(c.address, 0x5AA55AA5, c.width);
    EXPECT_EQ(b.phys_read(c.address, c.width), c.expected);
    const auto& e = b.trace().events();
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(e[0].kind, TraceKind::MemoryWrite);
    EXPECT_EQ(e[0].address, c.address);
    EXPECT_EQ(e[0].width, c.width);
    EXPECT_EQ(e[1].kind, TraceKind::MemoryRead);
    EXPECT_EQ(e[1].value, c.expected);
    // Only the order of the times is checked, so this test does not depend on what a memory cycle
    // costs.
    EXPECT_GT(e[1].time_ns, e[0].time_ns) << "a bus cycle takes time";
}

// The addresses sit at edges: 100000h is the first byte past 1 MB, the dword at 7FFFFFFCh ends at
// 7FFFFFFFh, and FFFDFFFFh is the last byte before FFFE0000h.
INSTANTIATE_TEST_SUITE_P(Addresses, UndecodedPhysTest,
                         ::testing::Values(PhysCase{"first_byte_past_1mb", 0x100000, 1, 0xFF},
                                           PhysCase{"extended_word", 0x00400000, 2, 0xFFFF},
                                           PhysCase{"extended_dword", 0x7FFFFFFC, 4, 0xFFFFFFFF},
                                           PhysCase{"below_the_window", 0xFFFDFFFF, 1, 0xFF}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PhysBus, ConventionalAddressesReachMemory) {
    Board b;
    b.trace().keep_all();
    b.phys_write(0x0E100, 0xC3A5695A, 4);
    EXPECT_EQ(b.memory().read32(0x0E100), 0xC3A5695Au);
    // Memory is little-endian, so the dword lies as 5A, 69, A5, C3 from 0E100h. The byte at offset
    // 1 is 69h and the word at offset 2 is C3A5h.
    EXPECT_EQ(b.phys_read(0x0E101, 1), 0x69u);
    EXPECT_EQ(b.phys_read(0x0E102, 2), 0xC3A5u);
    b.phys_write(0x0E104, 0x3C, 1);
    EXPECT_EQ(b.memory().read8(0x0E104), 0x3C);
}

// --- screen -------------------------------------------------------------------------

TEST(Screen, CellsComeFromTheBufferOfTheCurrentMode) {
    Board b;
    b.trace().keep_all();
    // Cell 81 is row 1, column 1, and each cell takes two bytes. The two buffers get different
    // contents so that the value read tells which one was used.
    b.memory().write16(0xB8000 + 2 * 81, 0x1B41);
    b.memory().write16(0xB0000 + 2 * 81, 0x0742);
    EXPECT_EQ(b.screen_cell(81), 0x1B41);
    // Changing the mode byte in memory is enough to switch buffers: the board looks at it when
    // asked and does not hold on to the base chosen at power-on.
    b.memory().write8(0x449, 0x07);
    EXPECT_EQ(b.text_base(), 0xB0000u);
    EXPECT_EQ(b.screen_cell(81), 0x0742);
}

// The key word must come out of the BIOS buffer exactly as it was typed.
TEST(Keyboard, TypedKeysReachTheBiosBuffer) {
    Board b;
    b.trace().keep_all();
    b.type_key(0x1559);
    EXPECT_EQ(b.bios().keys_buffered(), 1u);
    EXPECT_EQ(b.bios().read_key(), 0x1559);
}

}  // namespace
