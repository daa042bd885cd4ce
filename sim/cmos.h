// The real-time clock's CMOS memory: 128 bytes, kept in the board folder's
// cmos.bin, behind the index port 70h and the data port 71h.
//
// Port 70h is write-only (reads FFh): bits 6-0 select the byte that 71h reads
// and writes, bit 7 masks the non-maskable interrupt (the board's gate in
// front of the processor's NMI pin, latched with the index). Power-on leaves
// the index at 0 with NMI unmasked; the bytes survive, as the battery keeps
// them.
//
// Not emulated: the clock itself. Bytes 00h-0Dh (time, date, alarm, status
// registers A-D) are plain storage that reads back what was last written: the
// time does not advance, the update-in-progress bit and the interrupt flags
// of register C never change, and nothing acts on their settings. The NMI
// mask has no effect (nothing raises an NMI); it is kept for reports.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace sim {

constexpr size_t kCmosBytes = 128;

constexpr uint16_t kCmosIndex = 0x70;
constexpr uint16_t kCmosData = 0x71;

constexpr uint8_t kCmosNmiMask = 0x80;     // index port bit 7: NMI masked
constexpr uint8_t kCmosIndexMask = 0x7F;   // index port bits 6-0
constexpr uint8_t kCmosClockBytes = 0x0E;  // 00h-0Dh: clock and status registers

class Cmos {
public:
    static bool handles(uint16_t port) { return port == kCmosIndex || port == kCmosData; }
    uint8_t read(uint16_t port) const;
    void write(uint16_t port, uint8_t value);

    void reset();  // index 0, NMI unmasked; the bytes stay

    uint8_t index() const { return index_; }
    bool nmi_masked() const { return nmi_masked_; }

    std::array<uint8_t, kCmosBytes>& bytes() { return bytes_; }
    const std::array<uint8_t, kCmosBytes>& bytes() const { return bytes_; }

private:
    std::array<uint8_t, kCmosBytes> bytes_{};
    uint8_t index_ = 0;
    bool nmi_masked_ = false;
};

}  // namespace sim
