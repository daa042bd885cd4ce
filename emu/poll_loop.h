// The loader's status poll (poll_ready) as the DOS build compiles it: a read
// of the busy chip's status, the delay write, again and again, up to 88
// million times in one erase wait. Each pass is the same two bus cycles and
// nineteen instructions, so the emulated processor may hand the passes to
// come to the board, which does in one step what their bus cycles would
// (Board::repeat_busy_polls), and take up the loop where they leave it. That
// keeps every count: board time, the trace, instructions, hooks.
//
// The loop is recognised by its bytes, and by the bodies of the two calls it
// makes (phys_read8 and io_delay); code that differs in any byte is run as
// it stands.
//
// At the loop head (the CMP), after at least one pass:
//   EBP  passes done           ESI  passes allowed (the loop ends at EBP = ESI)
//   EDI  the status address    DS:EBX  the result: [0] ready (bit 7 of the
//   SS:ESP+3  the last status          status), [1] the last status
// The loop head's flags are dead: the CMP sets every one the loop reads.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "emu/symbol_map.h"

namespace emu {

struct PollLoop {
    uint32_t head = 0;                 // offset of the loop head in the load module
    uint16_t pass_instructions = 0;    // instructions from the head back to it
};

// The loop in `module` (the load module), found from the map's poll_ready,
// phys_read8 and io_delay; nothing when any of them is missing or differs.
std::optional<PollLoop> find_poll_loop(std::span<const uint8_t> module, const SymbolMap& symbols);

}  // namespace emu
