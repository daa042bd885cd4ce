// Typed wrappers around the few real-mode instructions the DOS backend needs.
// Compiled code keeps DS = ES = SS = CS for its whole run, so every far access
// goes through FS, saved and put back inside the same asm statement. GS is
// the flat segment (base 0, 4 GB limit) of the physical-memory wrappers and
// nothing else touches it. The bulk moves borrow DS and ES, which carry the
// same 4 GB limit, and put them back in the same statement.
#pragma once

#include <stdint.h>

namespace x86 {

inline uint8_t inb(uint16_t port) {
    uint8_t value;
    asm volatile("inb %1, %0" : "=a"(value) : "Nd"(port));
    return value;
}

inline void outb(uint16_t port, uint8_t value) {
    asm volatile("outb %0, %1" : : "a"(value), "Nd"(port));
}

inline void outw(uint16_t port, uint16_t value) {
    asm volatile("outw %0, %1" : : "a"(value), "Nd"(port));
}

inline uint32_t inl(uint16_t port) {
    uint32_t value;
    asm volatile("inl %1, %0" : "=a"(value) : "Nd"(port));
    return value;
}

inline void outl(uint16_t port, uint32_t value) {
    asm volatile("outl %0, %1" : : "a"(value), "Nd"(port));
}

// The "memory" clobbers keep the compiler from moving loads and stores
// across the change of the interrupt flag.
inline void cli() {
    asm volatile("cli" : : : "memory");
}
inline void sti() {
    asm volatile("sti" : : : "memory");
}

inline uint16_t flags() {
    uint16_t value;
    asm volatile("pushfw\n\tpopw %0" : "=r"(value) : : "memory");
    return value;
}

inline uint16_t cs() {
    uint16_t value;
    asm("movw %%cs, %0" : "=r"(value));
    return value;
}

inline uint8_t far_read8(uint16_t segment, uint16_t offset) {
    uint8_t value;
    asm volatile(
        "pushw %%fs\n\t"
        "movw %w1, %%fs\n\t"
        "movb %%fs:(%2), %0\n\t"
        "popw %%fs"
        : "=q"(value)
        : "r"(segment), "r"(uint32_t(offset))
        : "memory");
    return value;
}

inline uint16_t far_read16(uint16_t segment, uint16_t offset) {
    uint16_t value;
    asm volatile(
        "pushw %%fs\n\t"
        "movw %w1, %%fs\n\t"
        "movw %%fs:(%2), %0\n\t"
        "popw %%fs"
        : "=r"(value)
        : "r"(segment), "r"(uint32_t(offset))
        : "memory");
    return value;
}

inline void far_write16(uint16_t segment, uint16_t offset, uint16_t value) {
    asm volatile(
        "pushw %%fs\n\t"
        "movw %w0, %%fs\n\t"
        "movw %w2, %%fs:(%1)\n\t"
        "popw %%fs"
        :
        : "r"(segment), "r"(uint32_t(offset)), "r"(value)
        : "memory");
}

// --- Processor control ---------------------------------------------------------

inline uint16_t smsw() {
    uint16_t value;
    asm volatile("smsw %0" : "=r"(value));
    return value;
}

inline void wbinvd() {
    asm volatile("wbinvd" : : : "memory");
}

// --- 4 GB segment limits ----------------------------------------------------------

// The operand of LGDT: limit word, then the table's 32-bit linear base.
struct DescriptorTablePointer {
    uint8_t bytes[6];
};

// A real-mode segment load changes only selector and base; the limit that a
// protected-mode load put into the descriptor cache stays. So: load the table,
// switch protection on, load the four data segment registers from the flat
// descriptor, switch it off and give DS and ES their real-mode values back.
// Each CR0 write is followed by a short jump, which discards the instructions
// prefetched under the old mode. Between the two writes only registers are
// touched: no memory access, no fault possible. FS and GS keep base 0 until
// they are loaded again. LGDTL: the 16-bit form would load only 24 bits of base.
inline void load_flat_limits(const DescriptorTablePointer& table, uint16_t selector) {
    uint16_t data_segment;
    uint32_t cr0;
    asm volatile(
        "movw %%ds, %w0\n\t"
        "lgdtl %2\n\t"
        "movl %%cr0, %1\n\t"
        "orb $1, %b1\n\t"
        "movl %1, %%cr0\n\t"
        "jmp 1f\n"
        "1:\n\t"
        "movw %w3, %%ds\n\t"
        "movw %w3, %%es\n\t"
        "movw %w3, %%fs\n\t"
        "movw %w3, %%gs\n\t"
        "andb $0xFE, %b1\n\t"
        "movl %1, %%cr0\n\t"
        "jmp 2f\n"
        "2:\n\t"
        "movw %w0, %%ds\n\t"
        "movw %w0, %%es"
        : "=&q"(data_segment), "=&q"(cr0)
        : "m"(table), "r"(selector)
        : "memory");
}

inline void set_gs(uint16_t segment) {
    asm volatile("movw %w0, %%gs" : : "r"(segment) : "memory");
}

// --- Physical memory through GS (base 0): the 32-bit offset is the address --------

inline uint8_t gs_read8(uint32_t address) {
    uint8_t value;
    asm volatile("movb %%gs:(%1), %0" : "=q"(value) : "r"(address) : "memory");
    return value;
}

inline void gs_write8(uint32_t address, uint8_t value) {
    asm volatile("movb %1, %%gs:(%0)" : : "r"(address), "q"(value) : "memory");
}

inline uint32_t gs_read32(uint32_t address) {
    uint32_t value;
    asm volatile("movl %%gs:(%1), %0" : "=r"(value) : "r"(address) : "memory");
    return value;
}

// Bulk moves: DS:ESI and ES:EDI with both segments 0, 32-bit addressing so
// that ESI, EDI and the count ECX are used whole, ascending.
inline void flat_copy32(uint32_t destination, uint32_t source, uint32_t dwords, uint16_t flat) {
    asm volatile(
        "pushw %%ds\n\t"
        "pushw %%es\n\t"
        "movw %w3, %%ds\n\t"
        "movw %w3, %%es\n\t"
        "cld\n\t"
        "addr32 rep movsl\n\t"
        "popw %%es\n\t"
        "popw %%ds"
        : "+D"(destination), "+S"(source), "+c"(dwords)
        : "r"(flat)
        : "memory");
}

// True when all dwords are equal; stops at the first that differs. The test
// sets ZF for a count of 0, which compares nothing.
inline bool flat_compare32(uint32_t first, uint32_t second, uint32_t dwords, uint16_t flat) {
    bool equal;
    asm volatile(
        "pushw %%ds\n\t"
        "pushw %%es\n\t"
        "movw %w4, %%ds\n\t"
        "movw %w4, %%es\n\t"
        "cld\n\t"
        "testl %2, %2\n\t"
        "addr32 repe cmpsl\n\t"
        "popw %%es\n\t"
        "popw %%ds"
        : "+S"(first), "+D"(second), "+c"(dwords), "=@ccz"(equal)
        : "r"(flat)
        : "memory");
    return equal;
}

}  // namespace x86
