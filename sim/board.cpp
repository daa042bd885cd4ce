#include "sim/board.h"

namespace sim {

namespace {

constexpr int kVectors = 256;
constexpr uint8_t kBreakVector = 0x23;
constexpr uint8_t kCriticalErrorVector = 0x24;
constexpr uint8_t kOpIret = 0xCF;

// BIOS data area fields beyond the two that memory.h names.
constexpr uint32_t kBdaMemoryKb = 0x413;
constexpr uint32_t kBdaColumns = 0x44A;
constexpr uint32_t kBdaCursorPosition = 0x450;  // page 0: column, then row
constexpr uint32_t kBdaCrtcPort = 0x463;

constexpr uint8_t kMonoTextMode = 0x07;
constexpr uint16_t kBlankCell = 0x0720;
constexpr uint8_t kPromptAttribute = 0x07;
constexpr char kDosPrompt[] = "C:\\>FLASHLDR";

constexpr uint32_t kFlashWindowBase = 0xFFFE0000;

uint32_t all_ones(uint8_t width) {
    return width >= 4 ? 0xFFFFFFFF : (uint32_t(1) << (8 * width)) - 1;
}

bool valid_width(uint8_t width) {
    return width == 1 || width == 2 || width == 4;
}

void write_far(Memory& memory, uint32_t linear, uint16_t segment, uint16_t offset) {
    memory.write16(linear, offset);
    memory.write16(linear + 2, segment);
}

uint32_t linear(uint16_t segment, uint16_t offset) {
    return uint32_t(segment) * 16 + offset;
}

}  // namespace

Board::Board(BoardConfig config) : config_(config), bios_(*this), dos_(*this) {
    power_on();
}

void Board::power_on() {
    clock_.reset();
    memory_.clear();

    for (int v = 0; v < kVectors; ++v)
        write_far(memory_, 4 * uint32_t(v), kBiosRomSegment, kBiosIretOffset);
    write_far(memory_, 4 * uint32_t(kBreakVector), kDosKernelSegment, kDosBreakOffset);
    write_far(memory_, 4 * uint32_t(kCriticalErrorVector), kDosKernelSegment,
              kDosCriticalErrorOffset);
    // Whoever executes a vector (the emulated CPU) finds a handler that returns.
    memory_.write8(linear(kBiosRomSegment, kBiosIretOffset), kOpIret);
    memory_.write8(linear(kDosKernelSegment, kDosBreakOffset), kOpIret);
    memory_.write8(linear(kDosKernelSegment, kDosCriticalErrorOffset), kOpIret);

    const bool mono = config_.video_mode == kMonoTextMode;
    memory_.write8(kEquipmentByte, config_.equipment);
    memory_.write16(kBdaMemoryKb, uint16_t(config_.memory_kb));
    memory_.write8(kBdaVideoMode, config_.video_mode);
    memory_.write16(kBdaColumns, kScreenColumns);
    memory_.write16(kBdaCrtcPort, mono ? kCrtcMonoIndex : kCrtcColourIndex);

    const uint32_t base = text_base();
    for (int cell = 0; cell < kScreenCells; ++cell)
        memory_.write16(base + 2 * uint32_t(cell), kBlankCell);
    for (size_t i = 0; i + 1 < sizeof kDosPrompt; ++i)
        memory_.write16(base + 2 * uint32_t(kDosPromptRow * kScreenColumns + int(i)),
                        uint16_t(kPromptAttribute << 8 | uint8_t(kDosPrompt[i])));

    crtc_.reset();
    crtc_.set_cursor_cell(kDosPromptCursor);
    memory_.write8(kBdaCursorPosition, uint8_t(kDosPromptCursor % kScreenColumns));
    memory_.write8(kBdaCursorPosition + 1, uint8_t(kDosPromptCursor / kScreenColumns));

    cpu_.reset();
    cpu_.interrupt_flag = true;  // DOS starts programs with interrupts enabled
    bios_.reset();
    dos_.reset();
}

uint32_t Board::port_read(uint16_t port, uint8_t width) {
    uint32_t value = all_ones(width);
    if (valid_width(width)) {
        // An 8-bit device sees a wider access as consecutive byte cycles, low port first.
        value = 0;
        for (uint8_t i = 0; i < width; ++i) {
            const uint16_t p = uint16_t(port + i);
            const uint8_t byte = crtc_.handles(p) ? crtc_.read(p) : 0xFF;
            value |= uint32_t(byte) << (8 * i);
        }
    }
    trace_.record(TraceEvent{clock_.now_ns(), TraceKind::PortRead, width, port, value, {}});
    clock_.advance(config_.costs.port_access_ns);
    return value;
}

void Board::port_write(uint16_t port, uint32_t value, uint8_t width) {
    trace_.record(TraceEvent{clock_.now_ns(), TraceKind::PortWrite, width, port, value, {}});
    clock_.advance(config_.costs.port_access_ns);
    if (!valid_width(width)) return;
    // Port 0EBh decodes to nothing: the write is only a bus cycle's delay.
    for (uint8_t i = 0; i < width; ++i) {
        const uint16_t p = uint16_t(port + i);
        if (crtc_.handles(p)) crtc_.write(p, uint8_t(value >> (8 * i)));
    }
}

uint32_t Board::phys_read(uint32_t address, uint8_t width) {
    if (address < kConventionalBytes) {
        clock_.advance(config_.costs.memory_access_ns);
        switch (width) {
            case 1:
                return memory_.read8(address);
            case 2:
                return memory_.read16(address);
            default:
                return memory_.read32(address);
        }
    }
    const uint32_t value = all_ones(width);
    trace_.record(TraceEvent{clock_.now_ns(), TraceKind::MemoryRead, width, address, value, {}});
    clock_.advance(address >= kFlashWindowBase ? config_.costs.flash_access_ns
                                               : config_.costs.memory_access_ns);
    return value;
}

void Board::phys_write(uint32_t address, uint32_t value, uint8_t width) {
    if (address < kConventionalBytes) {
        clock_.advance(config_.costs.memory_access_ns);
        switch (width) {
            case 1:
                memory_.write8(address, uint8_t(value));
                break;
            case 2:
                memory_.write16(address, uint16_t(value));
                break;
            default:
                memory_.write32(address, value);
                break;
        }
        return;
    }
    trace_.record(TraceEvent{clock_.now_ns(), TraceKind::MemoryWrite, width, address, value, {}});
    clock_.advance(address >= kFlashWindowBase ? config_.costs.flash_access_ns
                                               : config_.costs.memory_access_ns);
}

void Board::record_service(const std::string& name, uint32_t ax, uint32_t result) {
    trace_.record(TraceEvent{clock_.now_ns(), TraceKind::Service, 0, ax, result, name});
    clock_.advance(config_.costs.service_call_ns);
}

void Board::type_key(uint16_t code) {
    bios_.type_key(code);
}

uint32_t Board::text_base() const {
    return video_mode() == kMonoTextMode ? kMonoTextBase : kColourTextBase;
}

uint16_t Board::screen_cell(int cell) const {
    return memory_.read16(text_base() + 2 * uint32_t(cell));
}

}  // namespace sim
