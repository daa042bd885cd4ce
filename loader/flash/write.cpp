#include "loader/console/texts.h"
#include "loader/flash/flash.h"
#include "loader/flash/flash_access.h"
#include "loader/machine/services.h"
#include "loader/shell/program_state.h"

namespace {

constexpr uint32_t kImageBytes = 0x20000;
constexpr uint32_t kWindowDwords = 0x8000;
constexpr uint32_t kPass1Bytes = 0xE000;    // image 0000h-DFFFh: chip 10000h-1DFFFh
constexpr uint32_t kPass2Offset = 0x10000;  // image 10000h-1FFFFh: chip 00000h-0FFFFh
constexpr uint32_t kPass2Bytes = 0x10000;
constexpr uint32_t kProgramWaitReads = 512;
constexpr uint32_t kEraseWaitReads = 88080384;
constexpr uint8_t kTimedOutEraseStatus = 0x28;
constexpr uint8_t kErased = 0xFF;
constexpr uint32_t kErasedDword = 0xFFFFFFFF;

// Parameter blocks 1D000h and 1C000h, then the main block at 0.
constexpr uint32_t kEraseAddresses[] = {0xFFFFD000, 0xFFFFC000, 0xFFFE0000};
// Every erasable block under either mapping, never the boot block.
constexpr uint32_t kRollbackEraseAddresses[] = {0xFFFE0000, 0xFFFEC000, 0xFFFED000,
                                                0xFFFF0000, 0xFFFFC000, 0xFFFFD000};

// A worn-out cell can keep a rollback pass from ever comparing equal; with
// interrupts masked an endless loop would be a hung machine with no word.
constexpr uint8_t kRollbackPasses = 4;

// Waits for the write state machine; false when it never became ready.
bool wait_ready(uint32_t address, uint32_t reads, uint8_t* status) {
    for (uint32_t i = 0; i < reads; ++i) {
        *status = flash_read(address);
        if (*status & kStatusReady) return true;
    }
    return false;
}

bool program_byte(uint32_t address, uint8_t value) {
    flash_write(address, FlashCommand::ProgramSetup);
    flash_write(address, value);
    uint8_t status = 0;
    if (!wait_ready(address, kProgramWaitReads, &status)) return false;
    return (status & (kStatusProgramError | kStatusVppLow)) == 0;
}

// A short image stands at the end of a FlashImage; everything before it is erased flash.
void place_short_image() {
    const uint32_t size = state.image_size;
    const uint32_t gap = kImageBytes - size;
    for (uint32_t k = size; k-- > 0;)
        phys_write8(state.image_buffer + gap + k, phys_read8(state.image_buffer + k));
    for (uint32_t i = 0; i < gap; ++i)
        phys_write8(state.image_buffer + i, kErased);
    flush_caches();
}

bool program_image() {
    const uint32_t upper = kWindowUpper ^ state.swap_mask;
    for (uint32_t i = 0; i < kPass1Bytes; ++i)
        if (!program_byte(upper + i, phys_read8(state.image_buffer + i))) return false;
    const uint32_t lower = kWindowBase ^ state.swap_mask;
    for (uint32_t i = 0; i < kPass2Bytes; ++i)
        if (!program_byte(lower + i, phys_read8(state.image_buffer + kPass2Offset + i)))
            return false;
    flash_write(lower + kPass2Bytes - 1, FlashCommand::ReadArray);
    flush_caches();
    return true;
}

bool verify_image() {
    if (!phys_compare32(state.image_buffer, kWindowUpper ^ state.swap_mask, kPass1Bytes / 4))
        return false;
    const bool equal = phys_compare32(state.image_buffer + kPass2Offset,
                                      kWindowBase ^ state.swap_mask, kPass2Bytes / 4);
    flush_caches();
    return equal;
}

// Puts the saved window back; true once it compares equal.
bool roll_back() {
    flash_write(kWindowBase, FlashCommand::ReadArray);
    for (uint32_t address : kRollbackEraseAddresses)
        erase_block(address);
    for (uint8_t pass = 0; pass < kRollbackPasses; ++pass) {
        flush_caches();
        flash_write(kWindowBase, FlashCommand::ClearStatus);
        for (uint32_t offset = 0; offset < kImageBytes; ++offset) {
            const uint32_t address = kWindowBase + offset;
            flash_write(address, FlashCommand::ProgramSetup);
            flash_write(address, phys_read8(state.saved_buffer + offset));
            uint8_t status = 0;
            wait_ready(address, kProgramWaitReads, &status);
        }
        flash_write(kWindowLast, FlashCommand::ReadArray);
        io_delay();
        flush_caches();
        if (phys_compare32(kWindowBase, state.saved_buffer, kWindowDwords)) return true;
    }
    return false;
}

}  // namespace

bool erase_block(uint32_t address) {
    flash_write(address, FlashCommand::ClearStatus);
    flash_write(address, FlashCommand::EraseSetup);
    flash_write(address, FlashCommand::EraseConfirm);
    uint8_t status = 0;
    if (!wait_ready(address, kEraseWaitReads, &status)) status = kTimedOutEraseStatus;
    flash_write(address, FlashCommand::ClearStatus);
    flash_write(address, FlashCommand::ReadArray);
    io_delay();
    if (phys_read32(address) != kErasedDword) return false;
    return (status & (kStatusEraseError | kStatusVppLow)) == 0;
}

bool write_flash(const TextGroup** group) {
    const uint8_t saved = flash_setup();
    phys_copy32(state.saved_buffer, kWindowBase, kWindowDwords);
    flush_caches();
    if (state.image_size != kImageBytes) place_short_image();
    for (uint32_t address : kEraseAddresses)
        erase_block(address ^ state.swap_mask);

    if (program_image() && verify_image()) {
        bios_write_restore(saved);
        return true;
    }
    *group = roll_back() ? &write_failed_group : &rollback_failed_group;
    bios_write_restore(saved);
    return false;
}
