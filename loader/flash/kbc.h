// The 8042 keyboard controller, as the A20 gate and the restart use it: its
// ports and status bits, and the waits on them. Each wait says how it ended;
// the callers decide what that means.
#pragma once

#include <stdint.h>

constexpr uint16_t kKbcData = 0x60;
constexpr uint16_t kKbcStatus = 0x64;  // read: status; write: command

// Status bits.
constexpr uint8_t kKbcOutputFull = 0x01;  // a byte waits for the program at 60h
constexpr uint8_t kKbcInputFull = 0x02;   // the controller has not taken the last write

// Commands.
constexpr uint8_t kKbcWriteOutputPort = 0xD1;  // the next byte at 60h is the output port

// Waits for the controller to take a write: at most kKbcWaitReads status
// reads, with no delay write between them. False: it never did.
[[nodiscard]] bool kbc_wait_input_empty();

// A command at 64h or a byte at 60h, each followed by its delay write.
void kbc_write_command(uint8_t command);
void kbc_write_data(uint8_t value);

// With interrupts masked, keyboard bytes stay in the output buffer for the
// program. One status read, followed by its delay write: whether a byte waits.
[[nodiscard]] bool kbc_output_full();
void kbc_discard_output();    // reads 60h; the caller spends the time that follows
void kbc_wait_output_full();  // a fresh byte from the keyboard: no limit, it is the user's
