// Small 16-bit test programs, assembled with the test binary (GNU as in
// .code16), each the load module of one MZ file. Every program keeps its
// results in the module from offset kResults, through CS overrides.
#pragma once

#include <cstdint>
#include <vector>

namespace emu_test {

constexpr uint32_t kResults = 0x100;

using Program = std::vector<uint8_t>;

// Stores DS, ES, SS, SP, CS, a relocated immediate (segment 2) and FLAGS,
// then exits with code 7. Entry at 0010h; the immediate's word is at 0031h,
// a second relocated word (5) at 0120h.
constexpr uint16_t kEntryIp = 0x10;
constexpr uint16_t kEntryImmediate = 0x31;
constexpr uint16_t kEntryDataWord = 0x120;
Program entry_program();

Program video_program();           // get mode, set mode 07h, get mode again
Program keyboard_program();        // status, read, status, read
Program interrupt_flag_program();  // IF across services and pauses, then HLT
Program halt_program(bool interrupts_enabled);
Program invalid_opcode_program();  // UD2 at 0003h
Program endless_loop_program();
Program long_loop_program();  // 1,200,007 instructions, then exit
Program divide_error_program();
Program unmapped_read_program();   // dword read at linear 200000h
Program unmapped_fetch_program();  // far jump to FFFF:0010h, linear 100000h
// One call of a service the board does not provide: int 21h fn 2Ah, int 10h
// fn 01h, int 16h fn 00h, int 13h fn 02h.
Program unsupported_call_program(int which);

// A reset through the PIIX's reset control (0CF9h := 06h, hard) or the
// 8042's pulse of its reset line (64h := FEh), then an endless loop (of
// status reads and delay writes: the 8042 acts during the reads).
Program chipset_reset_program();
Program keyboard_controller_reset_program();

// SMSW into AX (stored at 100h) and into EBX (stored at 104h).
Program smsw_program();

// Enters unreal mode through protected mode and accesses the flash window;
// see flat_mode_test.cpp for what it stores.
Program unreal_mode_program();
// The same accesses with no switch through protected mode.
Program real_mode_flat_access_program();

// The restart's sequence at the 8042 with interrupts masked: drain, poll for a
// key (word 100h counts the polls), reset through 0CF9h, HLT.
Program restart_wait_program();
// 8042 status masked (100h) and after STI (101h), then int 16h fn 10h (102h).
Program keyboard_interrupt_flag_program();

Program port_read_loop_program();  // reads port 80h for ever
// Polls the 8042 with interrupts masked until a byte waits, reads it (100h), exits.
Program key_poll_program();
Program port_reads_program();  // 64h, 80h, exit

}  // namespace emu_test
