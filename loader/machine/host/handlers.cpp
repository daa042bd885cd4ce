/*
 * Stands in for the program's interrupt handlers on the host, where their machine code can't run:
 * each is reduced to the answer it would give DOS. One table ties a handler to a made-up offset,
 * used in one direction to build the far pointer for a vector and in the other to recognise a
 * vector DOS is about to call. Both directions derive the segment from the PSP, so they must be
 * given the same one. A vector that matches no entry yields an empty answer, which the caller must
 * treat as code it can't run.
 */
#include "loader/machine/host/handlers.h"

namespace host {

namespace {

constexpr uint16_t kCodeSegmentAbovePsp = 0x10;  // the PSP's 256 bytes
constexpr uint8_t kActionRetry = 1;
constexpr uint8_t kActionFail = 3;

struct HandlerEntry {
    Handler handler;
    uint16_t offset;
    const char* name;
};

// Nominal entry points inside the load module; only their distinctness matters.
constexpr HandlerEntry kHandlers[] = {
    {Handler::IgnoreBreak, 0x0010, "ignore_break"},
    {Handler::FailCriticalError, 0x0018, "fail_critical_error"},
    {Handler::RetryCriticalError, 0x0020, "retry_critical_error"},
};

const HandlerEntry* entry_of(Handler handler) {
    for (const HandlerEntry& e : kHandlers)
        if (e.handler == handler) return &e;
    return nullptr;
}

uint16_t code_segment(uint16_t psp_segment) {
    // Segments count 16-byte paragraphs, so a PSP at 1000h puts the code at 1010h.
    return uint16_t(psp_segment + kCodeSegmentAbovePsp);
}

}  // namespace

BreakAnswer ignore_break() {
    return BreakAnswer::Continue;
}
uint8_t fail_critical_error() {
    return kActionFail;
}
uint8_t retry_critical_error() {
    return kActionRetry;
}

FarPointer handler_pointer(uint16_t psp_segment, Handler handler) {
    const HandlerEntry* e = entry_of(handler);
    // Offset 0 belongs to no table entry, so a pointer built for an unlisted handler is not
    // recognised by handler_at.
    return FarPointer{e ? e->offset : uint16_t(0), code_segment(psp_segment)};
}

std::optional<Handler> handler_at(uint16_t psp_segment, FarPointer pointer) {
    // Segment and offset are compared as they stand, not as a linear address: with code at 1010h,
    // 1010:0010 is found but its alias 1011:0000 is not.
    if (pointer.segment != code_segment(psp_segment)) return std::nullopt;
    for (const HandlerEntry& e : kHandlers)
        if (e.offset == pointer.offset) return e.handler;
    return std::nullopt;
}

const char* handler_name(Handler handler) {
    const HandlerEntry* e = entry_of(handler);
    return e ? e->name : "";
}

std::optional<BreakAnswer> answer_break(uint16_t psp_segment, FarPointer vector) {
    // Which handler was found doesn't matter: a break vector aimed at a critical-error handler
    // also continues.
    if (!handler_at(psp_segment, vector)) return std::nullopt;
    return ignore_break();  // IRET or RETF 2 with carry clear: DOS goes on alike
}

std::optional<uint8_t> answer_critical_error(uint16_t psp_segment, FarPointer vector, uint8_t al) {
    const std::optional<Handler> h = handler_at(psp_segment, vector);
    if (!h) return std::nullopt;
    switch (*h) {
        case Handler::FailCriticalError:
            return fail_critical_error();
        case Handler::RetryCriticalError:
            return retry_critical_error();
        case Handler::IgnoreBreak:
            break;
    }
    // ignore_break leaves AL alone, so when it serves as the critical-error handler, DOS gets back
    // the AL it passed in as the action.
    return al;
}

}  // namespace host
