#include "loader/flash/kbc.h"

#include "loader/machine/services.h"

namespace {

constexpr uint32_t kKbcWaitReads = 65536;

}  // namespace

bool kbc_wait_input_empty() {
    for (uint32_t i = 0; i < kKbcWaitReads; ++i)
        if ((port_read8(kKbcStatus) & kKbcInputFull) == 0) return true;
    return false;
}

void kbc_write_command(uint8_t command) {
    port_write8(kKbcStatus, command);
    io_delay();
}

void kbc_write_data(uint8_t value) {
    port_write8(kKbcData, value);
    io_delay();
}

bool kbc_output_full() {
    const uint8_t status = port_read8(kKbcStatus);
    io_delay();
    return (status & kKbcOutputFull) != 0;
}

void kbc_discard_output() {
    static_cast<void>(port_read8(kKbcData));
}

void kbc_wait_output_full() {
    while (!kbc_output_full()) {
    }
}
