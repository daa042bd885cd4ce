// What a bus cycle reads when nothing drives the data lines: all ones, in the
// cycle's width (1, 2 or 4 bytes).
#pragma once

#include <cstdint>

namespace sim {

constexpr uint32_t bus_all_ones(uint8_t width) {
    return width >= 4 ? 0xFFFFFFFF : (uint32_t(1) << (8 * width)) - 1;
}

}  // namespace sim
