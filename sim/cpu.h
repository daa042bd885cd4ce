// Processor state that the board and the program can observe: the interrupt
// flag, the machine status word, halt. The 4 GB limits and virtual-8086 mode
// are in processor.h, the cache over the flash window in flash_cache.h, A20 at
// the 8042 (kbc.h); Board::machine_status_word() is what SMSW shows.
//
// Not emulated here: instruction execution (the program runs natively or on
// the emulated CPU), segment registers, exceptions.
#pragma once

#include <cstdint>

namespace sim {

constexpr uint16_t kMswProtectionEnable = 0x0001;

struct Cpu {
    bool interrupt_flag = false;
    uint16_t machine_status_word = 0;
    bool halted = false;

    void reset() { *this = Cpu{}; }
};

}  // namespace sim
