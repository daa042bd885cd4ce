// Typed wrappers around the few real-mode instructions the DOS backend needs.
// Compiled code keeps DS = ES = SS = CS for its whole run, so every far access
// goes through FS, saved and put back inside the same asm statement.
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

}  // namespace x86
