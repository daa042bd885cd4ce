// The host build's flat-access, physical-memory and processor services on a
// bound board: the descriptor table check, the segment rule, bulk moves and
// comparisons as dword reads through the cache, and the two ends a service
// can cause (Restarted, Failed), directly and on a native session's thread.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "loader/machine/host/binding.h"
#include "loader/machine/host/native_session.h"
#include "loader/machine/services.h"
#include "sim/board.h"

namespace {

using sim::RunEnd;
using sim::TraceEvent;
using sim::TraceKind;

// The top 128 KB of the 4 GB address space. A chip offset is the address minus this base, so
// kUpper is chip offset 10000h, and the window is 8000h dwords long.
constexpr uint32_t kWindow = 0xFFFE0000;
constexpr uint32_t kUpper = 0xFFFF0000;
constexpr uint32_t kBuffer = 0x2E100;  // where saved_buffer lies on the default board
constexpr uint32_t kWindowDwords = 0x20000 / 4;

using Table = std::array<uint8_t, kDescriptorTableBytes>;

// end_of takes a plain function pointer, so its lambdas can't capture; the case's address reaches
// them through this global.
uint32_t g_edge_address = 0;

// The table as enter_flat_mode writes it: base = its own linear address.
void good_table_at(Table& table) {
    // Bytes 0 to 5 hold the table's own limit (0Fh, 16 bytes less one) and base, and 6 and 7 are
    // zero. The data descriptor follows from byte 8: limit FFFFFh in 4 KB units, base 0, access
    // 93h.
    table = {0x0F, 0x00, 0, 0, 0, 0, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x93, 0x8F, 0x00};
    const uint32_t base = code_linear_address(table.data());
    // The base goes in low byte first, after the assignment that would have overwritten it:
    // 0001F340h would become 40h, F3h, 01h, 00h in bytes 2 to 5.
    for (int i = 0; i < 4; ++i)
        table[2 + i] = uint8_t(base >> (8 * i));
}

// Runs the call on the test's own thread and turns the exception that ends a program into its
// RunEnd. The failure text is written only when the run ends, so otherwise the string keeps what
// it held.
RunEnd end_of(void (*call)(), std::string* failure = nullptr) {
    try {
        call();
    } catch (const host::ProgramEnd& end) {
        if (failure) *failure = end.failure;
        return end.end;
    }
    return RunEnd::WaitingForKey;  // stands for "did not end the run"
}

// rfind with position 0 can match at the start alone, which makes this a prefix test; notes that
// carry an address or other detail after the prefix still count.
size_t notes_starting(sim::Board& b, const std::string& prefix) {
    size_t n = 0;
    for (const TraceEvent& e : b.trace().events())
        n += e.kind == TraceKind::Note && e.what.rfind(prefix, 0) == 0;
    return n;
}

// A board whose A20 is open and whose 4Eh lets the whole window through, as
// after the flash set-up's port sequences; the chip holds a pattern.
sim::BoardConfig open_board() {
    sim::BoardConfig config;
    config.kbc.output_port = 0xDF;
    config.piix.xbcs = 0x47;
    return config;
}

// The chip is filled before the board is bound, so no service sees it half written. Binding in
// SetUp gives each test a new run, with no flat segment selected yet.
class FlatServicesTest : public ::testing::Test {
protected:
    explicit FlatServicesTest(sim::BoardConfig config = open_board()) : board_(config) {
        board_.trace().keep_all();
        // The shifted term changes every 512 bytes: byte 0 is A5h and byte 200h is A4h, so data
        // copied from the wrong block shows up.
        for (uint32_t i = 0; i < sim::kFlashBytes; ++i)
            board_.flash().array()[i] = uint8_t(0xA5 ^ i ^ (i >> 9));
    }
    void SetUp() override { host::bind(&board_); }
    void TearDown() override { host::bind(nullptr); }

    // The order matters: with interrupts enabled, loading the limits ends the run as Failed. Both
    // steps are needed, since the limits allow offsets past FFFFh and the selection gives the base
    // of 0 that accesses from 1 MB on require. The trace is cleared last, so that tests count
    // their own accesses and not this set-up.
    void enter_flat() {
        disable_interrupts();
        Table table;
        good_table_at(table);
        load_flat_limits(table.data());
        select_flat_segment();
        board_.trace().clear();
    }
    // Takes the memory reads without looking at their addresses. That works because reads of
    // conventional memory, such as the buffer side of a compare, do not appear as bus events here.
    std::vector<TraceEvent> window_reads() {
        std::vector<TraceEvent> reads;
        for (const TraceEvent& e : board_.trace().events())
            if (e.kind == TraceKind::MemoryRead) reads.push_back(e);
        return reads;
    }

    sim::Board board_;
};

// --- load_flat_limits ------------------------------------------------------------

TEST_F(FlatServicesTest, GoodTableLoadsTheLimits) {
    disable_interrupts();
    Table table;
    good_table_at(table);
    load_flat_limits(table.data());
    EXPECT_TRUE(board_.processor().flat_limits);
    // One note for the first load; the second load below is checked for the resulting state alone.
    EXPECT_EQ(notes_starting(board_, sim::kBoardNoteFlatLimits), 1u);
    load_flat_limits(table.data());
    EXPECT_TRUE(board_.processor().flat_limits) << "again: the same state";
}

// The table's base must be known before it is loaded, so the same object has to give the same
// address each time, and one where the simulated program could really hold it.
TEST_F(FlatServicesTest, CodeLinearAddressIsConstantAndInsideTheLoadImage) {
    Table a{}, b{};
    const uint32_t first = code_linear_address(a.data());
    EXPECT_EQ(code_linear_address(a.data()), first);
    // The program's image starts after the 256-byte PSP, which is 10h paragraphs.
    const uint32_t module = (uint32_t(board_.config().psp_segment) + 0x10) * 16;
    for (const void* p : {static_cast<const void*>(a.data()), static_cast<const void*>(b.data())}) {
        const uint32_t at = code_linear_address(p);
        EXPECT_GE(at, module);
        // load_image_end() is the first address past the image, so a table that ends right at it
        // still fits.
        EXPECT_LE(at + kDescriptorTableBytes, load_image_end()) << "the whole table in the image";
    }
}

// byte is an index into the 16-byte table that good_table_at fills.
struct BadTableCase {
    const char* name;
    int byte;
    int delta;  // added to the good byte
};

void PrintTo(const BadTableCase& c, std::ostream* os) {
    *os << c.name;
}

class BadTableTest : public FlatServicesTest, public ::testing::WithParamInterface<BadTableCase> {};

// A bad table does not end the run when it is loaded: it leaves a note and the limits stay at 64
// KB. The run ends at the first access that needs more, and the message differs below and above 1
// MB.
TEST_P(BadTableTest, IsRefusedAndTheNextAccessPastFFFFhFails) {
    const BadTableCase& c = GetParam();
    disable_interrupts();
    Table table;
    good_table_at(table);
    // The sum wraps to a byte, so a base byte of FFh becomes 00h and is still wrong.
    table[c.byte] = uint8_t(table[c.byte] + c.delta);
    load_flat_limits(table.data());
    EXPECT_FALSE(board_.processor().flat_limits);
    EXPECT_EQ(notes_starting(board_, "processor: descriptor table"), 1u);
    // Selected here so that the failures below come from the missing limits and not from the
    // segment's base.
    select_flat_segment();

    phys_write8(0x8000, 0x3C);
    EXPECT_EQ(phys_read8(0x8000), 0x3C) << "offsets within the 64 KB limit still answer";
    std::string failure;
    EXPECT_EQ(end_of([] { phys_read8(kBuffer); }, &failure), RunEnd::Failed);
    EXPECT_EQ(failure, "processor: offset above FFFFh without 4 GB limits at 0002E100h");
    board_.power_on();  // the fault a run ends on is its first
    EXPECT_EQ(end_of([] { phys_read8(kWindow); }, &failure), RunEnd::Failed);
    EXPECT_EQ(failure, std::string(sim::kProcessorNoteLimit) + " at FFFE0000h");
}

// The cases cover both halves of the table. Taking 80h from 8Fh leaves 0Fh, for example: the
// granularity bit is gone, and the limit FFFFFh then counts bytes, 1 MB instead of 4 GB.
INSTANTIATE_TEST_SUITE_P(Bytes, BadTableTest,
                         ::testing::Values(BadTableCase{"limit_0010h", 0, 1},
                                           BadTableCase{"base_one_off", 2, 1},
                                           BadTableCase{"base_high_byte", 5, 1},
                                           BadTableCase{"bytes_6_7_not_zero", 7, 1},
                                           BadTableCase{"limit_15_0_FFFEh", 8, -1},
                                           BadTableCase{"access_92h_not_accessed", 13, -1},
                                           BadTableCase{"byte_granular_0Fh", 14, -0x80},
                                           BadTableCase{"base_31_24_01h", 15, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FlatServicesTest, SwitchWithInterruptsEnabledFails) {
    enable_interrupts();
    std::string failure;
    // The table is built inside the lambda because a lambda passed as a function pointer can't
    // capture one from outside.
    EXPECT_EQ(end_of(
                  [] {
                      Table table;
                      good_table_at(table);
                      load_flat_limits(table.data());
                  },
                  &failure),
              RunEnd::Failed);
    EXPECT_NE(failure.find("interrupts enabled"), std::string::npos) << failure;
    EXPECT_FALSE(board_.processor().flat_limits);
}

// --- the flat segment ----------------------------------------------------------------

TEST_F(FlatServicesTest, AccessAbove1MbBeforeSelectingTheSegmentFails) {
    disable_interrupts();
    Table table;
    good_table_at(table);
    load_flat_limits(table.data());
    // 2E100h is past FFFFh, so this write needs the loaded limits, but it lies below 1 MB and does
    // not need the selected segment.
    phys_write8(kBuffer, 0x3C);
    EXPECT_EQ(phys_read8(kBuffer), 0x3C) << "below 1 MB the rule does not apply";
    std::string failure;
    EXPECT_EQ(end_of([] { phys_read32(kUpper); }, &failure), RunEnd::Failed);
    EXPECT_NE(failure.find("base is not 0"), std::string::npos) << failure;
    EXPECT_NE(failure.find("FFFF0000h"), std::string::npos) << failure;

    host::bind(&board_);  // a new run starts without the selection
    board_.power_on();
    // The message is not checked here, just that the write does not go through without a new
    // set-up.
    EXPECT_EQ(end_of([] { phys_write8(kWindow, 0x90); }), RunEnd::Failed);
}

// The segment's base matters from the first byte at 1 MB on, whatever the
// width: a write whose last byte is 100000h is above 1 MB. A refused write
// makes no bus cycle; the run ends there.
struct SegmentEdgeCase {
    const char* name;
    uint32_t address;
    uint8_t width;
    bool refused;
};
void PrintTo(const SegmentEdgeCase& c, std::ostream* os) {
    *os << c.name;
}

class SegmentEdgeTest : public FlatServicesTest,
                        public ::testing::WithParamInterface<SegmentEdgeCase> {};

// The case's width picks the service: 1 writes a byte with phys_write8, 4 copies one dword from
// 1000h with phys_copy32. The limits are loaded, so the segment's base is the one thing that can
// refuse the access.
TEST_P(SegmentEdgeTest, LimitsLoadedSegmentNotSelected) {
    const SegmentEdgeCase& c = GetParam();
    disable_interrupts();
    Table table;
    good_table_at(table);
    load_flat_limits(table.data());
    board_.trace().clear();
    g_edge_address = c.address;
    std::string failure;
    const RunEnd end = c.width == 1
                           ? end_of([] { phys_write8(g_edge_address, 0x90); }, &failure)
                           : end_of([] { phys_copy32(g_edge_address, 0x1000, 1); }, &failure);
    size_t writes = 0;
    // Counts bus writes in the upper range, after the clear above removed what loading the limits
    // left in the trace.
    for (const TraceEvent& e : board_.trace().events())
        writes += e.kind == TraceKind::MemoryWrite && e.address >= sim::kRealModeLimitTop;
    if (!c.refused) {
        EXPECT_EQ(end, RunEnd::WaitingForKey) << failure;
        return;
    }
    EXPECT_EQ(end, RunEnd::Failed);
    EXPECT_NE(failure.find("base is not 0"), std::string::npos) << failure;
    EXPECT_EQ(writes, 0u) << "the refused write made a bus cycle";
    // The case that writes 90h to the window would have switched the chip to identifier mode had
    // the write arrived.
    EXPECT_EQ(board_.flash().mode(), sim::FlashMode::ReadArray) << "nothing reached the chip";
}

// The dword cases differ by one byte: FFFFCh + 3 = FFFFFh stays below 1 MB, while FFFFDh + 3 =
// 100000h has its last byte on the boundary and is refused whole.
INSTANTIATE_TEST_SUITE_P(
    Accesses, SegmentEdgeTest,
    ::testing::Values(SegmentEdgeCase{"byte_at_FFFFFh", 0xFFFFF, 1, false},
                      SegmentEdgeCase{"dword_ending_at_FFFFFh", 0xFFFFC, 4, false},
                      SegmentEdgeCase{"byte_at_100000h", 0x100000, 1, true},
                      SegmentEdgeCase{"dword_ending_at_100000h", 0xFFFFD, 4, true},
                      SegmentEdgeCase{"identifier_command_to_the_window", kWindow, 1, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Without the 4 GB limits every offset past FFFFh faults on a 486, below 1 MB
// too: a flash routine that skipped enter_flat_mode must not get to move its
// buffers. The refused access changes nothing and ends the run there.
struct NoLimitsCase {
    const char* name;
    uint32_t address;
    uint8_t width;
    bool refused;
};
void PrintTo(const NoLimitsCase& c, std::ostream* os) {
    *os << c.name;
}

class NoLimitsTest : public FlatServicesTest, public ::testing::WithParamInterface<NoLimitsCase> {};

// These carry the case into the lambda below, which has to be free of captures to become a
// function pointer.
uint32_t g_address = 0;
uint8_t g_width = 0;

TEST_P(NoLimitsTest, OffsetPastFFFFhIsRefusedWhereverItPoints) {
    const NoLimitsCase& c = GetParam();
    disable_interrupts();
    // The segment is selected but the limits are not loaded, the reverse of the segment edge test,
    // so a refusal here is about the limit.
    select_flat_segment();
    // Marks the target directly in the board's memory, since the services are what is being
    // tested. A byte that still reads A5h later was not written.
    for (uint32_t i = 0; i < 4; ++i)
        board_.memory().write8(c.address + i, 0xA5);
    g_address = c.address;
    g_width = c.width;
    std::string failure;
    const RunEnd end = end_of(
        [] {
            if (g_width == 1) {
                phys_write8(g_address, 0x3C);
            } else {
                phys_copy32(g_address, 0x1000, 1);
            }
        },
        &failure);
    if (!c.refused) {
        EXPECT_EQ(end, RunEnd::WaitingForKey) << failure;
        EXPECT_NE(board_.memory().read8(c.address), 0xA5);
        return;
    }
    // The message names the first byte of the access, not the one past the limit: the dword at
    // FFFEh reaches 10001h but is reported at 0000FFFEh.
    char expected[96];
    std::snprintf(expected, sizeof expected,
                  "processor: offset above FFFFh without 4 GB limits at %08Xh", c.address);
    EXPECT_EQ(end, RunEnd::Failed);
    EXPECT_EQ(failure, expected);
    // Checks the bytes within the limit too: for the dword at FFFEh, the two at FFFEh and FFFFh
    // must stay as they were, so the access is refused as a whole.
    for (uint32_t i = 0; i < c.width; ++i)
        EXPECT_EQ(board_.memory().read8(c.address + i), 0xA5) << "byte " << i << " written";
}

// The dword at FFFCh ends at FFFFh and passes. The last cases lie far below 1 MB or just under it
// and are refused all the same.
INSTANTIATE_TEST_SUITE_P(Accesses, NoLimitsTest,
                         ::testing::Values(NoLimitsCase{"byte_at_FFFFh", 0xFFFF, 1, false},
                                           NoLimitsCase{"dword_ending_at_FFFFh", 0xFFFC, 4, false},
                                           NoLimitsCase{"byte_at_10000h", 0x10000, 1, true},
                                           NoLimitsCase{"dword_across_FFFFh", 0xFFFE, 4, true},
                                           NoLimitsCase{"saved_buffer_byte", kBuffer, 1, true},
                                           NoLimitsCase{"saved_buffer_dword", kBuffer, 4, true},
                                           NoLimitsCase{"last_byte_below_1_MB", 0xFFFFF, 1, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- single and bulk access ----------------------------------------------------------

TEST_F(FlatServicesTest, ByteServicesReachTheChipThroughTheWindow) {
    enter_flat();
    // 90h is the flash command for reading the identifier: the chip then answers 89h, its maker,
    // and 94h, its device, instead of its contents.
    phys_write8(kWindow, 0x90);
    EXPECT_EQ(phys_read8(kWindow), 0x89);
    EXPECT_EQ(phys_read8(kWindow + 1), 0x94);
    // FFh puts the chip back into read-array mode; without it the dword below would be made of
    // identifier bytes.
    phys_write8(kWindow, 0xFF);
    // kUpper + 4 is chip offset 10004h. The four bytes are put together low byte first, and the
    // top one is widened before the shift so that it can't run into the sign bit of an int.
    EXPECT_EQ(phys_read32(kUpper + 4), board_.flash().array()[0x10004] |
                                           board_.flash().array()[0x10005] << 8 |
                                           board_.flash().array()[0x10006] << 16 |
                                           uint32_t(board_.flash().array()[0x10007]) << 24);
    const auto& e = board_.trace().events();
    ASSERT_FALSE(e.empty());
    // enter_flat cleared the trace, so its first event is the 90h command, and it must have gone
    // out as a single byte.
    EXPECT_EQ(e.front().kind, TraceKind::MemoryWrite);
    EXPECT_EQ(e.front().width, 1);
    EXPECT_EQ(e.front().value, 0x90u);
}

TEST_F(FlatServicesTest, CopyIsAscendingDwordReadsOfTheWholeWindow) {
    enter_flat();
    // The arguments are target, source and a count of dwords, not bytes: 8000h dwords are the
    // whole 128 KB.
    phys_copy32(kBuffer, kWindow, kWindowDwords);
    for (uint32_t i = 0; i < sim::kFlashBytes; ++i)
        ASSERT_EQ(board_.memory().read8(kBuffer + i), board_.flash().array()[i]) << "byte " << i;
    const std::vector<TraceEvent> reads = window_reads();
    ASSERT_EQ(reads.size(), kWindowDwords) << "conventional writes are not bus events";
    // The addresses must rise by 4 from the window's base, with no gap, repeat or narrower read.
    for (uint32_t i = 0; i < kWindowDwords; ++i) {
        ASSERT_EQ(reads[i].address, kWindow + 4 * i);
        ASSERT_EQ(reads[i].width, 4);
    }
}

TEST_F(FlatServicesTest, BulkReadsAfterAModeChangeAreStaleUntilFlushed) {
    enter_flat();
    // Besides filling the buffer, this copy brings the window's lines into the cache, which the
    // next compare depends on.
    phys_copy32(kBuffer, kWindow, kWindowDwords);
    phys_write8(kUpper, 0x90);  // identifier mode: every byte reads 89h/94h now
    EXPECT_TRUE(phys_compare32(kWindow, kBuffer, kWindowDwords))
        << "without the flush the compare sees the lines filled in read-array mode";
    // From here the reads go to the chip again, which is still in identifier mode, so the compare
    // fails although the array itself did not change.
    flush_caches();
    EXPECT_FALSE(phys_compare32(kWindow, kBuffer, kWindowDwords));
    EXPECT_EQ(notes_starting(board_, sim::kCacheNoteFlush), 1u);
}

// window_reads is the number of dwords the compare should read from the window before it stops.
struct CompareCase {
    const char* name;
    int differing_dword;  // -1: none
    size_t window_reads;
};

void PrintTo(const CompareCase& c, std::ostream* os) {
    *os << c.name;
}

class CompareTest : public FlatServicesTest, public ::testing::WithParamInterface<CompareCase> {};

TEST_P(CompareTest, StopsAtTheFirstUnequalDword) {
    const CompareCase& c = GetParam();
    enter_flat();
    phys_copy32(kBuffer, kWindow, kWindowDwords);
    if (c.differing_dword >= 0) {
        // The last byte of the dword, so a compare that looked at less than the full width would
        // miss it. Flipping one bit makes a difference whatever the byte held.
        const uint32_t at = kBuffer + 4 * uint32_t(c.differing_dword) + 3;
        board_.memory().write8(at, uint8_t(board_.memory().read8(at) ^ 0x01));
    }
    // The copy left the window's lines in the cache. Without the flush the compare would be served
    // from there, and the reads counted below would not reach the bus.
    flush_caches();
    board_.trace().clear();
    EXPECT_EQ(phys_compare32(kWindow, kBuffer, kWindowDwords), c.differing_dword < 0);
    EXPECT_EQ(window_reads().size(), c.window_reads);
}

// A difference in dword n takes n + 1 reads, as 1000h gives 1001h. For the last dword that equals
// the count for equal contents, so there only the compare's result tells the two apart.
INSTANTIATE_TEST_SUITE_P(
    Differences, CompareTest,
    ::testing::Values(CompareCase{"equal", -1, kWindowDwords}, CompareCase{"first_dword", 0, 1},
                      CompareCase{"dword_1000h", 0x1000, 0x1001},
                      CompareCase{"last_dword", int(kWindowDwords - 1), kWindowDwords}),
    [](const auto& info) { return std::string(info.param.name); });

// --- processor ---------------------------------------------------------------------

TEST(ProcessorServices, MachineStatusWordShowsV86) {
    // Virtual 8086 mode exists only inside protected mode, so bit 0 of the status word, protection
    // enable, is set there and clear in real mode. The setting belongs to the board's
    // configuration, so each pass builds a board of its own and unbinds it before it is destroyed.
    for (bool v86 : {false, true}) {
        sim::BoardConfig config;
        config.v86 = v86;
        sim::Board board(config);
        board.trace().keep_all();
        host::bind(&board);
        EXPECT_EQ(machine_status_word() & 1, v86 ? 1 : 0) << (v86 ? "v86" : "real mode");
        host::bind(nullptr);
    }
}

// --- ends of the run -------------------------------------------------------------------

TEST_F(FlatServicesTest, ResetThroughTheChipsetEndsRestarted) {
    // Writing 00h shows that touching the port is not enough. 06h sets the reset bit together with
    // the bit that makes it a hard reset.
    EXPECT_EQ(end_of([] { port_write8(0xCF9, 0x00); }), RunEnd::WaitingForKey);
    EXPECT_EQ(end_of([] { port_write8(0xCF9, 0x06); }), RunEnd::Restarted);
    EXPECT_EQ(board_.reset_kind(), sim::ResetRequest::Hard);
}

TEST_F(FlatServicesTest, ResetPulseThroughThe8042EndsRestartedWhenItIsTaken) {
    // Command FEh asks the keyboard controller to pulse the reset line, but the write itself
    // returns: the controller takes the command later. The status reads let time pass until it
    // does, and the loop's bound keeps a pulse that does not come from hanging the test.
    EXPECT_EQ(end_of([] { port_write8(0x64, 0xFE); }), RunEnd::WaitingForKey);
    EXPECT_EQ(end_of([] {
                  for (int i = 0; i < 1000; ++i)
                      port_read8(0x64);
              }),
              RunEnd::Restarted);
    EXPECT_EQ(board_.reset_kind(), sim::ResetRequest::Soft);
}

// A cut that falls while a port cycle runs ends the run at that cycle: the
// program never sees its value, nor runs on to its next service.
TEST_F(FlatServicesTest, PowerCutDuringAPortCycleEndsTheRunThere) {
    // The cycles are captureless lambdas held as function pointers, as end_of needs. The casts to
    // void discard the values read.
    struct Case {
        const char* name;
        void (*cycle)();
    };
    const Case cases[] = {
        {"in8_8042_status", [] { static_cast<void>(port_read8(0x64)); }},
        {"out8_cmos_index", [] { port_write8(0x70, 0x0E); }},
        {"in32_pci_data", [] { static_cast<void>(port_read32(0xCFC)); }},
        {"out32_pci_address", [] { port_write32(0xCF8, 0x80003800); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cut of the pass before left the board without power, so it has to be switched on
        // again before the next one is armed.
        board_.power_on();
        // One nanosecond from now falls inside the next port cycle, whichever case runs it.
        board_.arm_power_cut(sim::PowerCut{sim::PowerCutAt::Time, board_.clock().now_ns() + 1});
        EXPECT_EQ(end_of(c.cycle), RunEnd::PowerCut);
        EXPECT_FALSE(board_.powered());
    }
    // Leaves no cut armed when the test is done.
    board_.arm_power_cut(std::nullopt);
}

// The same ends on a native session's thread, with a few service calls as the program.
struct SessionEndCase {
    // entry takes the place of the loader as the program the session runs. failure is compared
    // whole, and is empty for the ends that are not failures.
    const char* name;
    NativeEntry entry;
    RunEnd end;
    const char* failure;
};

void PrintTo(const SessionEndCase& c, std::ostream* os) {
    *os << c.name;
}

class NativeEndTest : public ::testing::TestWithParam<SessionEndCase> {};

TEST_P(NativeEndTest, ServicesEndTheSession) {
    const SessionEndCase& c = GetParam();
    sim::Board board(open_board());
    board.trace().keep_all();
    // The test does not bind the board itself, unlike the fixture above, and starts no program
    // until run() is called.
    auto session = make_native_session(board, c.entry);
    EXPECT_EQ(session->run(), c.end) << session->failure();
    EXPECT_EQ(session->failure(), c.failure);
    // Running a session that has ended must report the same end again.
    EXPECT_EQ(session->run(), c.end) << "final";
}

INSTANTIATE_TEST_SUITE_P(
    Ends, NativeEndTest,
    ::testing::Values(
        SessionEndCase{"restart_cf9_06h",
                       [] {
                           // The write must end the program at once: had it gone on to
                           // terminate_program, the end would be Exited and not Restarted. The
                           // failing cases below rely on the same difference.
                           port_write8(0xCF9, 0x06);
                           terminate_program(0);
                       },
                       RunEnd::Restarted, ""},
        SessionEndCase{"window_read_without_limits",
                       [] {
                           select_flat_segment();
                           phys_read8(0xFFFFFFF0);
                           terminate_program(0);
                       },
                       RunEnd::Failed,
                       "processor: access above 1 MB without 4 GB limits at FFFFFFF0h"},
        // The board refuses it itself; the run ends at the write.
        SessionEndCase{"window_write_without_limits",
                       [] {
                           select_flat_segment();
                           phys_write8(kWindow, 0x90);
                           terminate_program(0);
                       },
                       RunEnd::Failed,
                       "processor: access above 1 MB without 4 GB limits at FFFE0000h"},
        SessionEndCase{"buffer_write_without_limits",
                       [] {
                           select_flat_segment();
                           phys_write8(kBuffer, 0x3C);
                           terminate_program(0);
                       },
                       RunEnd::Failed,
                       "processor: offset above FFFFh without 4 GB limits at 0002E100h"},
        SessionEndCase{"flat_then_exit",
                       [] {
                           // The same read as in window_read_without_limits, now after the full
                           // set-up: it goes through, and the program reaches its own exit.
                           disable_interrupts();
                           Table table;
                           good_table_at(table);
                           load_flat_limits(table.data());
                           select_flat_segment();
                           phys_read8(0xFFFFFFF0);
                           terminate_program(0);
                       },
                       RunEnd::Exited, ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
