// Ports, the vector table, video memory and the processor's control, straight
// on the board. Every port cycle does what the board answers (a reset through
// 0CF9h or the 8042's line ends the run Restarted; a read that completes the
// pattern of a poll of the empty 8042 with interrupts masked is idle, as
// read_key with an empty buffer is); enable_interrupts is an interrupt window,
// as every service call is.
#include "loader/machine/host/service_entry.h"
#include "loader/machine/services.h"

using host::enter;

namespace {

uint32_t vector_address(uint8_t entry) {
    return uint32_t(entry) * 4;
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
    host::after_access(board);
    return value;
}
void port_write8(uint16_t port, uint8_t value) {
    sim::Board& board = enter();
    board.port_write(port, value, 1);
    host::after_access(board);
}
uint32_t port_read32(uint16_t port) {
    sim::Board& board = enter();
    const uint32_t value = board.port_read(port, 4);
    host::after_access(board);
    return value;
}
void port_write32(uint16_t port, uint32_t value) {
    sim::Board& board = enter();
    board.port_write(port, value, 4);
    host::after_access(board);
}
[[gnu::noinline]] static void io_delay_entered() {
    sim::Board& board = enter();
    board.port_write(sim::kDelayPort, 0, 2);
    host::after_access(board);
}

void io_delay() {
    if (sim::Board* board = host::quick_entry(); board && board->quick_delay_write()) [[likely]]
        return;
    io_delay_entered();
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
