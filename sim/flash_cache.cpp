/*
 * Serves dword reads of the flash window from stored copies of its lines, assembling each value
 * byte by byte. The first read of a byte in an invalid line fills that whole line. Writes pass
 * straight to the window, so a stored line can go stale and stays so until flush() or reset()
 * drops it.
 */
#include "sim/flash_cache.h"

namespace sim {

namespace {

constexpr uint32_t kWindowLines = kFlashBytes / kCacheLineBytes;

}  // namespace

FlashCache::FlashCache(FlashWindow& window, Trace& trace, const Clock& clock)
    : window_(window), trace_(trace), clock_(clock), lines_(kWindowLines) {}

uint8_t FlashCache::cached_byte(uint32_t phys) {
    // Addresses outside the window must leave here, before the subtraction below gives an index
    // beyond lines_.
    if (!FlashWindow::contains(phys)) return uint8_t(window_.read(phys, 1));
    Line& line = lines_[(phys - kFlashWindowBase) / kCacheLineBytes];
    if (!line.valid) {
        uint32_t base = phys & ~(kCacheLineBytes - 1);
        for (uint32_t i = 0; i < kCacheLineBytes; ++i) {
            line.bytes[i] = uint8_t(window_.read(base + i, 1));
        }
        line.valid = true;
    }
    return line.bytes[phys % kCacheLineBytes];
}

uint32_t FlashCache::read_dword(uint32_t phys) {
    uint32_t value = 0;
    // The first byte lands in the low bits, and each byte looks up its own line. A dword at line
    // offset 14 takes two bytes from one line and two from the next.
    for (uint32_t i = 0; i < 4; ++i)
        value |= uint32_t(cached_byte(phys + i)) << (8 * i);
    return value;
}

FlashEvents FlashCache::write(uint32_t phys, uint32_t value, uint8_t width) {
    return window_.write(phys, value, width);
}

void FlashCache::flush() {
    reset();
    ++flushes_;
    trace_.record({clock_.now_ns(), TraceKind::Note, 0, 0, 0, kCacheNoteFlush});
}

// Only the valid flags are cleared: a line is refilled whole before its bytes are used again.
// flushes_ keeps its count.
void FlashCache::reset() {
    for (Line& line : lines_)
        line.valid = false;
}

bool FlashCache::line_cached(uint32_t phys) const {
    return FlashWindow::contains(phys) && lines_[(phys - kFlashWindowBase) / kCacheLineBytes].valid;
}

size_t FlashCache::lines_cached() const {
    size_t count = 0;
    for (const Line& line : lines_)
        count += line.valid;
    return count;
}

}  // namespace sim
