/*
 * Small 16-bit programs are assembled into the test binary as read-only data and handed out as
 * byte copies. The macro puts a program between two global labels and defines a function that
 * builds a Program from the bytes between them; the functions in emu_test at the end give the
 * tests access to these. Programs with something to report store it through CS from offset 100h
 * on, where the caller reads it after the run. Offsets count from the program's first byte, so it
 * must be loaded at offset 0 of its code segment, and its code must end below 100h or the results
 * would overwrite it.
 */
#include "tests/emu/programs.h"

// Each program sits in its own section, so .org counts from its first byte.
#define EMU16_PROGRAM(name, text)                                           \
    asm(".pushsection .rodata.emu16_" #name                                 \
        ",\"a\"\n"                                                          \
        ".globl emu16_" #name                                               \
        "_begin\n"                                                          \
        "emu16_" #name                                                      \
        "_begin:\n"                                                         \
        ".code16\n" text                                                    \
        "\n.code64\n"                                                       \
        ".globl emu16_" #name                                               \
        "_end\n"                                                            \
        "emu16_" #name                                                      \
        "_end:\n"                                                           \
        ".popsection\n");                                                   \
    extern "C" const uint8_t emu16_##name##_begin[], emu16_##name##_end[];  \
    namespace {                                                             \
    emu_test::Program name##_bytes() {                                      \
        return emu_test::Program(emu16_##name##_begin, emu16_##name##_end); \
    }                                                                       \
    }

// DOS function 4Ch with exit code 0 in AL. It is a string literal, pasted behind a program's text,
// which must therefore end in a newline.
#define EXIT_0 "mov $0x4c00, %ax\n int $0x21\n"

// Stores DS, ES, SS, SP and CS in words 100h to 108h, before anything changes them. The immediate
// of the MOV at 30h is the word at 31h, so a change made to that word after assembly shows in
// 10Ah; the flags go to 10Ch. Exit code 7 cannot be mistaken for a default of 0. Code that
// outgrows an .org fails to assemble, which keeps these offsets fixed.
EMU16_PROGRAM(entry, R"(
    .org 0x10, 0x90
    mov %ds, %cs:0x100
    mov %es, %cs:0x102
    mov %ss, %cs:0x104
    mov %sp, %cs:0x106
    mov %cs, %cs:0x108
    .org 0x30, 0x90
    mov $0x0002, %ax
    mov %ax, %cs:0x10a
    pushf
    popw %cs:0x10c
    mov $0x4c07, %ax
    int $0x21
    .org 0x120
    .word 0x0005
)")

EMU16_PROGRAM(video, R"(
    mov $0x0f00, %ax
    mov $0xffff, %bx
    int $0x10
    mov %ax, %cs:0x100
    mov %bx, %cs:0x102
    mov $0x0007, %ax
    int $0x10
    mov $0x0f00, %ax
    int $0x10
    mov %ax, %cs:0x104
)" EXIT_0)

EMU16_PROGRAM(keyboard, R"(
    mov $0x1100, %ax
    int $0x16
    pushf
    popw %cs:0x100
    incw %cs:0x10a
    mov $0x1000, %ax
    int $0x16
    mov %ax, %cs:0x102
    mov $0x1100, %ax
    int $0x16
    pushf
    popw %cs:0x104
    mov %ax, %cs:0x106
    mov $0x1000, %ax
    int $0x16
    mov %ax, %cs:0x108
)" EXIT_0)

EMU16_PROGRAM(interrupt_flag, R"(
    sti
    mov $0x0f00, %ax
    int $0x10
    pushf
    popw %cs:0x100
    cli
    mov $0x0f00, %ax
    int $0x10
    pushf
    popw %cs:0x102
    mov $0x1000, %ax
    int $0x16
    pushf
    pop %ax
    or $0x0200, %ax
    push %ax
    popf
    mov $0x1000, %ax
    int $0x16
    cli
    hlt
)")

EMU16_PROGRAM(halt_sti, "sti\n hlt\n")
EMU16_PROGRAM(halt_cli, "cli\n hlt\n")

EMU16_PROGRAM(invalid_opcode, R"(
    nop
    nop
    nop
    ud2
)")

EMU16_PROGRAM(endless_loop, "1: jmp 1b\n")

// 2 + 3 x 400001 + 2 instructions, a slice's budget ending inside a block.
EMU16_PROGRAM(long_loop, R"(
    xor %bx, %bx
    mov $400001, %ecx
1:  inc %bx
    dec %ecx
    jnz 1b
)" EXIT_0)

EMU16_PROGRAM(divide_error, R"(
    xor %cl, %cl
    mov $1, %ax
    div %cl
)" EXIT_0)

EMU16_PROGRAM(unmapped_read, R"(
    xor %ax, %ax
    mov %ax, %es
    mov $0x00200000, %ebx
    mov %es:(%ebx), %eax
)" EXIT_0)

EMU16_PROGRAM(unmapped_fetch, "ljmp $0xffff, $0x0010\n")

EMU16_PROGRAM(chipset_reset, R"(
    mov $0xcf9, %dx
    mov $0x06, %al
    out %al, %dx
1:  jmp 1b
)")

EMU16_PROGRAM(keyboard_controller_reset, R"(
    mov $0xfe, %al
    out %al, $0x64
1:  in $0x64, %al
    out %al, $0xeb
    jmp 1b
)")

EMU16_PROGRAM(smsw, R"(
    mov $0xffff, %ax
    smsw %ax
    mov %ax, %cs:0x100
    mov $0xffffffff, %ebx
    smsw %ebx
    mov %ebx, %cs:0x104
)" EXIT_0)

EMU16_PROGRAM(dos_get_date, "mov $0x2a00, %ax\n int $0x21\n" EXIT_0)
EMU16_PROGRAM(video_cursor_shape, "mov $0x0100, %ax\n int $0x10\n" EXIT_0)
EMU16_PROGRAM(keyboard_old_read, "mov $0x0000, %ax\n int $0x16\n" EXIT_0)
EMU16_PROGRAM(disk_read, "mov $0x0201, %ax\n int $0x13\n" EXIT_0)

// Results: 100h dword read at FFFE0000h, 104h byte at FFFFFFF0h, 106h word
// at FFFF0002h, 108h MSW afterwards, 10Ah DS, 10Ch ES after ES := 0.
// Writes: 55h to FFFE0000h, AA55h to FFFF0002h, 12345678h to FFFF0004h,
// 11223344h to 4000:0010h after a real-mode DS load.
asm(R"(
    .macro flash_window_accesses
    xor %ax, %ax
    mov %ax, %es
    mov %es, %cs:0x10c
    mov $0xfffe0000, %ebx
    mov %es:(%ebx), %ecx
    mov %ecx, %cs:0x100
    mov $0xfffffff0, %esi
    mov %es:(%esi), %dl
    mov %dl, %cs:0x104
    mov $0xffff0000, %edi
    mov %es:2(%edi), %dx
    mov %dx, %cs:0x106
    movb $0x55, %es:(%ebx)
    movw $0xaa55, %es:2(%edi)
    movl $0x12345678, %es:4(%edi)
    smsw %ax
    mov %ax, %cs:0x108
    mov %ds, %cs:0x10a
    mov $0x4000, %ax
    mov %ax, %ds
    movl $0x11223344, 0x10
    mov $0x4c00, %ax
    int $0x21
    .endm
)");

// The table's linear address depends on the load segment, so it is computed and patched in at run
// time: CS 0810h gives 8100h plus the table's offset. Limit 000Fh covers two descriptors, the null
// one and selector 08h: base 0, limit FFFFFh in 4 KB units, writable data. Interrupts stay masked
// because the real-mode vectors do not serve in protected mode. The selector goes through BX, as
// EAX must keep CR0 for the switch back. CS is never reloaded, so near jumps suffice; the last one
// skips the table.
EMU16_PROGRAM(unreal_mode, R"(
    cli
    xor %eax, %eax
    mov %cs, %ax
    shl $4, %eax
    add $(2f - emu16_unreal_mode_begin), %eax
    mov %eax, %cs:(2f - emu16_unreal_mode_begin + 2)
    lgdt %cs:(2f - emu16_unreal_mode_begin)
    mov %cr0, %eax
    or $1, %al
    mov %eax, %cr0
    jmp 1f
1:  mov $8, %bx
    mov %bx, %ds
    mov %bx, %es
    mov %bx, %fs
    mov %bx, %gs
    and $0xfe, %al
    mov %eax, %cr0
    jmp 1f
1:  mov %cs, %ax
    mov %ax, %ds
    jmp 3f
    .p2align 3
2:  .word 0x000f
    .long 0
    .word 0
    .word 0xffff, 0x0000
    .byte 0x00, 0x92, 0xcf, 0x00
3:
    flash_window_accesses
)")

EMU16_PROGRAM(real_mode_flat_access, "flash_window_accesses\n")

// The restart's drain, key wait and reset, with interrupts masked. Word 100h
// counts the wait's status reads, made after the count goes up.
EMU16_PROGRAM(restart_wait, R"(
    cli
    in $0x64, %al
    out %ax, $0xeb
1:  test $1, %al
    jz 2f
    in $0x60, %al
    xor %cx, %cx
3:  out %ax, $0xeb
    loop 3b
    in $0x64, %al
    out %ax, $0xeb
    jmp 1b
2:  incw %cs:0x100
    in $0x64, %al
    out %ax, $0xeb
    test $1, %al
    jz 2b
    mov $0xcf9, %dx
    mov $0x00, %al
    out %al, %dx
    out %ax, $0xeb
    mov $0x06, %al
    out %al, %dx
    out %ax, $0xeb
    hlt
)")

// The 8042's status with interrupts masked (byte 100h), after STI (101h), then
// a keyboard read with them masked again (word 102h).
EMU16_PROGRAM(keyboard_interrupt_flag, R"(
    cli
    in $0x64, %al
    mov %al, %cs:0x100
    sti
    nop
    in $0x64, %al
    mov %al, %cs:0x101
    cli
    mov $0x1000, %ax
    int $0x16
    mov %ax, %cs:0x102
)" EXIT_0)

// Port reads of a port nothing decodes, for ever.
EMU16_PROGRAM(port_read_loop, R"(
1:  in $0x80, %al
    jmp 1b
)")

// Polls the 8042 with interrupts masked until a byte waits, reads it into
// byte 100h and exits.
EMU16_PROGRAM(key_poll, R"(
    cli
1:  in $0x64, %al
    out %ax, $0xeb
    test $1, %al
    jz 1b
    in $0x60, %al
    mov %al, %cs:0x100
)" EXIT_0)

// Two port reads, then the exit.
EMU16_PROGRAM(port_reads, R"(
    in $0x64, %al
    in $0x80, %al
)" EXIT_0)

namespace emu_test {

// Never ends by itself, so the caller has to bound the run.
Program port_read_loop_program() {
    return port_read_loop_bytes();
}
// The OUT between the status read and the test leaves AL alone, so the test still sees the status.
// One byte is taken; a break code behind it stays in the controller.
Program key_poll_program() {
    return key_poll_bytes();
}
Program port_reads_program() {
    return port_reads_bytes();
}

Program entry_program() {
    return entry_bytes();
}
// BX starts as FFFFh so that the page number returned in BH shows: page 0 gives 00FFh in word
// 102h. Mode and columns are stored before and after setting mode 7, in 100h and 104h.
Program video_program() {
    return video_bytes();
}
// The count in 10Ah goes up just before the first blocking read, so it tells whether resuming from
// that wait ran earlier code again. The second peek leaves its key queued, and the last read then
// fetches the same key.
Program keyboard_program() {
    return keyboard_bytes();
}
// Stores the flags after a BIOS call made with IF set (100h) and with IF clear (102h). The first
// key wait runs with IF clear, the second after POPF has set it, bit 9, without an STI. It ends in
// a masked HLT, not in an exit.
Program interrupt_flag_program() {
    return interrupt_flag_bytes();
}
// With IF set an interrupt can wake the HLT; with IF clear a maskable one cannot.
Program halt_program(bool interrupts_enabled) {
    return interrupts_enabled ? halt_sti_bytes() : halt_cli_bytes();
}
// Three NOPs put the UD2 at offset 3, so its address differs from the program's start.
Program invalid_opcode_program() {
    return invalid_opcode_bytes();
}
Program endless_loop_program() {
    return endless_loop_bytes();
}
// BX counts the passes modulo 65536: 400001 passes leave 6785 (1A81h) in it at the exit.
Program long_loop_program() {
    return long_loop_bytes();
}
// DIV with CL = 0 raises interrupt 0; an exit with code 0 would mean the program got past it.
Program divide_error_program() {
    return divide_error_bytes();
}
// ES is 0, so the linear address is EBX itself, 200000h or 2 MB.
Program unmapped_read_program() {
    return unmapped_read_bytes();
}
// FFFFh times 16 plus 10h is 100000h, the first byte above 1 MB.
Program unmapped_fetch_program() {
    return unmapped_fetch_bytes();
}
// A value other than 0, 1 or 2 selects the disk read. The programs exit with 0 after the call, so
// that ending would mean the call had returned.
Program unsupported_call_program(int which) {
    switch (which) {
        case 0:
            return dos_get_date_bytes();
        case 1:
            return video_cursor_shape_bytes();
        case 2:
            return keyboard_old_read_bytes();
        default:
            return disk_read_bytes();
    }
}
// Loops after the write, so that nothing else runs should the reset not take effect at once.
Program chipset_reset_program() {
    return chipset_reset_bytes();
}
// Command FEh pulses the processor's reset line; the status loop then holds the program until the
// reset comes.
Program keyboard_controller_reset_program() {
    return keyboard_controller_reset_bytes();
}
// The registers start as all ones, so bits that SMSW leaves unwritten stay visible: the 16-bit
// form in word 100h, the 32-bit form in dword 104h.
Program smsw_program() {
    return smsw_bytes();
}
Program unreal_mode_program() {
    return unreal_mode_bytes();
}
// The same accesses as the unreal-mode program but with no descriptor loaded. ES := 0 is stored
// before the first flat read, at FFFE0000h, so a fault there leaves the later results unwritten.
Program real_mode_flat_access_program() {
    return real_mode_flat_access_bytes();
}
// After a drained byte, LOOP starting from CX = 0 makes 65536 delay writes before the status is
// read again. The reset writes 00h and then 06h, so that bit 2 of CF9h goes from 0 to 1.
Program restart_wait_program() {
    return restart_wait_bytes();
}
// The NOP is needed: STI holds interrupts off until the next instruction is done, so without it
// the second status read could come before the keyboard interrupt.
Program keyboard_interrupt_flag_program() {
    return keyboard_interrupt_flag_bytes();
}

}  // namespace emu_test
