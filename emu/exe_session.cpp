#include "emu/exe_session.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "emu/dos_calls.h"
#include "emu/mz_image.h"
#include "emu/poll_loop.h"
#include "emu/symbol_map.h"
#include "emu/x86_cpu.h"

namespace emu {

namespace {

// A 486DX at 33 MHz: about one clock per instruction of this kind of code.
// Instructions cost no board time (the host build has none to count); this
// only turns the run limit into instructions, for code that never reaches
// the board.
constexpr uint64_t kInstructionNs = 30;
// Instructions between two looks at the clock and the limits: 30 ms at the estimate.
constexpr uint64_t kSliceInstructions = 1'000'000;

constexpr uint8_t kOpInt = 0xCD;
constexpr uint8_t kOpHlt = 0xF4;
constexpr uint16_t kIntBytes = 2;
constexpr uint32_t kInitialFlags = 0x0002;  // bit 1 always reads 1

constexpr uint8_t kVideoVector = 0x10;
constexpr uint8_t kKeyboardVector = 0x16;
constexpr uint8_t kDosVector = 0x21;
constexpr uint8_t kVideoSetMode = 0x00;
constexpr uint8_t kVideoGetMode = 0x0F;
constexpr uint8_t kKeyboardRead = 0x10;
constexpr uint8_t kKeyboardStatus = 0x11;
constexpr uint8_t kDosTerminate = 0x4C;

std::string where_at(uint16_t segment, uint16_t offset) {
    return hex(segment, 4) + ":" + hex(offset, 4) + " (linear " +
           hex(uint32_t(segment) * 16 + offset, 5) + "h)";
}

std::string map_beside(const std::string& exe_path) {
    return std::filesystem::path(exe_path).replace_extension(".MAP").string();
}

class ExeSession final : public sim::Session, private CpuBus, private SliceSource {
public:
    ExeSession(sim::Board& board, const std::string& exe_path, const std::string& map_path,
               const ExeOptions& options);

    sim::RunEnd run() override;
    const char* backend() const override { return "exe"; }
    sim::Board& board() override { return board_; }
    std::string failure() const override { return failure_; }
    std::string symbol_at(uint16_t segment, uint16_t offset) const override;
    bool write_program_byte(const std::string& symbol, uint32_t offset, uint8_t value) override;

    ExeCounters counters() const { return {instructions_, hook_calls_, repeated_polls_}; }

private:
    enum class Stop { None, WaitForKey, Exit, Restart, Fail, DosCall, PowerCut };

    void load(const std::string& exe_path, const std::string& map_path);

    uint32_t port_in(uint16_t port, uint8_t width) override;
    void port_out(uint16_t port, uint32_t value, uint8_t width) override;
    uint32_t mmio_read(uint32_t address, uint8_t width) override;
    void mmio_write(uint32_t address, uint32_t value, uint8_t width) override;
    void interrupt(uint8_t vector) override;
    void flat_limits_loaded() override;
    void caches_flushed() override { board_.flush_caches(); }
    uint16_t extra_msw_bits() override { return board_.machine_status_word(); }
    uint64_t repeat_polls(uint32_t address, uint8_t status, uint64_t most) override;
    bool stopping() const { return stop_ != Stop::None; }
    // After every bus access: what the board answers ends the run or pauses
    // it for a key (None goes on).
    void after_access() {
        const sim::BoardAnswer answer = board_.answer();
        if (answer != sim::BoardAnswer::None) take_answer(answer);
    }
    [[gnu::noinline]] void take_answer(sim::BoardAnswer answer);

    void video_service(uint16_t int_ip);
    void keyboard_service(uint16_t int_ip);
    void dos_service(uint16_t int_ip);
    void unsupported(uint8_t vector, uint16_t int_ip);
    void stop_with(Stop stop);
    void fail_in_hook(const std::string& why);
    void set_flag(uint32_t flag, bool set);
    void sync_interrupt_flag() { board_.cpu().interrupt_flag = cpu_.interrupt_flag(); }
    // A hook is a point where the processor could take an interrupt. The
    // board reads the interrupt flag at a port read (the 8042's idle rule),
    // in a service and in the interrupt window, which does nothing while the
    // 8042 holds no bytes: at other hooks the register read is left out.
    void touch_board(bool board_reads_flag = false) {
        ++hook_calls_;
        if (board_reads_flag || board_.kbc().output_waiting()) interrupt_window();
    }
    [[gnu::noinline]] void interrupt_window() {
        sync_interrupt_flag();
        board_.interrupt_window();
    }
    sim::RunEnd finish(sim::RunEnd end);
    std::string describe(const SliceEnd& slice) const override;
    HandlerSlice run_slice(uint64_t budget) override;
    std::optional<sim::RunEnd> dos_call(uint64_t deadline);

    sim::Board& board_;
    X86Cpu cpu_;
    DosCalls dos_calls_{cpu_, board_, *this};
    SymbolMap symbols_;
    ExeOptions options_;
    EntryState entry_;
    std::string failure_;
    std::optional<sim::RunEnd> final_;
    Stop stop_ = Stop::None;
    uint64_t instructions_ = 0;
    uint64_t hook_calls_ = 0;
    uint64_t repeated_polls_ = 0;
};

ExeSession::ExeSession(sim::Board& board, const std::string& exe_path, const std::string& map_path,
                       const ExeOptions& options)
    : board_(board), cpu_(board.memory(), *this), options_(options) {
    if (!cpu_.ok()) {
        failure_ = cpu_.open_error();
        return;
    }
    load(exe_path, map_path.empty() ? map_beside(exe_path) : map_path);
}

void ExeSession::load(const std::string& exe_path, const std::string& map_path) {
    std::ifstream exe(exe_path, std::ios::binary);
    if (!exe) {
        failure_ = "cannot read " + exe_path;
        return;
    }
    const std::vector<uint8_t> file{std::istreambuf_iterator<char>(exe),
                                    std::istreambuf_iterator<char>()};
    if (exe.bad()) {
        failure_ = "cannot read " + exe_path;
        return;
    }

    std::ifstream map(map_path);
    if (map) {
        symbols_ = SymbolMap::parse(map);
    } else {
        // The program runs without it; only symbol_at has nothing to say.
        board_.trace().record(sim::TraceEvent{.time_ns = board_.clock().now_ns(),
                                              .kind = sim::TraceKind::Note,
                                              .what = "no symbol map " + map_path});
    }

    const sim::BoardConfig& config = board_.config();
    board_.dos().create_program_psp();
    const LoadResult loaded =
        load_mz(file, config.psp_segment, board_.dos().memory_top(), board_.memory());
    if (!loaded.ok) {
        failure_ = exe_path + ": " + loaded.error;
        return;
    }
    entry_ = loaded.entry;
    // The map's symbols are where the code can be decoded from; without it
    // the load module is scanned byte by byte.
    const uint32_t module = uint32_t(entry_.load_segment) * 16;
    cpu_.watch_code(module, entry_.module_bytes, symbols_.offsets());
    if (options_.repeat_polls) {
        const std::span<const uint8_t> code(board_.memory().data() + module, entry_.module_bytes);
        if (const std::optional<PollLoop> loop = find_poll_loop(code, symbols_))
            cpu_.watch_poll_loop(module + loop->head, loop->pass_instructions);
    }
    cpu_.set_reg(UC_X86_REG_CS, entry_.cs);
    cpu_.set_reg(UC_X86_REG_IP, entry_.ip);
    cpu_.set_reg(UC_X86_REG_SS, entry_.ss);
    cpu_.set_reg(UC_X86_REG_ESP, entry_.sp);
    cpu_.set_reg(UC_X86_REG_DS, config.psp_segment);
    cpu_.set_reg(UC_X86_REG_ES, config.psp_segment);
    cpu_.set_reg(UC_X86_REG_FS, 0);
    cpu_.set_reg(UC_X86_REG_GS, 0);
    // The program starts with the interrupt flag the board's DOS left it.
    cpu_.set_reg(UC_X86_REG_EFLAGS,
                 kInitialFlags | (board_.cpu().interrupt_flag ? kFlagInterrupt : 0));
}

sim::RunEnd ExeSession::run() {
    if (final_) return *final_;
    if (!failure_.empty()) return finish(sim::RunEnd::Failed);
    if (!board_.check_power()) return finish(sim::RunEnd::PowerCut);

    const uint64_t deadline = board_.clock().now_ns() + board_.config().run_limit_ns;
    const uint64_t instruction_limit =
        instructions_ + board_.config().run_limit_ns / kInstructionNs;
    for (;;) {
        stop_ = Stop::None;
        const SliceEnd slice = cpu_.run(kSliceInstructions);
        instructions_ += slice.executed;
        sync_interrupt_flag();
        board_.interrupt_window();
        if (stop_ == Stop::None && !board_.check_power()) stop_ = Stop::PowerCut;

        switch (stop_) {
            case Stop::WaitForKey:
                return sim::RunEnd::WaitingForKey;
            case Stop::Exit:
                return finish(sim::RunEnd::Exited);
            case Stop::Restart:
                return finish(sim::RunEnd::Restarted);
            case Stop::Fail:
                return finish(sim::RunEnd::Failed);
            case Stop::PowerCut:
                return finish(sim::RunEnd::PowerCut);
            case Stop::DosCall:
                if (const std::optional<sim::RunEnd> end = dos_call(deadline)) return finish(*end);
                continue;
            case Stop::None:
                break;
        }
        if (slice.error != UC_ERR_OK) {
            failure_ = describe(slice);
            return finish(sim::RunEnd::Failed);
        }
        if (!slice.used_budget) {
            // Nothing stopped the slice but the processor itself: HLT. With no
            // interrupt source on the board nothing wakes it, whatever IF says.
            if (board_.memory().read8(cpu_.linear_ip() - 1) == kOpHlt) {
                board_.cpu().halted = true;
                return finish(sim::RunEnd::Halted);
            }
            failure_ = "emulation ended without a cause at " + cpu_.where();
            return finish(sim::RunEnd::Failed);
        }
        if (board_.clock().now_ns() >= deadline || instructions_ >= instruction_limit)
            return finish(sim::RunEnd::Stuck);
    }
}

// A file call runs between slices: a handler DOS calls is a slice of its own.
std::optional<sim::RunEnd> ExeSession::dos_call(uint64_t deadline) {
    if (!board_.check_power()) return sim::RunEnd::PowerCut;
    const DosCalls::End end = dos_calls_.call(deadline);
    if (!board_.check_power()) return sim::RunEnd::PowerCut;  // in a handler DOS called
    switch (end) {
        case DosCalls::End::Returned:
            break;
        case DosCalls::End::Exited:
            return sim::RunEnd::Exited;
        case DosCalls::End::Stuck:
            return sim::RunEnd::Stuck;
        case DosCalls::End::Failed:
            failure_ = dos_calls_.failure().empty() ? "a DOS call was abandoned at " + cpu_.where()
                                                    : dos_calls_.failure();
            return sim::RunEnd::Failed;
    }
    if (board_.clock().now_ns() >= deadline) return sim::RunEnd::Stuck;
    return std::nullopt;
}

HandlerSlice ExeSession::run_slice(uint64_t budget) {
    stop_ = Stop::None;
    const SliceEnd slice = cpu_.run(budget);
    instructions_ += slice.executed;
    sync_interrupt_flag();
    board_.interrupt_window();
    HandlerSlice result{slice, stop_ != Stop::None, stop_ == Stop::Fail ? failure_ : ""};
    stop_ = Stop::None;
    return result;
}

sim::RunEnd ExeSession::finish(sim::RunEnd end) {
    final_ = end;
    return end;
}

std::string ExeSession::describe(const SliceEnd& slice) const {
    if (!cpu_.refused_access().empty())
        return cpu_.refused_access() + ", instruction at " + cpu_.where();
    if (slice.error == UC_ERR_INSN_INVALID) {
        const uint32_t at = cpu_.linear_ip();
        const sim::Memory& memory = board_.memory();
        return "invalid instruction " + hex(memory.read8(at), 2) + " " +
               hex(memory.read8(at + 1), 2) + " at " + cpu_.where();
    }
    return std::string("emulator: ") + uc_strerror(slice.error) + " at " + cpu_.where();
}

std::string ExeSession::symbol_at(uint16_t segment, uint16_t offset) const {
    if (entry_.module_bytes == 0 || segment != entry_.cs) return {};
    const uint32_t from_module = uint32_t(entry_.cs - entry_.load_segment) * 16 + offset;
    if (from_module > 0xFFFF) return {};
    return symbols_.name_at(uint16_t(from_module));
}

// Conventional memory is the emulated CPU's own: a byte written there is
// what the program reads next.
bool ExeSession::write_program_byte(const std::string& symbol, uint32_t offset, uint8_t value) {
    const std::optional<uint16_t> at = symbols_.offset_of(symbol);
    if (entry_.module_bytes == 0 || !at) return false;
    board_.memory().write8(uint32_t(entry_.load_segment) * 16 + *at + offset, value);
    return true;
}

// The board is consulted at every hook; CLI, STI, POPF and IRET have no
// event of their own, so the interrupt flag is brought along here. A stop
// takes effect at the end of the translation block, so the rest of the block
// reaches nothing once the run is ending.
uint32_t ExeSession::port_in(uint16_t port, uint8_t width) {
    if (stopping()) return 0xFFFFFFFF;
    touch_board(true);
    const uint32_t value = board_.port_read(port, width);
    after_access();
    return value;
}

void ExeSession::port_out(uint16_t port, uint32_t value, uint8_t width) {
    if (stopping()) return;
    touch_board();
    board_.port_write(port, value, width);
    after_access();
}

uint32_t ExeSession::mmio_read(uint32_t address, uint8_t width) {
    if (stopping()) return 0xFFFFFFFF;
    touch_board();
    const uint32_t value = board_.phys_read(address, width);
    after_access();
    return value;
}

// Each pass would reach the board twice, at the read's hook and the delay
// write's; with IF set and the 8042 holding bytes, each of those hooks is an
// interrupt window the BIOS takes them at, so the passes are left to run.
uint64_t ExeSession::repeat_polls(uint32_t address, uint8_t status, uint64_t most) {
    if (stopping() || (board_.kbc().output_waiting() && cpu_.interrupt_flag())) return 0;
    const uint64_t passes = board_.repeat_busy_polls(address, status, most);
    hook_calls_ += 2 * passes;
    repeated_polls_ += passes;
    return passes;
}

void ExeSession::mmio_write(uint32_t address, uint32_t value, uint8_t width) {
    if (stopping()) return;
    touch_board();
    board_.phys_write(address, value, width);
    after_access();
}

void ExeSession::take_answer(sim::BoardAnswer answer) {
    switch (answer) {
        case sim::BoardAnswer::None:
            return;
        case sim::BoardAnswer::PowerLost:
            stop_with(Stop::PowerCut);
            return;
        case sim::BoardAnswer::Reset:
            stop_with(Stop::Restart);
            return;
        case sim::BoardAnswer::Fault:
            // The access a 486 would have faulted on (no 4 GB limit loaded).
            failure_ = board_.fault_text() + ", instruction " + cpu_.where_in_mmio();
            stop_with(Stop::Fail);
            return;
        case sim::BoardAnswer::WaitingForKey:
            // A poll of the empty 8042 with interrupts masked: the read
            // completes and the run pauses before the next instruction, so the
            // poll goes on exactly where it was once a key is typed.
            stop_ = Stop::WaitForKey;
            cpu_.stop_before_next();
            return;
    }
}

void ExeSession::flat_limits_loaded() {
    ++hook_calls_;
    board_.load_flat_limits();
}

// Unicorn hands over an INT before the processor pushes anything and resumes
// behind it, so a service here is the whole INT ... IRET: the flags the
// program had (its interrupt flag included) stay, but for the result flags
// the service sets.
void ExeSession::interrupt(uint8_t vector) {
    if (stopping()) return;
    touch_board(true);
    if (!board_.check_power()) {
        stop_with(Stop::PowerCut);
        return;
    }
    const uint16_t int_ip = uint16_t(cpu_.ip() - kIntBytes);
    const uint32_t int_at = uint32_t(cpu_.cs()) * 16 + int_ip;
    const bool software =
        board_.memory().read8(int_at) == kOpInt && board_.memory().read8(int_at + 1) == vector;
    if (!software) {
        fail_in_hook("processor exception " + hex(vector, 2) + "h at " + cpu_.where());
        return;
    }
    switch (vector) {
        case kVideoVector:
            video_service(int_ip);
            break;
        case kKeyboardVector:
            keyboard_service(int_ip);
            break;
        case kDosVector:
            dos_service(int_ip);
            break;
        default:
            unsupported(vector, int_ip);
            break;
    }
}

void ExeSession::video_service(uint16_t int_ip) {
    switch (cpu_.reg(UC_X86_REG_AH)) {
        case kVideoSetMode:
            board_.bios().set_video_mode(uint8_t(cpu_.reg(UC_X86_REG_AL)));
            return;
        case kVideoGetMode:
            cpu_.set_reg(UC_X86_REG_AL, board_.bios().get_video_mode());
            cpu_.set_reg(UC_X86_REG_AH, sim::kScreenColumns);
            cpu_.set_reg(UC_X86_REG_BH, 0);  // active page
            return;
        default:
            unsupported(kVideoVector, int_ip);
    }
}

void ExeSession::keyboard_service(uint16_t int_ip) {
    switch (cpu_.reg(UC_X86_REG_AH)) {
        case kKeyboardRead:
            if (!board_.bios().key_ready_for_read()) {
                // The BIOS would wait inside the call; here the run pauses
                // before the INT, which reads again once a key is typed. The
                // service is on record once, with the key it returns.
                cpu_.set_reg(UC_X86_REG_IP, int_ip);
                stop_with(Stop::WaitForKey);
                return;
            }
            cpu_.set_reg(UC_X86_REG_AX, *board_.bios().read_key());
            return;
        case kKeyboardStatus:
            if (std::optional<uint16_t> key = board_.bios().peek_key()) {
                cpu_.set_reg(UC_X86_REG_AX, *key);
                set_flag(kFlagZero, false);
            } else {
                set_flag(kFlagZero, true);
            }
            return;
        default:
            unsupported(kKeyboardVector, int_ip);
    }
}

void ExeSession::dos_service(uint16_t int_ip) {
    const uint8_t function = uint8_t(cpu_.reg(UC_X86_REG_AH));
    if (dos_calls_.in_handler()) {
        fail_in_hook("int 21h function " + hex(function, 2) + "h at " +
                     where_at(cpu_.cs(), int_ip) +
                     " from a handler DOS called: DOS is not re-entered");
        return;
    }
    if (sim::Dos::provides(function)) {
        // The call is made once the slice has ended, behind the INT.
        cpu_.set_reg(UC_X86_REG_IP, uint16_t(int_ip + kIntBytes));
        stop_with(Stop::DosCall);
        return;
    }
    switch (function) {
        case kDosTerminate:
            board_.dos().terminate(uint8_t(cpu_.reg(UC_X86_REG_AL)));
            stop_with(Stop::Exit);
            return;
        default:
            unsupported(kDosVector, int_ip);
    }
}

void ExeSession::unsupported(uint8_t vector, uint16_t int_ip) {
    fail_in_hook("int " + hex(vector, 2) + "h function " + hex(cpu_.reg(UC_X86_REG_AH), 2) +
                 "h at " + where_at(cpu_.cs(), int_ip) + " is not provided by the board");
}

void ExeSession::fail_in_hook(const std::string& why) {
    board_.trace().record(sim::TraceEvent{
        .time_ns = board_.clock().now_ns(), .kind = sim::TraceKind::Note, .what = why});
    failure_ = why;
    stop_with(Stop::Fail);
}

void ExeSession::stop_with(Stop stop) {
    stop_ = stop;
    cpu_.stop();
}

void ExeSession::set_flag(uint32_t flag, bool set) {
    const uint32_t flags = cpu_.eflags();
    cpu_.set_reg(UC_X86_REG_EFLAGS, set ? flags | flag : flags & ~flag);
}

}  // namespace

}  // namespace emu

std::unique_ptr<sim::Session> make_exe_session(sim::Board& board, const std::string& exe_path,
                                               const std::string& map_path,
                                               const ExeOptions& options) {
    return std::make_unique<emu::ExeSession>(board, exe_path, map_path, options);
}

ExeCounters exe_counters(const sim::Session& session) {
    const auto* exe = dynamic_cast<const emu::ExeSession*>(&session);
    return exe ? exe->counters() : ExeCounters{};
}
