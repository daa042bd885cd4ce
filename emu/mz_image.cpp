/*
 * Checks an MZ executable against its own header and the space available, then copies its module,
 * applies the relocations and works out the entry registers. Every refusal comes before the first
 * write, so a refused file leaves the emulated memory untouched. The header fields are read as
 * little-endian words, and the segments among them count from the start of the module until the
 * load segment is added.
 */
#include "emu/mz_image.h"

namespace emu {

namespace {

// MZ header, in words from the start of the file.
constexpr size_t kHeaderBytes = 0x1C;
constexpr uint16_t kSignatureMz = 0x5A4D;   // "MZ"
constexpr uint16_t kSignatureZm = 0x4D5A;   // "ZM", which DOS accepts too
constexpr size_t kLastPageBytes = 0x02;     // e_cblp: bytes used in the last page, 0 = all
constexpr size_t kPages = 0x04;             // e_cp: 512-byte pages, header included
constexpr size_t kRelocations = 0x06;       // e_crlc
constexpr size_t kHeaderParagraphs = 0x08;  // e_cparhdr
constexpr size_t kMinAlloc = 0x0A;          // e_minalloc: paragraphs needed beyond the module
constexpr size_t kInitialSs = 0x0E;
constexpr size_t kInitialSp = 0x10;
constexpr size_t kInitialIp = 0x14;
constexpr size_t kInitialCs = 0x16;
constexpr size_t kRelocationTable = 0x18;  // e_lfarlc
constexpr uint32_t kPageBytes = 512;
constexpr uint32_t kRelocationBytes = 4;  // offset word, segment word

// The caller must know that at + 1 lies inside the file; nothing is checked here.
uint16_t word_at(const std::vector<uint8_t>& file, size_t at) {
    return uint16_t(file[at] | file[at + 1] << 8);
}

LoadResult refused(std::string error) {
    return LoadResult{false, {}, std::move(error)};
}

}  // namespace

LoadResult load_mz(const std::vector<uint8_t>& file, uint16_t psp_segment, uint16_t memory_top,
                   sim::Memory& memory) {
    if (file.size() < kHeaderBytes) return refused("not an MZ executable: file too short");
    const uint16_t signature = word_at(file, 0);
    if (signature != kSignatureMz && signature != kSignatureZm)
        return refused("not an MZ executable: no MZ signature");

    const uint32_t pages = word_at(file, kPages);
    const uint32_t last_page = word_at(file, kLastPageBytes);
    const uint32_t header_bytes = uint32_t(word_at(file, kHeaderParagraphs)) * 16;
    if (pages == 0 || last_page >= kPageBytes)
        return refused("bad MZ header: page count or last page size out of range");
    // A partly filled last page gives back its unused bytes: 3 pages with 10h in the last are 1536
    // - 496 = 1040 bytes.
    const uint32_t image_bytes = pages * kPageBytes - (last_page ? kPageBytes - last_page : 0);
    // Keeps the subtraction for module_bytes from wrapping below zero.
    if (image_bytes < header_bytes || header_bytes < kHeaderBytes)
        return refused("bad MZ header: header larger than the image");
    // A longer file is accepted; what follows the image isn't copied.
    if (image_bytes > file.size())
        return refused("bad MZ executable: file shorter than its header says");
    const uint32_t relocations = word_at(file, kRelocations);
    const uint32_t table = word_at(file, kRelocationTable);
    if (table + relocations * kRelocationBytes > file.size())
        return refused("bad MZ header: relocation table beyond the end of the file");

    EntryState entry;
    entry.module_bytes = image_bytes - header_bytes;
    entry.load_segment = uint16_t(psp_segment + kPspParagraphs);
    // Rounds up, so a module of 33 bytes takes 3 paragraphs.
    const uint32_t module_paragraphs = (entry.module_bytes + 15) / 16;
    const uint32_t needed =
        uint32_t(entry.load_segment) + module_paragraphs + word_at(file, kMinAlloc);
    // DOS's own words when the block can't hold the module and its minimum allocation.
    if (needed > memory_top ||
        uint32_t(entry.load_segment) * 16 + entry.module_bytes > sim::kConventionalBytes)
        return refused("Program too big to fit in memory");

    const uint32_t base = uint32_t(entry.load_segment) * 16;
    for (uint32_t i = 0; i < entry.module_bytes; ++i)
        memory.write8(base + i, file[header_bytes + i]);
    // Runs after the copy, since each fixup adds to the word already in memory. With load segment
    // 1010h, an entry 0002h:0005h points at 10100h + 20h + 5 = 10125h, and a 0003h there becomes
    // 1013h.
    for (uint32_t r = 0; r < relocations; ++r) {
        const size_t at = table + r * kRelocationBytes;
        const uint32_t where = base + uint32_t(word_at(file, at + 2)) * 16 + word_at(file, at);
        memory.write16(where, uint16_t(memory.read16(where) + entry.load_segment));
    }
    // The sum wraps at 16 bits, which lets a header segment reach back before the module: FFF0h
    // with load segment 1010h gives 1000h, the PSP. IP and SP are offsets and stay as they are.
    entry.cs = uint16_t(entry.load_segment + word_at(file, kInitialCs));
    entry.ip = word_at(file, kInitialIp);
    entry.ss = uint16_t(entry.load_segment + word_at(file, kInitialSs));
    entry.sp = word_at(file, kInitialSp);
    return LoadResult{true, entry, {}};
}

}  // namespace emu
