// The 8042 keyboard controller: status/command port 64h, data port 60h, the
// output port whose bit 1 gates address line A20 and whose bit 0 is the
// processor's reset line (active low).
//
// Input buffer timing: a write to 60h or 64h sets IBF (status bit 1); the
// controller takes the byte, and acts on it, after input_busy_reads further
// status reads. A byte written while IBF is still set replaces the one waiting
// (an overrun, noted). So the output port changes only once IBF has cleared
// after its data byte; a program that doesn't wait sees A20 still masked.
//
// Commands acted on: 20h/60h (command byte), AAh (self test: 55h), ADh/AEh
// (keyboard interface off/on), D0h (read output port), D1h (write output port:
// the next byte through 60h), F0h-FFh (pulse output lines: a pulse of bit 0
// resets the processor). Anything else is noted and dropped. A data byte with
// no command waiting goes to the keyboard, which is not emulated (noted).
//
// Output buffer: one byte (OBF, status bit 0) with a queue of keyboard bytes
// (make and break codes) and controller replies behind it; reading 60h takes
// it, and the next queued byte moves in. An empty buffer reads the last byte
// again, as the part does.
//
// The keyboard: a keystroke (queue_key) is its make code and then its break
// code, in scan code set 1 as the controller's translation hands them on:
// scan, scan | 80h. Keys of the separate block (character E0h) and the keypad's
// Enter and slash (scan E0h in the BIOS code) come with E0h before each.
// Ctrl-Break is E0h 46h, E0h C6h. F11 and F12 (BIOS scan 85h-8Ch) send 57h
// and 58h; any other BIOS scan of 80h or more, which no key sends as such,
// stands in with its low seven bits. The make code's last byte carries the
// BIOS code typed, so the BIOS's keyboard interrupt (take_keyboard_byte) can
// store it without modelling the shift keys.
//
// Fault: `stuck` keeps IBF set for good; nothing written is ever taken.
//
// Not emulated: the keyboard's own commands and typematic repeat, the shift
// keys as keystrokes of their own, the keyboard interface's disable (ADh)
// holding bytes back, IRQ 1 for a controller reply (the BIOS's interrupt takes
// keyboard bytes only; a reply waits for the program), the auxiliary (mouse)
// port, parity and timeout errors, the input port, fast A20 through port 92h,
// password and vendor commands.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>

#include "sim/clock.h"
#include "sim/trace.h"

namespace sim {

constexpr uint16_t kKbcData = 0x60;
constexpr uint16_t kKbcStatus = 0x64;  // read: status; write: command

constexpr uint8_t kKbcStatusOutputFull = 0x01;
constexpr uint8_t kKbcStatusInputFull = 0x02;
constexpr uint8_t kKbcStatusSystemFlag = 0x04;
constexpr uint8_t kKbcStatusCommand = 0x08;  // the last write went to 64h
constexpr uint8_t kKbcStatusNotInhibited = 0x10;

constexpr uint8_t kKbcOutputResetLine = 0x01;  // 0 holds the processor in reset
constexpr uint8_t kKbcOutputA20 = 0x02;        // 1 lets address bit 20 through

enum class KbcCommand : uint8_t {
    ReadCommandByte = 0x20,
    WriteCommandByte = 0x60,
    SelfTest = 0xAA,
    DisableKeyboard = 0xAD,
    EnableKeyboard = 0xAE,
    ReadOutputPort = 0xD0,
    WriteOutputPort = 0xD1,
    PulseOutputFirst = 0xF0,  // F0h-FFh: low bits 3-0 say which lines to pulse low
};

struct KbcConfig {
    uint8_t output_port = 0xDD;      // A20 masked, reset line inactive: DOS without HIMEM
    uint8_t command_byte = 0x45;     // translate, system flag, keyboard interrupt
    uint32_t input_busy_reads = 16;  // status reads until a written byte is taken
    bool stuck = false;              // the fault: IBF never clears
};

constexpr const char* kKbcNoteOverrun = "kbc: byte written while the input buffer was full";
constexpr const char* kKbcNoteUnknownCommand = "kbc: command not emulated";
constexpr const char* kKbcNoteKeyboardData = "kbc: data byte for the keyboard dropped";
constexpr const char* kKbcNoteOutputPort = "kbc: output port written";

class Kbc {
public:
    Kbc(Trace& trace, const Clock& clock, KbcConfig config = {});

    static bool handles(uint16_t port) { return port == kKbcData || port == kKbcStatus; }
    uint8_t read(uint16_t port);
    void write(uint16_t port, uint8_t value);

    void reset();
    void configure(KbcConfig config);
    const KbcConfig& config() const { return config_; }
    void set_stuck(bool stuck) { config_.stuck = stuck; }

    // A byte from the keyboard (a make or break code) joins the output queue.
    void queue_output(uint8_t value) { output_.push_back({value, true, std::nullopt}); }
    // A keystroke: its make and break codes join the queue (see above).
    void queue_key(uint16_t bios_code);
    size_t output_queued() const { return output_.size(); }

    // What the BIOS's keyboard interrupt reads from 60h: the byte in the output
    // buffer when it came from the keyboard and the command byte enables the
    // keyboard interrupt (bit 0); nothing otherwise. `key` is the BIOS code
    // typed, on a make code's last byte.
    struct KeyboardByte {
        uint8_t value = 0;
        std::optional<uint16_t> key;
    };
    std::optional<KeyboardByte> take_keyboard_byte();

    uint8_t status() const;  // as a read shows it, without counting as one
    uint8_t output_port() const { return output_port_; }
    bool a20_enabled() const { return output_port_ & kKbcOutputA20; }
    bool reset_requested() const { return reset_requested_; }
    bool input_full() const { return pending_.has_value() || config_.stuck; }

private:
    void take_input();
    void command(uint8_t value);
    void data(uint8_t value);
    void set_output_port(uint8_t value);
    void note(const char* what, uint16_t port, uint8_t value);

    Trace& trace_;
    const Clock& clock_;
    KbcConfig config_;

    struct Pending {
        uint16_t port;
        uint8_t value;
    };
    std::optional<Pending> pending_;  // the input buffer
    uint32_t busy_reads_ = 0;
    bool last_was_command_ = false;
    std::optional<KbcCommand> awaiting_data_;  // D1h or 60h, waiting for its byte
    struct OutputByte {
        uint8_t value;
        bool from_keyboard;
        std::optional<uint16_t> key;
    };
    std::deque<OutputByte> output_;  // front: the output buffer
    uint8_t last_output_ = 0;
    uint8_t output_port_ = 0;
    uint8_t command_byte_ = 0;
    bool reset_requested_ = false;
};

}  // namespace sim
