// Scenario fixture: one loader run on a fresh board, on either backend. Every
// scenario runs on every backend and must see the same board.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "sim/board.h"
#include "sim/session.h"

namespace scenario {

// BIOS key codes as the keyboard delivers them: scan code high, character low.
namespace key {
constexpr uint16_t kDown = 0x5000;
constexpr uint16_t kUp = 0x4800;
constexpr uint16_t kGreyDown = 0x50E0;
constexpr uint16_t kGreyUp = 0x48E0;
constexpr uint16_t kEnter = 0x1C0D;
constexpr uint16_t kKeypadEnter = 0xE00D;
constexpr uint16_t kEsc = 0x011B;
constexpr uint16_t kF1 = 0x3B00;
constexpr uint16_t kLetterA = 0x1E61;
constexpr uint16_t kLetterN = 0x316E;
constexpr uint16_t kLetterX = 0x2D78;
constexpr uint16_t kYLower = 0x1579;
constexpr uint16_t kYUpper = 0x1559;
constexpr uint16_t digit(int d) {
    return uint16_t((d + 1) << 8 | (0x30 + d));
}  // "1" is 0231h
}  // namespace key

std::vector<std::string> backends();
std::unique_ptr<sim::Session> make_session(const std::string& backend, sim::Board& board);

class Scenario : public ::testing::TestWithParam<std::string> {
protected:
    void boot(sim::BoardConfig config = {});
    // Types each key when the loader waits for one; returns how the run stopped.
    sim::RunEnd press(const std::vector<uint16_t>& keys);
    sim::RunEnd press_ahead(uint16_t first, uint16_t ahead);  // second key typed before a read

    std::string text(int row, int column, int length) const;
    std::string row_text(int row) const { return text(row, 0, 80); }
    uint8_t attr(int row, int column) const;
    uint8_t character(int row, int column) const;
    std::vector<uint16_t> screen() const;  // all 2,000 cells

    bool keep_trace_ = false;  // boot() keeps the board's whole trace, for events()

    std::unique_ptr<sim::Board> board_;
    std::unique_ptr<sim::Session> session_;
};

std::string backend_name(const ::testing::TestParamInfo<std::string>& info);

}  // namespace scenario
