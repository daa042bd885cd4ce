// The real-time clock's CMOS memory: 128 bytes, kept in the board folder's
// cmos.bin. The index/data ports (70h, 71h) come with the restart.
#pragma once

#include <array>
#include <cstdint>

namespace sim {

constexpr size_t kCmosBytes = 128;

class Cmos {
public:
    std::array<uint8_t, kCmosBytes>& bytes() { return bytes_; }
    const std::array<uint8_t, kCmosBytes>& bytes() const { return bytes_; }

private:
    std::array<uint8_t, kCmosBytes> bytes_{};
};

}  // namespace sim
