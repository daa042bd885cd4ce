// The AT keyboard behind the 8042: what it sends for a keystroke, the bytes it
// holds while the controller keeps its clock or data line low, and its answers
// to the bytes the controller sends it.
//
// A keystroke (key) is its make code and then its break code, in scan code
// set 1 as the controller's translation hands them on: scan, scan | 80h. Keys
// of the separate block (character E0h) and the keypad's Enter and slash (scan
// E0h in the BIOS code) come with E0h before each. Ctrl-Break is E0h 46h, E0h
// C6h. F11 and F12 (BIOS scan 85h-8Ch) send 57h and 58h; any other BIOS scan
// of 80h or more, which no key sends as such, stands in with its low seven
// bits. The make code's last byte carries the BIOS code typed, so the BIOS's
// keyboard interrupt can store it without modelling the shift keys.
//
// Sending: the keyboard sends only while the controller lets it (the
// controller takes every byte at once then); otherwise it holds up to
// kKeyboardBufferBytes, and past that it loses the rest and makes its last byte
// the overrun code FFh, as the part does.
//
// Commands (receive): every known one answers FAh (acknowledge) first; EDh
// (LEDs), F0h (scan code set) and F3h (typematic rate) take one more byte and
// acknowledge that too; EEh (echo) answers EEh alone; F2h (identify) follows
// with ABh 41h (83h untranslated); F4h (enable) clears the held bytes and
// scans; F5h (disable) clears them and stops scanning, so keys typed then are
// lost; F6h (defaults) clears them and scans; FEh (resend) sends the last byte
// again; FFh (reset) clears, scans and follows with AAh (self test passed).
// Anything else answers FEh (resend).
//
// Not emulated: the shift keys as keystrokes of their own, typematic repeat,
// the LEDs, scan code sets 2 and 3 (F0h's argument is acknowledged and
// ignored, F0h 00h doesn't report the set), the set 3 key-type commands
// (F7h-FDh, answered FEh), the self test's duration, the keyboard's own
// timing, parity.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>

namespace sim {

constexpr size_t kKeyboardBufferBytes = 16;

enum class KeyboardCommand : uint8_t {
    SetLeds = 0xED,
    Echo = 0xEE,
    ScanCodeSet = 0xF0,
    Identify = 0xF2,
    TypematicRate = 0xF3,
    Enable = 0xF4,
    DefaultDisable = 0xF5,
    SetDefault = 0xF6,
    Resend = 0xFE,
    Reset = 0xFF,
};

constexpr uint8_t kKeyboardAck = 0xFA;
constexpr uint8_t kKeyboardResend = 0xFE;
constexpr uint8_t kKeyboardEcho = 0xEE;
constexpr uint8_t kKeyboardSelfTestPassed = 0xAA;
constexpr uint8_t kKeyboardOverrun = 0xFF;

class Keyboard {
public:
    struct Byte {
        uint8_t value = 0;
        std::optional<uint16_t> key;  // the BIOS code typed, on a make code's last byte
    };

    void reset();  // power-on: scanning, nothing held, no command waiting for its argument

    // A keystroke's make and break codes, or one raw byte, as the keyboard sends them.
    void key(uint16_t bios_code);
    void send(uint8_t value) { hold({value, std::nullopt}); }
    // A byte from the controller; `translated`: the controller translates to set 1.
    void receive(uint8_t value, bool translated);

    // Bytes the keyboard holds, oldest first; the controller takes them when it lets it send.
    bool has_byte() const { return !held_.empty(); }
    Byte take();
    size_t held() const { return held_.size(); }
    bool scanning() const { return scanning_; }

private:
    void hold(Byte byte);
    void answer(uint8_t value) { hold({value, std::nullopt}); }

    std::deque<Byte> held_;
    bool scanning_ = true;
    std::optional<KeyboardCommand> awaiting_argument_;
    uint8_t last_sent_ = kKeyboardAck;
};

}  // namespace sim
