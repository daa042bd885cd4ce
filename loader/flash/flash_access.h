// The 28F001BX-T in the flash window: its command bytes and status bits,
// single accesses each followed by the delay write the chip's bus timing
// needs, and the one poll of the write state machine.
#pragma once

#include <stdint.h>

#include "loader/machine/services.h"

constexpr uint32_t kWindowBase = 0xFFFE0000;   // chip offset 0 under the direct mapping
constexpr uint32_t kWindowUpper = 0xFFFF0000;  // chip offset 10000h under the direct mapping
constexpr uint32_t kWindowLast = 0xFFFFFFFF;
constexpr uint32_t kSwapMask = 0x10000;  // address bit 16: the board's two mappings

namespace FlashCommand {
constexpr uint8_t ReadArray = 0xFF;
constexpr uint8_t IntelligentIdentifier = 0x90;
constexpr uint8_t ClearStatus = 0x50;
constexpr uint8_t ProgramSetup = 0x40;
constexpr uint8_t EraseSetup = 0x20;
constexpr uint8_t EraseConfirm = 0xD0;
}  // namespace FlashCommand

// Status register.
constexpr uint8_t kStatusReady = 0x80;  // write state machine ready
constexpr uint8_t kStatusEraseSuspend = 0x40;
constexpr uint8_t kStatusEraseError = 0x20;
constexpr uint8_t kStatusProgramError = 0x10;
constexpr uint8_t kStatusVppLow = 0x08;  // programming voltage low: operation aborted

inline void flash_write(uint32_t address, uint8_t value) {
    phys_write8(address, value);
    io_delay();
}

inline uint8_t flash_read(uint32_t address) {
    const uint8_t value = phys_read8(address);
    io_delay();
    return value;
}

// Reads the status at `address` until the write state machine is ready, at
// most `reads` times. `status` is the last read, ready or not.
struct ReadyPoll {
    bool ready;
    uint8_t status;
};
[[nodiscard]] ReadyPoll poll_ready(uint32_t address, uint32_t reads);

// The opening of read_flash, compare_flash and write_flash: flat access, write
// enable on (its old value returned), caches flushed, the flat segment selected.
[[nodiscard]] uint8_t flash_setup();
