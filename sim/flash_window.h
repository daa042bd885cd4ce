// The flash window FFFE0000h-FFFFFFFFh: how a processor access there reaches
// the chip, or doesn't.
//
// In order: with A20 masked (8042 output port bit 1 clear) address bit 20 is
// forced to 0, the access lands at FFEExxxxh/FFEFxxxxh where nothing answers,
// and reads give all ones, writes vanish. Then the PIIX's X-Bus chip select
// (register 4Eh): without bit 6 the lower 64 KB (FFFE0000h-FFFEFFFFh) is not
// decoded to the chip; without bit 2 no write reaches the chip in either half.
// Then the board's mapping of the chip's halves: direct, window offset w is
// chip offset w; exchanged, w XOR 10000h (the boot block then answers at
// FFFEE000h-FFFEFFFFh).
//
// The chip is 8 bits wide: a word or dword access is two or four byte cycles
// at ascending addresses, assembled little-endian. Every access that misses
// the chip is noted in the trace once.
//
// Not emulated: the PIIX's extended BIOS range (4Eh bit 7, FFF80000h-
// FFFDFFFFh), the BIOS shadow at E0000h-FFFFFh below 1 MB, bus timing.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>

#include "sim/clock.h"
#include "sim/flash_chip.h"
#include "sim/kbc.h"
#include "sim/piix.h"
#include "sim/trace.h"

namespace sim {

constexpr uint32_t kFlashWindowBase = 0xFFFE0000;
constexpr uint32_t kFlashWindowBytes = 0x20000;  // to the top of the address space
constexpr uint32_t kFlashWindowUpperHalf = 0xFFFF0000;
constexpr uint32_t kFlashHalfBytes = 0x10000;
constexpr uint32_t kAddressBit20 = 0x00100000;

enum class FlashMapping : uint8_t { Direct, Exchanged };
const char* flash_mapping_name(FlashMapping mapping);  // "direct", "exchanged"
std::ostream& operator<<(std::ostream& os, FlashMapping mapping);

constexpr const char* kWindowNoteA20Masked = "flash window: A20 masked, access missed the chip";
constexpr const char* kWindowNoteLowerOff =
    "flash window: 4Eh bit 6 clear, lower 64 KB not decoded";
constexpr const char* kWindowNoteWriteOff = "flash window: 4Eh bit 2 clear, write dropped";
constexpr const char* kWindowNoteOutside = "flash window: address outside the window";

class FlashWindow {
public:
    FlashWindow(FlashChip& chip, const Piix& piix, Kbc& kbc, Trace& trace, const Clock& clock,
                FlashMapping mapping = FlashMapping::Direct);

    static bool contains(uint32_t phys) { return phys >= kFlashWindowBase; }

    // Width 1, 2 or 4. The chip publishes what it made of each write cycle
    // that reaches it.
    uint32_t read(uint32_t phys, uint8_t width) {
        kbc_.advance();
        // A byte cycle, the status poll's, straight to the chip.
        if (width == 1 && !miss_reason(phys, false)) return chip_.read(decoded(phys));
        return read_cycles(phys, width);
    }
    void write(uint32_t phys, uint32_t value, uint8_t width);
    // Whether a byte cycle at phys reaches the chip under the current decode.
    bool reaches_chip(uint32_t phys) const { return !miss_reason(phys, false); }

    // The chip offset an access at phys reaches under the current decode, if any.
    std::optional<uint32_t> chip_offset(uint32_t phys, bool write) const;

    FlashMapping mapping() const { return mapping_; }
    void set_mapping(FlashMapping mapping) { mapping_ = mapping; }
    FlashChip& chip() { return chip_; }

private:
    const char* miss_reason(uint32_t phys, bool write) const {
        if (!kbc_.a20_enabled() && (phys & kAddressBit20)) return kWindowNoteA20Masked;
        if (!contains(phys)) return kWindowNoteOutside;
        const uint8_t xbcs = piix_.xbcs();
        if (phys < kFlashWindowUpperHalf && !(xbcs & kXbcsLowerBiosEnable))
            return kWindowNoteLowerOff;
        if (write && !(xbcs & kXbcsBiosWriteEnable)) return kWindowNoteWriteOff;
        return nullptr;
    }
    uint32_t read_cycles(uint32_t phys, uint8_t width);
    uint32_t decoded(uint32_t phys) const {  // the chip offset, once the decode reaches it
        const uint32_t offset = phys - kFlashWindowBase;
        return mapping_ == FlashMapping::Exchanged ? offset ^ kFlashHalfBytes : offset;
    }
    void note(const char* what, uint32_t phys, uint32_t value, uint8_t width);

    FlashChip& chip_;
    const Piix& piix_;
    Kbc& kbc_;  // A20, as the 8042 has it by the time of the access
    Trace& trace_;
    const Clock& clock_;
    FlashMapping mapping_;
};

}  // namespace sim
