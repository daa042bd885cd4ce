#include "loader/commands/restart.h"

#include "loader/flash/kbc.h"
#include "loader/machine/services.h"

namespace {

constexpr uint16_t kPrimaryFloppyDor = 0x3F2;
constexpr uint16_t kSecondaryFloppyDor = 0x372;
constexpr uint8_t kDorMotorsOffInReset = 0x00;

constexpr uint16_t kCmosIndex = 0x70;
constexpr uint16_t kCmosData = 0x71;
constexpr uint8_t kCmosNmiMask = 0x80;
constexpr uint8_t kCmosFirstSetting = 0x0E;  // past the clock and status registers A-D
constexpr uint8_t kCmosLast = 0x7F;
constexpr uint8_t kCmosCentury = 0x32;

constexpr uint32_t kDrainDelays = 65536;

// 82371FB reset control: bit 2 going 0 to 1 starts the reset, bit 1 makes it hard.
constexpr uint16_t kResetControl = 0xCF9;
constexpr uint8_t kResetIdle = 0x00;
constexpr uint8_t kHardReset = 0x06;

}  // namespace

void restart_machine() {
    port_write8(kPrimaryFloppyDor, kDorMotorsOffInReset);
    port_write8(kSecondaryFloppyDor, kDorMotorsOffInReset);

    // The NMI stays masked from the first index write to the final halt.
    for (uint8_t index = kCmosFirstSetting; index <= kCmosLast; ++index) {
        if (index == kCmosCentury) continue;
        port_write8(kCmosIndex, uint8_t(index | kCmosNmiMask));
        io_delay();
        port_write8(kCmosData, 0x00);
        io_delay();
    }

    // Bytes left from keys pressed during the write must not count as the answer.
    while (kbc_output_full()) {
        kbc_discard_output();
        for (uint32_t i = 0; i < kDrainDelays; ++i)
            io_delay();
    }
    kbc_wait_output_full();  // any byte: the key is neither read nor examined

    port_write8(kResetControl, kResetIdle);
    io_delay();
    port_write8(kResetControl, kHardReset);
    io_delay();
    halt_processor();
}
