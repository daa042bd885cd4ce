#include "loader/flash/flash.h"
#include "loader/flash/kbc.h"
#include "loader/machine/services.h"

namespace {

constexpr uint8_t kOutputPortA20Open = 0xDF;  // bit 1 A20 gate, bit 0 reset line inactive

}  // namespace

bool enable_a20() {
    disable_interrupts();
    const bool ready = kbc_wait_input_empty();
    // Written whether or not the controller looked ready.
    kbc_write_command(kKbcWriteOutputPort);
    if (!ready || !kbc_wait_input_empty()) return false;
    kbc_write_data(kOutputPortA20Open);
    static_cast<void>(kbc_wait_input_empty());  // not part of the outcome
    return true;
}
