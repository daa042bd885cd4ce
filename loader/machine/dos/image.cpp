// What the program knows of its own load: the PSP segment the entry code
// kept, where the load image ends, and where the handlers are.
#include "loader/machine/dos/x86.h"
#include "loader/machine/services.h"

// entry.S and flashldr.ld.
extern "C" {
extern uint16_t dos_psp_segment;
extern char __load_image_end[];
void ignore_break();
void fail_critical_error();
void retry_critical_error();
}

namespace {

constexpr uint32_t kParagraphBytes = 16;

// Tiny model: CS = DS and offsets into the segment are the linked addresses.
uint16_t offset_of(const void* symbol) {
    return uint16_t(reinterpret_cast<uintptr_t>(symbol));
}

}  // namespace

uint16_t entry_psp_segment() {
    return dos_psp_segment;
}

uint32_t load_image_end() {
    return uint32_t(x86::cs()) * kParagraphBytes + offset_of(__load_image_end);
}

FarPointer handler_address(Handler handler) {
    void (*code)() = ignore_break;
    switch (handler) {
        case Handler::IgnoreBreak:
            code = ignore_break;
            break;
        case Handler::FailCriticalError:
            code = fail_critical_error;
            break;
        case Handler::RetryCriticalError:
            code = retry_critical_error;
            break;
    }
    return FarPointer{offset_of(reinterpret_cast<const void*>(code)), x86::cs()};
}
