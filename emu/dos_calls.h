// The simulated DOS's file functions for the emulated program, and the
// program's own handlers executed when DOS calls them.
//
// An INT 21h file call ends the session's slice (so nothing runs inside an
// emulator hook) and is made here between slices, with the program's
// registers. When the DOS calls a handler, the handler runs on the emulated
// processor as DOS calls it, until it returns to DOS's return stub (a HLT in
// the kernel segment, sim/dos.h):
// - interrupt 23h: the program's registers as at its INT 21h, on its own
//   stack below the INT 21h's frame, then INT 23h's (flags, CS, IP). Back at
//   the stub, SP tells the return: where it was, IRET or RETF 2; two bytes
//   short, RETF with the flags word left; the carry is what the handler left.
// - interrupt 24h: DOS's stack in the kernel segment holding the INT 21h's
//   frame, the program's AX, BX, CX, DX, SI, DI, BP, DS, ES and INT 24h's
//   frame; AH, AL, DI and BP:SI as DOS passes them. AL back at the stub is
//   the answer.
// Both are entered with IF and TF clear, as INT leaves them. Afterwards every
// register is put back as it was at the INT 21h, so the call returns to the
// program as DOS returns.
//
// A handler that calls DOS, waits for a key, ends the run another way or
// runs kHandlerInstructions without returning fails the run; one that is
// still running when the run limit passes makes it Stuck.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "emu/x86_cpu.h"
#include "sim/board.h"

namespace emu {

constexpr uint64_t kHandlerInstructions = 1'000'000;

// A slice of the processor as the session runs it (hooks, counters, clock).
struct HandlerSlice {
    SliceEnd slice;
    bool hook_stopped = false;  // a hook ended it (a fault, a service, a reset)
    std::string hook_failure;   // what that hook said, if it failed the run
};

class SliceSource {
public:
    virtual HandlerSlice run_slice(uint64_t budget) = 0;
    virtual std::string describe(const SliceEnd& slice) const = 0;

protected:
    ~SliceSource() = default;
};

class DosCalls final : public sim::HandlerCaller {
public:
    DosCalls(X86Cpu& cpu, sim::Board& board, SliceSource& slices);
    ~DosCalls();
    DosCalls(const DosCalls&) = delete;
    DosCalls& operator=(const DosCalls&) = delete;

    enum class End { Returned, Exited, Failed, Stuck };

    // The INT 21h just executed (CS:IP behind it); `deadline_ns` is the run's.
    End call(uint64_t deadline_ns);
    // A handler DOS called is running: no DOS call may be made now.
    bool in_handler() const { return in_handler_; }
    const std::string& failure() const { return failure_; }

    std::optional<sim::BreakReturn> call_break(sim::FarAddress handler) override;
    std::optional<uint8_t> call_critical_error(sim::FarAddress handler,
                                               const sim::CriticalErrorCall& call) override;

private:
    struct Context;
    Context save() const;
    void restore(const Context& context);
    void push(uint16_t value);
    bool run_handler(uint8_t vector, sim::FarAddress handler);

    X86Cpu& cpu_;
    sim::Board& board_;
    SliceSource& slices_;
    uint64_t deadline_ns_ = 0;
    bool in_handler_ = false;
    bool stuck_ = false;
    std::string failure_;
};

}  // namespace emu
