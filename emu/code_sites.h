// Where in a program's code the emulated processor must stop and look: the
// instructions whose effect the engine can't report by itself (see x86_cpu.h).
//
// With the symbol map, the code is decoded (Capstone) from each symbol on to
// the next, so only real instructions are sites. What lies ahead of the first
// known start, and the rest of a symbol's bytes from one that is no
// instruction (data), is scanned byte by byte as without a map: every byte
// that could begin such an instruction is a candidate, and candidates inside
// other instructions (operands, data) are hooked too. The scan misses no
// site, but a false one that is an instruction start (a loop head behind an
// immediate of ECh) costs a hook at every pass.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <vector>

namespace emu {

// What a site's hook does; a site can be several.
enum SiteKind : uint8_t {
    kAfterPortAccess = 1,  // a port hook's stop takes effect here
    kAfterCr0Write = 2,    // CR0.PE may have changed
    kWbinvd = 4,
    kSmsw = 8,  // register form
    kPollLoop = 16,  // the status poll's loop head (poll_loop.h), not found by the scan
};

// Sites by offset in `code`, each with its kinds. `starts` are offsets where
// an instruction is known to begin (the symbol map's), ascending; empty for
// the byte-by-byte scan of everything.
std::map<uint32_t, uint8_t> find_code_sites(std::span<const uint8_t> code,
                                            const std::vector<uint32_t>& starts);

}  // namespace emu
