// The DOS services available so far: program termination and the PSP.
#include "loader/machine/dos/x86.h"
#include "loader/machine/services.h"

namespace {

constexpr uint16_t kTerminate = 0x4C00;   // AH = 4Ch, AL = return code
constexpr uint16_t kPspMemoryTop = 0x02;  // first paragraph beyond the memory block

}  // namespace

void terminate_program(uint8_t return_code) {
    asm volatile("int $0x21" : : "a"(uint16_t(kTerminate | return_code)) : "memory");
    __builtin_unreachable();
}

uint16_t memory_top(uint16_t psp_segment) {
    return x86::far_read16(psp_segment, kPspMemoryTop);
}
