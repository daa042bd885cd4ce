// Conventional memory: the first megabyte of the physical address space, one
// flat buffer so that the emulated CPU can map it directly. Holds the vector
// table, the BIOS data area, the program and its buffers, and text video
// memory at B0000h (monochrome) and B8000h (colour).
//
// Not emulated: the adapter ROM and BIOS shadow areas (C0000h-FFFFFh read as
// plain RAM), the high memory area above 1 MB.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

namespace sim {

constexpr uint32_t kConventionalBytes = 0x100000;
constexpr uint32_t kMonoTextBase = 0xB0000;
constexpr uint32_t kColourTextBase = 0xB8000;
constexpr uint32_t kEquipmentByte = 0x410;  // 0040:0010h
constexpr uint32_t kBdaVideoMode = 0x449;   // 0040:0049h

class Memory {
public:
    Memory() : bytes_(kConventionalBytes, 0) {}

    uint8_t* data() { return bytes_.data(); }
    const uint8_t* data() const { return bytes_.data(); }
    uint32_t size() const { return kConventionalBytes; }

    // Linear addresses wrap at 1 MB, as on a machine whose A20 is masked.
    uint8_t read8(uint32_t linear) const { return bytes_[linear % kConventionalBytes]; }
    void write8(uint32_t linear, uint8_t value) { bytes_[linear % kConventionalBytes] = value; }
    uint16_t read16(uint32_t linear) const {
        return uint16_t(read8(linear) | (read8(linear + 1) << 8));
    }
    void write16(uint32_t linear, uint16_t value) {
        write8(linear, uint8_t(value));
        write8(linear + 1, uint8_t(value >> 8));
    }
    uint32_t read32(uint32_t linear) const {
        return uint32_t(read16(linear)) | (uint32_t(read16(linear + 2)) << 16);
    }
    void write32(uint32_t linear, uint32_t value) {
        write16(linear, uint16_t(value));
        write16(linear + 2, uint16_t(value >> 16));
    }
    void clear() { std::memset(bytes_.data(), 0, bytes_.size()); }

private:
    std::vector<uint8_t> bytes_;
};

}  // namespace sim
