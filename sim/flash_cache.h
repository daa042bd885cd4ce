// The processor's cache as the flash window sees it. The flash routines'
// bulk moves and comparisons are dword reads; the window is cacheable for
// them, so they can return lines filled before the chip's contents or mode
// changed. Only `flush_caches` (WBINVD) brings them back in step with the chip.
//
// The model, chosen to be as strict as a cache over a flash part can be while
// single cycles still reach the chip:
// - dword reads go through 16-byte lines; a miss fills the whole line from the
//   window (16 byte cycles at the line's addresses, in whatever mode the chip
//   is then in) and later dword reads in that line come from the cache;
// - byte and word reads (command-sequence status polls, identifier reads, the
//   mapping test's array read) go straight to the window, uncached: a status
//   poll served from a line could never see the WSM become ready;
// - writes go straight through to the window and leave cached lines as they
//   are. A write to a flash part is a command cycle, not a store: neither the
//   old line nor the written byte is what the chip returns afterwards.
// - capacity covers the whole window (a board-level cache of 256 KB), so no
//   line leaves before a flush.
// Each flush is recorded in the trace (a Note, kCacheNoteFlush).
//
// Not emulated: caching of anything outside the flash window, cache disable
// (CR0.CD/NW), line replacement, write-back (there is nothing dirty: writes
// don't allocate or update), INVD as distinct from WBINVD.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "sim/clock.h"
#include "sim/flash_window.h"
#include "sim/trace.h"

namespace sim {

constexpr uint32_t kCacheLineBytes = 16;
constexpr const char* kCacheNoteFlush = "flush_caches";

class FlashCache {
public:
    FlashCache(FlashWindow& window, Trace& trace, const Clock& clock);

    // Width 1, 2 or 4; only dword reads use the lines.
    uint32_t read(uint32_t phys, uint8_t width) {
        return width == 4 ? read_dword(phys) : window_.read(phys, width);
    }
    FlashEvents write(uint32_t phys, uint32_t value, uint8_t width);

    void flush();  // WBINVD: every line dropped, the flush traced
    void reset();  // power-on: empty, nothing traced

    bool line_cached(uint32_t phys) const;
    size_t lines_cached() const;
    uint64_t flushes() const { return flushes_; }

private:
    struct Line {
        bool valid = false;
        std::array<uint8_t, kCacheLineBytes> bytes{};
    };
    uint8_t cached_byte(uint32_t phys);
    uint32_t read_dword(uint32_t phys);

    FlashWindow& window_;
    Trace& trace_;
    const Clock& clock_;
    std::vector<Line> lines_;
    uint64_t flushes_ = 0;
};

}  // namespace sim
