#include "loader/flash/pci.h"
#include "loader/flash/flash.h"
#include "loader/machine/services.h"

namespace {

constexpr uint32_t kCarriedBits = 0x7F000003;  // reserved bits 30-24 and 1-0 stay as found
constexpr uint32_t kConfigEnable = 0x80000000;
constexpr uint32_t kPiixDeviceFunction = 0x3800;  // device 7 in 15-11, function 0, bus 0

}  // namespace

uint32_t piix_config_address(uint8_t reg) {
    const uint32_t latch = port_read32(kConfigAddress);
    io_delay();
    return (latch & kCarriedBits) | kConfigEnable | kPiixDeviceFunction | reg;
}

uint8_t bios_write_enable() {
    port_write32(kConfigAddress, piix_config_address(kXbusChipSelect));
    io_delay();
    const uint8_t saved = port_read8(kConfigData4E);
    io_delay();
    port_write8(kConfigData4E, uint8_t(saved | kBiosLowDecodeAndWrite));
    io_delay();
    return saved;
}

// The latch still selects register 4Ch: nothing may come between enable and restore.
void bios_write_restore(uint8_t saved) {
    port_write8(kConfigData4E, saved);
    io_delay();
}
