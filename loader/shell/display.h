// The two display set-ups the program knows, and the one test of which is in use.
#pragma once

#include <stdint.h>

#include "loader/state/program_state.h"

struct DisplaySetup {
    uint16_t crtc_port;
    uint16_t video_segment;
    uint8_t attr_normal;
    uint8_t attr_highlight;
    uint8_t mode;
};
constexpr DisplaySetup kMono = {0x3B4, 0xB000, 0x07, 0x70, 0x07};
constexpr DisplaySetup kColour = {0x3D4, 0xB800, 0x1B, 0x20, 0x03};

inline bool colour_display() {
    return state.crtc_port == kColour.crtc_port;
}
