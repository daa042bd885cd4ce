// The instruction encodings the emulator looks for in a program's bytes
// (16-bit code; a 66h or 67h prefix widens an operand or an address).
#pragma once

#include <cstdint>

namespace emu {

constexpr uint8_t kPrefixOperandSize = 0x66;
constexpr uint8_t kPrefixAddressSize = 0x67;
constexpr uint8_t kMaxPrefixes = 4;
constexpr bool is_size_prefix(uint8_t byte) {
    return byte == kPrefixOperandSize || byte == kPrefixAddressSize;
}

// IN and OUT, with an immediate port (two bytes) or the port in DX (one).
constexpr uint8_t kOpInImm8 = 0xE4;
constexpr uint8_t kOpInImm16 = 0xE5;
constexpr uint8_t kOpOutImm8 = 0xE6;
constexpr uint8_t kOpOutImm16 = 0xE7;
constexpr uint8_t kOpInDx8 = 0xEC;
constexpr uint8_t kOpInDx16 = 0xED;
constexpr uint8_t kOpOutDx8 = 0xEE;
constexpr uint8_t kOpOutDx16 = 0xEF;

constexpr uint8_t kOpTwoByte = 0x0F;
constexpr uint8_t kOpWbinvd = 0x09;   // 0F 09
constexpr uint8_t kOpMovToCr = 0x22;  // 0F 22 /r, always the register form
constexpr uint8_t kOpGroup7 = 0x01;   // 0F 01: SMSW is /4, LMSW /6

// ModRM: mod in bits 7-6 (11b the register form), reg 5-3, r/m 2-0.
constexpr uint8_t kModRmModMask = 0xC0;
constexpr uint8_t kModRmRegisterForm = 0xC0;
constexpr uint8_t kModRmRegMask = 0x38;
constexpr uint8_t kModRmRmMask = 0x07;
constexpr uint8_t kModRmRegCr0 = 0x00;
constexpr uint8_t kGroup7Smsw = 0x20;
constexpr uint8_t kGroup7Lmsw = 0x30;
// 16-bit addressing: the displacement a ModRM byte brings.
constexpr uint8_t kModRmDirect = 0x06;  // mod 00, r/m 110: disp16 alone
constexpr uint8_t kModRmDisp8 = 0x40;
constexpr uint8_t kModRmDisp16 = 0x80;

}  // namespace emu
