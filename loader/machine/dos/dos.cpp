// The DOS services: files, program termination and the PSP. The file names
// are ASCIIZ strings in ProgramState, hence in DS; transfers go to and from
// buffer_segment:0000, which DS carries for the length of the call only.
#include "loader/machine/dos/x86.h"
#include "loader/machine/services.h"

namespace {

constexpr uint16_t kTerminate = 0x4C00;   // AH = 4Ch, AL = return code
constexpr uint16_t kPspMemoryTop = 0x02;  // first paragraph beyond the memory block

constexpr uint8_t kCreate = 0x3C;
constexpr uint8_t kOpen = 0x3D;
constexpr uint8_t kClose = 0x3E;
constexpr uint8_t kRead = 0x3F;
constexpr uint8_t kWrite = 0x40;
constexpr uint8_t kDelete = 0x41;
constexpr uint8_t kSeek = 0x42;
constexpr uint8_t kRename = 0x56;

constexpr uint16_t kNormalAttribute = 0x0000;
constexpr uint8_t kReadOnlyAccess = 0x00;  // compatibility sharing mode

// In: the registers the function takes. Out: what DOS left in them.
struct DosRegisters {
    uint16_t ax;
    uint16_t bx;
    uint16_t cx;
    uint16_t dx;
};

uint16_t function(uint8_t number, uint8_t al = 0) {
    return uint16_t(number << 8 | al);
}

uint16_t offset_of(const char* name) {
    return uint16_t(reinterpret_cast<uintptr_t>(name));
}

// As with the BIOS: resident code hooked into interrupt 21h may use 32-bit
// registers without saving their upper halves, so every register counts as
// lost and EBP is saved. Carry set: failed, AX holds the error code.
[[gnu::always_inline]] inline bool dos_call(DosRegisters& r) {
    bool failed;
    asm volatile("pushl %%ebp\n\tint $0x21\n\tpopl %%ebp"
                 : "+a"(r.ax), "+b"(r.bx), "+c"(r.cx), "+d"(r.dx), "=@ccc"(failed)
                 :
                 : "esi", "edi", "memory");
    return !failed;
}

// The same with DS = buffer_segment for the call: DS:DX is the buffer.
[[gnu::always_inline]] inline bool dos_call_on(uint16_t buffer_segment, DosRegisters& r) {
    bool failed;
    uint32_t segment = buffer_segment;
    asm volatile(
        "pushl %%ebp\n\t"
        "pushw %%ds\n\t"
        "movw %w5, %%ds\n\t"
        "int $0x21\n\t"
        "popw %%ds\n\t"
        "popl %%ebp"
        : "+a"(r.ax), "+b"(r.bx), "+c"(r.cx), "+d"(r.dx), "=@ccc"(failed), "+S"(segment)
        :
        : "edi", "memory");
    return !failed;
}

DosResult result_of(bool ok, const DosRegisters& r) {
    return DosResult{ok, r.ax};
}

}  // namespace

[[gnu::retain]] DosResult file_create(const char* name) {
    DosRegisters r{function(kCreate), 0, kNormalAttribute, offset_of(name)};
    const bool ok = dos_call(r);
    return result_of(ok, r);
}

[[gnu::retain]] DosResult file_open(const char* name) {
    DosRegisters r{function(kOpen, kReadOnlyAccess), 0, 0, offset_of(name)};
    const bool ok = dos_call(r);
    return result_of(ok, r);
}

[[gnu::retain]] DosResult file_read(uint16_t handle, uint16_t buffer_segment, uint16_t count) {
    DosRegisters r{function(kRead), handle, count, 0};
    const bool ok = dos_call_on(buffer_segment, r);
    return result_of(ok, r);
}

[[gnu::retain]] DosResult file_write(uint16_t handle, uint16_t buffer_segment, uint16_t count) {
    DosRegisters r{function(kWrite), handle, count, 0};
    const bool ok = dos_call_on(buffer_segment, r);
    return result_of(ok, r);
}

[[gnu::retain]] DosSeekResult file_seek(uint16_t handle, SeekOrigin origin) {
    // CX:DX is the signed offset from the origin; the new position comes back in DX:AX.
    DosRegisters r{function(kSeek, uint8_t(origin)), handle, 0, 0};
    if (!dos_call(r)) return DosSeekResult{false, r.ax, 0};
    return DosSeekResult{true, 0, uint32_t(r.dx) << 16 | r.ax};
}

[[gnu::retain]] DosResult file_close(uint16_t handle) {
    DosRegisters r{function(kClose), handle, 0, 0};
    const bool ok = dos_call(r);
    return result_of(ok, r);
}

[[gnu::retain]] DosResult file_delete(const char* name) {
    DosRegisters r{function(kDelete), 0, 0, offset_of(name)};
    const bool ok = dos_call(r);
    return result_of(ok, r);
}

// DS:DX the old name, ES:DI the new one; ES is DS already, as compiled code keeps it.
[[gnu::retain]] DosResult file_rename(const char* from, const char* to) {
    DosRegisters r{function(kRename), 0, 0, offset_of(from)};
    bool failed;
    uint32_t new_name = offset_of(to);
    asm volatile("pushl %%ebp\n\tint $0x21\n\tpopl %%ebp"
                 : "+a"(r.ax), "+b"(r.bx), "+c"(r.cx), "+d"(r.dx), "=@ccc"(failed), "+D"(new_name)
                 :
                 : "esi", "memory");
    return result_of(!failed, r);
}

void terminate_program(uint8_t return_code) {
    asm volatile("int $0x21" : : "a"(uint16_t(kTerminate | return_code)) : "memory");
    __builtin_unreachable();
}

uint16_t memory_top(uint16_t psp_segment) {
    return x86::far_read16(psp_segment, kPspMemoryTop);
}
