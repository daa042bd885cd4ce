// A fresh board bound to the host build, for tests that call the flash engine
// directly: the chip filled with a pattern, ProgramState zeroed but for its
// two buffers, interrupts enabled as DOS leaves them.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "loader/machine/host/binding.h"
#include "loader/state/program_state.h"
#include "sim/board.h"

namespace bound_board {

constexpr uint32_t kImageBuffer = 0x20000;  // linear, behind a nominal ProgramState
constexpr uint32_t kImageBytes = 0x20000;
constexpr uint32_t kBootBlock = 0x1E000;

inline uint8_t pattern(uint32_t i, uint8_t seed) {
    return uint8_t(seed ^ (i * 13) ^ (i >> 8) ^ 0x5A);
}

class BoundBoardTest : public ::testing::Test {
protected:
    // `configure` has the last word on the board's settings.
    void make_board(const std::function<void(sim::BoardConfig&)>& configure = {}) {
        host::bind(nullptr);
        sim::BoardConfig config;
        // Short busy times keep the status polls few; the bounds are counted in reads.
        config.flash.timing.main_erase_ns = 40'000;
        config.flash.timing.parameter_erase_ns = 20'000;
        if (configure) configure(config);
        board_ = std::make_unique<sim::Board>(config);
        board_->trace().set_enabled(false);
        for (uint32_t c = 0; c < kImageBytes; ++c)
            board_->flash().array()[c] = pattern(c, 0x11);
        state = ProgramState{};
        state.image_buffer = kImageBuffer;
        state.saved_buffer = kImageBuffer + kImageBytes;
        host::bind(board_.get());
        board_->cpu().interrupt_flag = true;
    }
    void TearDown() override { host::bind(nullptr); }

    uint8_t buffer(uint32_t i) const { return board_->memory().read8(kImageBuffer + i); }
    void set_buffer(uint32_t i, uint8_t v) { board_->memory().write8(kImageBuffer + i, v); }
    const std::vector<uint8_t>& chip() const { return board_->flash().array(); }

    std::unique_ptr<sim::Board> board_;
};

}  // namespace bound_board
