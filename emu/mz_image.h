// Loading an MZ executable the way DOS's EXEC does: the load module copied to
// the paragraph behind the PSP, every relocation fixed up by the load
// segment, the entry registers taken from the header.
//
// Not done: overlays, the e_maxalloc request (the program gets the whole block
// up to the memory top, which is what DOS hands a program that asks for
// FFFFh paragraphs), the environment block.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/memory.h"

namespace emu {

constexpr uint32_t kPspParagraphs = 0x10;

// The registers DOS sets before it jumps to the program.
struct EntryState {
    uint16_t cs = 0;
    uint16_t ip = 0;
    uint16_t ss = 0;
    uint16_t sp = 0;
    uint16_t load_segment = 0;  // the first paragraph behind the PSP
    uint32_t module_bytes = 0;  // size of the load module
};

struct LoadResult {
    bool ok = false;
    EntryState entry;
    std::string error;  // what DOS or the loader would say; empty when ok
};

// Places `file` (a whole .EXE) into `memory` for a program whose PSP is at
// `psp_segment` and whose memory block ends below paragraph `memory_top`.
LoadResult load_mz(const std::vector<uint8_t>& file, uint16_t psp_segment, uint16_t memory_top,
                   sim::Memory& memory);

}  // namespace emu
