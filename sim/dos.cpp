#include "sim/dos.h"

#include "sim/board.h"

namespace sim {

namespace {

// Program segment prefix layout.
constexpr uint32_t kPspInt20 = 0x00;
constexpr uint32_t kPspMemoryTop = 0x02;
constexpr uint32_t kPspTerminateVector = 0x0A;  // 22h, 23h, 24h as found at load
constexpr uint32_t kPspDispatch = 0x50;         // INT 21h; RETF
constexpr uint32_t kPspTailLength = 0x80;
constexpr uint32_t kPspTail = 0x81;
constexpr uint8_t kFirstSavedVector = 0x22;
constexpr int kSavedVectors = 3;

constexpr uint8_t kOpInt = 0xCD;
constexpr uint8_t kOpRetf = 0xCB;
constexpr uint8_t kCarriageReturn = 0x0D;

constexpr uint16_t kFnTerminate = 0x4C00;

}  // namespace

void Dos::create_psp(uint16_t psp_segment, uint16_t memory_top) {
    Memory& memory = board_.memory();
    const uint32_t base = uint32_t(psp_segment) * 16;
    for (uint32_t i = 0; i < kPspBytes; ++i)
        memory.write8(base + i, 0);
    memory.write8(base + kPspInt20, kOpInt);
    memory.write8(base + kPspInt20 + 1, 0x20);
    memory.write16(base + kPspMemoryTop, memory_top);
    for (int v = 0; v < kSavedVectors; ++v)
        memory.write32(base + kPspTerminateVector + 4 * uint32_t(v),
                       memory.read32(4 * uint32_t(kFirstSavedVector + v)));
    memory.write8(base + kPspDispatch, kOpInt);
    memory.write8(base + kPspDispatch + 1, 0x21);
    memory.write8(base + kPspDispatch + 2, kOpRetf);
    memory.write8(base + kPspTailLength, 0);
    memory.write8(base + kPspTail, kCarriageReturn);
    psp_segment_ = psp_segment;
    memory_top_ = memory_top;
}

void Dos::terminate(uint8_t return_code) {
    exit_code_ = return_code;
    board_.record_service("int21.4C", kFnTerminate | return_code);
}

void Dos::reset() {
    psp_segment_ = 0;
    memory_top_ = 0;
    exit_code_.reset();
}

}  // namespace sim
