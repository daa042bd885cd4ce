// Processor state beyond sim/cpu.h that the flash routines depend on: whether
// the data segments carry 4 GB limits (left by the protected-mode round trip of
// enter_flat_mode), and virtual-8086 mode, in which the program runs under a
// memory manager and SMSW shows the protection-enable bit set.
//
// A real-mode access above 1 MB through a segment with the 64 KB limit raises
// a general-protection fault on a 486; here flat_access_ok() records the
// violation in the trace and says no, and the caller fails the run. So does
// any offset past FFFFh below 1 MB, but the board sees addresses, not
// offsets: that check is the native backend's (loader/machine/host/flat.cpp);
// the emulated CPU can't see limits (emu/exe_session.h).
//
// Not emulated: segment registers one by one (one flag stands for DS, ES, FS
// and GS together), the descriptor table's contents, CR0 writes, the fault
// itself (no handler runs).
#pragma once

#include <cstdint>

#include "sim/clock.h"
#include "sim/trace.h"

namespace sim {

constexpr uint32_t kRealModeLimitTop = 0x100000;  // first address a 64 KB limit can't reach
constexpr uint16_t kMswProtectionEnableBit = 0x0001;
constexpr const char* kProcessorNoteLimit = "processor: access above 1 MB without 4 GB limits";

struct ProcessorFlags {
    bool flat_limits = false;  // DS, ES, FS, GS loaded with a 4 GB limit
    bool v86 = false;          // running in virtual-8086 mode

    // What SMSW returns: bit 0 is set in virtual-8086 mode.
    uint16_t smsw(uint16_t machine_status_word) const {
        return v86 ? uint16_t(machine_status_word | kMswProtectionEnableBit) : machine_status_word;
    }

    // An access of `width` bytes at `linear` by the program through a data segment.
    bool flat_allowed(uint32_t linear, uint8_t width) const {
        const uint64_t last = uint64_t(linear) + (width ? width - 1 : 0);
        return flat_limits || last < kRealModeLimitTop;
    }
    // The same, a refusal noted in the trace.
    bool flat_access_ok(uint32_t linear, uint8_t width, Trace& trace, const Clock& clock) const {
        if (flat_allowed(linear, width)) return true;
        trace.record({clock.now_ns(), TraceKind::Note, width, linear, 0, kProcessorNoteLimit});
        return false;
    }

    void reset(bool start_in_v86) { *this = ProcessorFlags{false, start_in_v86}; }
};

}  // namespace sim
