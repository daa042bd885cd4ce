// FlashImage: the layout in which flash contents are held in files and in
// image_buffer, the chip's upper 64 KB first, then its lower 64 KB.
#pragma once

#include <stdint.h>

constexpr uint32_t kFlashImageBytes = 0x20000;  // the whole chip
constexpr uint32_t kFlashHalfBytes = 0x10000;   // image offset of the chip's lower half
