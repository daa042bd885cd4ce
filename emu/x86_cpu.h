// The emulated processor: a Unicorn x86 engine in 16-bit mode, its memory map
// and the hooks through which the simulated PC sees its bus cycles. Policy
// (what a port or an interrupt means, when a run ends) lives with the caller.
//
// Memory map: conventional memory is the board's own buffer, so the emulated
// program and the board read and write the same bytes; the flash window
// FFFE0000h-FFFFFFFFh is memory-mapped I/O routed to the board. Everything
// else above 1 MB is unmapped (an access to it ends the run; the high memory
// area with the A20 wrap is not emulated). The board writing over code the
// emulator has already translated would go unnoticed (host writes bypass its
// code cache); the board only ever writes data there.
//
// Instructions are counted a translation block at a time (the engine knows
// each block's count), so no hook runs per instruction. The few instructions
// the board must see one by one are found in the program's load module
// (watch_code, code_sites.h) and hooked where they stand: WBINVD, SMSW, the
// instruction after a MOV to CR0 or an LMSW, and the instruction after each
// IN and OUT (bar OUT to the delay port), where a stop a port hook asks for
// takes effect before anything else runs. A slice ends at the first block
// boundary once its budget is spent, or at such a site. One more site is the
// loader's status poll loop (poll_loop.h), whose passes the bus may take
// over a run at a time, counted as if executed.
//
// Segment limits: the emulator keeps the descriptor caches but never checks
// a limit in real mode, so it can't tell unreal mode from real mode by itself.
// The round trip through protected mode is watched instead: behind each
// instruction that writes CR0, the hook sees CR0.PE go on and off, and on the
// way back checks that the selectors in DS, ES, FS and GS name 4 GB
// descriptors of the loaded GDT. The board then holds the limits (and faults
// a flat access without them, as a 486 would).
//
// SMSW on a board configured as a virtual-8086 machine shows PE set: then the
// hook stops before each register-form SMSW and the instruction is executed
// here with the board's bits. A memory-form SMSW is not intercepted.
//
// Code outside the watched load module is counted alike, but a CR0 write,
// WBINVD or SMSW there goes unseen, and a port hook's stop there lets the rest
// of its block run (with the session's hooks muted).
//
// How Unicorn 2.1.1 behaves here, found by trial: INT n calls the interrupt
// hook with IP already behind the INT and pushes and vectors nothing; a
// processor exception (divide error) calls the same hook; an invalid opcode
// ends uc_emu_start with UC_ERR_INSN_INVALID and IP at the opcode; HLT ends
// it with no error and IP behind the HLT; a code hook that stops it stops
// before its instruction, a block hook before its block; a stop from a port
// or memory hook lets the block run to its end. EIP is brought up to date at
// a code hook but not at every block: at a block hook and in a port or
// memory-mapped I/O callback it may hold an earlier IP.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <unicorn/unicorn.h>

#include "emu/code_sites.h"
#include "sim/flash_window.h"
#include "sim/memory.h"

namespace emu {

using sim::kFlashWindowBase;
using sim::kFlashWindowBytes;

constexpr uint32_t kFlagCarry = 0x0001;
constexpr uint32_t kFlagZero = 0x0040;
constexpr uint32_t kFlagInterrupt = 0x0200;

// What the processor's bus cycles and interrupts reach.
class CpuBus {
public:
    virtual ~CpuBus() = default;
    virtual uint32_t port_in(uint16_t port, uint8_t width) = 0;
    virtual void port_out(uint16_t port, uint32_t value, uint8_t width) = 0;
    virtual uint32_t mmio_read(uint32_t address, uint8_t width) = 0;
    virtual void mmio_write(uint32_t address, uint32_t value, uint8_t width) = 0;
    // An INT instruction or a processor exception, before any of it happens:
    // the emulator neither pushes nor vectors, and goes on after the INT.
    virtual void interrupt(uint8_t vector) = 0;
    // Back in real mode with DS, ES, FS and GS all holding 4 GB limits.
    virtual void flat_limits_loaded() = 0;
    // Bits SMSW shows beyond the emulated CR0: the protection-enable bit of a
    // virtual-8086 machine (a memory manager), which real mode can't produce.
    virtual uint16_t extra_msw_bits() = 0;
    // WBINVD, which the emulator executes as nothing: the board's cache model
    // must see it.
    virtual void caches_flushed() = 0;
    // At the status poll's loop head: up to `most` passes of the loop, each a
    // one-byte read at `address` that shows `status` and the delay write, done
    // on the board as the bus cycles would do them. Returns how many it did
    // (0: the loop runs on as it stands).
    virtual uint64_t repeat_polls(uint32_t address, uint8_t status, uint64_t most) = 0;
};

struct SliceEnd {
    uint64_t executed = 0;     // instructions completed in this slice
    bool used_budget = false;  // stopped because the budget ran out
    uc_err error = UC_ERR_OK;  // what Unicorn reported
};

class X86Cpu {
public:
    X86Cpu(sim::Memory& memory, CpuBus& bus);
    ~X86Cpu();
    X86Cpu(const X86Cpu&) = delete;
    X86Cpu& operator=(const X86Cpu&) = delete;

    // Hooks the instruction sites (see the header comment) in the code at
    // [linear, linear + bytes): the program's load module, before it runs.
    // `starts`: offsets in it where instructions begin (code_sites.h).
    void watch_code(uint32_t linear, uint32_t bytes, const std::vector<uint32_t>& starts = {});
    // The status poll's loop head (poll_loop.h) at `linear`: at each pass the
    // bus may take the passes to come (CpuBus::repeat_polls), which count as
    // `pass_instructions` each.
    void watch_poll_loop(uint32_t linear, uint16_t pass_instructions);

    // Runs from CS:IP until at least `budget` instructions have completed
    // (up to the end of the block that spends it), a hook calls stop(), HLT
    // executes, or the emulator gives up.
    SliceEnd run(uint64_t budget);
    void stop();
    // From a hook: the instruction in progress completes, the slice ends
    // before the next one, which the next run starts with.
    void stop_before_next() {
        stop_before_next_ = true;
        block_limit_ = 0;
    }

    uint32_t reg(uc_x86_reg id) const;  // zero-extended
    void set_reg(uc_x86_reg id, uint32_t value);
    uint16_t cs() const { return uint16_t(reg(UC_X86_REG_CS)); }
    uint16_t ip() const { return uint16_t(reg(UC_X86_REG_IP)); }
    uint32_t eflags() const { return reg(UC_X86_REG_EFLAGS); }
    bool interrupt_flag() const { return eflags() & kFlagInterrupt; }
    uint32_t linear_ip() const { return uint32_t(cs()) * 16 + ip(); }

    // "0810:0123 (linear 08223h)": where a report points the reader.
    std::string where() const;
    // From inside a memory-mapped I/O callback: "in the block at <where>",
    // the closest the engine can tell.
    std::string where_in_mmio() const;
    // The last access Unicorn refused (unmapped or protected), for the report.
    const std::string& refused_access() const { return refused_access_; }
    bool ok() const { return engine_ != nullptr; }
    const std::string& open_error() const { return open_error_; }

private:
    struct BlockCount {
        uint32_t pc = 0xFFFFFFFF;
        uint16_t size = 0;
        uint16_t instructions = 0;
    };
    static constexpr size_t kBlockCacheSize = 4096;  // direct-mapped by address

    void add_site(uint32_t linear, uint8_t kinds);
    static void on_site(uc_engine*, uint64_t, uint32_t, void* self);
    static void on_block(uc_engine*, uint64_t, uint32_t, void* self);
    void block_boundary(uint32_t address);
    void count_new_block(uint32_t pc, uint32_t size);
    uint64_t not_executed_from(uint32_t site) const;
    void stop_at_site(uint32_t site);
    void request_stop();
    void cr0_written();
    bool data_segments_flat() const;
    std::optional<uint8_t> smsw_register_form(uint32_t linear) const;  // its length
    void execute_smsw(uint32_t linear, uint16_t extra_bits);
    void repeat_poll_passes();
    static bool on_refused(uc_engine*, uc_mem_type type, uint64_t address, int size, int64_t,
                           void* self);

    uc_engine* engine_ = nullptr;
    std::string open_error_;
    sim::Memory& memory_;
    CpuBus& bus_;
    uint64_t executed_ = 0;
    uint64_t budget_ = 0;
    // The block hook's one test: at or past it the slice ends (the budget is
    // spent, a stop is asked for); 0 while a stop is pending.
    uint64_t block_limit_ = 0;
    bool used_budget_ = false;
    bool stop_before_next_ = false;
    bool stop_requested_ = false;        // the engine stops at the next site or block
    bool ran_ = false;                   // the engine has translated code
    std::optional<uint16_t> resume_ip_;  // where a stopped slice goes on
    bool protected_mode_ = false;        // CR0.PE behind the last CR0 write
    std::unordered_map<uint32_t, uint8_t> sites_;
    std::array<BlockCount, kBlockCacheSize> block_counts_{};
    BlockCount block_;                    // the block running now
    std::optional<uint32_t> stopped_at_;  // a site stopped the slice inside block_
    bool intercept_smsw_ = false;         // only while SMSW must show extra bits
    std::optional<uint32_t> smsw_at_;     // an SMSW stopped the slice before executing
    uint16_t poll_pass_instructions_ = 0;
    std::string refused_access_;
};

std::string hex(uint32_t value, int digits);

}  // namespace emu
