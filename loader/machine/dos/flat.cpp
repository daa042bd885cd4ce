// Flat access: 4 GB segment limits loaded from real mode, and physical memory
// reached through GS with base 0 and a 32-bit offset.
//
// These services are kept in the image even while no caller links them: the
// layout tests read their code and the emulated CPU can run them by the map.
#include "loader/machine/dos/x86.h"
#include "loader/machine/services.h"

namespace {

constexpr uint32_t kParagraphBytes = 16;
constexpr uint16_t kPhysicalSegment = 0x0000;  // real-mode value with base 0

static_assert(sizeof(x86::DescriptorTablePointer) == 6, "LGDT reads a limit word and a dword base");
static_assert(kTableLimitByte == 0 && kTableBaseByte == 2 && kTableBaseBytes == 4,
              "the LGDT operand opens the table: limit word, then the base dword");

}  // namespace

[[gnu::retain]] uint32_t code_linear_address(const void* data) {
    // Tiny model: the data's offset in DS is its offset in CS.
    return uint32_t(x86::cs()) * kParagraphBytes + uint16_t(reinterpret_cast<uintptr_t>(data));
}

[[gnu::retain]] void load_flat_limits(const uint8_t* descriptor_table) {
    x86::load_flat_limits(*reinterpret_cast<const x86::DescriptorTablePointer*>(descriptor_table),
                          kFlatSelector);
}

[[gnu::retain]] void select_flat_segment() {
    x86::set_gs(kPhysicalSegment);
}

[[gnu::retain]] uint8_t phys_read8(uint32_t address) {
    return x86::gs_read8(address);
}

[[gnu::retain]] void phys_write8(uint32_t address, uint8_t value) {
    x86::gs_write8(address, value);
}

[[gnu::retain]] uint32_t phys_read32(uint32_t address) {
    return x86::gs_read32(address);
}

[[gnu::retain]] void phys_copy32(uint32_t destination, uint32_t source, uint32_t dwords) {
    x86::flat_copy32(destination, source, dwords, kPhysicalSegment);
}

[[gnu::retain]] bool phys_compare32(uint32_t first, uint32_t second, uint32_t dwords) {
    return x86::flat_compare32(first, second, dwords, kPhysicalSegment);
}
