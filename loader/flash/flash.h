// The flash engine: flat access to the flash window, the chipset's BIOS
// write enable, the board probe, and reading, comparing and writing the chip.
// Every routine here runs with interrupts masked from its first step.
#pragma once

#include <stdint.h>

// Flat access and the BIOS write enable.
[[nodiscard]] bool enable_a20();  // false: the keyboard controller never took the command
void enter_flat_mode();           // 4 GB limits on DS, ES, FS, GS; back in real mode
void open_flat_access();          // A20 twice (outcomes not examined), then the 4 GB limits
[[nodiscard]] uint8_t bios_write_enable();  // yields PIIX register 4Eh as it was
void bios_write_restore(uint8_t saved);

// Board and chip identification: sets swap_mask, only from two mapping tests
// whose answers agree.
enum class ProbeOutcome : uint8_t {
    Identified,
    ForeignBoard,    // not the 82371FB, or not the 28F001BX-T
    VppOff,          // a mapping test's status had bit 3: mapping unknown, nothing writable
    MappingUnclear,  // the two mapping tests did not agree, or the chip never became ready
};
[[nodiscard]] ProbeOutcome probe_board();

// FlashImage <-> chip.
void read_flash();                   // image_buffer := the chip
[[nodiscard]] bool compare_flash();  // true: equal

// Writing, with rollback. Returns with interrupts masked, whatever the outcome.
enum class WriteOutcome : uint8_t {
    Written,     // programmed and verified
    RolledBack,  // it failed; the chip compares equal to what it held before
    NotPutBack,  // it failed, and the rollback passes ran out
};
[[nodiscard]] WriteOutcome write_flash();
bool erase_block(uint32_t address);  // true: erased
