// A Session with no program behind it, for tests of what sits above a
// backend: a run only waits for a key, unless a test's own run() does more to
// the board.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "sim/board.h"
#include "sim/session.h"

namespace test_support {

class FakeSession : public sim::Session {
public:
    // On the test's board.
    explicit FakeSession(sim::Board& board) : board_(board) {}
    // On a board of its own, powered on.
    explicit FakeSession(const sim::BoardConfig& config = {})
        : own_(std::make_unique<sim::Board>(config)), board_(*own_) {
        board_.power_on();
    }

    sim::RunEnd run() override { return sim::RunEnd::WaitingForKey; }
    const char* backend() const override { return "native"; }
    sim::Board& board() override { return board_; }
    std::string symbol_at(uint16_t, uint16_t) const override { return {}; }

protected:
    std::unique_ptr<sim::Board> own_;  // declared first: board_ may refer to it
    sim::Board& board_;
};

}  // namespace test_support
