#include "loader/flash/pci.h"

#include "loader/flash/flash.h"
#include "loader/machine/services.h"

uint32_t piix_config_address(uint8_t reg) {
    const uint32_t latch = port_read32(kConfigAddress);
    io_delay();
    return (latch & (kConfigReservedHigh | kConfigReservedLow)) | kConfigEnable | kPiixFunction |
           reg;
}

uint8_t bios_write_enable() {
    port_write32(kConfigAddress, piix_config_address(kXbcsDword));
    io_delay();
    const uint8_t saved = port_read8(kXbcsDataPort);
    io_delay();
    port_write8(kXbcsDataPort, uint8_t(saved | kBiosWriteEnable));
    io_delay();
    return saved;
}

// The latch still selects register 4Ch: nothing may come between enable and restore.
void bios_write_restore(uint8_t saved) {
    port_write8(kXbcsDataPort, saved);
    io_delay();
}
