// The DOS services through the board's simulated DOS (sim/dos.h): names
// straight from host memory, buffers at segment:0000 in board memory. A
// handler protocol that ends the program ends the run Exited; a handler the
// host build can't run ends it Failed (binding.cpp).
#include "loader/machine/host/service_entry.h"
#include "loader/machine/services.h"

using host::enter;

namespace {

// The file functions below all pass through here. A call that ends the program leaves by
// exception, so an outcome that is returned comes from a call that came back to the loader,
// successful or not.
sim::DosOutcome dos_call(const sim::DosRequest& request) {
    sim::Board& board = enter();
    const sim::DosReply reply = board.dos().call(request);
    if (reply.end == sim::DosCallEnd::Terminated) throw host::ProgramEnd{sim::RunEnd::Exited};
    // The handler caller in binding.cpp stores its text when it refuses a handler, so
    // handler_failure() is read right here, while it still describes this call.
    if (reply.end == sim::DosCallEnd::Abandoned)
        throw host::ProgramEnd{sim::RunEnd::Failed, host::handler_failure()};
    return reply.outcome;
}

// One 16-bit field carries either the value or the DOS error code, and only the first member tells
// which. Values above FFFFh would be cut, which is why file_seek doesn't use this.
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
    // Segment 1234h becomes address 12340h. As the buffer starts at offset 0, even the largest
    // count, FFFFh, ends at offset FFFEh and stays inside the segment.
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
    // The new position needs all 32 bits: 12345h through result_of would come back as 2345h. On
    // failure the position is 0 and means nothing.
    if (!outcome.ok()) return DosSeekResult{false, uint16_t(outcome.error), 0};
    return DosSeekResult{true, 0, outcome.value};
}

DosResult file_close(uint16_t handle) {
    return result_of(dos_call(on_handle(sim::DosFunction::Close, handle)));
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
    // The simulated DOS is told the return code first, because the throw then unwinds the loader
    // and control never returns to the caller. The run ends Exited, as it does when a handler
    // terminates the program inside dos_call.
    enter().dos().terminate(return_code);
    throw host::ProgramEnd{sim::RunEnd::Exited};
}

uint16_t memory_top(uint16_t psp_segment) {
    // The word at offset 2 of the PSP is a segment, not a byte count: the first one past the
    // memory DOS gave the program. For a PSP at 0100h it is read from address 1002h.
    return enter().memory().read16(uint32_t(psp_segment) * 16 + 2);
}
