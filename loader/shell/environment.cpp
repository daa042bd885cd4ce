#include "loader/shell/environment.h"

#include "loader/flash/flash.h"
#include "loader/machine/services.h"
#include "loader/state/program_state.h"

namespace {

constexpr uint16_t kMswProtectionEnable = 0x0001;  // protected or virtual-8086 mode
constexpr uint32_t kBufferParagraphs = 0x4000;     // both 128 KB buffers

}  // namespace

const TextGroup* check_environment() {
    if (machine_status_word() & kMswProtectionEnable) return &protected_mode_error_group;
    // In 32 bits: a program loaded high (an upper memory block) needs
    // paragraphs past FFFFh, which no memory top reaches.
    const uint32_t top = memory_top(state.psp_segment);
    const uint32_t need = state.image_buffer / 16 + kBufferParagraphs;
    if (top <= need) return &memory_error_group;
    switch (probe_board()) {
        case ProbeOutcome::Identified:
            return nullptr;
        case ProbeOutcome::ForeignBoard:
            return &board_error_group;
        case ProbeOutcome::VppOff:
            return &vpp_error_group;
        case ProbeOutcome::MappingUnclear:
            return &mapping_error_group;
    }
    return &board_error_group;
}
