// PCI configuration mechanism 1 as the flash routines use it: the PIIX at
// bus 0, device 7, function 0, and its X-Bus chip-select register 4Eh.
#pragma once

#include <stdint.h>

constexpr uint16_t kConfigAddress = 0xCF8;
constexpr uint16_t kConfigData = 0xCFC;
constexpr uint16_t kConfigData4E = 0xCFE;  // register 4Eh within the dword at 4Ch
constexpr uint8_t kXbusChipSelect = 0x4C;
// 82371FB register 4Eh: bit 6 decodes FFFE0000h-FFFEFFFFh to the BIOS chip,
// bit 2 lets write cycles through to it.
constexpr uint8_t kBiosLowDecodeAndWrite = 0x44;
