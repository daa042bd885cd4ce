// The FlashImage layout: how a BIOS image file (ZL_TRVNX.BIO, TORVANEX.BAK)
// holds the chip, as the loader reads and writes it. It is the chip with its
// halves exchanged: image offset i holds chip offset i XOR 10000h, the chip's
// upper 64 KB first. A short image, a whole number of kilobytes, stands at
// the image's end. A write erases and programs every block but the boot
// block, which it leaves as the chip has it.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/flash_chip.h"

namespace app {

constexpr uint32_t kFlashImageBytes = sim::kFlashBytes;
constexpr uint32_t kFlashImageSwap = 0x10000;  // a half: image offset i holds chip offset i ^ this
constexpr uint32_t kFlashImageUnit = 1024;     // a short image is a whole number of these
// The chip bytes a write reaches end where the boot block begins.
constexpr uint32_t kBootBlockStart = sim::flash_block_range(sim::FlashBlock::Boot).first;

// The image offset of a chip offset, and back: the exchange is its own inverse.
constexpr uint32_t flash_image_offset(uint32_t chip_offset) {
    return chip_offset ^ kFlashImageSwap;
}
constexpr uint32_t chip_offset_of_image(uint32_t image_offset) {
    return image_offset ^ kFlashImageSwap;
}

// Chip order to FlashImage order (the chip's upper 64 KB first) and back.
std::vector<uint8_t> to_flash_image(const std::vector<uint8_t>& chip);

}  // namespace app
