// The devices together, driven the way the loader's flash routines drive them
// (mapping test; save, erase, program, verify with the prescribed flushes):
// the prescribed protocol must succeed on both mappings, and leaving out a
// flush or a wait must show.
#include <gtest/gtest.h>

#include "tests/sim/flash_devices_config.h"

#include <optional>
#include <string>
#include <vector>

#include "sim/flash_cache.h"

namespace {

using sim::FlashMapping;

constexpr uint32_t kWindow = 0xFFFE0000;
constexpr uint32_t kUpper = 0xFFFF0000;
constexpr uint32_t kSwap = 0x10000;
// Each poll moves the clock on by kPollNs, so these counts are also time limits: 512 polls are 640
// us, 65536 are about 82 ms and 88080384 are about 110 s of simulated time.
constexpr uint32_t kProgramWait = 512;
constexpr uint32_t kEraseWait = 88080384;
constexpr uint32_t kProbeWait = 65536;
constexpr uint64_t kPollNs = 1'250;  // a status read and its delay write on the bus

// Yields 21h to DDh, never FFh, so a byte that still holds its old value cannot pass for an erased
// one. new_byte stays within 30h to CFh for the same reason.
uint8_t old_byte(uint32_t offset) {
    return uint8_t(0x21 + (offset * 7) % 0xBD);
}
uint8_t new_byte(uint32_t offset) {
    return uint8_t(0x30 + (offset * 11) % 0xA0);
}

using flash_test::a20_open;
using flash_test::write_enabled;

// Accesses by put, get, compare and the erase check go through the cache, which sits on the
// window, which sits on the chip. Tests look at chip.array() directly when they need the real
// contents, whatever the cache holds.
struct Board {
    explicit Board(FlashMapping mapping, sim::FlashConfig flash = {})
        : chip(trace, clock, std::move(flash)),
          piix(trace, clock, write_enabled()),
          kbc(trace, clock, a20_open()),
          window(chip, piix, kbc, trace, clock, mapping),
          cache(window, trace, clock) {
        // Fills the array behind the command interface, so no erase or program operation is needed
        // to set up the old contents.
        for (uint32_t i = 0; i < sim::kFlashBytes; ++i)
            chip.array()[i] = old_byte(i);
    }

    void put(uint32_t phys, uint8_t value) { cache.write(phys, value, 1); }
    uint8_t get(uint32_t phys) { return uint8_t(cache.read(phys, 1)); }
    struct Poll {
        bool ready;
        uint8_t status;
    };
    // Reads at least once unless max is 0, and stops at the first status with bit 7 set. On a
    // timeout it hands back the last status read with ready false, so callers must check ready
    // before trusting the error bits.
    Poll poll(uint32_t phys, uint32_t max) {
        uint8_t status = 0;
        for (uint32_t i = 0; i < max; ++i) {
            status = get(phys);
            clock.advance(kPollNs);
            if (status & 0x80) return {true, status};
        }
        return {false, status};
    }
    // The count is in dwords, not bytes. Bytes are joined lowest address first: 30 3B 46 51 is
    // expected to read as 51463B30h.
    bool compare(uint32_t phys, const uint8_t* bytes, uint32_t dwords) {
        for (uint32_t i = 0; i < dwords; ++i) {
            uint32_t expect = 0;
            for (uint32_t b = 0; b < 4; ++b)
                expect |= uint32_t(bytes[4 * i + b]) << (8 * b);
            if (cache.read(phys + 4 * i, 4) != expect) return false;
        }
        return true;
    }

    // The probe's two mapping tests, at FFFEE000h and then at FFFFE000h: each
    // programs its byte with its own value. Yields swap_mask when one programs
    // (ready, clean, reads back) and the other is refused (bit 4 alone).
    enum class Answer { Programs, Refused, NeverReady, Other };
    Answer mapping_test_at(uint32_t at) {
        // Must be read before the commands below, while the chip still returns array data.
        // Programming a byte with its own value leaves the contents as they were.
        uint8_t own = get(at);
        put(at, 0x50);
        put(at, 0x40);
        put(at, own);
        Poll p = poll(at, kProbeWait);
        // Back to array data before any return, and before the get(at) below, which would
        // otherwise not be reading the array.
        put(at, 0xFF);
        if (!p.ready) return Answer::NeverReady;
        // The mask drops the ready bit and keeps bits 3 to 6: status 90h gives 10h and is Refused,
        // 80h gives 0 and goes on to the read-back, 98h gives 18h and is Other.
        if ((p.status & 0x78) == 0x10) return Answer::Refused;
        if ((p.status & 0x78) != 0 || get(at) != own) return Answer::Other;
        return Answer::Programs;
    }
    // On a direct board the first address is chip offset 0E000h, which programs, and the second is
    // 1E000h in the locked boot block, which refuses. An exchanged board gives the opposite pair.
    // Two equal answers settle nothing and yield nullopt.
    std::optional<uint32_t> mapping_test() {
        const Answer first = mapping_test_at(0xFFFEE000);
        if (first == Answer::NeverReady) return std::nullopt;
        const Answer second = mapping_test_at(0xFFFFE000);
        if (first == Answer::Programs && second == Answer::Refused) return 0;
        if (first == Answer::Refused && second == Answer::Programs) return kSwap;
        return std::nullopt;
    }

    // Succeeds only if status bits 5 and 3 are clear and the first dword of the block reads as
    // erased; the rest of the block is not read. A timeout is turned into status 28h so that it
    // fails the same test. Read Array has to precede the dword read, which goes through the cache
    // and can therefore be answered by a stale line.
    bool erase_block(uint32_t a) {
        put(a, 0x50);
        put(a, 0x20);
        put(a, 0xD0);
        Poll p = poll(a, kEraseWait);
        uint8_t status = p.ready ? p.status : 0x28;
        put(a, 0x50);
        put(a, 0xFF);
        return cache.read(a, 4) == 0xFFFFFFFF && !(status & 0x28);
    }

    // Stops at the first byte that times out or reports bit 4 or 3. It sends no Read Array on
    // either path, so the caller must do that before reading data.
    bool program(uint32_t phys, const uint8_t* bytes, uint32_t count) {
        for (uint32_t i = 0; i < count; ++i) {
            put(phys + i, 0x40);
            put(phys + i, bytes[i]);
            Poll p = poll(phys + i, kProgramWait);
            if (!p.ready || (p.status & 0x18)) return false;
        }
        return true;
    }

    // Erase, both programming passes, Read Array, verify; `image` is a FlashImage.
    bool write_image(const std::vector<uint8_t>& image, uint32_t swap, bool flush_before_verify) {
        cache.flush();
        std::vector<uint32_t> saved;
        for (uint32_t i = 0; i < 0x8000; ++i)
            saved.push_back(cache.read(kWindow + 4 * i, 4));
        // Without this the erase checks could hit lines filled by the save, as the last test in
        // this file shows.
        cache.flush();
        // The XOR picks the address that reaches the same chip block on either mapping: FFFFD000h
        // on a direct board and FFFED000h on an exchanged one are both chip offset 1D000h.
        erase_block(0xFFFFD000 ^ swap);
        erase_block(0xFFFFC000 ^ swap);
        erase_block(0xFFFE0000 ^ swap);
        // The first run stops at E000h bytes because the next chip offset, 1E000h, starts the
        // locked boot block. If it fails, the second run is not started.
        bool ok = program(kUpper ^ swap, image.data(), 0xE000) &&
                  program(kWindow ^ swap, image.data() + 0x10000, 0x10000);
        // Sent before ok is tested, so a failed run gets the command too.
        put((kWindow ^ swap) + 0xFFFF, 0xFF);
        if (!ok) return false;
        // Drops whatever the erase checks and status polls have left cached since the previous
        // flush, so that the verify reads the chip.
        if (flush_before_verify) cache.flush();
        return compare(kUpper ^ swap, image.data(), 0x3800) &&
               compare(kWindow ^ swap, image.data() + 0x10000, 0x4000);
    }

    // Members are built in this order, not in that of the initializer list: the clock and trace
    // come first, and each device precedes the one that is handed it.
    sim::Clock clock;
    sim::Trace trace{sim::TraceKeeping::All};
    sim::FlashChip chip;
    sim::Piix piix;
    sim::Kbc kbc;
    sim::FlashWindow window;
    sim::FlashCache cache;
};

std::vector<uint8_t> new_image() {
    std::vector<uint8_t> image(sim::kFlashBytes);
    for (uint32_t i = 0; i < image.size(); ++i)
        image[i] = new_byte(i);
    return image;
}

// --- mapping test -------------------------------------------------------------------

struct ProbeCase {
    const char* name;
    FlashMapping mapping;
    bool vpp;
    std::vector<sim::FlashFault> faults;
    std::optional<uint32_t> swap;  // nullopt: the two tests do not agree
};

void PrintTo(const ProbeCase& c, std::ostream* os) {
    *os << c.name;
}

class FlashProtocolProbeTest : public ::testing::TestWithParam<ProbeCase> {};

TEST_P(FlashProtocolProbeTest, MappingTestFindsTheMappingAndChangesNothing) {
    const ProbeCase& c = GetParam();
    sim::FlashConfig flash;
    flash.vpp = c.vpp;
    flash.faults = c.faults;
    Board board(c.mapping, flash);
    // A copy, taken before the probe runs, so that the later comparison is against the untouched
    // contents.
    std::vector<uint8_t> before = board.chip.array();
    EXPECT_EQ(board.mapping_test(), c.swap);
    EXPECT_EQ(board.chip.array(), before);
}

// The faults sit at chip offset 0E000h, the probed byte outside the boot block. With ProgramError
// there, both tests are refused, one by the fault and one by the lock.
INSTANTIATE_TEST_SUITE_P(
    Boards, FlashProtocolProbeTest,
    ::testing::Values(ProbeCase{"direct_status_80h", FlashMapping::Direct, true, {}, 0},
                      ProbeCase{
                          "exchanged_boot_block_90h", FlashMapping::Exchanged, true, {}, kSwap},
                      ProbeCase{"direct_no_vpp", FlashMapping::Direct, false, {}, std::nullopt},
                      ProbeCase{"direct_program_error_refused_twice",
                                FlashMapping::Direct,
                                true,
                                {{sim::FlashFaultKind::ProgramError, 0x0E000}},
                                std::nullopt},
                      ProbeCase{"direct_never_ready",
                                FlashMapping::Direct,
                                true,
                                {{sim::FlashFaultKind::Stuck, 0x0E000}},
                                std::nullopt},
                      ProbeCase{"exchanged_verify_misread",
                                FlashMapping::Exchanged,
                                true,
                                {{sim::FlashFaultKind::Verify, 0x0E000}},
                                std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// --- write --------------------------------------------------------------------------

struct WriteCase {
    const char* name;
    FlashMapping mapping;
    bool flush_before_verify;
    bool verifies;
};

void PrintTo(const WriteCase& c, std::ostream* os) {
    *os << c.name;
}

class FlashProtocolWriteTest : public ::testing::TestWithParam<WriteCase> {};

TEST_P(FlashProtocolWriteTest, ImageLandsOnlyWithThePrescribedFlush) {
    const WriteCase& c = GetParam();
    Board board(c.mapping);
    const std::optional<uint32_t> found = board.mapping_test();
    // Has to be an ASSERT: it ends the test on nullopt, before found is dereferenced.
    ASSERT_EQ(found, c.mapping == FlashMapping::Direct ? 0u : kSwap);
    const uint32_t swap = *found;
    std::vector<uint8_t> image = new_image();

    EXPECT_EQ(board.write_image(image, swap, c.flush_before_verify), c.verifies);
    // Checks the array itself, so the cases without the flush must also have programmed the chip
    // correctly and differ only in what the verify saw. The halves of the image are swapped on the
    // chip: offset 0 holds image[10000h] and 1C000h holds image[C000h].
    for (uint32_t chip = 0; chip < sim::kFlashBytes; ++chip) {
        uint8_t expect = chip >= 0x1E000 ? old_byte(chip) : image[chip ^ kSwap];
        ASSERT_EQ(board.chip.array()[chip], expect) << "chip offset " << std::hex << chip;
    }
    EXPECT_TRUE(board.chip.in_read_array());
}

INSTANTIATE_TEST_SUITE_P(
    Flushes, FlashProtocolWriteTest,
    ::testing::Values(WriteCase{"direct_flushed", FlashMapping::Direct, true, true},
                      WriteCase{"exchanged_flushed", FlashMapping::Exchanged, true, true},
                      WriteCase{"direct_no_flush_before_verify_sees_the_save", FlashMapping::Direct,
                                false, false},
                      WriteCase{"exchanged_no_flush_before_verify_sees_the_save",
                                FlashMapping::Exchanged, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FlashProtocol, EraseCheckAfterTheSaveWithoutFlushReadsStaleData) {
    Board board(FlashMapping::Direct);
    board.cache.flush();
    // Reads the whole 128 KB window, as the save does, and leaves out the flush that write_image
    // puts after it.
    for (uint32_t i = 0; i < 0x8000; ++i)
        board.cache.read(kWindow + 4 * i, 4);
    EXPECT_FALSE(board.erase_block(0xFFFFC000)) << "the dword check hits the save's line";
    EXPECT_EQ(board.chip.array()[0x1C000], 0xFF) << "though the chip did erase";
    // Repeating the same erase after a flush shows that the cached line alone made the first check
    // fail.
    board.cache.flush();
    EXPECT_TRUE(board.erase_block(0xFFFFC000));
}

}  // namespace
