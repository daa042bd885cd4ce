// The BIOS stand-in: the video mode services and the keyboard buffer.
#include <gtest/gtest.h>

#include <string>

#include "sim/board.h"

namespace {

using sim::Board;
using sim::TraceKind;

// Calls a board's BIOS directly and checks what the calls leave in memory, the cursor, the clock
// and the trace. The mode cases first fill both text buffers with a marker word, make one mode
// call, then count blanks and markers, so that a clear of the wrong buffer or of the wrong size
// shows. The keyboard tests type keys on the board and take them back through the BIOS. Tests that
// look events up by index call keep_all() before the first call they check.
constexpr uint16_t kPattern = 0x5AA5;  // neither a blank nor zero memory

void fill_buffer(Board& b, uint32_t base) {
    for (int cell = 0; cell < sim::kScreenCells; ++cell)
        b.memory().write16(base + 2 * uint32_t(cell), kPattern);
}

// The cell count of the buffer at `base` that holds `value`.
int cells_holding(const Board& b, uint32_t base, uint16_t value) {
    // A comparison adds 0 or 1, so a buffer that matches throughout gives sim::kScreenCells, the
    // figure the mode test expects.
    int n = 0;
    for (int cell = 0; cell < sim::kScreenCells; ++cell)
        n += b.memory().read16(base + 2 * uint32_t(cell)) == value;
    return n;
}

// One mode set and its outcome. Bit 7 of the request keeps the screen: 83h is stored as 03h and
// clears nothing, yet the screen is still read from B8000h.
struct ModeCase {
    const char* name;
    uint8_t requested;   // AL of function 00h
    uint8_t bda_mode;    // the mode byte afterwards
    uint32_t cleared;    // the buffer blanked, 0 for none
    uint32_t text_base;  // where the board's screen is read from afterwards
};

void PrintTo(const ModeCase& c, std::ostream* os) {
    *os << c.name;
}

class SetModeTest : public ::testing::TestWithParam<ModeCase> {};

TEST_P(SetModeTest, StoresTheModeClearsItsBufferAndHomesTheCursor) {
    const ModeCase& c = GetParam();
    Board b;
    b.trace().keep_all();
    fill_buffer(b, 0xB0000);
    fill_buffer(b, 0xB8000);
    // This marker lies at B8FA0h, 4,000 bytes into the colour buffer, where a clear running one
    // cell too far would overwrite it.
    b.memory().write16(0xB8000 + 2 * sim::kScreenCells, kPattern);  // just past the screen
    // Away from cell 0, so the later check for 0 proves that the call moved the cursor.
    b.crtc().set_cursor_cell(1234);

    b.bios().set_video_mode(c.requested);

    EXPECT_EQ(b.memory().read8(0x449), c.bda_mode);
    EXPECT_EQ(b.bios().get_video_mode(), c.bda_mode);
    EXPECT_EQ(b.text_base(), c.text_base);
    EXPECT_EQ(b.cursor_cell(), 0) << "a mode set puts the cursor at the top left";
    for (uint32_t base : {0xB0000u, 0xB8000u}) {
        // A case whose cleared field is 0 matches neither base, so both buffers must still hold
        // the marker throughout.
        const bool cleared = base == c.cleared;
        EXPECT_EQ(cells_holding(b, base, 0x0720), cleared ? sim::kScreenCells : 0)
            << std::hex << base << (cleared ? " is the mode's buffer" : " is not touched");
        EXPECT_EQ(cells_holding(b, base, kPattern), cleared ? 0 : sim::kScreenCells);
    }
    EXPECT_EQ(b.memory().read16(0xB8000 + 2 * sim::kScreenCells), kPattern)
        << "2,000 cells, not one more";
}

INSTANTIATE_TEST_SUITE_P(
    Modes, SetModeTest,
    ::testing::Values(ModeCase{"colour_03h", 0x03, 0x03, 0xB8000, 0xB8000},
                      ModeCase{"mono_07h", 0x07, 0x07, 0xB0000, 0xB0000},
                      ModeCase{"colour_40_columns_01h_kept", 0x01, 0x01, 0xB8000, 0xB8000},
                      ModeCase{"graphics_12h_kept", 0x12, 0x12, 0xB8000, 0xB8000},
                      ModeCase{"colour_83h_keeps_the_screen", 0x83, 0x03, 0, 0xB8000},
                      ModeCase{"mono_87h_keeps_the_screen", 0x87, 0x07, 0, 0xB0000}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(VideoServices, AreTracedAsInterrupt10hCalls) {
    Board b;
    b.trace().keep_all();
    b.bios().set_video_mode(0x07);
    const uint8_t mode = b.bios().get_video_mode();
    const auto& e = b.trace().events();
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(e[0].kind, TraceKind::Service);
    EXPECT_EQ(e[0].what, "int10.00");
    EXPECT_EQ(e[0].address, 0x0007u) << "AH 00h, AL the mode";
    EXPECT_EQ(e[1].what, "int10.0F");
    EXPECT_EQ(e[1].address & 0xFF00, 0x0F00u);
    EXPECT_EQ(e[1].value & 0xFF, mode);
    // Two calls at 5,000 ns each, on a clock that started at 0.
    EXPECT_EQ(b.clock().now_ns(), 2 * 5000u);
}

TEST(KeyBuffer, DeliversKeysInTypingOrderAndPeekLeavesThem) {
    Board b;
    b.trace().keep_all();
    const uint16_t keys[] = {0x5000, 0x1C0D, 0x0231, 0x011B};
    for (uint16_t k : keys)
        b.type_key(k);
    EXPECT_EQ(b.bios().peek_key(), keys[0]);
    EXPECT_EQ(b.bios().peek_key(), keys[0]) << "peeking removes nothing";
    EXPECT_EQ(b.bios().keys_buffered(), 4u);
    for (uint16_t k : keys)
        EXPECT_EQ(b.bios().read_key(), k);
    EXPECT_EQ(b.bios().read_key(), std::nullopt);
    EXPECT_EQ(b.bios().peek_key(), std::nullopt);

    const auto& e = b.trace().events();
    // Typing adds no event, so indexes 0 and 1 are the peeks, 2 to 5 the reads, and 6 and 7 the
    // calls on the empty buffer.
    ASSERT_EQ(e.size(), 2u + 4u + 2u) << "two peeks, four reads, one of each on empty";
    EXPECT_EQ(e[0].what, "int16.11");
    EXPECT_EQ(e[0].value, 0x5000u);
    EXPECT_EQ(e[2].what, "int16.10");
    EXPECT_EQ(e[3].value, 0x1C0Du);
    EXPECT_EQ(e[6].what, "int16.10");
    EXPECT_EQ(e[7].what, "int16.11");
}

TEST(KeyBuffer, SixteenthKeyIsDroppedWithANote) {
    Board b;
    b.trace().keep_all();
    // The keys run from 1E61h to 1E70h; the first fifteen fit and 1E70h is the one dropped.
    for (uint16_t i = 0; i < 16; ++i)
        b.type_key(uint16_t(0x1E61 + i));
    EXPECT_EQ(b.bios().keys_buffered(), 15u) << "16 slots, one kept free";
    ASSERT_EQ(b.trace().events().size(), 1u);
    EXPECT_EQ(b.trace().events()[0].kind, TraceKind::Note);
    EXPECT_EQ(b.trace().events()[0].what, "keyboard buffer full");
    EXPECT_EQ(b.trace().events()[0].address, 0x1E61u + 15) << "the dropped key";

    EXPECT_EQ(b.bios().read_key(), 0x1E61);
    b.type_key(0x011B);
    EXPECT_EQ(b.bios().keys_buffered(), 15u) << "a read makes room for one more";
    // Starts at 1 because key 0 was read above; the fourteen older keys must come out before
    // 011Bh.
    for (uint16_t i = 1; i < 15; ++i)
        EXPECT_EQ(b.bios().read_key(), 0x1E61 + i);
    EXPECT_EQ(b.bios().read_key(), 0x011B) << "the key typed after the read comes last";
}

}  // namespace
