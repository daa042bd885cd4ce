// CRT controller (6845-compatible) as both display adapters present it: index
// register at 3B4h/3D4h, data register at 3B5h/3D5h. Only the register file is
// modelled; registers 0Eh and 0Fh (cursor location high and low) are what the
// program and the terminal front end use.
//
// Not emulated: timing, the start address, the cursor shape registers' effect.
#pragma once

#include <array>
#include <cstdint>

namespace sim {

constexpr uint16_t kCrtcMonoIndex = 0x3B4;
constexpr uint16_t kCrtcColourIndex = 0x3D4;
constexpr uint8_t kCrtcCursorHigh = 0x0E;
constexpr uint8_t kCrtcCursorLow = 0x0F;

class Crtc {
public:
    // Both adapters share one register file: the board has one display.
    bool handles(uint16_t port) const;
    uint8_t read(uint16_t port) const;
    void write(uint16_t port, uint8_t value);

    uint16_t cursor_cell() const {
        return uint16_t(registers_[kCrtcCursorHigh] << 8 | registers_[kCrtcCursorLow]);
    }
    void set_cursor_cell(uint16_t cell) {
        registers_[kCrtcCursorHigh] = uint8_t(cell >> 8);
        registers_[kCrtcCursorLow] = uint8_t(cell);
    }
    uint8_t index() const { return index_; }
    uint8_t reg(uint8_t n) const { return registers_[n & 0x1F]; }
    void reset() { *this = Crtc{}; }

private:
    uint8_t index_ = 0;
    std::array<uint8_t, 32> registers_{};
};

}  // namespace sim
