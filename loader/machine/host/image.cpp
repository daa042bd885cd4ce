// What the program learns of its own load in the host build: a nominal load
// module one PSP above the board's PSP, with the handlers' addresses in it.
// ProgramState itself lives in host memory.
#include "loader/machine/host/handlers.h"
#include "loader/machine/host/service_entry.h"
#include "loader/machine/services.h"

using host::enter;

namespace {

// The module DOS would have loaded, one PSP above the PSP.
constexpr uint16_t kLoadModuleAbovePsp = 0x10;
constexpr uint32_t kNominalLoadImageBytes = 0x6000;  // paragraph aligned
static_assert(kNominalLoadImageBytes % 16 == 0);

uint16_t psp_of(sim::Board& board) {
    return board.config().psp_segment;
}

uint32_t load_module_base(sim::Board& board) {
    return uint32_t(psp_of(board) + kLoadModuleAbovePsp) * 16;
}

}  // namespace

// Any address inside the nominal load image that stays the same for one object
// will do: load_flat_limits only needs the caller to write back what it was told.
uint32_t host::linear_in_image(sim::Board& board, const void* data) {
    const uintptr_t offset =
        reinterpret_cast<uintptr_t>(data) % (kNominalLoadImageBytes - kDescriptorTableBytes);
    return load_module_base(board) + uint32_t(offset);
}

uint16_t entry_psp_segment() {
    return psp_of(enter());
}

uint32_t load_image_end() {
    return load_module_base(enter()) + kNominalLoadImageBytes;
}

FarPointer handler_address(Handler handler) {
    return host::handler_pointer(psp_of(enter()), handler);
}
