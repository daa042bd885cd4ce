// The cache over the flash window: bulk dword reads see stale lines after the
// chip's mode or contents change, until flush_caches; single byte cycles and
// writes always reach the chip.
#include <gtest/gtest.h>

#include "tests/sim/flash_devices_config.h"

#include <string>
#include <vector>

#include "sim/flash_cache.h"

namespace {

constexpr uint32_t kWindow = 0xFFFE0000;
constexpr uint32_t kUpper = 0xFFFF0000;  // chip 10000h under the direct mapping
constexpr uint64_t kPollNs = 1'250;      // a status read and its delay write on the bus

// Yields 21h plus a multiple of 7 up to 182, so the bytes run from 21h to D7h and repeat after 27
// offsets. A real array byte can't be mistaken for erased FFh or a cleared 00h.
uint8_t pattern(uint32_t offset) {
    return uint8_t(0x21 + (offset * 7) % 0xBD);
}

// Assembles the bytes in little-endian order, as a dword cycle returns them. At 10000h the bytes
// are 52h, 59h, 60h and 67h, giving 67605952h.
uint32_t pattern32(uint32_t offset) {
    uint32_t v = 0;
    for (uint32_t i = 0; i < 4; ++i)
        v |= uint32_t(pattern(offset + i)) << (8 * i);
    return v;
}

using flash_test::a20_open;
using flash_test::write_enabled;

class FlashCacheTest : public ::testing::Test {
protected:
    FlashCacheTest()
        : chip(trace, clock),
          piix(trace, clock, write_enabled()),
          kbc(trace, clock, a20_open()),
          window(chip, piix, kbc, trace, clock),
          cache(window, trace, clock) {
        for (uint32_t i = 0; i < sim::kFlashBytes; ++i)
            chip.array()[i] = pattern(i);
    }

    // Counts in dwords, not bytes. The four-byte width is what makes these reads go through cache
    // lines, so the result may be older than the chip's contents.
    std::vector<uint32_t> bulk_read(uint32_t phys, uint32_t dwords) {
        std::vector<uint32_t> out;
        for (uint32_t i = 0; i < dwords; ++i)
            out.push_back(cache.read(phys + 4 * i, 4));
        return out;
    }
    void command(uint32_t phys, uint8_t value) { cache.write(phys, value, 1); }
    // Polls with one-byte reads because a dword read could keep returning a cached line. Each busy
    // poll must advance the clock, or the operation would not end; there is no poll limit.
    uint8_t poll_ready(uint32_t phys) {
        uint8_t status = 0;
        while (!((status = uint8_t(cache.read(phys, 1))) & 0x80))
            clock.advance(kPollNs);
        return status;
    }

    // Members are built in declaration order, so the clock and trace must stay above the devices
    // constructed from them, and the window above the cache.
    sim::Clock clock;
    sim::Trace trace{sim::TraceKeeping::All};
    sim::FlashChip chip;
    sim::Piix piix;
    sim::Kbc kbc;
    sim::FlashWindow window;
    sim::FlashCache cache;
};

struct ModeCase {
    const char* name;
    uint8_t command;
    uint32_t mode_dword;  // what a dword read at FFFF0000h returns in that mode
};

void PrintTo(const ModeCase& c, std::ostream* os) {
    *os << c.name;
}

class FlashCacheModeTest : public FlashCacheTest, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(FlashCacheModeTest, StaleAfterModeChangeFreshAfterFlush) {
    const ModeCase& c = GetParam();
    // This read fills the line while the chip is still in array mode; without it the next dword
    // read would miss and show the new mode at once.
    ASSERT_EQ(cache.read(kUpper, 4), pattern32(0x10000));

    command(kUpper, c.command);
    EXPECT_EQ(cache.read(kUpper, 4), pattern32(0x10000)) << "a line filled before the command";
    EXPECT_EQ(cache.read(kUpper, 1), c.mode_dword & 0xFF) << "a byte cycle reaches the chip";
    cache.flush();
    // The read also refills the line with mode data, which is why the dword is still stale after
    // Read Array below. For the identifier, 94899489h is 89h at even and 94h at odd addresses.
    EXPECT_EQ(cache.read(kUpper, 4), c.mode_dword) << "after the flush: what the chip returns";

    command(kUpper, 0xFF);
    EXPECT_EQ(cache.read(kUpper, 4), c.mode_dword) << "Read Array without a flush: still stale";
    cache.flush();
    EXPECT_EQ(cache.read(kUpper, 4), pattern32(0x10000));
}

INSTANTIATE_TEST_SUITE_P(Modes, FlashCacheModeTest,
                         ::testing::Values(ModeCase{"identifier_90h", 0x90, 0x94899489},
                                           ModeCase{"read_status_70h", 0x70, 0x80808080}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FlashCacheTest, BulkCompareAfterEraseNeedsTheFlush) {
    std::vector<uint32_t> saved = bulk_read(kWindow, 0x8000);  // the whole window, as a save
    command(0xFFFFC000, 0x20);                                 // chip 1C000h, parameter block
    command(0xFFFFC000, 0xD0);
    EXPECT_EQ(poll_ready(0xFFFFC000), 0x80);
    // Array mode has to be restored before the flush, or the refilled lines would hold status
    // bytes instead of the erased cells.
    command(0xFFFFC000, 0xFF);

    EXPECT_EQ(bulk_read(kWindow, 0x8000), saved) << "without a flush every line is the save's";
    cache.flush();
    // 400h dwords are 1000h bytes, exactly the erased parameter block.
    std::vector<uint32_t> fresh = bulk_read(0xFFFFC000, 0x400);
    for (uint32_t i = 0; i < fresh.size(); ++i) {
        ASSERT_EQ(fresh[i], 0xFFFFFFFFu) << "erased, dword " << i;
    }
    EXPECT_EQ(cache.read(0xFFFFD000, 4), pattern32(0x1D000)) << "the next block untouched";
}

TEST_F(FlashCacheTest, WritesPassThroughAndLeaveTheLine) {
    // Starting from FFh lets 3Ch program without a bit 4 error. This byte is the second of the
    // dword read next, so the cached copy keeps FFh there.
    chip.array()[0x10005] = 0xFF;
    uint32_t line = cache.read(kUpper + 4, 4);
    command(kUpper + 5, 0x40);
    command(kUpper + 5, 0x3C);
    EXPECT_EQ(cache.read(kUpper + 5, 1), 0x00u) << "the status poll sees the busy chip";
    EXPECT_EQ(poll_ready(kUpper + 5), 0x80);
    EXPECT_EQ(chip.array()[0x10005], 0x3C) << "the write reached the chip";
    EXPECT_EQ(cache.read(kUpper + 4, 4), line) << "the cached line neither updated nor dropped";
}

TEST_F(FlashCacheTest, DwordReadFillsItsSixteenByteLine) {
    cache.read(kUpper + 8, 4);
    EXPECT_TRUE(cache.line_cached(kUpper));
    EXPECT_TRUE(cache.line_cached(kUpper + 15));
    EXPECT_FALSE(cache.line_cached(kUpper + 16));
    EXPECT_EQ(cache.lines_cached(), 1u);
    // The address lies in a line not yet cached, so an allocation would raise the count to 2.
    cache.read(kUpper + 0x20, 1);
    EXPECT_EQ(cache.lines_cached(), 1u) << "byte reads don't allocate";
}

TEST_F(FlashCacheTest, FlushDropsEveryLineAndIsTraced) {
    // 64 dwords are 256 bytes, or 16 lines of 16 bytes. The second flush finds the cache empty and
    // must still be counted and traced.
    bulk_read(kWindow, 64);
    ASSERT_EQ(cache.lines_cached(), 16u);
    cache.flush();
    cache.flush();
    EXPECT_EQ(cache.lines_cached(), 0u);
    EXPECT_EQ(cache.flushes(), 2u);
    size_t noted = 0;
    for (const auto& e : trace.events())
        noted += e.what == sim::kCacheNoteFlush;
    EXPECT_EQ(noted, 2u);
}

}  // namespace
