#include "emu/dos_calls.h"

namespace emu {

namespace {

constexpr uint32_t kFlagTrap = 0x0100;

uint32_t linear(uint16_t segment, uint16_t offset) {
    return uint32_t(segment) * 16 + offset;
}

std::string far_text(sim::FarAddress a) {
    return hex(a.segment, 4) + ":" + hex(a.offset, 4);
}

}  // namespace

struct DosCalls::Context {
    uint32_t eax, ebx, ecx, edx, esi, edi, ebp, esp, eflags;
    uint16_t ip, cs, ds, es, fs, gs, ss;
};

DosCalls::DosCalls(X86Cpu& cpu, sim::Board& board, SliceSource& slices)
    : cpu_(cpu), board_(board), slices_(slices) {
    board_.dos().set_handler_caller(this);
}

// A session made for the same board before this one went keeps its caller.
DosCalls::~DosCalls() {
    if (board_.dos().handler_caller() == this) board_.dos().set_handler_caller(nullptr);
}

DosCalls::Context DosCalls::save() const {
    return Context{cpu_.reg(UC_X86_REG_EAX),
                   cpu_.reg(UC_X86_REG_EBX),
                   cpu_.reg(UC_X86_REG_ECX),
                   cpu_.reg(UC_X86_REG_EDX),
                   cpu_.reg(UC_X86_REG_ESI),
                   cpu_.reg(UC_X86_REG_EDI),
                   cpu_.reg(UC_X86_REG_EBP),
                   cpu_.reg(UC_X86_REG_ESP),
                   cpu_.eflags(),
                   cpu_.ip(),
                   cpu_.cs(),
                   uint16_t(cpu_.reg(UC_X86_REG_DS)),
                   uint16_t(cpu_.reg(UC_X86_REG_ES)),
                   uint16_t(cpu_.reg(UC_X86_REG_FS)),
                   uint16_t(cpu_.reg(UC_X86_REG_GS)),
                   uint16_t(cpu_.reg(UC_X86_REG_SS))};
}

// A real-mode segment load would also reset a 4 GB limit the program loaded,
// so only the segment registers the handler changed are written back.
void DosCalls::restore(const Context& c) {
    const std::pair<uc_x86_reg, uint16_t> segments[] = {
        {UC_X86_REG_CS, c.cs}, {UC_X86_REG_DS, c.ds}, {UC_X86_REG_ES, c.es},
        {UC_X86_REG_FS, c.fs}, {UC_X86_REG_GS, c.gs}, {UC_X86_REG_SS, c.ss}};
    for (const auto& [id, value] : segments)
        if (cpu_.reg(id) != value) cpu_.set_reg(id, value);
    cpu_.set_reg(UC_X86_REG_EAX, c.eax);
    cpu_.set_reg(UC_X86_REG_EBX, c.ebx);
    cpu_.set_reg(UC_X86_REG_ECX, c.ecx);
    cpu_.set_reg(UC_X86_REG_EDX, c.edx);
    cpu_.set_reg(UC_X86_REG_ESI, c.esi);
    cpu_.set_reg(UC_X86_REG_EDI, c.edi);
    cpu_.set_reg(UC_X86_REG_EBP, c.ebp);
    cpu_.set_reg(UC_X86_REG_ESP, c.esp);
    cpu_.set_reg(UC_X86_REG_EFLAGS, c.eflags);
    cpu_.set_reg(UC_X86_REG_IP, c.ip);
}

void DosCalls::push(uint16_t value) {
    const uint16_t sp = uint16_t(cpu_.reg(UC_X86_REG_SP) - 2);
    cpu_.set_reg(UC_X86_REG_SP, sp);
    board_.memory().write16(linear(uint16_t(cpu_.reg(UC_X86_REG_SS)), sp), value);
}

DosCalls::End DosCalls::call(uint64_t deadline_ns) {
    deadline_ns_ = deadline_ns;
    stuck_ = false;
    failure_.clear();
    sim::DosRegisters r;
    r.ax = uint16_t(cpu_.reg(UC_X86_REG_AX));
    r.bx = uint16_t(cpu_.reg(UC_X86_REG_BX));
    r.cx = uint16_t(cpu_.reg(UC_X86_REG_CX));
    r.dx = uint16_t(cpu_.reg(UC_X86_REG_DX));
    r.si = uint16_t(cpu_.reg(UC_X86_REG_SI));
    r.di = uint16_t(cpu_.reg(UC_X86_REG_DI));
    r.bp = uint16_t(cpu_.reg(UC_X86_REG_BP));
    r.ds = uint16_t(cpu_.reg(UC_X86_REG_DS));
    r.es = uint16_t(cpu_.reg(UC_X86_REG_ES));
    switch (board_.dos().int21(r)) {
        case sim::DosCallEnd::Returned:
            break;
        case sim::DosCallEnd::Terminated:
            return End::Exited;
        case sim::DosCallEnd::Abandoned:
            return stuck_ ? End::Stuck : End::Failed;
    }
    cpu_.set_reg(UC_X86_REG_AX, r.ax);
    cpu_.set_reg(UC_X86_REG_DX, r.dx);
    const uint32_t flags = cpu_.eflags();
    cpu_.set_reg(UC_X86_REG_EFLAGS, r.carry ? flags | kFlagCarry : flags & ~kFlagCarry);
    return End::Returned;
}

std::optional<sim::BreakReturn> DosCalls::call_break(sim::FarAddress handler) {
    const Context program = save();
    // The INT 21h's frame on the program's stack, then INT 23h's.
    push(uint16_t(program.eflags));
    push(program.cs);
    push(program.ip);
    const uint16_t sp_at_call = uint16_t(cpu_.reg(UC_X86_REG_SP));
    push(uint16_t(program.eflags));
    push(sim::kDosKernelSegment);
    push(sim::kDosHandlerReturnOffset);
    const bool returned = run_handler(sim::kDosBreakVector, handler);
    const uint16_t sp_back = uint16_t(cpu_.reg(UC_X86_REG_SP));
    const bool carry = cpu_.eflags() & kFlagCarry;
    restore(program);
    if (!returned) return std::nullopt;
    return sim::BreakReturn{.carry = carry, .flags_left = sp_back != sp_at_call};
}

std::optional<uint8_t> DosCalls::call_critical_error(sim::FarAddress handler,
                                                     const sim::CriticalErrorCall& call) {
    const Context program = save();
    cpu_.set_reg(UC_X86_REG_SS, sim::kDosKernelSegment);
    cpu_.set_reg(UC_X86_REG_ESP, sim::kDosStackTop);
    push(uint16_t(program.eflags));
    push(program.cs);
    push(program.ip);
    for (uint32_t value : {uint32_t(program.es), uint32_t(program.ds), program.ebp, program.edi,
                           program.esi, program.edx, program.ecx, program.ebx, program.eax})
        push(uint16_t(value));
    push(uint16_t(program.eflags));
    push(sim::kDosKernelSegment);
    push(sim::kDosHandlerReturnOffset);
    cpu_.set_reg(UC_X86_REG_AX, uint16_t(call.ah << 8 | call.al));
    cpu_.set_reg(UC_X86_REG_DI, call.di);
    cpu_.set_reg(UC_X86_REG_BP, call.device.segment);
    cpu_.set_reg(UC_X86_REG_SI, call.device.offset);
    const bool returned = run_handler(sim::kDosCriticalErrorVector, handler);
    const uint8_t al = uint8_t(cpu_.reg(UC_X86_REG_AL));
    restore(program);
    if (!returned) return std::nullopt;
    return al;
}

// From the handler's first instruction to the HLT at the return stub.
bool DosCalls::run_handler(uint8_t vector, sim::FarAddress handler) {
    const std::string what = "int " + hex(vector, 2) + "h handler at " + far_text(handler);
    if (board_.clock().now_ns() >= deadline_ns_) {
        stuck_ = true;
        return false;
    }
    cpu_.set_reg(UC_X86_REG_EFLAGS, cpu_.eflags() & ~(kFlagInterrupt | kFlagTrap));
    cpu_.set_reg(UC_X86_REG_CS, handler.segment);
    cpu_.set_reg(UC_X86_REG_IP, handler.offset);
    const uint32_t stub = linear(sim::kDosKernelSegment, sim::kDosHandlerReturnOffset);
    in_handler_ = true;
    uint64_t executed = 0;
    bool returned = false;
    for (;;) {
        const HandlerSlice run = slices_.run_slice(kHandlerInstructions - executed);
        executed += run.slice.executed;
        if (run.hook_stopped) {
            failure_ = run.hook_failure.empty()
                           ? what + " ended the run instead of returning to DOS"
                           : run.hook_failure;
            break;
        }
        if (run.slice.error != UC_ERR_OK) {
            failure_ = slices_.describe(run.slice) + " (in the " + what + ")";
            break;
        }
        if (!run.slice.used_budget) {
            if (cpu_.linear_ip() - 1 == stub) {
                returned = true;
            } else {
                failure_ = what + " halted at " + cpu_.where();
            }
            break;
        }
        if (board_.clock().now_ns() >= deadline_ns_) {
            stuck_ = true;
            break;
        }
        if (executed >= kHandlerInstructions) {
            failure_ = what + " did not return to DOS within " +
                       std::to_string(kHandlerInstructions) + " instructions";
            break;
        }
    }
    in_handler_ = false;
    return returned;
}

}  // namespace emu
