#include "loader/flash/flash.h"
#include "loader/machine/services.h"

namespace {

// Global descriptor table: the null descriptor, whose first six bytes double
// as the pointer LGDT loads, then selector 08h: data, base 0, limit FFFFFh
// units of 4 KB (the whole 4 GB), present, ring 0, read/write, accessed.
constexpr uint8_t kGdtBaseByte = 2;
uint8_t flat_descriptor_table[kDescriptorTableBytes] = {
    0x0F, 0x00,              // limit: 16 bytes less one
    0x00, 0x00, 0x00, 0x00,  // base: written before each load
    0x00, 0x00, 0xFF, 0xFF,  // limit 15-0
    0x00, 0x00,              // base 15-0
    0x00,                    // base 23-16
    0x93,                    // access: present, DPL 0, data, read/write, accessed
    0x8F,                    // 4 KB granularity, 16-bit, limit 19-16
    0x00,                    // base 31-24
};

}  // namespace

void enter_flat_mode() {
    disable_interrupts();
    const uint32_t base = code_linear_address(flat_descriptor_table);
    for (uint8_t i = 0; i < 4; ++i)
        flat_descriptor_table[kGdtBaseByte + i] = uint8_t(base >> (8 * i));
    load_flat_limits(flat_descriptor_table);
}
