#include "sim/bios.h"

#include "sim/board.h"

namespace sim {

namespace {

constexpr uint8_t kModeNumberMask = 0x7F;
constexpr uint8_t kModeKeepScreen = 0x80;  // AL bit 7: set the mode, leave video memory alone
constexpr uint16_t kBlankCell = 0x0720;    // blank, light grey on black
constexpr uint8_t kMonoTextMode = 0x07;

constexpr uint16_t kFnSetMode = 0x0000;
constexpr uint16_t kFnGetMode = 0x0F00;
constexpr uint16_t kFnReadKey = 0x1000;
constexpr uint16_t kFnKeyStatus = 0x1100;

constexpr int kVectors = 256;
constexpr uint8_t kOpIret = 0xCF;

// BIOS data area fields beyond the two that memory.h names.
constexpr uint32_t kBdaMemoryKb = 0x413;
constexpr uint32_t kBdaColumns = 0x44A;
constexpr uint32_t kBdaCursorPosition = 0x450;  // page 0: column, then row
constexpr uint32_t kBdaCrtcPort = 0x463;

constexpr uint16_t kKeyCtrlBreak = 0x0000;
constexpr uint16_t kKeyCtrlC = 0x2E03;

}  // namespace

uint8_t Bios::get_video_mode() {
    const uint8_t mode = board_.memory().read8(kBdaVideoMode);
    board_.record_service("int10.0F", kFnGetMode, mode);
    return mode;
}

void Bios::set_video_mode(uint8_t mode) {
    board_.record_service("int10.00", kFnSetMode | mode);
    const uint8_t number = mode & kModeNumberMask;
    Memory& memory = board_.memory();
    memory.write8(kBdaVideoMode, number);
    if (!(mode & kModeKeepScreen)) {
        const uint32_t base = number == kMonoTextMode ? kMonoTextBase : kColourTextBase;
        for (int cell = 0; cell < kScreenCells; ++cell)
            memory.write16(base + 2 * uint32_t(cell), kBlankCell);
    }
    board_.crtc().set_cursor_cell(0);
}

std::optional<uint16_t> Bios::read_key() {
    keyboard_interrupt();
    std::optional<uint16_t> key;
    if (!buffer_.empty()) {
        key = buffer_.front();
        buffer_.pop_front();
    }
    board_.record_service("int16.10", kFnReadKey, key.value_or(0));
    return key;
}

bool Bios::key_ready_for_read() {
    keyboard_interrupt();
    return !buffer_.empty();
}

std::optional<uint16_t> Bios::peek_key() {
    keyboard_interrupt();
    std::optional<uint16_t> key;
    if (!buffer_.empty()) key = buffer_.front();
    board_.record_service("int16.11", kFnKeyStatus, key.value_or(0));
    return key;
}

void Bios::keyboard_interrupt() {
    while (std::optional<Kbc::KeyboardByte> byte = board_.kbc().take_keyboard_byte()) {
        if (!byte->key) continue;  // a break code or an E0h prefix
        if (*byte->key == kKeyCtrlBreak) buffer_.clear();
        if (*byte->key == kKeyCtrlBreak || *byte->key == kKeyCtrlC) break_pending_ = true;
        store_key(*byte->key);
    }
}

bool Bios::take_break_pending() {
    const bool pending = break_pending_;
    break_pending_ = false;
    return pending;
}

void Bios::store_key(uint16_t code) {
    if (buffer_.size() >= kBiosKeyBufferSlots) {
        board_.trace().record(TraceEvent{.time_ns = board_.clock().now_ns(),
                                         .kind = TraceKind::Note,
                                         .address = code,
                                         .what = "keyboard buffer full"});
        return;
    }
    buffer_.push_back(code);
}

void Bios::reset() {
    buffer_.clear();
    break_pending_ = false;

    // Every vector at an IRET: whoever executes one (the emulated CPU) finds
    // a handler that returns.
    Memory& memory = board_.memory();
    for (int v = 0; v < kVectors; ++v) {
        memory.write16(4 * uint32_t(v), kBiosIretOffset);
        memory.write16(4 * uint32_t(v) + 2, kBiosRomSegment);
    }
    memory.write8(uint32_t(kBiosRomSegment) * 16 + kBiosIretOffset, kOpIret);

    const BoardConfig& config = board_.config();
    memory.write8(kEquipmentByte, config.equipment);
    memory.write16(kBdaMemoryKb, uint16_t(config.memory_kb));
    memory.write8(kBdaVideoMode, config.video_mode);
    memory.write16(kBdaColumns, kScreenColumns);
    memory.write16(kBdaCrtcPort,
                   config.video_mode == kMonoTextMode ? kCrtcMonoIndex : kCrtcColourIndex);
}

void Bios::place_cursor(uint16_t cell) {
    board_.crtc().set_cursor_cell(cell);
    Memory& memory = board_.memory();
    memory.write8(kBdaCursorPosition, uint8_t(cell % kScreenColumns));
    memory.write8(kBdaCursorPosition + 1, uint8_t(cell / kScreenColumns));
}

}  // namespace sim
