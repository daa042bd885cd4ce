// Real pacing holds the board's clock back to real time at the board's
// pulses; fast pacing never waits.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/pacing.h"
#include "sim/board.h"

namespace {

constexpr uint16_t kIdlePort = 0x80;  // decodes to nothing: only the bus cycle's time

// Bus cycles worth `board_ns` of board time, with a real-paced pulse.
std::chrono::steady_clock::duration paced_run(app::Pace pace, uint64_t board_ns) {
    sim::Board board;
    app::Pacer pacer(pace);
    board.set_pulse(app::kPacePulseNs,
                    [&] { std::this_thread::sleep_for(pacer.ahead(board.clock().now_ns())); });
    const auto began = std::chrono::steady_clock::now();
    pacer.start(board.clock().now_ns());
    const uint64_t end = board.clock().now_ns() + board_ns;
    while (board.clock().now_ns() < end)
        board.port_write(kIdlePort, 0, 1);
    return std::chrono::steady_clock::now() - began;
}

// A lower bound only: real pacing may never run ahead of real time, however
// busy the host; how fast the fast pace is belongs to the benchmarks.
TEST(PacingTest, RealPaceNeverLetsBoardTimeRunAheadOfRealTime) {
    constexpr uint64_t kBoardNs = 60'000'000;
    EXPECT_GE(paced_run(app::Pace::Real, kBoardNs), std::chrono::nanoseconds(kBoardNs));
}

TEST(PacingTest, ANewStretchOwesNothingForTheWaitBeforeIt) {
    app::Pacer pacer(app::Pace::Real);
    pacer.start(1'000'000'000);
    EXPECT_EQ(pacer.ahead(1'000'000'000), std::chrono::steady_clock::duration::zero());
    EXPECT_GT(pacer.ahead(1'500'000'000), std::chrono::milliseconds(400))
        << "half a second of board time at once is half a second ahead";
    pacer.set_pace(app::Pace::Fast, 1'500'000'000);
    EXPECT_EQ(pacer.ahead(9'000'000'000), std::chrono::steady_clock::duration::zero());
}

}  // namespace
