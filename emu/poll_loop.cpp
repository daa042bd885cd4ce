#include "emu/poll_loop.h"

#include <algorithm>
#include <array>

namespace emu {
namespace {

constexpr int kAny = -1;  // a call's displacement, checked by where it lands

// From the loop head to its backward jump, both included.
constexpr std::array<int, 50> kLoop = {
    0x66, 0x39, 0xF5,                    // cmp ebp, esi
    0x74, 0x2D,                          // je done
    0x67, 0x80, 0x3B, 0x00,              // cmp byte [ebx], 0
    0x75, 0x27,                          // jne done
    0x66, 0x89, 0xF8,                    // mov eax, edi
    0x66, 0xE8, kAny, kAny, kAny, kAny,  // call phys_read8
    0x67, 0x88, 0x44, 0x24, 0x03,        // mov [esp+3], al
    0x66, 0xE8, kAny, kAny, kAny, kAny,  // call io_delay
    0x67, 0x8A, 0x44, 0x24, 0x03,        // mov al, [esp+3]
    0x67, 0x88, 0x43, 0x01,              // mov [ebx+1], al
    0xC0, 0xE8, 0x07,                    // shr al, 7
    0x67, 0x88, 0x03,                    // mov [ebx], al
    0x66, 0x45,                          // inc ebp
    0xEB, 0xCE,                          // jmp head
};
constexpr uint16_t kLoopInstructions = 14;
constexpr uint32_t kReadCall = 14;   // where each call starts in kLoop
constexpr uint32_t kDelayCall = 25;
constexpr uint32_t kCallBytes = 6;

constexpr std::array<int, 6> kPhysRead8 = {0x65, 0x67, 0x8A, 0x00,  // mov al, gs:[eax]
                                           0x66, 0xC3};             // ret
constexpr uint16_t kPhysRead8Instructions = 2;
constexpr std::array<int, 7> kIoDelay = {0x66, 0x31, 0xC0,  // xor eax, eax
                                         0xE7, 0xEB,        // out 0EBh, ax
                                         0x66, 0xC3};       // ret
constexpr uint16_t kIoDelayInstructions = 3;

template <size_t N>
bool matches(std::span<const uint8_t> module, uint32_t at, const std::array<int, N>& pattern) {
    if (at > module.size() || module.size() - at < N) return false;
    for (size_t i = 0; i < N; ++i)
        if (pattern[i] != kAny && module[at + i] != uint8_t(pattern[i])) return false;
    return true;
}

// Where the call at `call` (66 E8 rel32) lands.
uint32_t call_target(std::span<const uint8_t> module, uint32_t call) {
    uint32_t displacement = 0;
    for (uint32_t i = 0; i < 4; ++i)
        displacement |= uint32_t(module[call + 2 + i]) << (8 * i);
    return call + kCallBytes + displacement;  // modulo 2^32, as the processor adds
}

}  // namespace

std::optional<PollLoop> find_poll_loop(std::span<const uint8_t> module, const SymbolMap& symbols) {
    const std::optional<uint16_t> poll = symbols.offset_of("poll_ready");
    const std::optional<uint16_t> read = symbols.offset_of("phys_read8");
    const std::optional<uint16_t> delay = symbols.offset_of("io_delay");
    if (!poll || !read || !delay) return std::nullopt;
    if (!matches(module, *read, kPhysRead8) || !matches(module, *delay, kIoDelay))
        return std::nullopt;
    // The loop lies inside poll_ready, ahead of the next symbol.
    uint32_t end = uint32_t(module.size());
    for (uint32_t offset : symbols.offsets())
        if (offset > *poll) {
            end = std::min<uint32_t>(end, offset);
            break;
        }
    for (uint32_t head = *poll; head + kLoop.size() <= end; ++head) {
        if (!matches(module, head, kLoop)) continue;
        if (call_target(module, head + kReadCall) != *read ||
            call_target(module, head + kDelayCall) != *delay)
            continue;
        return PollLoop{head, kLoopInstructions + kPhysRead8Instructions + kIoDelayInstructions};
    }
    return std::nullopt;
}

}  // namespace emu
