// The flash engine: flat access to the flash window, the chipset's BIOS
// write enable, the board probe, and reading, comparing and writing the chip.
// Every routine here runs with interrupts masked from its first step.
#pragma once

#include <stdint.h>

#include "loader/console/texts.h"

// Flat access and the BIOS write enable.
bool enable_a20();            // false: the keyboard controller never took the command
void enter_flat_mode();       // 4 GB limits on DS, ES, FS, GS; back in real mode
uint8_t bios_write_enable();  // yields PIIX register 4Eh as it was
void bios_write_restore(uint8_t saved);
uint32_t piix_config_address(uint8_t reg);  // bus 0, device 7, function 0, latch bits carried

// Board and chip identification: sets swap_mask.
enum class ProbeOutcome : uint8_t {
    Identified,
    ForeignBoard,  // not the 82371FB, or not the 28F001BX-T
    VppOff,        // the mapping test's status had bit 3: mapping unknown, nothing writable
};
[[nodiscard]] ProbeOutcome probe_board();

// FlashImage <-> chip.
void read_flash();     // image_buffer := the chip
bool compare_flash();  // true: equal

// Writing, with rollback. On failure *group is the result to show.
bool write_flash(const TextGroup** group);
bool erase_block(uint32_t address);  // true: erased
