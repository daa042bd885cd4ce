/* FLASHLDR.EXE: an MZ header written from symbol arithmetic, then the load
 * module, one tiny-model segment (offset 0 = CS:0000):
 *
 *   code, constant data, data and any .bss, the 512-byte stack,
 *   ProgramState (paragraph aligned at both ends) = the end of the load image.
 *
 * The header's VMA lies outside the segment so that no address overlaps;
 * objcopy -O binary lays the file out by LMA: header at 0, module behind it. */
OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(dos_entry)

MZ_HEADER_BYTES = 32;      /* 28 bytes of fields, padded to 2 paragraphs */
MZ_PAGE_BYTES = 512;
MZ_FIELD_BYTES = 28;
MZ_HEADER_VMA = 0x100000;
STACK_BYTES = 512;
SEGMENT_BYTES = 0x10000;

SECTIONS
{
    .mz_header MZ_HEADER_VMA : AT(0)
    {
        SHORT(0x5A4D)                                            /* "MZ" */
        SHORT(__mz_file_bytes % MZ_PAGE_BYTES)                   /* bytes in the last page, 0 = whole */
        SHORT((__mz_file_bytes + MZ_PAGE_BYTES - 1) / MZ_PAGE_BYTES) /* pages in the file */
        SHORT(0)                                                 /* relocations */
        SHORT(MZ_HEADER_BYTES / 16)                              /* header paragraphs */
        SHORT(0)                                                 /* minimum extra paragraphs */
        SHORT(0xFFFF)                                            /* maximum: the largest free block */
        SHORT(0)                                                 /* SS, relative to the load segment */
        SHORT(__stack_top)                                       /* SP */
        SHORT(0)                                                 /* checksum */
        SHORT(dos_entry)                                         /* IP */
        SHORT(0)                                                 /* CS, relative to the load segment */
        SHORT(MZ_FIELD_BYTES)                                    /* relocation table offset */
        SHORT(0)                                                 /* overlay */
        ASSERT(. == MZ_FIELD_BYTES, "MZ header fields must take 28 bytes");
        . = MZ_HEADER_BYTES;
    }

    .text 0 : AT(MZ_HEADER_BYTES)
    {
        KEEP(*(.text.entry))
        KEEP(*(.text.handlers))
        *(.text .text.*)
    }

    .rodata : AT(MZ_HEADER_BYTES + ADDR(.rodata))
    {
        *(.rodata .rodata.*)
        /* The entry code runs no constructors: there must be none. */
        __constructors_start = .;
        KEEP(*(.init_array .init_array.* .ctors .ctors.* .fini_array .fini_array.* .dtors .dtors.*))
        __constructors_end = .;
    }

    .data : AT(MZ_HEADER_BYTES + ADDR(.data))
    {
        *(.data .data.*)
        /* Zero-filled in the file: ProgramState behind it forces the bytes out. */
        *(.bss .bss.*)
        *(COMMON)
    }

    .stack (NOLOAD) : AT(MZ_HEADER_BYTES + ADDR(.stack)) ALIGN(16)
    {
        __stack_bottom = .;
        . += STACK_BYTES;
        __stack_top = .;
    }

    .program_state : AT(MZ_HEADER_BYTES + ADDR(.program_state)) ALIGN(16)
    {
        __program_state_start = .;
        KEEP(*(.program_state))
        . = ALIGN(16);
        __load_image_end = .;
    }

    __mz_file_bytes = MZ_HEADER_BYTES + __load_image_end;

    /DISCARD/ : { *(.eh_frame*) *(.note*) *(.comment) *(.interp) *(.dynamic) *(.got*) *(.plt*) }
}

ASSERT(__constructors_end == __constructors_start, "FLASHLDR.EXE: static constructors or destructors are not supported");
ASSERT(__load_image_end <= SEGMENT_BYTES, "FLASHLDR.EXE: load image exceeds one 64 KB segment");
ASSERT(__stack_top - __stack_bottom == STACK_BYTES, "FLASHLDR.EXE: stack must be 512 bytes");
ASSERT(__stack_top == __program_state_start, "FLASHLDR.EXE: the stack must lie directly below ProgramState");
ASSERT(__program_state_start % 16 == 0 && __load_image_end % 16 == 0, "FLASHLDR.EXE: ProgramState must start and end on a paragraph");
ASSERT(__load_image_end > __program_state_start, "FLASHLDR.EXE: ProgramState (.program_state) is missing");
ASSERT(__stack_top % 2 == 0, "FLASHLDR.EXE: SP must be even");
ASSERT(SIZEOF(.mz_header) == MZ_HEADER_BYTES, "FLASHLDR.EXE: MZ header must be 32 bytes");
ASSERT(LOADADDR(.program_state) == MZ_HEADER_BYTES + ADDR(.program_state), "FLASHLDR.EXE: file offset and segment offset of ProgramState disagree");
