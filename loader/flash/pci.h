// PCI configuration mechanism 1 as the flash routines use it: the 82371FB
// (PIIX) at bus 0, device 7, function 0, and its X-Bus chip-select register.
#pragma once

#include <stdint.h>

constexpr uint16_t kConfigAddress = 0xCF8;
constexpr uint16_t kConfigData = 0xCFC;

// The address port: bit 31 enables, bus in 23-16, device in 15-11, function
// in 10-8, register in 7-2; reserved bits 30-24 and 1-0 are carried as found.
constexpr uint32_t kConfigEnable = 0x80000000;
constexpr uint32_t kConfigReservedHigh = 0x7F000000;
constexpr uint32_t kConfigReservedLow = 0x00000003;
constexpr uint32_t config_function(uint8_t bus, uint8_t device, uint8_t function) {
    return uint32_t(bus) << 16 | uint32_t(device) << 11 | uint32_t(function) << 8;
}
constexpr uint32_t kPiixFunction = config_function(0, 7, 0);

constexpr uint8_t kPiixIdentity = 0x00;              // vendor in 15-0, device in 31-16
constexpr uint8_t kXbcsDword = 0x4C;                 // the dword that holds register 4Eh
constexpr uint16_t kXbcsDataPort = kConfigData + 2;  // register 4Eh within it

// 82371FB register 4Eh (X-Bus chip select): bit 6 decodes FFFE0000h-FFFEFFFFh
// to the BIOS chip too, bit 2 lets write cycles through to it.
constexpr uint8_t kXbcsLowBiosDecode = 0x40;
constexpr uint8_t kXbcsBiosWrite = 0x04;
constexpr uint8_t kBiosWriteEnable = kXbcsLowBiosDecode | kXbcsBiosWrite;

// The configuration address of a PIIX register, the latch's reserved bits carried.
[[nodiscard]] uint32_t piix_config_address(uint8_t reg);
