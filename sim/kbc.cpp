/*
 * Models the controller lazily: nothing happens between calls, so reads, writes and the keyboard
 * calls first let advance() take a written byte that has come due. write() parks a byte in
 * pending_, and take_input() later hands it to command() or data() by its port. Replies and
 * keyboard bytes share the one queue output_, in order of arrival. Whatever may lift an inhibition
 * has to call take_keyboard_bytes(), or bytes the keyboard held would stay there.
 */
#include "sim/kbc.h"

namespace sim {

namespace {

constexpr uint8_t kSelfTestPassed = 0x55;
constexpr uint8_t kCommandByteSystemFlag = 0x04;
constexpr uint8_t kCommandByteKeyboardOff = 0x10;
constexpr uint8_t kCommandByteKeyboardInterrupt = 0x01;
constexpr uint8_t kCommandByteTranslate = 0x40;
constexpr uint8_t kKeyboardLines = kKbcOutputKeyboardClock | kKbcOutputKeyboardData;

}  // namespace

Kbc::Kbc(Trace& trace, const Clock& clock, KbcConfig config)
    : trace_(trace), clock_(clock), config_(config) {
    reset();
}

void Kbc::configure(KbcConfig config) {
    config_ = config;
    reset();
}

// Keeps config_, a stuck fault included, and takes both register values from it.
void Kbc::reset() {
    pending_.reset();
    accept_at_ns_ = 0;
    last_was_command_ = false;
    awaiting_data_.reset();
    output_.clear();
    last_output_ = 0;
    output_port_ = config_.output_port;
    command_byte_ = config_.command_byte;
    reset_requested_ = false;
    keyboard_.reset();
}

// Needs a byte in pending_, which advance() checks, since take_input() dereferences it.
void Kbc::take_input_when_due() {
    if (!config_.stuck && clock_.now_ns() >= accept_at_ns_) take_input();
}

void Kbc::queue_key(uint16_t bios_code) {
    // A command already due, such as ADh, has to act before the key is queued, because it decides
    // whether the key is held.
    advance();
    keyboard_.key(bios_code);
    take_keyboard_bytes();
}

void Kbc::queue_output(uint8_t value) {
    advance();
    keyboard_.send(value);
    take_keyboard_bytes();
}

bool Kbc::keyboard_inhibited() const {
    // Both lines must be high: DDh masks to C0h and lets the keyboard send, 5Dh masks to 40h and
    // inhibits it.
    return (output_port_ & kKeyboardLines) != kKeyboardLines ||
           (command_byte_ & kCommandByteKeyboardOff);
}

void Kbc::take_keyboard_bytes() {
    while (!keyboard_inhibited() && keyboard_.has_byte()) {
        const Keyboard::Byte byte = keyboard_.take();
        output_.push_back({byte.value, true, byte.key});
    }
}

std::optional<Kbc::KeyboardByte> Kbc::take_keyboard_byte() {
    advance();
    // A controller reply at the front blocks the keyboard bytes behind it until the program reads
    // it.
    if (output_.empty() || !output_.front().from_keyboard) return std::nullopt;
    if (!(command_byte_ & kCommandByteKeyboardInterrupt)) return std::nullopt;
    const OutputByte taken = output_.front();
    output_.pop_front();
    // Keeps a later read of an empty buffer returning this byte, as read() does for its own.
    last_output_ = taken.value;
    return KeyboardByte{taken.value, taken.key};
}

uint8_t Kbc::status() const {
    uint8_t status = kKbcStatusNotInhibited;
    if (!output_.empty()) status |= kKbcStatusOutputFull;
    if (input_full()) status |= kKbcStatusInputFull;
    if (command_byte_ & kCommandByteSystemFlag) status |= kKbcStatusSystemFlag;
    if (last_was_command_) status |= kKbcStatusCommand;
    return status;
}

uint8_t Kbc::read(uint16_t port) {
    advance();
    if (port == kKbcStatus) return status();
    if (!output_.empty()) {
        last_output_ = output_.front().value;
        output_.pop_front();
    }
    return last_output_;
}

void Kbc::write(uint16_t port, uint8_t value) {
    advance();
    // advance() has just taken a byte that was due, so one still pending here is a real overrun.
    if (pending_) note(kKbcNoteOverrun, port, value);
    last_was_command_ = port == kKbcStatus;
    if (config_.stuck) return;  // never taken: the buffer stays full with what was there
    pending_ = Pending{port, value};
    // An overrun restarts the wait: with 20,000 ns, a byte written at 0 and replaced at 15,000
    // leaves the new one due at 35,000.
    accept_at_ns_ = clock_.now_ns() + config_.input_accept_ns;
}

void Kbc::take_input() {
    Pending taken = *pending_;
    pending_.reset();
    if (taken.port == kKbcStatus) {
        command(taken.value);
    } else {
        data(taken.value);
    }
}

void Kbc::command(uint8_t value) {
    // Any new command cancels one still waiting for its data, so after D1h then AEh the next data
    // byte goes to the keyboard.
    awaiting_data_.reset();
    if (value >= uint8_t(KbcCommand::PulseOutputFirst)) {
        // The lines to pulse are the 0 bits: FEh requests a reset, FFh does not. The request stays
        // set until reset().
        if (!(value & kKbcOutputResetLine)) reset_requested_ = true;
        return;
    }
    switch (KbcCommand(value)) {
        case KbcCommand::ReadCommandByte:
            output_.push_back({command_byte_, false, std::nullopt});
            return;
        case KbcCommand::WriteCommandByte:
        case KbcCommand::WriteOutputPort:
            awaiting_data_ = KbcCommand(value);
            return;
        case KbcCommand::SelfTest:
            output_.push_back({kSelfTestPassed, false, std::nullopt});
            return;
        case KbcCommand::DisableKeyboard:
            command_byte_ |= kCommandByteKeyboardOff;
            return;
        case KbcCommand::EnableKeyboard:
            command_byte_ &= uint8_t(~kCommandByteKeyboardOff);
            take_keyboard_bytes();
            return;
        case KbcCommand::ReadOutputPort:
            output_.push_back({output_port_, false, std::nullopt});
            return;
        default:
            break;
    }
    note(kKbcNoteUnknownCommand, kKbcStatus, value);
}

void Kbc::data(uint8_t value) {
    if (!awaiting_data_) {
        // Only the lines block this direction. With the interface disabled by ADh the byte still
        // reaches the keyboard, but its answer is held until AEh or a new command byte lifts the
        // disable.
        if ((output_port_ & kKeyboardLines) != kKeyboardLines) {
            note(kKbcNoteKeyboardInhibited, kKbcData, value);
            return;
        }
        keyboard_.receive(value, command_byte_ & kCommandByteTranslate);
        take_keyboard_bytes();
        return;
    }
    KbcCommand waiting = *awaiting_data_;
    awaiting_data_.reset();
    if (waiting == KbcCommand::WriteOutputPort) {
        set_output_port(value);
    } else {
        // Only 60h is left here, as command() stores no other waiting command. The new value may
        // clear bit 4, hence the call that follows.
        command_byte_ = value;
        take_keyboard_bytes();
    }
}

void Kbc::set_output_port(uint8_t value) {
    output_port_ = value;
    note(kKbcNoteOutputPort, kKbcData, value);
    if (!(value & kKbcOutputResetLine)) reset_requested_ = true;
    take_keyboard_bytes();  // lines released: the keyboard sends what it held
}

void Kbc::note(const char* what, uint16_t port, uint8_t value) {
    trace_.record({clock_.now_ns(), TraceKind::Note, 1, port, value, what});
}

}  // namespace sim
