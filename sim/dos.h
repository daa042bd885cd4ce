// The DOS stand-in: the program segment prefix and memory block that DOS
// hands the program, and program termination.
//
// Not emulated (yet): files, the critical-error and Ctrl-C protocols.
#pragma once

#include <cstdint>
#include <optional>

namespace sim {

class Board;

constexpr uint32_t kPspBytes = 0x100;

// DOS's own Ctrl-Break (23h) and critical-error (24h) handlers, in the kernel
// below any program, as the vector table holds them before a program runs.
constexpr uint16_t kDosKernelSegment = 0x0290;
constexpr uint16_t kDosBreakOffset = 0x0123;
constexpr uint16_t kDosCriticalErrorOffset = 0x0456;

class Dos {
public:
    explicit Dos(Board& board) : board_(board) {}

    // Builds a PSP at `psp_segment`: INT 20h at offset 0, and at offset 2 the
    // first paragraph beyond the memory block, which reaches `memory_top`.
    void create_psp(uint16_t psp_segment, uint16_t memory_top);
    uint16_t psp_segment() const { return psp_segment_; }
    uint16_t memory_top() const { return memory_top_; }

    // Function 4Ch.
    void terminate(uint8_t return_code);
    std::optional<uint8_t> exit_code() const { return exit_code_; }

    void reset();

private:
    Board& board_;
    uint16_t psp_segment_ = 0;
    uint16_t memory_top_ = 0;
    std::optional<uint8_t> exit_code_;
};

}  // namespace sim
