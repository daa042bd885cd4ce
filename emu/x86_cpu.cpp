#include "emu/x86_cpu.h"

#include <algorithm>
#include <cstdio>
#include <span>

#include "emu/x86_encoding.h"
#include "sim/board.h"

namespace emu {

namespace {

// uc_emu_start stops at this linear address; real-mode code can't fetch there.
constexpr uint64_t kNoStopAddress = 0xFFFFFFFF;

constexpr uint32_t kCr0ProtectionEnable = 0x00000001;
constexpr uint16_t kSelectorTi = 0x0004;  // local descriptor table
constexpr uint16_t kSelectorRplTi = 0x0007;
// Descriptor bytes 5 and 6: present + code/data type, granularity + limit 19-16.
constexpr uint8_t kDescriptorTypeMask = 0x98;  // P, S and the code bit
constexpr uint8_t kDescriptorData = 0x90;      // present data segment
constexpr uint8_t kDescriptorGranularity = 0x80;
constexpr uint32_t kLimitAllPages = 0xFFFFF;  // 4 KB units: 4 GB

// The blocks' instruction counts, cached by start address.
constexpr size_t kBlockCacheMask = 4095;

X86Cpu& cpu_of(void* self) {
    return *static_cast<X86Cpu*>(self);
}

uint32_t port_in_hook(uc_engine*, uint32_t port, int size, void* bus) {
    return static_cast<CpuBus*>(bus)->port_in(uint16_t(port), uint8_t(size));
}

void port_out_hook(uc_engine*, uint32_t port, int size, uint32_t value, void* bus) {
    static_cast<CpuBus*>(bus)->port_out(uint16_t(port), value, uint8_t(size));
}

void interrupt_hook(uc_engine*, uint32_t vector, void* bus) {
    static_cast<CpuBus*>(bus)->interrupt(uint8_t(vector));
}

// A quadword access (none of the program's, but the emulator allows it) is
// two dword cycles on the 486's 32-bit bus.
uint64_t flash_read(uc_engine*, uint64_t offset, unsigned size, void* bus) {
    CpuBus& b = *static_cast<CpuBus*>(bus);
    const uint32_t address = kFlashWindowBase + uint32_t(offset);
    if (size == 8) return b.mmio_read(address, 4) | uint64_t(b.mmio_read(address + 4, 4)) << 32;
    return b.mmio_read(address, uint8_t(size));
}

void flash_write(uc_engine*, uint64_t offset, unsigned size, uint64_t value, void* bus) {
    CpuBus& b = *static_cast<CpuBus*>(bus);
    const uint32_t address = kFlashWindowBase + uint32_t(offset);
    if (size == 8) {
        b.mmio_write(address, uint32_t(value), 4);
        b.mmio_write(address + 4, uint32_t(value >> 32), 4);
        return;
    }
    b.mmio_write(address, uint32_t(value), uint8_t(size));
}

const char* access_name(uc_mem_type type) {
    switch (type) {
        case UC_MEM_READ_UNMAPPED:
            return "read from unmapped memory";
        case UC_MEM_WRITE_UNMAPPED:
            return "write to unmapped memory";
        case UC_MEM_FETCH_UNMAPPED:
            return "fetch from unmapped memory";
        case UC_MEM_FETCH_PROT:
            return "fetch from non-executable memory";
        default:
            return "refused memory access";
    }
}

}  // namespace

#if defined(__SANITIZE_ADDRESS__)
// Unicorn 2.1.1 never frees one 32-byte array of each engine (its list of
// unmapped regions; fixed upstream after 2.1.1). The sanitizer's fast
// unwinder sees no further than the library's own frame, so the library's
// blocks are not counted as leaks at all: a session or X86Cpu never
// destroyed still shows by its own blocks, an engine it never closed doesn't.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libunicorn.so.2\n";
}
#endif

std::string hex(uint32_t value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "%0*X", digits, value);
    return text;
}

X86Cpu::X86Cpu(sim::Memory& memory, CpuBus& bus) : memory_(memory), bus_(bus) {
    // The behaviour below is that of the version built against; another
    // libunicorn.so.2 found before the build's RPATH would differ.
    unsigned major = 0;
    unsigned minor = 0;
    uc_version(&major, &minor);
    if (major != UC_API_MAJOR || minor != UC_API_MINOR) {
        open_error_ = "emulator: built for Unicorn " + std::to_string(UC_API_MAJOR) + "." +
                      std::to_string(UC_API_MINOR) + ", loaded " + std::to_string(major) + "." +
                      std::to_string(minor);
        return;
    }
    uc_err err = uc_open(UC_ARCH_X86, UC_MODE_16, &engine_);
    if (err != UC_ERR_OK) {
        open_error_ = std::string("emulator: ") + uc_strerror(err);
        engine_ = nullptr;
        return;
    }
    uc_hook hook;
    // Conventional memory is the board's buffer itself: no copy to keep in step.
    err = uc_mem_map_ptr(engine_, 0, memory.size(), UC_PROT_ALL, memory.data());
    if (err == UC_ERR_OK)
        err = uc_mmio_map(engine_, kFlashWindowBase, kFlashWindowBytes, flash_read, &bus_,
                          flash_write, &bus_);
    if (err == UC_ERR_OK)
        err = uc_hook_add(engine_, &hook, UC_HOOK_INSN, reinterpret_cast<void*>(port_in_hook),
                          &bus_, 1, 0, UC_X86_INS_IN);
    if (err == UC_ERR_OK)
        err = uc_hook_add(engine_, &hook, UC_HOOK_INSN, reinterpret_cast<void*>(port_out_hook),
                          &bus_, 1, 0, UC_X86_INS_OUT);
    if (err == UC_ERR_OK)
        err = uc_hook_add(engine_, &hook, UC_HOOK_INTR, reinterpret_cast<void*>(interrupt_hook),
                          &bus_, 1, 0);
    if (err == UC_ERR_OK)
        err = uc_hook_add(engine_, &hook, UC_HOOK_BLOCK, reinterpret_cast<void*>(on_block), this, 1,
                          0);
    if (err == UC_ERR_OK)
        err = uc_hook_add(engine_, &hook, UC_HOOK_MEM_INVALID, reinterpret_cast<void*>(on_refused),
                          this, 1, 0);
    if (err != UC_ERR_OK) {
        open_error_ = std::string("emulator set-up: ") + uc_strerror(err);
        uc_close(engine_);
        engine_ = nullptr;
        return;
    }
}

X86Cpu::~X86Cpu() {
    if (engine_) uc_close(engine_);
}

void X86Cpu::watch_code(uint32_t linear, uint32_t bytes, const std::vector<uint32_t>& starts) {
    if (linear >= memory_.size()) return;
    const std::span<const uint8_t> code(memory_.data() + linear,
                                        std::min<size_t>(bytes, memory_.size() - linear));
    for (const auto& [offset, kinds] : find_code_sites(code, starts))
        add_site(linear + offset, kinds);
    // Code translated before the sites were known would run without their
    // hooks. (Only then: a flush touches the engine's whole code buffer.)
    if (ran_) uc_ctl_remove_cache(engine_, uint64_t(linear), uint64_t(linear) + bytes);
}

void X86Cpu::watch_poll_loop(uint32_t linear, uint16_t pass_instructions) {
    if (linear >= memory_.size() || pass_instructions == 0) return;
    poll_pass_instructions_ = pass_instructions;
    add_site(linear, kPollLoop);
    if (ran_) uc_ctl_remove_cache(engine_, uint64_t(linear), uint64_t(linear) + 1);
}

void X86Cpu::add_site(uint32_t linear, uint8_t kinds) {
    uint8_t& hooked = sites_[linear];
    if (hooked == 0) {
        uc_hook hook;
        if (uc_hook_add(engine_, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(on_site), this,
                        linear, linear) != UC_ERR_OK) {
            sites_.erase(linear);
            return;
        }
    }
    hooked |= kinds;
}

// A hit is an instruction starting here: the scan's candidates that are not
// instruction starts never run their hook.
void X86Cpu::on_site(uc_engine*, uint64_t address, uint32_t, void* self) {
    X86Cpu& cpu = cpu_of(self);
    const uint32_t at = uint32_t(address);
    const auto site = cpu.sites_.find(at);
    if (site == cpu.sites_.end()) return;
    const uint8_t kinds = site->second;
    if (kinds & kAfterCr0Write) cpu.cr0_written();
    // A stop asked for since the block began ends the slice here, before
    // anything else of the block runs.
    if (cpu.stop_requested_ || cpu.stop_before_next_) {
        cpu.stop_before_next_ = false;
        cpu.stop_at_site(at);  // the block limit stays 0: a stop is pending
        return;
    }
    if ((kinds & kWbinvd) && cpu.memory_.read8(at) == kOpTwoByte &&
        cpu.memory_.read8(at + 1) == kOpWbinvd)
        cpu.bus_.caches_flushed();
    if ((kinds & kSmsw) && cpu.intercept_smsw_ && cpu.smsw_register_form(at)) {
        cpu.smsw_at_ = at;
        cpu.stop_at_site(at);  // counted once run() has executed it
    }
    if (kinds & kPollLoop) cpu.repeat_poll_passes();
}

// At the poll's loop head, its block counted (poll_loop.h): the passes the
// board takes are as many loop passes done, EBP moved on by them. Only after
// a pass has run, so that the status and the stack hold what each pass
// leaves; never the loop's last pass, nor past the slice's budget, so that
// the slice ends at the block it would have ended at.
void X86Cpu::repeat_poll_passes() {
    const uint32_t done = reg(UC_X86_REG_EBP);
    const uint32_t allowed = reg(UC_X86_REG_ESI);
    if (done == 0 || done >= allowed) return;
    const uint32_t result = reg(UC_X86_REG_DS) * 16 + reg(UC_X86_REG_EBX);
    const uint32_t kept = reg(UC_X86_REG_SS) * 16 + reg(UC_X86_REG_ESP) + 3;
    if (std::max(result + 1, kept) >= memory_.size()) return;
    const uint8_t status = memory_.read8(result + 1);
    if (memory_.read8(result) != 0 || memory_.read8(kept) != status) return;
    const uint64_t room =
        block_limit_ > executed_ ? (block_limit_ - executed_) / poll_pass_instructions_ : 0;
    const uint64_t most = std::min<uint64_t>(allowed - done - 1, room);
    if (most == 0) return;
    const uint32_t address = reg(UC_X86_REG_GS) * 16 + reg(UC_X86_REG_EDI);
    const uint64_t passes = bus_.repeat_polls(address, status, most);
    if (passes == 0) return;
    set_reg(UC_X86_REG_EBP, done + uint32_t(passes));
    executed_ += passes * poll_pass_instructions_;
}

void X86Cpu::stop_at_site(uint32_t site) {
    stopped_at_ = site;
    resume_ip_ = uint16_t(site - uint32_t(cs()) * 16);
    request_stop();
}

// Instructions are counted as their block starts; a stop before it leaves
// the block for the next slice. The hook runs for every block the engine
// executes, so its common path is one comparison and a cache hit.
void X86Cpu::on_block(uc_engine*, uint64_t address, uint32_t size, void* self) {
    X86Cpu& cpu = cpu_of(self);
    if (cpu.executed_ >= cpu.block_limit_) [[unlikely]] {
        cpu.block_boundary(uint32_t(address));
        return;
    }
    const BlockCount& cached = cpu.block_counts_[address & kBlockCacheMask];
    if (cached.pc != address || cached.size != size) [[unlikely]] {
        cpu.count_new_block(uint32_t(address), size);
        return;
    }
    cpu.block_ = cached;
    cpu.executed_ += cached.instructions;
}

// The budget spent or a stop asked for: the slice ends before this block.
[[gnu::noinline]] void X86Cpu::block_boundary(uint32_t address) {
    if (stop_requested_) return;  // the engine stops before this block
    used_budget_ = !stop_before_next_;
    stop_before_next_ = false;
    resume_ip_ = uint16_t(address - uint32_t(cs()) * 16);
    request_stop();
}

// A block not in the cache: the engine's count, kept. A block translated
// anew (code changed) under the same start is told by its size.
[[gnu::noinline]] void X86Cpu::count_new_block(uint32_t pc, uint32_t size) {
    uc_tb tb{};
    block_ = BlockCount{pc, uint16_t(size), 0};
    if (uc_ctl_request_cache(engine_, uint64_t(pc), &tb) != UC_ERR_OK) return;
    block_.instructions = tb.icount;
    block_counts_[pc & kBlockCacheMask] = block_;
    executed_ += tb.icount;
}

// The instructions of the current block from `site` on, which a stop there
// kept from running: the engine's count for a block starting at the site,
// which ends where the current one does.
uint64_t X86Cpu::not_executed_from(uint32_t site) const {
    const uint32_t end = block_.pc + block_.size;
    if (site == block_.pc) return block_.instructions;
    if (site < block_.pc || site >= end) return 0;
    uc_tb tail{};
    if (uc_ctl_request_cache(engine_, uint64_t(site), &tail) != UC_ERR_OK) return 0;
    const uint64_t tail_end = tail.pc + tail.size;
    if (tail_end == end) return tail.icount;
    // The current block was cut short (a length or page bound) where one
    // from the site is not: take off what lies beyond the current block.
    uc_tb beyond{};
    if (tail_end > end && uc_ctl_request_cache(engine_, uint64_t(end), &beyond) == UC_ERR_OK &&
        beyond.pc + beyond.size == tail_end && beyond.icount < tail.icount)
        return tail.icount - beyond.icount;
    return 0;
}

void X86Cpu::cr0_written() {
    const bool protected_mode = reg(UC_X86_REG_CR0) & kCr0ProtectionEnable;
    if (protected_mode == protected_mode_) return;
    protected_mode_ = protected_mode;
    // The selectors still hold what was loaded in protected mode: this is the
    // instruction right behind the MOV to CR0 that cleared PE.
    if (!protected_mode && data_segments_flat()) bus_.flat_limits_loaded();
}

bool X86Cpu::data_segments_flat() const {
    uc_x86_mmr gdtr{};
    uc_reg_read(engine_, UC_X86_REG_GDTR, &gdtr);
    for (uc_x86_reg segment : {UC_X86_REG_DS, UC_X86_REG_ES, UC_X86_REG_FS, UC_X86_REG_GS}) {
        const uint16_t selector = uint16_t(reg(segment));
        const uint32_t index = selector & ~kSelectorRplTi;
        if (index == 0 || (selector & kSelectorTi) || index + 7 > gdtr.limit) return false;
        const uint64_t at = gdtr.base + index;
        if (at + 8 > memory_.size()) return false;
        const uint8_t* d = memory_.data() + at;
        const uint32_t limit = uint32_t(d[0] | d[1] << 8 | (d[6] & 0x0F) << 16);
        const bool pages = d[6] & kDescriptorGranularity;
        const bool data = (d[5] & kDescriptorTypeMask) == kDescriptorData;
        if (!data || !pages || limit != kLimitAllPages) return false;
    }
    return true;
}

bool X86Cpu::on_refused(uc_engine*, uc_mem_type type, uint64_t address, int size, int64_t,
                        void* self) {
    cpu_of(self).refused_access_ = std::string(access_name(type)) + " at " +
                                   hex(uint32_t(address), 8) + "h (" + std::to_string(size) +
                                   " bytes)";
    return false;
}

SliceEnd X86Cpu::run(uint64_t budget) {
    executed_ = 0;
    budget_ = budget;
    used_budget_ = false;
    stop_before_next_ = false;
    resume_ip_.reset();
    refused_access_.clear();
    const uint16_t extra_bits = bus_.extra_msw_bits();
    intercept_smsw_ = extra_bits != 0;
    for (;;) {
        smsw_at_.reset();
        stopped_at_.reset();
        stop_requested_ = false;
        block_limit_ = budget_;
        block_ = BlockCount{};
        ran_ = true;
        const uc_err err = uc_emu_start(engine_, linear_ip(), kNoStopAddress, 0, 0);
        if (stopped_at_) executed_ -= std::min(executed_, not_executed_from(*stopped_at_));
        // A block hook's stop leaves EIP as the engine last wrote it, maybe
        // in an earlier block: the IP is put back from what the hook saw.
        if (resume_ip_) set_reg(UC_X86_REG_EIP, *resume_ip_);
        resume_ip_.reset();
        if (err != UC_ERR_OK || !smsw_at_) return SliceEnd{executed_, used_budget_, err};
        execute_smsw(*smsw_at_, extra_bits);
        ++executed_;
    }
}

std::optional<uint8_t> X86Cpu::smsw_register_form(uint32_t linear) const {
    uint8_t length = 0;
    auto byte = [&](uint32_t i) { return memory_.read8(linear + i); };
    while (length < kMaxPrefixes && is_size_prefix(byte(length)))
        ++length;
    if (byte(length) != kOpTwoByte || byte(length + 1) != kOpGroup7) return std::nullopt;
    const uint8_t modrm = byte(length + 2);
    if ((modrm & kModRmModMask) != kModRmRegisterForm || (modrm & kModRmRegMask) != kGroup7Smsw)
        return std::nullopt;
    return uint8_t(length + 3);
}

void X86Cpu::execute_smsw(uint32_t linear, uint16_t extra_bits) {
    static constexpr uc_x86_reg kWord[] = {UC_X86_REG_AX, UC_X86_REG_CX, UC_X86_REG_DX,
                                           UC_X86_REG_BX, UC_X86_REG_SP, UC_X86_REG_BP,
                                           UC_X86_REG_SI, UC_X86_REG_DI};
    static constexpr uc_x86_reg kDword[] = {UC_X86_REG_EAX, UC_X86_REG_ECX, UC_X86_REG_EDX,
                                            UC_X86_REG_EBX, UC_X86_REG_ESP, UC_X86_REG_EBP,
                                            UC_X86_REG_ESI, UC_X86_REG_EDI};
    const uint8_t length = *smsw_register_form(linear);
    bool dword = false;
    for (uint8_t i = 0; i + 3 < length; ++i)
        dword |= memory_.read8(linear + i) == kPrefixOperandSize;
    const uint8_t rm = memory_.read8(linear + length - 1) & kModRmRmMask;
    const uint32_t value = reg(UC_X86_REG_CR0) | extra_bits;
    if (dword) {
        set_reg(kDword[rm], value);
    } else {
        set_reg(kWord[rm], uint16_t(value));
    }
    set_reg(UC_X86_REG_EIP, uint16_t(linear - uint32_t(cs()) * 16 + length));
}

void X86Cpu::stop() {
    request_stop();
}

void X86Cpu::request_stop() {
    stop_requested_ = true;
    block_limit_ = 0;
    uc_emu_stop(engine_);
}

uint32_t X86Cpu::reg(uc_x86_reg id) const {
    uint64_t value = 0;
    uc_reg_read(engine_, id, &value);
    switch (id) {
        case UC_X86_REG_CS:
        case UC_X86_REG_DS:
        case UC_X86_REG_ES:
        case UC_X86_REG_FS:
        case UC_X86_REG_GS:
        case UC_X86_REG_SS:
        case UC_X86_REG_IP:
        case UC_X86_REG_AX:
        case UC_X86_REG_BX:
        case UC_X86_REG_CX:
        case UC_X86_REG_DX:
        case UC_X86_REG_SP:
        case UC_X86_REG_BP:
        case UC_X86_REG_SI:
        case UC_X86_REG_DI:
            return uint16_t(value);
        case UC_X86_REG_AL:
        case UC_X86_REG_AH:
        case UC_X86_REG_BL:
        case UC_X86_REG_BH:
        case UC_X86_REG_CL:
        case UC_X86_REG_CH:
        case UC_X86_REG_DL:
        case UC_X86_REG_DH:
            return uint8_t(value);
        default:
            return uint32_t(value);
    }
}

void X86Cpu::set_reg(uc_x86_reg id, uint32_t value) {
    uint64_t wide = value;
    uc_reg_write(engine_, id, &wide);
}

namespace {

std::string where_at(uint16_t segment, uint32_t linear) {
    const uint16_t offset = uint16_t(linear - uint32_t(segment) * 16);
    return hex(segment, 4) + ":" + hex(offset, 4) + " (linear " + hex(linear, 5) + "h)";
}

}  // namespace

std::string X86Cpu::where() const {
    return where_at(cs(), linear_ip());
}

// Inside a memory-mapped I/O callback EIP is wherever the engine last wrote
// it (a code hook in this block, or an earlier block): the block is named.
std::string X86Cpu::where_in_mmio() const {
    if (block_.size != 0) return "in the block at " + where_at(cs(), block_.pc);
    return "at " + where();
}

}  // namespace emu
