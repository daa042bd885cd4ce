// The native session running the real loader sources on a board: start-up
// to the first key wait, ends, the run limit, teardown mid-run, and one
// session after another.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "loader/machine/host/native_session.h"
#include "loader/state/program_state.h"
#include "sim/board.h"
#include "sim/session.h"

namespace {

using sim::RunEnd;

constexpr uint16_t kDown = 0x5000;
constexpr uint16_t kEnter = 0x1C0D;
constexpr uint16_t kDigitFive = 0x0635;

// Cells are numbered row by row at 80 to a row, so row 4, column 22 begins at cell 342. The mask
// keeps a cell's low byte, the character, and drops the attribute in the high byte, so a colour
// change does not affect the compared text.
std::string text(const sim::Board& b, int row, int column, int length) {
    std::string s;
    for (int i = 0; i < length; ++i)
        s += char(b.screen_cell(row * 80 + column + i) & 0xFF);
    return s;
}

// For the 0800h case, 640 x 64 is 40960, or A000h, and (0800h + 10h) x 16 is 8100h, which with
// 6000h added gives E100h. A new case needs both derived fields worked out again from its own PSP
// and memory size.
struct BootCase {
    const char* name;
    uint16_t psp;
    uint32_t memory_kb;
    uint16_t memory_top;    // memory_kb x 64 paragraphs
    uint32_t image_buffer;  // (PSP + 10h) x 16 + 6000h
};

void PrintTo(const BootCase& c, std::ostream* os) {
    *os << c.name;
}

class NativeBootTest : public ::testing::TestWithParam<BootCase> {};

TEST_P(NativeBootTest, StartUpReachesTheFirstKeyWait) {
    const BootCase& c = GetParam();
    sim::BoardConfig config;
    config.psp_segment = c.psp;
    config.memory_kb = c.memory_kb;
    sim::Board board(config);
    board.trace().keep_all();
    auto session = make_native_session(board);
    EXPECT_STREQ(session->backend(), "native");
    EXPECT_EQ(&session->board(), &board);

    ASSERT_EQ(session->run(), RunEnd::WaitingForKey) << session->failure();
    EXPECT_EQ(text(board, 4, 22, 35), "Torvanex R86Tk Flash Loader Utility") << "banner drawn";
    // An 80 x 25 screen has cells 0 to 1999, so 2000 is the first position past the last visible
    // cell.
    EXPECT_EQ(board.cursor_cell(), 2000) << "cursor hidden";
    EXPECT_TRUE(board.cpu().interrupt_flag) << "waiting in the BIOS with interrupts on";
    EXPECT_FALSE(session->exit_code().has_value());

    const uint32_t psp = uint32_t(c.psp) * 16;
    // The word is stored low byte first, so memory holds CDh 20h, the INT 20h instruction that
    // opens a PSP.
    EXPECT_EQ(board.memory().read16(psp), 0x20CD) << "a PSP where DOS builds it";
    EXPECT_EQ(board.memory().read16(psp + 2), c.memory_top);
    EXPECT_EQ(state.psp_segment, c.psp);
    EXPECT_EQ(state.image_buffer, c.image_buffer);
    // The second buffer begins 128 KB above the first: for the 0800h case, E100h + 20000h =
    // 2E100h.
    EXPECT_EQ(state.saved_buffer, c.image_buffer + 0x20000);
}

INSTANTIATE_TEST_SUITE_P(Loads, NativeBootTest,
                         ::testing::Values(BootCase{"psp_0800h_640kb", 0x0800, 640, 0xA000, 0xE100},
                                           BootCase{"psp_1000h_512kb", 0x1000, 512, 0x8000,
                                                    0x16100}),
                         [](const auto& info) { return std::string(info.param.name); });

class NativeSessionTest : public ::testing::Test {
protected:
    void boot(sim::BoardConfig config = {}) {
        // The old session must go before its board is replaced, since it runs on that board, and
        // before the next one is made, since a second live session is refused.
        session_.reset();
        board_ = std::make_unique<sim::Board>(config);
        board_->trace().keep_all();
        session_ = make_native_session(*board_);
    }
    // The session need not have been run yet: the exit test presses straight after boot, and the
    // script then carries the loader through start-up as well.
    sim::RunEnd press(std::vector<uint16_t> keys) {
        std::vector<sim::ScriptKey> script;
        for (uint16_t k : keys)
            script.push_back({k, false});
        return sim::run_script(*session_, script).end;
    }

    // Members are destroyed in reverse order, so declaring the board first keeps it alive until
    // the session using it has gone.
    std::unique_ptr<sim::Board> board_;
    std::unique_ptr<sim::Session> session_;
};

TEST_F(NativeSessionTest, InstalledVectorsNameTheProgramsHandlers) {
    boot();
    ASSERT_EQ(session_->run(), RunEnd::WaitingForKey);
    const sim::Memory& m = board_->memory();
    // Vector 23h lies at 4 x 23h = 8Ch, offset word first, and 24h follows at 90h. symbol_at takes
    // the segment first, hence the higher address is read for its first argument.
    EXPECT_EQ(session_->symbol_at(m.read16(0x8E), m.read16(0x8C)), "ignore_break");
    EXPECT_EQ(session_->symbol_at(m.read16(0x92), m.read16(0x90)), "fail_critical_error");
    EXPECT_EQ(session_->symbol_at(0xF000, 0xFF53), "") << "a BIOS default is not the program's";
    // One byte past a handler's entry has no name: the lookup matches the exact address, not a
    // range.
    EXPECT_EQ(session_->symbol_at(m.read16(0x8E), uint16_t(m.read16(0x8C) + 1)), "");
}

TEST_F(NativeSessionTest, RunWithoutAKeyStaysWaiting) {
    boot();
    ASSERT_EQ(session_->run(), RunEnd::WaitingForKey);
    const uint64_t t = board_->clock().now_ns();
    EXPECT_EQ(session_->run(), RunEnd::WaitingForKey);
    EXPECT_EQ(session_->run(), RunEnd::WaitingForKey);
    EXPECT_EQ(board_->clock().now_ns(), t) << "nothing ran: the loader is still in its read";
}

TEST_F(NativeSessionTest, ExitEndsWithCodeZeroAndStaysFinal) {
    boot();
    ASSERT_EQ(press({kDigitFive, kEnter}), RunEnd::Exited) << session_->failure();
    EXPECT_EQ(session_->exit_code(), 0);
    EXPECT_EQ(board_->video_mode(), 0x03) << "the mode found at start set again";
    const size_t events = board_->trace().events().size();
    EXPECT_EQ(session_->run(), RunEnd::Exited);
    EXPECT_EQ(board_->trace().events().size(), events) << "a final end runs nothing";
}

TEST_F(NativeSessionTest, RunLimitPassedIsStuck) {
    sim::BoardConfig config;
    config.run_limit_ns = 1;  // start-up's first BIOS call already takes longer
    boot(config);
    EXPECT_EQ(session_->run(), RunEnd::Stuck);
    EXPECT_EQ(session_->run(), RunEnd::Stuck);
    EXPECT_FALSE(session_->exit_code().has_value());
}

TEST_F(NativeSessionTest, RunLimitCountsFromTheStartOfEachRun) {
    boot();
    ASSERT_EQ(session_->run(), RunEnd::WaitingForKey);
    const uint64_t start_up_ns = board_->clock().now_ns();
    ASSERT_GT(start_up_ns, 0u);

    sim::BoardConfig config;
    // The limit comes from a measured start-up, so it follows changes in simulated timing.
    // Start-up fits with half the limit to spare.
    config.run_limit_ns = 2 * start_up_ns;
    boot(config);
    const std::vector<uint16_t> keys(40, kDown);
    ASSERT_EQ(press(keys), RunEnd::WaitingForKey) << "no single run comes near the limit";
    EXPECT_GT(board_->clock().now_ns(), config.run_limit_ns)
        << "the runs together passed it: the test shows the limit is per run";
}

TEST_F(NativeSessionTest, DestroyedWhileWaitingReturnsAndTheNextSessionStartsAfresh) {
    boot();
    ASSERT_EQ(press({kDown, kDown}), RunEnd::WaitingForKey);
    EXPECT_EQ(state.menu_index, 2);
    session_.reset();  // the loader's thread is blocked in read_key

    // The global state outlives a session, so a nonzero value planted here makes the zero check
    // after the next boot meaningful.
    state.image_size = 0x5A5A5A5A;  // left over from the run before
    boot();
    ASSERT_EQ(session_->run(), RunEnd::WaitingForKey) << session_->failure();
    EXPECT_EQ(state.image_size, 0u) << "ProgramState is zero at load";
    EXPECT_EQ(state.menu_index, 0);
    ASSERT_EQ(press({kDown}), RunEnd::WaitingForKey);
    EXPECT_EQ(state.menu_index, 1);
}

TEST_F(NativeSessionTest, DestroyedBeforeItsFirstRun) {
    boot();
    session_.reset();
    boot();
    EXPECT_EQ(session_->run(), RunEnd::WaitingForKey);
}

TEST_F(NativeSessionTest, ASecondLiveSessionOnTheSameThreadIsRefused) {
    boot();
    ASSERT_EQ(session_->run(), RunEnd::WaitingForKey);
    // This board is separate and unused, so the refusal comes from the live session and not from
    // sharing a board.
    sim::Board other;
    EXPECT_THROW(make_native_session(other), std::logic_error) << "one loader state per process";
    EXPECT_EQ(press({kDown}), RunEnd::WaitingForKey) << "the first session is unharmed";
    EXPECT_EQ(state.menu_index, 1);
}

}  // namespace
