#include "sim/kbc_keyboard.h"

namespace sim {

namespace {

// Scan code set 1, as the controller's translation hands it on.
constexpr uint8_t kScanBreak = 0x80;
constexpr uint8_t kScanExtended = 0xE0;  // the prefix of the keys added with the 101-key layout
constexpr uint16_t kCtrlBreak = 0x0000;
constexpr uint8_t kScanPause = 0x46;               // Ctrl-Break is Ctrl with the Pause key: E0h 46h
constexpr uint8_t kBiosScanKeypadExtended = 0xE0;  // keypad Enter and slash in a BIOS code
constexpr uint8_t kCharKeypadSlash = 0x2F;
constexpr uint8_t kScanKeypadEnter = 0x1C;
constexpr uint8_t kScanKeypadSlash = 0x35;
constexpr uint8_t kBiosScanF11First = 0x85;  // F11, F12, then their Shift, Ctrl and Alt codes
constexpr uint8_t kBiosScanF12Last = 0x8C;
constexpr uint8_t kScanF11 = 0x57;
constexpr uint8_t kScanF12 = 0x58;

// The identify answer's second byte, as sent and as the controller's translation passes it.
constexpr uint8_t kIdFirst = 0xAB;
constexpr uint8_t kIdSecond = 0x83;
constexpr uint8_t kIdSecondTranslated = 0x41;

struct KeyScan {
    bool extended;
    uint8_t scan;
};

KeyScan key_scan(uint16_t bios_code) {
    const uint8_t scan = uint8_t(bios_code >> 8);
    const uint8_t character = uint8_t(bios_code);
    if (bios_code == kCtrlBreak) return {true, kScanPause};
    if (scan == kBiosScanKeypadExtended)
        return {true, character == kCharKeypadSlash ? kScanKeypadSlash : kScanKeypadEnter};
    if (scan >= kBiosScanF11First && scan <= kBiosScanF12Last)
        return {false, (scan - kBiosScanF11First) % 2 == 0 ? kScanF11 : kScanF12};
    return {character == kScanExtended, uint8_t(scan & ~kScanBreak)};
}

}  // namespace

void Keyboard::reset() {
    held_.clear();
    scanning_ = true;
    awaiting_argument_.reset();
    last_sent_ = kKeyboardAck;
}

void Keyboard::key(uint16_t bios_code) {
    if (!scanning_) return;  // disabled: the keyboard doesn't scan its matrix
    const KeyScan key = key_scan(bios_code);
    if (key.extended) hold({kScanExtended, std::nullopt});
    hold({key.scan, bios_code});
    if (key.extended) hold({kScanExtended, std::nullopt});
    hold({uint8_t(key.scan | kScanBreak), std::nullopt});
}

void Keyboard::hold(Byte byte) {
    if (held_.size() < kKeyboardBufferBytes) {
        held_.push_back(byte);
    } else {
        held_.back() = {kKeyboardOverrun, std::nullopt};
    }
}

Keyboard::Byte Keyboard::take() {
    const Byte byte = held_.front();
    held_.pop_front();
    last_sent_ = byte.value;
    return byte;
}

void Keyboard::receive(uint8_t value, bool translated) {
    if (awaiting_argument_) {
        awaiting_argument_.reset();
        answer(kKeyboardAck);
        return;
    }
    switch (KeyboardCommand(value)) {
        case KeyboardCommand::SetLeds:
        case KeyboardCommand::ScanCodeSet:
        case KeyboardCommand::TypematicRate:
            awaiting_argument_ = KeyboardCommand(value);
            answer(kKeyboardAck);
            return;
        case KeyboardCommand::Echo:
            answer(kKeyboardEcho);
            return;
        case KeyboardCommand::Identify:
            answer(kKeyboardAck);
            answer(kIdFirst);
            answer(translated ? kIdSecondTranslated : kIdSecond);
            return;
        case KeyboardCommand::Enable:
        case KeyboardCommand::SetDefault:
            held_.clear();
            scanning_ = true;
            answer(kKeyboardAck);
            return;
        case KeyboardCommand::DefaultDisable:
            held_.clear();
            scanning_ = false;
            answer(kKeyboardAck);
            return;
        case KeyboardCommand::Resend:
            answer(last_sent_);
            return;
        case KeyboardCommand::Reset:
            held_.clear();
            scanning_ = true;
            answer(kKeyboardAck);
            answer(kKeyboardSelfTestPassed);
            return;
    }
    answer(kKeyboardResend);
}

}  // namespace sim
