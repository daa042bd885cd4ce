// The text screen writers, called directly with the services bound to a
// board: positions after, wrapping, frames and the cursor's port sequence.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "loader/console/screen.h"
#include "loader/console/texts.h"
#include "loader/machine/host/binding.h"
#include "loader/state/program_state.h"
#include "sim/board.h"

// Found by argument-dependent lookup, so beside Position's namespace.
bool operator==(Position a, Position b) {
    return a.row == b.row && a.column == b.column;
}
std::ostream& operator<<(std::ostream& os, Position p) {
    return os << "(" << int(p.row) << ", " << int(p.column) << ")";
}

namespace {

constexpr uint16_t kUntouched = 0x5A5A;  // neither a blank nor anything the writers produce

class ScreenTest : public ::testing::Test {
protected:
    void SetUp() override {
        board_.trace().keep_all();
        state = ProgramState{};
        state.video_segment = 0xB800;
        state.crtc_port = 0x3D4;
        state.attr_normal = 0x1B;
        state.attr_highlight = 0x20;
        for (int i = 0; i < 2000; ++i)
            board_.memory().write16(0xB8000 + 2 * i, kUntouched);
        host::bind(&board_);
    }
    void TearDown() override { host::bind(nullptr); }

    uint16_t cell(int row, int column) const { return board_.screen_cell(row * 80 + column); }
    std::set<int> changed_cells() const {
        std::set<int> cells;
        for (int i = 0; i < 2000; ++i)
            if (board_.screen_cell(i) != kUntouched) cells.insert(i);
        return cells;
    }

    sim::Board board_;
};

TEST_F(ScreenTest, FillCellsPositionAfter) {
    struct Case {
        const char* name;
        Position start;
        uint16_t count;
        Position after;
    };
    const Case cases[] = {
        {"count_0_writes_nothing", {5, 7}, 0, {5, 7}}, {"within_a_row", {5, 7}, 3, {5, 10}},
        {"last_in_column_79", {5, 77}, 3, {6, 0}},     {"wraps_past_column_79", {5, 78}, 4, {6, 2}},
        {"to_the_last_cell", {24, 70}, 10, {25, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        EXPECT_EQ(fill_cells(c.start, c.count, 'x', AttrMode::Normal), c.after);
        EXPECT_EQ(changed_cells().size(), c.count);
        if (c.count > 0) {
            EXPECT_EQ(board_.screen_cell(cell_index(c.start)), 0x1B78);
            EXPECT_EQ(board_.screen_cell(cell_index(c.after) - 1), 0x1B78);
        }
    }
}

TEST_F(ScreenTest, WriteStringTakesTheModeAttributeAtEachCall) {
    const uint8_t hello[] = {5, 'H', 'e', 'l', 'l', 'o'};
    EXPECT_EQ(write_string({3, 76}, hello, AttrMode::Highlight), (Position{4, 1}));
    EXPECT_EQ(cell(3, 76), 0x2048);
    EXPECT_EQ(cell(4, 0), 0x206F) << "a run past column 79 goes on in the next row";
    state.attr_normal = 0x4E;
    write_string({10, 0}, hello, AttrMode::Normal);
    EXPECT_EQ(cell(10, 0), 0x4E48) << "the later write takes the new attribute";
    EXPECT_EQ(cell(3, 76), 0x2048) << "cells already written keep theirs";
}

// Ends a writer that never stops: the services call checkpoint() each time.
class CallBound : public host::SessionLink {
public:
    struct Exceeded {};
    explicit CallBound(uint32_t calls) : left_(calls) {}
    void checkpoint() override {
        if (left_-- == 0) throw Exceeded{};
    }
    void wait_for_key() override {}

private:
    uint32_t left_;
};

TEST_F(ScreenTest, WriteStringEndsForEveryLengthTheFormAllows) {
    for (int length : {1, 2, 254, 255}) {
        SCOPED_TRACE(length);
        SetUp();
        std::vector<uint8_t> counted(1 + length);
        counted[0] = uint8_t(length);
        for (int i = 0; i < length; ++i)
            counted[1 + i] = uint8_t('A' + i % 26);
        CallBound bound(4000);
        host::bind(&board_, &bound);
        Position after{};
        EXPECT_NO_THROW(after = write_string({0, 10}, counted.data(), AttrMode::Normal))
            << "the writer runs past its length";
        host::bind(&board_);
        EXPECT_EQ(after, position_of(uint16_t(10 + length)));
        EXPECT_EQ(changed_cells().size(), size_t(length));
        EXPECT_EQ(cell(0, 10), 0x1B41);
        EXPECT_EQ(board_.screen_cell(10 + length - 1), 0x1B00 | ('A' + (length - 1) % 26));
    }
}

TEST_F(ScreenTest, ClearScreenBlanksEveryCell) {
    EXPECT_EQ(clear_screen(), (Position{25, 0}));
    for (int i = 0; i < 2000; ++i)
        ASSERT_EQ(board_.screen_cell(i), 0x1B20) << "cell " << i;
}

TEST_F(ScreenTest, FrameCells) {
    struct Case {
        const char* name;
        Position top_left, bottom_right;
    };
    const Case cases[] = {
        {"banner_2_18_to_8_61", {2, 18}, {8, 61}},
        {"adjacent_columns_no_run", {10, 5}, {14, 6}},
        {"adjacent_rows_no_sides", {20, 30}, {21, 40}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        const int t = c.top_left.row, l = c.top_left.column;
        const int b = c.bottom_right.row, r = c.bottom_right.column;
        draw_frame(c.top_left, c.bottom_right);
        std::set<int> expected;
        for (int row = t; row <= b; ++row) {
            for (int col = l; col <= r; ++col) {
                uint8_t ch = 0;
                if (row == t)
                    ch = col == l ? 0xDA : col == r ? 0xBF : 0xC4;
                else if (row == b)
                    ch = col == l ? 0xC0 : col == r ? 0xD9 : 0xC4;
                else if (col == l || col == r)
                    ch = 0xB3;
                if (ch == 0) continue;
                expected.insert(row * 80 + col);
                EXPECT_EQ(cell(row, col), 0x1B00 | ch) << "(" << row << ", " << col << ")";
            }
        }
        EXPECT_EQ(changed_cells(), expected) << "no other cell changes";
    }
}

TEST_F(ScreenTest, ShowGroupReturnsThePositionAfterItsLastMember) {
    EXPECT_EQ(show_group(backup_confirm_group), (Position{18, 66}));
    EXPECT_EQ(show_group(install_confirm_group), (Position{18, 67}));
}

std::vector<std::pair<uint16_t, uint8_t>> crtc_writes(const sim::Trace& trace) {
    std::vector<std::pair<uint16_t, uint8_t>> writes;
    for (const sim::TraceEvent& e : trace.events())
        if (e.kind == sim::TraceKind::PortWrite)
            writes.push_back({uint16_t(e.address), uint8_t(e.value)});
    return writes;
}

TEST_F(ScreenTest, CursorPortSequenceAndInterruptState) {
    struct Case {
        const char* name;
        uint16_t crtc;
        uint16_t cell;
        bool interrupts;
        uint8_t high, low;
    };
    const Case cases[] = {
        {"hide_colour", 0x3D4, 2000, true, 0x07, 0xD0},
        {"hide_mono_interrupts_off", 0x3B4, 2000, false, 0x07, 0xD0},
        {"backup_prompt_answer_cell", 0x3D4, 18 * 80 + 66, true, 0x05, 0xE2},
        {"install_prompt_answer_cell", 0x3B4, 18 * 80 + 67, false, 0x05, 0xE3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        state.crtc_port = c.crtc;
        board_.cpu().interrupt_flag = c.interrupts;
        board_.trace().clear();
        if (c.cell == 2000)
            hide_cursor();
        else
            set_cursor(c.cell);
        const auto writes = crtc_writes(board_.trace());
        ASSERT_EQ(writes.size(), 8u);
        const uint16_t data = uint16_t(c.crtc + 1);
        const std::pair<uint16_t, uint8_t> expected[] = {
            {c.crtc, 0x0E}, {0xEB, writes[1].second}, {data, c.high}, {0xEB, writes[3].second},
            {c.crtc, 0x0F}, {0xEB, writes[5].second}, {data, c.low},  {0xEB, writes[7].second}};
        for (size_t i = 0; i < 8; ++i)
            EXPECT_EQ(writes[i], expected[i]) << "write " << i;
        EXPECT_EQ(board_.cursor_cell(), c.cell);
        EXPECT_EQ(board_.cpu().interrupt_flag, c.interrupts) << "the interrupt state is put back";
    }
}

}  // namespace
