#include "loader/flash/flash.h"
#include "loader/machine/services.h"

namespace {

// 8042 keyboard controller.
constexpr uint16_t kKbcData = 0x60;
constexpr uint16_t kKbcStatus = 0x64;
constexpr uint8_t kKbcInputFull = 0x02;
constexpr uint8_t kKbcWriteOutputPort = 0xD1;
constexpr uint8_t kOutputPortA20Open = 0xDF;  // bit 1 A20 gate, bit 0 reset line inactive
constexpr uint32_t kKbcWaitReads = 65536;

// No delay write between the status reads of one wait.
bool kbc_wait_input_empty() {
    for (uint32_t i = 0; i < kKbcWaitReads; ++i)
        if ((port_read8(kKbcStatus) & kKbcInputFull) == 0) return true;
    return false;
}

}  // namespace

bool enable_a20() {
    disable_interrupts();
    const bool ready = kbc_wait_input_empty();
    port_write8(kKbcStatus, kKbcWriteOutputPort);
    io_delay();
    if (!ready || !kbc_wait_input_empty()) return false;
    port_write8(kKbcData, kOutputPortA20Open);
    io_delay();
    kbc_wait_input_empty();
    return true;
}
