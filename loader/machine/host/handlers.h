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

// The answer of the handler a vector points at; nullopt when it is not one of the
// program's handlers of that kind.
std::optional<BreakAnswer> answer_break(uint16_t psp_segment, FarPointer vector);
std::optional<uint8_t> answer_critical_error(uint16_t psp_segment, FarPointer vector);

}  // namespace host
