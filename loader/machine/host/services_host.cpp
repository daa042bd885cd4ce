// The machine services as calls into the bound simulated board. Every call
// first gives the session its checkpoint (run limit, teardown); the BIOS video
// and keyboard calls return with interrupts enabled, as the DOS backend's
// `int; sti` does.
//
// Flat access is as strict as a 486 in real mode: load_flat_limits takes
// effect only with interrupts off and the descriptor table exactly as the
// processor must find it, and a physical access above 1 MB needs both the
// limits (the board checks) and select_flat_segment (checked here: before it
// the segment still has the base it had). Such an access ends the run Failed
// with the board's fault text; a reset through the chipset or the 8042 ends it
// Restarted; a power cut ends it PowerCut at the service or access that finds it.
//
// Keyboard: every service call is a point where the processor could take an
// interrupt (Board::interrupt_window), as is enable_interrupts. A port read
// that completes the board's pattern of a poll of the empty 8042 with
// interrupts masked is idle, as read_key with an empty buffer is.
//
// DOS files: the board's simulated DOS (sim/dos.h), names straight from host
// memory, buffers at segment:0000 in board memory. The DOS runs the program's
// handlers through NativeHandlers: a vector at one of the host build's
// handlers gets what that handler's code does, DOS's own vectors DOS's
// answer; a vector anywhere else is code the host build can't run, and the
// run ends Failed. A protocol that ends the program ends the run Exited.
#include <cstdio>
#include <stdexcept>
#include <string>

#include "loader/machine/host/binding.h"
#include "loader/machine/host/handlers.h"
#include "loader/machine/services.h"

namespace host {

namespace {

sim::Board* g_board = nullptr;
SessionLink* g_link = nullptr;
bool g_flat_segment_selected = false;

constexpr uint8_t kActionAbort = 2;

// The program's handlers as the simulated DOS calls them. Each answer is what
// the handler's code does when DOS calls it, whichever vector it sits in:
// ignore_break (CLC; RETF 2) in vector 24h leaves AL as DOS set it, the
// drive number, which DOS takes as Abort; the critical-error handlers (MOV
// AL; IRET) in vector 23h return with IRET, and the call goes on.
class NativeHandlers final : public sim::HandlerCaller {
public:
    std::optional<sim::BreakReturn> call_break(sim::FarAddress handler) override {
        const std::optional<Handler> h = find(handler);
        if (!h) return std::nullopt;
        return sim::BreakReturn{.carry = false, .flags_left = false};
    }

    std::optional<uint8_t> call_critical_error(sim::FarAddress handler,
                                               const sim::CriticalErrorCall& call) override {
        const std::optional<Handler> h = find(handler);
        if (!h) return std::nullopt;
        switch (*h) {
            case Handler::FailCriticalError:
                return fail_critical_error();
            case Handler::RetryCriticalError:
                return retry_critical_error();
            default:
                return call.al;
        }
    }

    // Why the last call could not be made.
    const std::string& failure() const { return failure_; }

private:
    std::optional<Handler> find(sim::FarAddress handler) {
        // A handler that answers Retry for ever is a loop in DOS: the run limit
        // ends it (each failed attempt costs the disk's time).
        if (g_link) {
            g_link->checkpoint();
        } else if (g_board->clock().now_ns() > g_board->config().run_limit_ns) {
            throw ProgramEnd{sim::RunEnd::Stuck};
        }
        const std::optional<Handler> h =
            handler_at(g_board->config().psp_segment, FarPointer{handler.offset, handler.segment});
        if (!h) {
            char text[96];
            std::snprintf(text, sizeof text,
                          "DOS called a handler at %04X:%04X, which the host build can't run",
                          handler.segment, handler.offset);
            failure_ = text;
        }
        return h;
    }

    std::string failure_;
};

NativeHandlers g_handlers;

const std::string& handler_failure() {
    return g_handlers.failure();
}

}  // namespace

void bind(sim::Board* board, SessionLink* link) {
    if (g_board) g_board->dos().set_handler_caller(nullptr);
    g_board = board;
    g_link = link;
    g_flat_segment_selected = false;
    if (g_board) g_board->dos().set_handler_caller(&g_handlers);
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

void end_if_power_lost(sim::Board& board) {
    if (!board.check_power()) throw host::ProgramEnd{sim::RunEnd::PowerCut};
}

// A service call is a point where the processor could take an interrupt: with
// IF set, keys waiting in the 8042 reach the BIOS here.
sim::Board& enter() {
    sim::Board& board = host::bound_board();
    if (host::g_link) host::g_link->checkpoint();
    end_if_power_lost(board);
    board.interrupt_window();
    return board;
}

// The loader polls the 8042 for a key with interrupts masked: idle like a
// read_key with an empty buffer. Run again, the poll reads the status afresh.
void wait_at_kbc(sim::Board& board) {
    if (!board.waiting_for_key_at_kbc()) return;
    if (!host::g_link) throw host::ProgramEnd{sim::RunEnd::WaitingForKey};
    host::g_link->wait_for_key();
    host::g_link->checkpoint();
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

uint32_t load_module_base(sim::Board& board) {
    return uint32_t(psp_of(board) + kLoadModuleAbovePsp) * 16;
}

// Any address inside the nominal load image that stays the same for one object
// will do: load_flat_limits only needs the caller to write back what it was told.
uint32_t linear_in_image(sim::Board& board, const void* data) {
    const uintptr_t offset =
        reinterpret_cast<uintptr_t>(data) % (kNominalLoadImageBytes - kDescriptorTableBytes);
    return load_module_base(board) + uint32_t(offset);
}

// A port cycle that reset the machine ends the program there.
void after_port_access(sim::Board& board) {
    end_if_power_lost(board);
    if (board.reset_requested()) throw host::ProgramEnd(sim::RunEnd::Restarted);
}

// --- flat access ---------------------------------------------------------------

// The table the processor must find (flat_descriptor.h), its base checked apart.

constexpr const char* kNoteTableRejected =
    "processor: descriptor table not as expected, 4 GB limits not loaded";
constexpr const char* kNoteSwitchWithInterrupts =
    "processor: protected-mode switch with interrupts enabled";
constexpr const char* kNoteSegmentNotSelected =
    "processor: physical access through a segment whose base is not 0";

[[noreturn]] void fail_run(sim::Board& board) {
    throw host::ProgramEnd(sim::RunEnd::Failed, board.fault_text());
}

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

// Before the access: the segment rule the board cannot see.
void check_segment(sim::Board& board, uint32_t address, uint8_t width) {
    const uint64_t last = uint64_t(address) + width - 1;
    if (host::g_flat_segment_selected || last < sim::kRealModeLimitTop) return;
    board.raise_fault(kNoteSegmentNotSelected, address, width);
    fail_run(board);
}

uint32_t phys_read(sim::Board& board, uint32_t address, uint8_t width) {
    check_segment(board, address, width);
    const uint32_t value = board.phys_read(address, width);
    end_if_power_lost(board);
    if (board.fault_pending()) fail_run(board);
    return value;
}

void phys_write(sim::Board& board, uint32_t address, uint32_t value, uint8_t width) {
    check_segment(board, address, width);
    board.phys_write(address, value, width);
    end_if_power_lost(board);
    if (board.fault_pending()) fail_run(board);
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
    // The BIOS waits with interrupts enabled: keys still in the 8042 come in too.
    board.bios().keyboard_interrupt();
    while (board.bios().keys_buffered() == 0) {
        if (!host::g_link) throw host::ProgramEnd{sim::RunEnd::WaitingForKey};
        host::g_link->wait_for_key();
        host::g_link->checkpoint();
        board.bios().keyboard_interrupt();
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

namespace {

sim::DosOutcome dos_call(const sim::DosRequest& request) {
    sim::Board& board = enter();
    const sim::DosReply reply = board.dos().call(request);
    if (reply.end == sim::DosCallEnd::Terminated) throw host::ProgramEnd{sim::RunEnd::Exited};
    if (reply.end == sim::DosCallEnd::Abandoned)
        throw host::ProgramEnd{sim::RunEnd::Failed, host::handler_failure()};
    return reply.outcome;
}

DosResult result_of(const sim::DosOutcome& outcome) {
    return DosResult{outcome.ok(),
                     uint16_t(outcome.ok() ? outcome.value : uint32_t(outcome.error))};
}

sim::DosRequest named(sim::DosFunction function, const char* name) {
    sim::DosRequest request;
    request.function = function;
    request.name = name;
    return request;
}

sim::DosRequest on_handle(sim::DosFunction function, uint16_t handle) {
    sim::DosRequest request;
    request.function = function;
    request.handle = handle;
    return request;
}

sim::DosRequest transfer(sim::DosFunction function, uint16_t handle, uint16_t buffer_segment,
                         uint16_t count) {
    sim::DosRequest request = on_handle(function, handle);
    request.buffer = uint32_t(buffer_segment) * 16;
    request.count = count;
    return request;
}

}  // namespace

DosResult file_create(const char* name) {
    return result_of(dos_call(named(sim::DosFunction::Create, name)));  // attribute 0
}

DosResult file_open(const char* name) {
    return result_of(dos_call(named(sim::DosFunction::Open, name)));  // access code 0
}

DosResult file_read(uint16_t handle, uint16_t buffer_segment, uint16_t count) {
    return result_of(dos_call(transfer(sim::DosFunction::Read, handle, buffer_segment, count)));
}

DosResult file_write(uint16_t handle, uint16_t buffer_segment, uint16_t count) {
    return result_of(dos_call(transfer(sim::DosFunction::Write, handle, buffer_segment, count)));
}

DosSeekResult file_seek(uint16_t handle, SeekOrigin origin) {
    sim::DosRequest request = on_handle(sim::DosFunction::Seek, handle);
    request.origin = uint8_t(origin);
    const sim::DosOutcome outcome = dos_call(request);
    if (!outcome.ok()) return DosSeekResult{false, uint16_t(outcome.error), 0};
    return DosSeekResult{true, 0, outcome.value};
}

void file_close(uint16_t handle) {
    dos_call(on_handle(sim::DosFunction::Close, handle));
}

DosResult file_delete(const char* name) {
    return result_of(dos_call(named(sim::DosFunction::Delete, name)));
}

DosResult file_rename(const char* from, const char* to) {
    sim::DosRequest request = named(sim::DosFunction::Rename, from);
    request.new_name = to;
    return result_of(dos_call(request));
}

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

// --- Flat access -------------------------------------------------------------------

uint32_t code_linear_address(const void* data) {
    return linear_in_image(enter(), data);
}

void load_flat_limits(const uint8_t* descriptor_table) {
    sim::Board& board = enter();
    if (board.cpu().interrupt_flag) {
        // An interrupt taken in protected mode finds no descriptor for its gate.
        board.raise_fault(kNoteSwitchWithInterrupts, 0, 0);
        fail_run(board);
    }
    const int wrong = table_mismatch(descriptor_table, linear_in_image(board, descriptor_table));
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
    host::g_flat_segment_selected = true;
}

// --- Physical memory -----------------------------------------------------------------

uint8_t phys_read8(uint32_t address) {
    return uint8_t(phys_read(enter(), address, 1));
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

// --- What the program learns of its own load ----------------------------------------------

uint16_t entry_psp_segment() {
    return psp_of(enter());
}

uint32_t load_image_end() {
    return load_module_base(enter()) + kNominalLoadImageBytes;
}

FarPointer handler_address(Handler handler) {
    return host::handler_pointer(psp_of(enter()), handler);
}
