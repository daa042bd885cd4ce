// Entry point and the DOS handlers of FLASHLDR.EXE.
//
// DOS enters at CS:IP from the MZ header with DS = ES = the PSP segment and
// SS:SP from the header. From here on the program is tiny model: CS = DS =
// ES = SS = the load segment for the whole run, which compiled code relies on.

    .code16

    .section .text.entry, "ax", @progbits
    .globl dos_entry
    .type dos_entry, @function
dos_entry:
    cli
    movw %ds, %ax
    movw %cs, %dx
    movw %dx, %ds
    movw %dx, %es
    movw %dx, %ss
    // A 32-bit load: gcc's 16-bit code does its stack arithmetic on ESP.
    movl $__stack_top, %esp
    movw %ax, dos_psp_segment
    cld
    // Compiled code calls and returns with 32-bit return addresses.
    calll _Z13program_startv
    movw $0x4C00, %ax
    int $0x21
    .size dos_entry, . - dos_entry

// The handlers run inside DOS on DOS's stack with any DS: they touch
// nothing but the registers their protocol names.
    .section .text.handlers, "ax", @progbits

// Interrupt 23h (Ctrl-Break, Ctrl-C): a far return that drops the flags
// word, carry clear, tells DOS to go on with the program.
    .globl ignore_break
    .type ignore_break, @function
ignore_break:
    clc
    lret $2
    .size ignore_break, . - ignore_break

// Interrupt 24h (critical error): AL is the action, 3 = Fail.
    .globl fail_critical_error
    .type fail_critical_error, @function
fail_critical_error:
    movb $3, %al
    iret
    .size fail_critical_error, . - fail_critical_error

// Interrupt 24h: AL = 1, Retry.
    .globl retry_critical_error
    .type retry_critical_error, @function
retry_critical_error:
    movb $1, %al
    iret
    .size retry_critical_error, . - retry_critical_error

    .section .bss
    .balign 2
    .globl dos_psp_segment
    .type dos_psp_segment, @object
dos_psp_segment:
    .skip 2
    .size dos_psp_segment, 2

    .section .note.GNU-stack, "", @progbits
