#include "loader/flash/flash.h"
#include "loader/flash/flash_access.h"
#include "loader/flash/pci.h"
#include "loader/machine/services.h"
#include "loader/state/program_state.h"

namespace {

constexpr uint32_t kPiixVendorDevice = 0x122E8086;  // 82371FB, vendor 8086h

constexpr uint8_t kManufacturer = 0x89;
constexpr uint8_t kDevice = 0x94;  // 28F001BX-T

// Chip offset 0E000h (main block) and 1E000h (the locked boot block) under
// the direct mapping; the other way round under the exchanged one.
constexpr uint32_t kMappingTestFirst = 0xFFFEE000;
constexpr uint32_t kMappingTestSecond = 0xFFFFE000;
constexpr uint32_t kMappingWaitReads = 65536;
constexpr uint8_t kStatusErrors =
    kStatusEraseSuspend | kStatusEraseError | kStatusProgramError | kStatusVppLow;
// The 28F001BX-T refuses a boot-block program while RP# is at VIH with the
// program status bit alone.
constexpr uint8_t kBootBlockRefusal = kStatusProgramError;

enum class TestAnswer : uint8_t { Programs, Refused, NoVpp, NeverReady, Unclear };

bool chip_identified() {
    flash_write(kWindowBase, FlashCommand::IntelligentIdentifier);
    const uint8_t manufacturer = flash_read(kWindowBase);
    const uint8_t device = flash_read(kWindowBase + 1);
    flash_write(kWindowBase, FlashCommand::ReadArray);
    return manufacturer == kManufacturer && device == kDevice;
}

// Programs the byte at `address` with its own value, which changes nothing in
// either block.
TestAnswer mapping_test(uint32_t address) {
    const uint8_t value = phys_read8(address);
    flash_write(address, FlashCommand::ClearStatus);
    flash_write(address, FlashCommand::ProgramSetup);
    flash_write(address, value);
    const ReadyPoll poll = poll_ready(address, kMappingWaitReads);
    flash_write(address, FlashCommand::ReadArray);
    if (!poll.ready) return TestAnswer::NeverReady;
    if (poll.status & kStatusVppLow) return TestAnswer::NoVpp;
    const uint8_t errors = poll.status & kStatusErrors;
    if (errors == kBootBlockRefusal) return TestAnswer::Refused;
    if (errors != 0) return TestAnswer::Unclear;
    // A clean status over a byte that reads back otherwise is no answer.
    return flash_read(address) == value ? TestAnswer::Programs : TestAnswer::Unclear;
}

// A weak byte can make the main block's test look refused or unclear, but
// nothing makes the locked boot block take a program: one test programs and
// the other is refused only on the mapping the board has.
ProbeOutcome find_mapping() {
    const TestAnswer first = mapping_test(kMappingTestFirst);
    // Still busy, the chip would answer the second test's read with a status
    // byte, and programming that could clear bits of the array.
    if (first == TestAnswer::NeverReady) return ProbeOutcome::MappingUnclear;
    const TestAnswer second = mapping_test(kMappingTestSecond);
    // Without VPP the chip refuses the program in either block: the status
    // says nothing of the mapping.
    if (first == TestAnswer::NoVpp || second == TestAnswer::NoVpp) return ProbeOutcome::VppOff;
    if (first == TestAnswer::Programs && second == TestAnswer::Refused) {
        state.swap_mask = 0;
        return ProbeOutcome::Identified;
    }
    if (first == TestAnswer::Refused && second == TestAnswer::Programs) {
        state.swap_mask = kSwapMask;
        return ProbeOutcome::Identified;
    }
    return ProbeOutcome::MappingUnclear;
}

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
    ProbeOutcome outcome = ProbeOutcome::ForeignBoard;
    if (chip_identified()) {
        state.recovery_flag = 0;
        outcome = find_mapping();
    }
    bios_write_restore(saved);
    enable_interrupts();
    return outcome;
}
