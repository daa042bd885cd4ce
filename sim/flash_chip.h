// The board's BIOS flash chip: 131,072 bytes in chip order (chip offset 0
// first). For now only its array, which the board folder's flash.bin holds;
// the command state machine, status register, blocks and busy times come with
// the flash engine.
#pragma once

#include <cstdint>
#include <vector>

namespace sim {

constexpr uint32_t kFlashBytes = 0x20000;

class FlashChip {
public:
    FlashChip() : array_(kFlashBytes, 0xFF) {}
    std::vector<uint8_t>& array() { return array_; }
    const std::vector<uint8_t>& array() const { return array_; }

private:
    std::vector<uint8_t> array_;
};

}  // namespace sim
