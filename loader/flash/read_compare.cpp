#include "loader/flash/flash.h"
#include "loader/flash/flash_access.h"
#include "loader/flash/flash_image.h"
#include "loader/machine/services.h"
#include "loader/state/program_state.h"

namespace {

constexpr uint32_t kHalfDwords = kFlashHalfBytes / 4;

}  // namespace

uint8_t flash_setup() {
    open_flat_access();
    const uint8_t saved = bios_write_enable();
    flush_caches();
    select_flat_segment();
    return saved;
}

// FlashImage order: the chip's upper 64 KB first.
void read_flash() {
    const uint8_t saved = flash_setup();
    phys_copy32(state.image_buffer, kWindowUpper ^ state.swap_mask, kHalfDwords);
    phys_copy32(state.image_buffer + kFlashHalfBytes, kWindowBase ^ state.swap_mask, kHalfDwords);
    bios_write_restore(saved);
    enable_interrupts();
}

bool compare_flash() {
    const uint8_t saved = flash_setup();
    bool equal = phys_compare32(kWindowUpper ^ state.swap_mask, state.image_buffer, kHalfDwords);
    if (equal)
        equal = phys_compare32(kWindowBase ^ state.swap_mask, state.image_buffer + kFlashHalfBytes,
                               kHalfDwords);
    bios_write_restore(saved);
    enable_interrupts();
    return equal;
}
