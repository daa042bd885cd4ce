// The program's DOS handlers in the host build. The loader installs their
// addresses (handler_address); a simulated DOS that finds one of them in the
// vector table calls the matching function here for the handler's answer.
#pragma once

#include <stdint.h>

#include <optional>

#include "loader/machine/services.h"

namespace host {

// Interrupt 23h: what DOS does once the handler returns.
enum class BreakAnswer : uint8_t { Continue, Terminate };

BreakAnswer ignore_break();      // far return, carry clear: go on with the program
uint8_t fail_critical_error();   // interrupt 24h action code 3, Fail
uint8_t retry_critical_error();  // interrupt 24h action code 1, Retry

// Where each handler lies: in the program's code segment, one PSP (10h
// paragraphs) above `psp_segment`, at an offset of its own.
FarPointer handler_pointer(uint16_t psp_segment, Handler handler);
std::optional<Handler> handler_at(uint16_t psp_segment, FarPointer pointer);
const char* handler_name(Handler handler);  // "ignore_break", ...

// What the handler a vector points at does when DOS calls it through that
// vector, whichever of the program's handlers it is; nullopt when it is none
// of them. ignore_break (CLC; RETF 2) in vector 24h leaves AL as DOS set it,
// the drive number, which DOS takes as Abort; a critical-error handler (MOV
// AL; IRET) in vector 23h returns with IRET, and the program goes on. The
// simulated DOS gets its answers from these (binding.cpp).
std::optional<BreakAnswer> answer_break(uint16_t psp_segment, FarPointer vector);
std::optional<uint8_t> answer_critical_error(uint16_t psp_segment, FarPointer vector, uint8_t al);

}  // namespace host
