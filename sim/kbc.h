// The 8042 keyboard controller: status/command port 64h, data port 60h, the
// output port whose bit 1 gates address line A20 and whose bit 0 is the
// processor's reset line (active low).
//
// Input buffer timing: a write to 60h or 64h sets IBF (status bit 1); the
// controller's firmware takes the byte, and acts on it, input_accept_ns later
// on the board clock, however often the program reads the status meanwhile. A
// byte written while IBF is still set replaces the one waiting (an overrun,
// noted). So the output port changes only once IBF has cleared after its data
// byte; a program that doesn't wait that long sees A20 still masked. The
// controller runs on its own: advance() brings it up to the clock, and every
// access through its ports does so first (the board calls it after each port
// access and before the window checks A20).
//
// The time: an 8042 is a UPI-42 microcontroller whose firmware finds IBF set
// by polling it (JNIBF) and takes the byte with IN A,DBB, which clears IBF
// (Intel, UPI-41A/41AH/42/42AH User's Manual, order 231318-006, chapter 5,
// "General Handshaking Protocol"); its instructions take one or two machine
// cycles (chapter 3), a cycle being 15 crystal periods of the MCS-48 family,
// 1.25 us at 12 MHz. 20 us is some 16 cycles: the poll, the take and the
// dispatch of a main loop that also watches the keyboard lines. While the
// firmware is busy receiving from the keyboard (about 1 ms a byte) it would
// answer later; that is not modelled.
//
// Commands acted on: 20h/60h (command byte), AAh (self test: 55h), ADh/AEh
// (keyboard interface off/on), D0h (read output port), D1h (write output port:
// the next byte through 60h), F0h-FFh (pulse output lines: a pulse of bit 0
// resets the processor). Anything else is noted and dropped. A data byte with
// no command waiting goes to the keyboard (kbc_keyboard.h), whose answer comes
// back through the output buffer; with the keyboard lines held low it is lost
// (noted).
//
// Output port: bit 0 low holds the processor in reset (the board ends the run
// restarted), bit 1 gates A20, bits 6 and 7 are the keyboard clock and data
// lines: either one low inhibits the keyboard, which then holds what it would
// send, keys typed included, until both are high again. The command byte's
// interface disable (bit 4, ADh) holds it off the same way. Bits 2-5 are
// stored and read back (D0h) without effect.
//
// Output buffer: one byte (OBF, status bit 0) with a queue of keyboard bytes
// and controller replies behind it; reading 60h takes it, and the next queued
// byte moves in. An empty buffer reads the last byte again, as the part does.
//
// Fault: `stuck` keeps IBF set for good; nothing written is ever taken.
//
// Not emulated: IRQ 1 for a controller reply (the BIOS's interrupt takes
// keyboard bytes only; a reply waits for the program), the output port's
// buffer-full lines (bits 4 and 5) following the buffers, the auxiliary
// (mouse) port, parity and timeout errors (a byte the keyboard can't take
// sets no time-out bit), the input port, fast A20 through port 92h, password
// and vendor commands.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>

#include "sim/clock.h"
#include "sim/kbc_keyboard.h"
#include "sim/trace.h"

namespace sim {

constexpr uint16_t kKbcData = 0x60;
constexpr uint16_t kKbcStatus = 0x64;  // read: status; write: command

constexpr uint8_t kKbcStatusOutputFull = 0x01;
constexpr uint8_t kKbcStatusInputFull = 0x02;
constexpr uint8_t kKbcStatusSystemFlag = 0x04;
constexpr uint8_t kKbcStatusCommand = 0x08;  // the last write went to 64h
constexpr uint8_t kKbcStatusNotInhibited = 0x10;

constexpr uint8_t kKbcOutputResetLine = 0x01;      // 0 holds the processor in reset
constexpr uint8_t kKbcOutputA20 = 0x02;            // 1 lets address bit 20 through
constexpr uint8_t kKbcOutputKeyboardClock = 0x40;  // 0 holds the keyboard's clock line low
constexpr uint8_t kKbcOutputKeyboardData = 0x80;   // 0 holds the keyboard's data line low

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
    uint8_t output_port = 0xDD;         // A20 masked, reset line inactive: DOS without HIMEM
    uint8_t command_byte = 0x45;        // translate, system flag, keyboard interrupt
    uint64_t input_accept_ns = 20'000;  // from the write until the byte is taken
    bool stuck = false;                 // the fault: IBF never clears
};

constexpr const char* kKbcNoteOverrun = "kbc: byte written while the input buffer was full";
constexpr const char* kKbcNoteUnknownCommand = "kbc: command not emulated";
constexpr const char* kKbcNoteKeyboardInhibited =
    "kbc: keyboard lines held low, byte for the keyboard lost";
constexpr const char* kKbcNoteOutputPort = "kbc: output port written";

class Kbc {
public:
    Kbc(Trace& trace, const Clock& clock, KbcConfig config = {});

    static bool handles(uint16_t port) { return port == kKbcData || port == kKbcStatus; }
    uint8_t read(uint16_t port);
    void write(uint16_t port, uint8_t value);

    void reset();
    void configure(KbcConfig config);
    // The controller up to the board clock: a written byte whose time has come
    // is taken and acted on.
    void advance() {
        if (pending_) take_input_when_due();
    }
    const KbcConfig& config() const { return config_; }
    void set_stuck(bool stuck) { config_.stuck = stuck; }

    // A byte the keyboard sends (a make or break code), and a keystroke (its
    // make and break codes): they join the output queue unless the keyboard
    // is inhibited, and wait in the keyboard until it isn't.
    void queue_output(uint8_t value);
    void queue_key(uint16_t bios_code);
    size_t output_queued() const { return output_.size(); }
    bool output_waiting() const { return !output_.empty(); }
    const Keyboard& keyboard() const { return keyboard_; }
    bool keyboard_inhibited() const;

    // What the BIOS's keyboard interrupt reads from 60h: the byte in the output
    // buffer when it came from the keyboard and the command byte enables the
    // keyboard interrupt (bit 0); nothing otherwise. `key` is the BIOS code
    // typed, on a make code's last byte.
    struct KeyboardByte {
        uint8_t value = 0;
        std::optional<uint16_t> key;
    };
    std::optional<KeyboardByte> take_keyboard_byte();

    uint8_t status() const;  // as the last advance() left it, without counting as a read
    uint8_t output_port() const { return output_port_; }
    bool a20_enabled() const { return output_port_ & kKbcOutputA20; }
    bool reset_requested() const { return reset_requested_; }
    bool input_full() const { return pending_.has_value() || config_.stuck; }

private:
    void take_input();
    void take_input_when_due();
    void command(uint8_t value);
    void data(uint8_t value);
    void set_output_port(uint8_t value);
    void take_keyboard_bytes();  // what the keyboard holds, while it may send
    void note(const char* what, uint16_t port, uint8_t value);

    Trace& trace_;
    const Clock& clock_;
    KbcConfig config_;
    Keyboard keyboard_;

    struct Pending {
        uint16_t port;
        uint8_t value;
    };
    std::optional<Pending> pending_;  // the input buffer
    uint64_t accept_at_ns_ = 0;       // when the firmware takes the waiting byte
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
