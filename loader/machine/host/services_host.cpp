// The machine services as calls into the bound simulated board. Every call
// first gives the session its checkpoint (run limit, teardown); the BIOS video
// and keyboard calls return with interrupts enabled, as the DOS backend's
// `int; sti` does.
//
// Not yet provided: the DOS file services, physical memory, the machine status
// word and the cache flush.
#include <stdexcept>

#include "loader/machine/host/binding.h"
#include "loader/machine/host/handlers.h"
#include "loader/machine/services.h"

namespace host {

namespace {

sim::Board* g_board = nullptr;
SessionLink* g_link = nullptr;

}  // namespace

void bind(sim::Board* board, SessionLink* link) {
    g_board = board;
    g_link = link;
}

sim::Board& bound_board() {
    if (!g_board) throw std::logic_error("machine services called with no board bound");
    return *g_board;
}

}  // namespace host

namespace {

// The host build pretends DOS loaded a module of this size one PSP above the
// PSP; ProgramState itself lives in host memory.
constexpr uint16_t kLoadModuleAbovePsp = 0x10;
constexpr uint32_t kNominalLoadImageBytes = 0x6000;  // paragraph aligned
static_assert(kNominalLoadImageBytes % 16 == 0);

sim::Board& enter() {
    sim::Board& board = host::bound_board();
    if (host::g_link) host::g_link->checkpoint();
    return board;
}

void sti_after_bios(sim::Board& board) {
    board.cpu().interrupt_flag = true;
}

uint32_t vector_address(uint8_t entry) {
    return uint32_t(entry) * 4;
}

uint16_t psp_of(sim::Board& board) {
    return board.config().psp_segment;
}

}  // namespace

// --- BIOS -------------------------------------------------------------------

uint8_t get_video_mode() {
    sim::Board& board = enter();
    const uint8_t mode = board.bios().get_video_mode();
    sti_after_bios(board);
    return mode;
}

void set_video_mode(uint8_t mode) {
    sim::Board& board = enter();
    board.bios().set_video_mode(mode);
    sti_after_bios(board);
}

uint8_t read_equipment_byte() {
    return enter().memory().read8(sim::kEquipmentByte);
}

Key read_key() {
    sim::Board& board = enter();
    while (board.bios().keys_buffered() == 0) {
        if (!host::g_link) throw host::ProgramEnd{sim::RunEnd::WaitingForKey};
        host::g_link->wait_for_key();
        host::g_link->checkpoint();
    }
    const Key key = *board.bios().read_key();
    sti_after_bios(board);
    return key;
}

bool key_waiting() {
    sim::Board& board = enter();
    const bool waiting = board.bios().peek_key().has_value();
    sti_after_bios(board);
    return waiting;
}

// --- DOS --------------------------------------------------------------------

void terminate_program(uint8_t return_code) {
    enter().dos().terminate(return_code);
    throw host::ProgramEnd{sim::RunEnd::Exited};
}

uint16_t memory_top(uint16_t psp_segment) {
    return enter().memory().read16(uint32_t(psp_segment) * 16 + 2);
}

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
    return uint8_t(enter().port_read(port, 1));
}
void port_write8(uint16_t port, uint8_t value) {
    enter().port_write(port, value, 1);
}
uint32_t port_read32(uint16_t port) {
    return enter().port_read(port, 4);
}
void port_write32(uint16_t port, uint32_t value) {
    enter().port_write(port, value, 4);
}
void io_delay() {
    enter().port_write(sim::kDelayPort, 0, 2);
}

// --- Processor -----------------------------------------------------------------------

void disable_interrupts() {
    enter().cpu().interrupt_flag = false;
}
void enable_interrupts() {
    enter().cpu().interrupt_flag = true;
}
bool interrupts_enabled() {
    return enter().cpu().interrupt_flag;
}

void halt_processor() {
    enter().cpu().halted = true;
    throw host::ProgramEnd{sim::RunEnd::Halted};
}

// --- What the program learns of its own load ----------------------------------------------

uint16_t entry_psp_segment() {
    return psp_of(enter());
}

uint32_t load_image_end() {
    const uint32_t module = uint32_t(psp_of(enter()) + kLoadModuleAbovePsp) * 16;
    return module + kNominalLoadImageBytes;
}

FarPointer handler_address(Handler handler) {
    return host::handler_pointer(psp_of(enter()), handler);
}
