#include "loader/flash/flash.h"
#include "loader/flash/flash_access.h"
#include "loader/flash/pci.h"
#include "loader/machine/services.h"
#include "loader/shell/program_state.h"

namespace {

constexpr uint32_t kPiixVendorDevice = 0x122E8086;  // 82371FB, vendor 8086h

constexpr uint8_t kManufacturer = 0x89;
constexpr uint8_t kDevice = 0x94;  // 28F001BX-T

// Chip offset 0E000h (main block) under the direct mapping, 1E000h (the
// locked boot block) under the exchanged one.
constexpr uint32_t kMappingTestAddress = 0xFFFEE000;
constexpr uint32_t kMappingWaitReads = 65536;
constexpr uint8_t kStatusErrors =
    kStatusEraseSuspend | kStatusEraseError | kStatusProgramError | kStatusVppLow;

}  // namespace

ProbeOutcome probe_board() {
    open_flat_access();

    port_write32(kConfigAddress, piix_config_address(kPiixIdentity));
    io_delay();
    const uint32_t identity = port_read32(kConfigData);
    io_delay();
    if (identity != kPiixVendorDevice) {
        enable_interrupts();
        return ProbeOutcome::ForeignBoard;
    }

    const uint8_t saved = bios_write_enable();
    select_flat_segment();
    flash_write(kWindowBase, FlashCommand::IntelligentIdentifier);
    const uint8_t manufacturer = flash_read(kWindowBase);
    const uint8_t device = flash_read(kWindowBase + 1);
    flash_write(kWindowBase, FlashCommand::ReadArray);
    if (manufacturer != kManufacturer || device != kDevice) {
        bios_write_restore(saved);
        enable_interrupts();
        return ProbeOutcome::ForeignBoard;
    }

    state.recovery_flag = 0;
    state.swap_mask = kSwapMask;

    // Program one byte with its own value: the boot block refuses, the main
    // block accepts with a clean status. A wait that gave up is judged by its
    // last status read all the same.
    const uint8_t value = phys_read8(kMappingTestAddress);
    flash_write(kMappingTestAddress, FlashCommand::ClearStatus);
    flash_write(kMappingTestAddress, FlashCommand::ProgramSetup);
    flash_write(kMappingTestAddress, value);
    const uint8_t status = poll_ready(kMappingTestAddress, kMappingWaitReads).status;
    flash_write(kMappingTestAddress, FlashCommand::ReadArray);
    if ((status & kStatusErrors) == 0) state.swap_mask = 0;

    bios_write_restore(saved);
    enable_interrupts();
    // Without VPP the chip refuses the program in either block: the status
    // says nothing of the mapping, and a backup taken under a guessed one
    // would hold the halves exchanged.
    return (status & kStatusVppLow) ? ProbeOutcome::VppOff : ProbeOutcome::Identified;
}
