#include "loader/shell/environment.h"

#include "loader/flash/flash.h"
#include "loader/machine/services.h"
#include "loader/shell/program_state.h"

namespace {

constexpr uint16_t kMswProtectionEnable = 0x0001;  // protected or virtual-8086 mode
constexpr uint16_t kBufferParagraphs = 0x4000;     // both 128 KB buffers

}  // namespace

const TextGroup* check_environment() {
    if (machine_status_word() & kMswProtectionEnable) return &protected_mode_error_group;
    const uint16_t top = memory_top(state.psp_segment);
    const uint16_t need = uint16_t(state.image_buffer / 16 + kBufferParagraphs);
    if (top <= need) return &memory_error_group;
    if (!probe_board()) return &board_error_group;
    return nullptr;
}
