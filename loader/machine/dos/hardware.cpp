// Interrupt vectors, text video memory, I/O ports and processor control.
#include <stddef.h>

#include "loader/machine/dos/x86.h"
#include "loader/machine/services.h"

namespace {

// The processor reads a vector as offset word, then segment word.
static_assert(sizeof(FarPointer) == 4 && offsetof(FarPointer, offset) == 0 &&
                  offsetof(FarPointer, segment) == 2,
              "FarPointer must have the vector table's layout");

constexpr uint16_t kVectorTableSegment = 0x0000;
constexpr uint16_t kVectorBytes = 4;
constexpr uint16_t kCellBytes = 2;
constexpr uint16_t kDelayPort = 0xEB;  // unused port: the write costs one ISA bus cycle
constexpr uint16_t kInterruptFlag = 1 << 9;

}  // namespace

FarPointer read_vector(uint8_t entry) {
    // Entry 0x21 gives at = 0x84: offset word at 0x84, segment word at 0x86. The highest entry,
    // 255, gives 1020, so the 16-bit casts lose nothing.
    const uint16_t at = uint16_t(entry * kVectorBytes);
    return FarPointer{x86::far_read16(kVectorTableSegment, at),
                      x86::far_read16(kVectorTableSegment, uint16_t(at + 2))};
}

void write_vector(uint8_t entry, FarPointer pointer) {
    const uint16_t at = uint16_t(entry * kVectorBytes);
    // The vector changes in two separate writes. An interrupt through this entry between them
    // would jump to the new offset in the old segment, and nothing here masks interrupts.
    x86::far_write16(kVectorTableSegment, at, pointer.offset);
    x86::far_write16(kVectorTableSegment, uint16_t(at + 2), pointer.segment);
}

void put_cell(uint16_t video_segment, uint16_t cell, uint16_t value) {
    // Cell 81 lands at byte offset 162. From cell 32768 on, the 16-bit cast wraps back to the
    // start of the segment.
    x86::far_write16(video_segment, uint16_t(cell * kCellBytes), value);
}

uint8_t port_read8(uint16_t port) {
    return x86::inb(port);
}
void port_write8(uint16_t port, uint8_t value) {
    x86::outb(port, value);
}
uint32_t port_read32(uint16_t port) {
    return x86::inl(port);
}
void port_write32(uint16_t port, uint32_t value) {
    x86::outl(port, value);
}
void io_delay() {
    x86::outw(kDelayPort, 0);
}

void disable_interrupts() {
    x86::cli();
}
void enable_interrupts() {
    x86::sti();
}
bool interrupts_enabled() {
    // Bit 9 gives the mask 0x200. Reading it before disable_interrupts lets a caller re-enable
    // interrupts only if they were on.
    return (x86::flags() & kInterruptFlag) != 0;
}

[[gnu::retain]] uint16_t machine_status_word() {
    return x86::smsw();
}

[[gnu::retain]] void flush_caches() {
    x86::wbinvd();
}

[[gnu::retain]] void halt_processor() {
    // HLT resumes after an interrupt has been serviced, so the loop puts the processor back to
    // sleep each time.
    for (;;)
        asm volatile("hlt");
}
