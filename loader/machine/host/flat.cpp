// Flat access, as strict as a 486 in real mode: load_flat_limits takes
// effect only with interrupts off and the descriptor table exactly as the
// processor must find it. A physical access is a 32-bit offset into a
// segment of base 0, so without the 4 GB limits any access past offset FFFFh
// faults, wherever it points: at 1 MB and above the board checks that, below
// it only this file can (the emulated CPU can't: emu/exe_session.h). An
// access above 1 MB also needs select_flat_segment (before it the segment
// still has the base it had). Each such access ends the run Failed with the
// fault text, which names the address.
#include "loader/machine/host/service_entry.h"
#include "loader/machine/services.h"

using host::enter;

namespace {

// The table the processor must find (flat_descriptor.h), its base checked apart.

constexpr const char* kNoteTableRejected =
    "processor: descriptor table not as expected, 4 GB limits not loaded";
constexpr const char* kNoteSwitchWithInterrupts =
    "processor: protected-mode switch with interrupts enabled";
constexpr const char* kNoteSegmentNotSelected =
    "processor: physical access through a segment whose base is not 0";
constexpr const char* kNoteOffsetBeyondLimit = "processor: offset above FFFFh without 4 GB limits";
constexpr uint32_t kRealModeOffsetLimit = 0xFFFF;

// The first byte of the table that differs from what the processor needs.
int table_mismatch(const uint8_t* table, uint32_t expected_base) {
    for (uint8_t i = 0; i < kDescriptorTableBytes; ++i) {
        uint8_t expected = kFlatDescriptorTable.bytes[i];
        if (i >= kTableBaseByte && i < kTableBaseByte + kTableBaseBytes)
            expected = uint8_t(expected_base >> (8 * (i - kTableBaseByte)));
        if (table[i] != expected) return i;
    }
    return -1;
}

// The access broke a segment rule: the fault is noted and the run ends.
[[gnu::noinline]] void segment_fault(sim::Board& board, uint32_t address, uint8_t width) {
    const uint64_t last = uint64_t(address) + width - 1;
    board.raise_fault(
        last >= sim::kRealModeLimitTop ? kNoteSegmentNotSelected : kNoteOffsetBeyondLimit, address,
        width);
    host::after_access(board);
}

// Before the access: the segment rules the board cannot see. Above 1 MB the
// board refuses an access without the limits itself, with its own text.
void check_segment(sim::Board& board, uint32_t address, uint8_t width) {
    const uint64_t last = uint64_t(address) + width - 1;
    const bool allowed = last >= sim::kRealModeLimitTop
                             ? host::flat_segment_selected()
                             : last <= kRealModeOffsetLimit || board.processor().flat_limits;
    if (!allowed) segment_fault(board, address, width);
}

uint32_t phys_read(sim::Board& board, uint32_t address, uint8_t width) {
    check_segment(board, address, width);
    const uint32_t value = board.phys_read(address, width);
    host::after_access(board);
    return value;
}

void phys_write(sim::Board& board, uint32_t address, uint32_t value, uint8_t width) {
    check_segment(board, address, width);
    board.phys_write(address, value, width);
    host::after_access(board);
}

}  // namespace

// --- Flat access -------------------------------------------------------------------

uint32_t code_linear_address(const void* data) {
    return host::linear_in_image(enter(), data);
}

void load_flat_limits(const uint8_t* descriptor_table) {
    sim::Board& board = enter();
    if (board.cpu().interrupt_flag) {
        // An interrupt taken in protected mode finds no descriptor for its gate.
        board.raise_fault(kNoteSwitchWithInterrupts, 0, 0);
        host::after_access(board);
    }
    const int wrong =
        table_mismatch(descriptor_table, host::linear_in_image(board, descriptor_table));
    if (wrong >= 0) {
        // The real processor would load some other limit; the next access above
        // 1 MB faults, as it would there.
        board.trace().record(sim::TraceEvent{board.clock().now_ns(), sim::TraceKind::Note, 0,
                                             uint32_t(wrong), descriptor_table[wrong],
                                             kNoteTableRejected});
        return;
    }
    board.load_flat_limits();
}

void select_flat_segment() {
    enter();
    host::flat_segment_selected() = true;
}

// --- Physical memory -----------------------------------------------------------------

// A status poll's reads after the first take the board's short way
// (Board::quick_status_read), the segment rule being the one thing it can't
// see; with enter() skipped when it would do nothing.
[[gnu::noinline]] static uint8_t phys_read8_entered(uint32_t address) {
    sim::Board& board = enter();
    uint32_t value;
    if (host::flat_segment_selected() && board.quick_status_read(address, value))
        return uint8_t(value);
    return uint8_t(phys_read(board, address, 1));
}

uint8_t phys_read8(uint32_t address) {
    uint32_t value;
    if (sim::Board* board = host::quick_entry();
        board && host::flat_segment_selected() && board->quick_status_read(address, value))
        [[likely]]
        return uint8_t(value);
    return phys_read8_entered(address);
}

void phys_write8(uint32_t address, uint8_t value) {
    phys_write(enter(), address, value, 1);
}

uint32_t phys_read32(uint32_t address) {
    return phys_read(enter(), address, 4);
}

// Dword by dword, ascending, as REP MOVSD runs: the cache sees every read.
void phys_copy32(uint32_t destination, uint32_t source, uint32_t dwords) {
    sim::Board& board = enter();
    for (uint32_t i = 0; i < dwords; ++i)
        phys_write(board, destination + 4 * i, phys_read(board, source + 4 * i, 4), 4);
}

// As REPE CMPSD: stops at the first unequal dword.
bool phys_compare32(uint32_t first, uint32_t second, uint32_t dwords) {
    sim::Board& board = enter();
    for (uint32_t i = 0; i < dwords; ++i) {
        const uint32_t a = phys_read(board, first + 4 * i, 4);
        if (a != phys_read(board, second + 4 * i, 4)) return false;
    }
    return true;
}
