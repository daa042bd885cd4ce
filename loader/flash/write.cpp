#include "loader/flash/flash.h"
#include "loader/flash/flash_access.h"
#include "loader/flash/flash_image.h"
#include "loader/machine/services.h"
#include "loader/state/program_state.h"

namespace {

constexpr uint32_t kWindowDwords = kFlashImageBytes / 4;
constexpr uint32_t kPass1Bytes = 0xE000;  // image 0000h-DFFFh: chip 10000h-1DFFFh, boot block left
constexpr uint32_t kPass2Offset = kFlashHalfBytes;  // image 10000h-1FFFFh: chip 00000h-0FFFFh
constexpr uint32_t kPass2Bytes = kFlashHalfBytes;
constexpr uint32_t kProgramWaitReads = 512;
constexpr uint32_t kEraseWaitReads = 88080384;

constexpr uint8_t kProgramFailed = kStatusProgramError | kStatusVppLow;
constexpr uint8_t kEraseFailed = kStatusEraseError | kStatusVppLow;
// An erase whose wait gave up counts as one that failed both ways.
constexpr uint8_t kTimedOutEraseStatus = kEraseFailed;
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

bool program_byte(uint32_t address, uint8_t value) {
    flash_write(address, FlashCommand::ProgramSetup);
    flash_write(address, value);
    const ReadyPoll poll = poll_ready(address, kProgramWaitReads);
    return poll.ready && (poll.status & kProgramFailed) == 0;
}

// A short image stands at the end of a FlashImage; everything before it is erased flash.
void place_short_image() {
    const uint32_t size = state.image_size;
    const uint32_t gap = kFlashImageBytes - size;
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
        static_cast<void>(erase_block(address));
    for (uint8_t pass = 0; pass < kRollbackPasses; ++pass) {
        flush_caches();
        flash_write(kWindowBase, FlashCommand::ClearStatus);
        for (uint32_t offset = 0; offset < kFlashImageBytes; ++offset) {
            const uint32_t address = kWindowBase + offset;
            flash_write(address, FlashCommand::ProgramSetup);
            flash_write(address, phys_read8(state.saved_buffer + offset));
            // The comparison after the pass judges it, not the status.
            static_cast<void>(poll_ready(address, kProgramWaitReads));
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
    const ReadyPoll poll = poll_ready(address, kEraseWaitReads);
    const uint8_t status = poll.ready ? poll.status : kTimedOutEraseStatus;
    flash_write(address, FlashCommand::ClearStatus);
    flash_write(address, FlashCommand::ReadArray);
    io_delay();
    if (phys_read32(address) != kErasedDword) return false;
    return (status & kEraseFailed) == 0;
}

WriteOutcome write_flash() {
    const uint8_t saved = flash_setup();
    phys_copy32(state.saved_buffer, kWindowBase, kWindowDwords);
    flush_caches();
    if (state.image_size != kFlashImageBytes) place_short_image();
    // A failed erase shows up in the programming or the verify.
    for (uint32_t address : kEraseAddresses)
        static_cast<void>(erase_block(address ^ state.swap_mask));

    WriteOutcome outcome = WriteOutcome::Written;
    if (!program_image() || !verify_image())
        outcome = roll_back() ? WriteOutcome::RolledBack : WriteOutcome::NotPutBack;
    bios_write_restore(saved);
    return outcome;
}
