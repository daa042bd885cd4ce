// The loader's one boundary with the machine: BIOS, DOS, I/O ports, physical
// memory and processor control. Two backends implement it: machine/dos (real
// hardware, inline asm, FLASHLDR.EXE) and machine/host (calls into the
// simulated PC). Nothing above this header touches the platform.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "loader/machine/flat_descriptor.h"

// Far pointer as the vector table stores it: offset word, then segment word.
struct FarPointer {
    uint16_t offset;
    uint16_t segment;
};

// BIOS keystroke: scan code in the high byte, character in the low byte.
using Key = uint16_t;

// Outcome of a DOS call: on success `value` is the handle or the byte count,
// on failure it is the DOS error code.
struct DosResult {
    bool ok;
    uint16_t value;
};

struct DosSeekResult {
    bool ok;
    uint16_t error;
    uint32_t position;
};

enum class SeekOrigin : uint8_t { Start = 0, End = 2 };

// The DOS handlers that the program installs into the vector table, and
// the entries DOS calls them through.
enum class Handler : uint8_t { IgnoreBreak, FailCriticalError, RetryCriticalError };
constexpr uint8_t kBreakVector = 0x23;          // Ctrl-Break and Ctrl-C
constexpr uint8_t kCriticalErrorVector = 0x24;  // DOS critical error

// ProgramState's storage: the DOS build puts it at the very end of the load
// image, where its linker script expects the section.
#if defined(FLASHLDR_DOS)
#define PROGRAM_STATE_STORAGE __attribute__((section(".program_state"), aligned(16)))
#else
#define PROGRAM_STATE_STORAGE
#endif

// --- BIOS -------------------------------------------------------------------
uint8_t get_video_mode();           // int 10h fn 0Fh
void set_video_mode(uint8_t mode);  // int 10h fn 00h
uint8_t read_equipment_byte();      // 0040:0010h
Key read_key();                     // int 16h fn 10h: waits, removes the key
bool key_waiting();                 // int 16h fn 11h: removes nothing

// --- DOS --------------------------------------------------------------------
DosResult file_create(const char* name);  // fn 3Ch, attribute 0
DosResult file_open(const char* name);    // fn 3Dh, access mode 0 (read)
DosResult file_read(uint16_t handle, uint16_t buffer_segment, uint16_t count);   // fn 3Fh
DosResult file_write(uint16_t handle, uint16_t buffer_segment, uint16_t count);  // fn 40h
DosSeekResult file_seek(uint16_t handle, SeekOrigin origin);                     // fn 42h, offset 0
DosResult file_close(uint16_t handle);                                           // fn 3Eh
DosResult file_delete(const char* name);                                         // fn 41h
DosResult file_rename(const char* from, const char* to);   // fn 56h, same directory
[[noreturn]] void terminate_program(uint8_t return_code);  // fn 4Ch
uint16_t memory_top(uint16_t psp_segment);                 // word at PSP:0002h

// --- Interrupt vector table (memory, not DOS) ----------------------------------
FarPointer read_vector(uint8_t entry);
void write_vector(uint8_t entry, FarPointer pointer);

// --- Text video memory ----------------------------------------------------------
// 16-bit store at video_segment:(2 x cell); attribute high, character low.
void put_cell(uint16_t video_segment, uint16_t cell, uint16_t value);

// --- I/O ports -----------------------------------------------------------------
uint8_t port_read8(uint16_t port);
void port_write8(uint16_t port, uint8_t value);
uint32_t port_read32(uint16_t port);
void port_write32(uint16_t port, uint32_t value);
void io_delay();  // 16-bit write to port 0EBh: bus time only

// --- Flat access ------------------------------------------------------------------
// The descriptor table (flat_descriptor.h) gives a data segment base 0 and a 4 GB limit.
uint32_t code_linear_address(const void* data);  // code segment x 16 + the data's offset
// Loads the descriptor-table register from table bytes 0-5, sets CR0.PE, loads
// DS, ES, FS and GS with selector 08h, clears CR0.PE and puts DS back: every
// data segment register keeps its 4 GB limit in real mode. Interrupts must be off.
void load_flat_limits(const uint8_t* descriptor_table);
// The segment through which the phys_* services reach physical memory gets
// base 0 (a real-mode load, which keeps the 4 GB limit).
void select_flat_segment();

// --- Physical memory (only after enter_flat_mode) ----------------------------------
uint8_t phys_read8(uint32_t address);
void phys_write8(uint32_t address, uint8_t value);
uint32_t phys_read32(uint32_t address);
void phys_copy32(uint32_t destination, uint32_t source, uint32_t dwords);
bool phys_compare32(uint32_t first, uint32_t second, uint32_t dwords);  // true: equal

// --- Processor -------------------------------------------------------------------
uint16_t machine_status_word();
void disable_interrupts();
void enable_interrupts();
bool interrupts_enabled();
void flush_caches();  // WBINVD
[[noreturn]] void halt_processor();

// --- What the program learns of its own load ------------------------------------------
uint16_t entry_psp_segment();  // the PSP segment DOS handed over at entry
uint32_t load_image_end();     // linear address of the first byte behind ProgramState
FarPointer handler_address(Handler handler);

// The program's entry, called by the backend once the stack is its own.
[[noreturn]] void program_start();
