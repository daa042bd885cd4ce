#include "loader/flash/flash.h"
#include "loader/machine/services.h"

namespace {

// Its base bytes are written before each load.
DescriptorTable flat_descriptor_table = kFlatDescriptorTable;

}  // namespace

void enter_flat_mode() {
    disable_interrupts();
    const uint32_t base = code_linear_address(&flat_descriptor_table);
    for (uint8_t i = 0; i < kTableBaseBytes; ++i)
        flat_descriptor_table.bytes[kTableBaseByte + i] = uint8_t(base >> (8 * i));
    load_flat_limits(flat_descriptor_table.bytes);
}

void open_flat_access() {
    // Neither outcome is examined: a stuck controller still lets the routine run.
    static_cast<void>(enable_a20());
    static_cast<void>(enable_a20());
    enter_flat_mode();
}
