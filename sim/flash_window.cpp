/*
 * Splits processor accesses into byte cycles on the chip. Each byte address is tested by
 * miss_reason() first, and only one that passes goes to decoded(), whose offset means nothing
 * outside the window. The keyboard controller has to be brought up to the clock before A20 is
 * tested: write() does that itself, while read_cycles() relies on the inline read() having done
 * it.
 */
#include "sim/flash_window.h"

#include <ostream>

namespace sim {

namespace {

constexpr uint8_t kNothingThere = 0xFF;

}  // namespace

const char* flash_mapping_name(FlashMapping mapping) {
    return mapping == FlashMapping::Exchanged ? "exchanged" : "direct";
}

std::ostream& operator<<(std::ostream& os, FlashMapping mapping) {
    return os << flash_mapping_name(mapping);
}

std::optional<FlashMapping> parse_flash_mapping(std::string_view text) {
    if (text == "direct") return FlashMapping::Direct;
    if (text == "exchanged") return FlashMapping::Exchanged;
    return std::nullopt;
}

FlashWindow::FlashWindow(FlashChip& chip, const Piix& piix, Kbc& kbc, Trace& trace,
                         const Clock& clock, FlashMapping mapping)
    : chip_(chip), piix_(piix), kbc_(kbc), trace_(trace), clock_(clock), mapping_(mapping) {}

// Does not advance the keyboard controller, so A20 counts as the last advance left it.
std::optional<uint32_t> FlashWindow::chip_offset(uint32_t phys, bool write) const {
    if (miss_reason(phys, write)) return std::nullopt;
    return decoded(phys);
}

uint32_t FlashWindow::read_cycles(uint32_t phys, uint8_t width) {
    uint32_t value = 0;
    const char* missed = nullptr;
    for (uint8_t i = 0; i < width; ++i) {
        // The sum wraps past FFFFFFFFh to 0, which miss_reason() turns down.
        uint32_t address = phys + i;
        uint8_t byte = kNothingThere;
        if (const char* reason = miss_reason(address, false)) {
            if (!missed) missed = reason;
        } else {
            byte = chip_.read(decoded(address));
        }
        // A byte that misses stays FFh while its neighbours may still reach the chip: with 4Eh bit
        // 6 clear and A20 on, a word read at FFFEFFFFh has FFh low and the byte from FFFF0000h
        // high.
        value |= uint32_t(byte) << (8 * i);
    }
    if (missed) note(missed, phys, value, width);
    return value;
}

FlashEvents FlashWindow::write(uint32_t phys, uint32_t value, uint8_t width) {
    kbc_.advance();
    const char* missed = nullptr;
    FlashEvents events = 0;
    for (uint8_t i = 0; i < width; ++i) {
        uint32_t address = phys + i;
        if (const char* reason = miss_reason(address, true)) {
            if (!missed) missed = reason;
            continue;
        }
        events |= flash_event_bit(chip_.write(decoded(address), uint8_t(value >> (8 * i))));
    }
    if (missed) note(missed, phys, value, width);
    return events;
}

void FlashWindow::note(const char* what, uint32_t phys, uint32_t value, uint8_t width) {
    trace_.record({clock_.now_ns(), TraceKind::Note, width, phys, value, what});
}

}  // namespace sim
