// Ports, the vector table, video memory and the processor's control, straight
// on the board. A port cycle that resets the machine (0CF9h, the 8042's reset
// line) ends the run Restarted. A port read that completes the board's pattern
// of a poll of the empty 8042 with interrupts masked is idle, as read_key with
// an empty buffer is; enable_interrupts is an interrupt window, as every
// service call is.
#include "loader/machine/host/service_entry.h"
#include "loader/machine/services.h"

using host::enter;

namespace {

uint32_t vector_address(uint8_t entry) {
    return uint32_t(entry) * 4;
}

// A port cycle that reset the machine ends the program there.
void after_port_access(sim::Board& board) {
    host::end_if_power_lost(board);
    if (board.reset_requested()) throw host::ProgramEnd(sim::RunEnd::Restarted);
}

// The loader polls the 8042 for a key with interrupts masked: idle like a
// read_key with an empty buffer. Run again, the poll reads the status afresh.
void wait_at_kbc(sim::Board& board) {
    if (board.waiting_for_key_at_kbc()) host::wait_for_key();
}

}  // namespace

// --- Interrupt vector table -----------------------------------------------------

FarPointer read_vector(uint8_t entry) {
    const sim::Memory& memory = enter().memory();
    return FarPointer{memory.read16(vector_address(entry)),
                      memory.read16(vector_address(entry) + 2)};
}

void write_vector(uint8_t entry, FarPointer pointer) {
    sim::Memory& memory = enter().memory();
    memory.write16(vector_address(entry), pointer.offset);
    memory.write16(vector_address(entry) + 2, pointer.segment);
}

// --- Text video memory ------------------------------------------------------------

void put_cell(uint16_t video_segment, uint16_t cell, uint16_t value) {
    enter().memory().write16(uint32_t(video_segment) * 16 + 2 * uint32_t(cell), value);
}

// --- I/O ports ---------------------------------------------------------------------

uint8_t port_read8(uint16_t port) {
    sim::Board& board = enter();
    const uint8_t value = uint8_t(board.port_read(port, 1));
    after_port_access(board);  // the 8042 acts on a pulse command as it takes it
    wait_at_kbc(board);
    return value;
}
void port_write8(uint16_t port, uint8_t value) {
    sim::Board& board = enter();
    board.port_write(port, value, 1);
    after_port_access(board);
}
uint32_t port_read32(uint16_t port) {
    sim::Board& board = enter();
    const uint32_t value = board.port_read(port, 4);
    after_port_access(board);
    return value;
}
void port_write32(uint16_t port, uint32_t value) {
    sim::Board& board = enter();
    board.port_write(port, value, 4);
    after_port_access(board);
}
void io_delay() {
    enter().port_write(sim::kDelayPort, 0, 2);
}

// --- Processor -----------------------------------------------------------------------

uint16_t machine_status_word() {
    return enter().machine_status_word();
}

void flush_caches() {
    enter().flush_caches();
}

void disable_interrupts() {
    enter().cpu().interrupt_flag = false;
}
void enable_interrupts() {
    sim::Board& board = enter();
    board.cpu().interrupt_flag = true;
    board.interrupt_window();  // a keyboard interrupt held back by CLI is taken now
}
bool interrupts_enabled() {
    return enter().cpu().interrupt_flag;
}

void halt_processor() {
    enter().cpu().halted = true;
    throw host::ProgramEnd{sim::RunEnd::Halted};
}
