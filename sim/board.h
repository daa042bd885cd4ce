// The simulated R86Tk PC: every device, the clock and the trace, behind the
// two buses a program uses (I/O ports and physical memory). Both ways of
// running a program, a host build bound to the board and a DOS executable on
// the emulated CPU, talk to the same Board.
//
// Port decode: 0CF8h-0CFFh the PIIX (configuration mechanism 1, reset control
// at 0CF9h), 60h and 64h the 8042, 70h and 71h the CMOS (each only while the
// PIIX's register 4Eh decodes it, piix.h), 3F2h and 372h the two floppy
// controllers' DORs, the CRT controller pairs; anything else (0EBh included)
// reads all ones and drops writes.
//
// Keyboard: a key typed goes into the 8042 (make and break codes, kbc.h). The
// BIOS's keyboard interrupt takes it from there into the BIOS buffer whenever
// the processor could take an interrupt: at interrupt_window(), which the
// backends call each time the program reaches the board (a service call, a
// port or flash access, an emulator hook) and when it sets IF again, and which
// does something only with IF set; type_key() with IF set; and in the BIOS
// keyboard services, which enable interrupts while they look. With IF clear
// the bytes wait in the controller for the program to read them at 60h.
//
// Waiting for a key at the 8042: kKbcIdleStatusReads status reads in a row
// that find the output and input buffers empty, with IF clear and nothing on
// the buses between them but delay writes to 0EBh, are a program polling for
// a key that can only come from outside (with IF clear no interrupt brings
// one). waiting_for_key_at_kbc() then holds until some other access. (Plain RAM
// accesses of the emulated CPU never reach the board, so they don't break the
// run; a poll that only touches RAM between reads is idle.)
//
// Physical bus above conventional RAM: an access above 1 MB needs the 4 GB
// segment limits (ProcessorFlags); without them it is a fault. Then the flash
// window: dword reads through the cache, byte and word reads and every write
// straight to the window's decode. Anything else above 1 MB reads all ones.
//
// What ends a run is the board's to say: every bus access leaves one
// BoardAnswer, answer(), and the backends ask for it once after each access
// instead of looking at the devices themselves (sim/session.h says what each
// answer makes of the run). In order, the first that holds:
// - PowerLost: the board has no power, from before the access or from a cut
//   that fell due during it. The run ends PowerCut.
// - Reset: a reset through 0CF9h or the 8042's reset line (the 8042 acts on a
//   pulse command once its own time has passed, seen at a later access). The
//   run ends Restarted.
// - Fault: an access the processor would have faulted on (also one a backend
//   saw itself, raise_fault). The run ends Failed with fault_text().
// - WaitingForKey, from a port read only: the read completed the 8042's idle
//   pattern. The run ends WaitingForKey behind the read and goes on with the
//   poll when run again.
// Reset and Fault hold until power_on(), and so does PowerLost.
//
// Events: the flash chip, the 8042 and DOS publish what they did as they do
// it (events(), board_events.h), and the board its power cuts and reset
// requests. The triggers below (when, type_when) and a cut armed at a program
// or a chip offset go by the chip's events; the board listens only while one
// of them waits.
//
// Power: a cut stops the board where it is. It comes from cut_power(), which
// any thread may call, or from a cut armed in the config (PowerCut). It takes
// effect at the next board access or check_power(); the flash chip keeps what
// the cut leaves (FlashChip::cut_power), and from then on the board serves
// nothing: reads return all ones, writes are lost, services do nothing, the
// clock stands. The backends end the run PowerCut. power_on() is the next
// power-on: the chip answers in read-array mode, the armed cut is armed again.
//
// Time: the clock moves only with what both backends see alike: port and
// flash window cycles, BIOS and DOS services, the disk's own delays.
// Conventional memory is the processor's own and costs nothing here (the
// emulated CPU's accesses never reach the board); instructions cost nothing.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sim/bios.h"
#include "sim/board_events.h"
#include "sim/bus.h"
#include "sim/clock.h"
#include "sim/cmos.h"
#include "sim/cpu.h"
#include "sim/crtc.h"
#include "sim/dos.h"
#include "sim/flash_cache.h"
#include "sim/flash_chip.h"
#include "sim/flash_window.h"
#include "sim/floppy.h"
#include "sim/kbc.h"
#include "sim/memory.h"
#include "sim/piix.h"
#include "sim/processor.h"
#include "sim/trace.h"

namespace sim {

constexpr uint16_t kDelayPort = 0xEB;
constexpr int kScreenColumns = 80;
constexpr int kScreenRows = 25;
constexpr int kScreenCells = kScreenColumns * kScreenRows;

// Equipment byte bits 4-5: initial video mode. 10b is 80 x 25 colour, 11b monochrome.
constexpr uint8_t kEquipmentColour = 0x20;
constexpr uint8_t kEquipmentMono = 0x30;

// Power-on vector table: every entry at an IRET in the BIOS ROM, except the two
// that DOS owns (see dos.h).
constexpr uint16_t kBiosRomSegment = 0xF000;
constexpr uint16_t kBiosIretOffset = 0xFF53;

// The screen DOS leaves behind: the command line that started the program, the
// cursor at the start of the next row.
constexpr int kDosPromptRow = 0;
constexpr uint16_t kDosPromptCursor = (kDosPromptRow + 1) * kScreenColumns;

// A power cut armed at a board moment. A cut at an operation falls `fraction`
// of the way through its busy time (0 is the moment the chip accepts it).
enum class PowerCutAt : uint8_t {
    Time,        // when the board clock reaches `value` ns
    Program,     // during the value-th program operation the chip accepts (1 is the first)
    ChipOffset,  // during the first program or erase that touches chip offset `value`
};
struct PowerCut {
    PowerCutAt at = PowerCutAt::Time;
    uint64_t value = 0;
    double fraction = 0.5;  // in [0, 1)
};

struct BoardConfig {
    uint8_t equipment = kEquipmentColour;
    uint8_t video_mode = 0x03;      // mode in use when the program starts
    uint32_t memory_kb = 640;       // the program's memory block ends here
    uint16_t psp_segment = 0x0800;  // where DOS builds the program's PSP
    // Board time one run may take without an idle state before it is stuck:
    // half an hour.
    uint64_t run_limit_ns = 1'800'000'000'000;
    CostModel costs;

    // The devices; the defaults are the R86Tk as a plain DOS boot leaves it.
    FlashMapping mapping = FlashMapping::Direct;  // how the chip's halves sit in the window
    bool v86 = false;   // a memory manager keeps the processor in virtual-8086 mode
    PiixConfig piix;    // identity, register 4Eh and the address latch before the program
    FlashConfig flash;  // identifier codes, VPP, busy times, faults
    KbcConfig kbc;      // output port (A20) and the stuck fault
    DosConfig dos;      // the disk folder, handles, BREAK and the disk faults
    std::optional<PowerCut> power_cut;  // armed at every power-on
};

// Status reads of an empty 8042 that make a poll a wait for a key. The 8042's
// handshake gives a program nothing to wait for once both buffers are empty:
// a wait for the input buffer ends at the first read that finds it so, a
// drain of the output buffer at the first that finds it empty. Only a wait
// for the keyboard reads it empty again and again; eight reads leave room.
constexpr uint32_t kKbcIdleStatusReads = 8;

// What a bus access leaves the run to do (header comment).
enum class BoardAnswer : uint8_t {
    None,           // nothing ends the run here
    PowerLost,      // ends it PowerCut
    Reset,          // ends it Restarted
    Fault,          // ends it Failed, with fault_text()
    WaitingForKey,  // pauses it: the program polls the empty 8042 for a key
};
const char* board_answer_name(BoardAnswer answer);  // "none", "power-lost", ...

// Moments a test can have something happen at (Board::when, Board::type_when),
// each the first time the chip publishes it after power-on.
enum class Trigger : uint8_t {
    FlashWriteBegins,    // an Erase Setup command: rewriting a block starts with its erase
    FlashStatusCleared,  // a Clear Status command
    FlashWriteIgnored,   // a write while the write state machine is busy
};

// The CMOS and the flash as they stood when a reset was requested.
struct ResetSnapshot {
    std::array<uint8_t, kCmosBytes> cmos{};
    std::vector<uint8_t> flash;  // chip order
};

// Trace notes the board records (TraceKind::Note).
constexpr const char* kBoardNoteResetHard = "board: hard reset requested";
constexpr const char* kBoardNoteResetSoft = "board: processor reset requested";
constexpr const char* kBoardNoteFlatLimits = "processor: 4 GB limits loaded";
constexpr const char* kBoardNotePowerCut = "board: power cut";

class Board {
public:
    explicit Board(BoardConfig config = {});
    Board(const Board&) = delete;
    Board& operator=(const Board&) = delete;

    // Power-on: memory cleared, BIOS data area and vector table set up, the
    // start-up video mode set, every device configured from the config and
    // reset, a pending reset or fault forgotten. The flash array is kept: it is
    // the chip's contents, which a board folder loads after construction.
    void power_on();

    const BoardConfig& config() const { return config_; }
    // What the chip, the 8042, DOS and the board itself publish (board_events.h).
    BoardEvents& events() { return events_; }
    Clock& clock() { return clock_; }
    Trace& trace() { return trace_; }
    Memory& memory() { return memory_; }
    const Memory& memory() const { return memory_; }
    Cpu& cpu() { return cpu_; }
    const Cpu& cpu() const { return cpu_; }
    Crtc& crtc() { return crtc_; }
    const Crtc& crtc() const { return crtc_; }
    Bios& bios() { return bios_; }
    Dos& dos() { return dos_; }
    const Dos& dos() const { return dos_; }
    FlashChip& flash() { return flash_; }
    const FlashChip& flash() const { return flash_; }
    Cmos& cmos() { return cmos_; }
    Piix& piix() { return piix_; }
    const Piix& piix() const { return piix_; }
    Kbc& kbc() { return kbc_; }
    const Kbc& kbc() const { return kbc_; }
    FlashWindow& flash_window() { return window_; }
    FlashCache& flash_cache() { return cache_; }
    const FlashCache& flash_cache() const { return cache_; }
    ProcessorFlags& processor() { return processor_; }
    const ProcessorFlags& processor() const { return processor_; }

    // The I/O bus; width is 1, 2 or 4 bytes. Every access is traced and costs time.
    uint32_t port_read(uint16_t port, uint8_t width);
    void port_write(uint16_t port, uint32_t value, uint8_t width) {
        // Port 0EBh decodes to nothing: the write is only a bus cycle's delay,
        // the one a status poll makes between its reads (a word, here).
        if (port == kDelayPort && width == 2 && delay_ports_unclaimed_ && check_power()) {
            trace_.record_access(clock_.now_ns(), TraceKind::PortWrite, width, port, value);
            clock_.advance(config_.costs.port_access_ns);
            answer_access(false);
            return;
        }
        port_cycle_write(port, value, width);
    }

    // The physical bus; width 1, 2 or 4. Below 1 MB plain RAM (untraced);
    // above it, see the header comment. A faulting access reads all ones,
    // writes nothing and leaves fault_pending() set.
    uint32_t phys_read(uint32_t address, uint8_t width) {
        if (!check_power()) return bus_all_ones(width);
        note_bus_access();
        const uint32_t value =
            address < kConventionalBytes ? ram_read(address, width) : window_read(address, width);
        pulse_point();  // after the value is taken
        answer_access(false);
        return value;
    }
    void phys_write(uint32_t address, uint32_t value, uint8_t width);

    // A status poll's read the short way: phys_read(address, 1) of the busy
    // chip when the full read of it just before left nothing else on the
    // board (no other access, service or key since, the chip still busy, no
    // cut or pulse due by the read's end): the same status, time and trace,
    // none of the checks. False: nothing was done, take phys_read.
    bool quick_status_read(uint32_t address, uint32_t& value) {
        const uint64_t now = clock_.now_ns();
        if (address != lane_.address || now >= lane_.until_ns ||
            cut_requested_.load(std::memory_order_relaxed))
            return false;
        note_bus_access();
        trace_.record_access(now, TraceKind::MemoryRead, 1, address, lane_.status);
        clock_.advance(config_.costs.flash_access_ns);
        answer_ = standing_;
        value = lane_.status;
        return true;
    }

    // A status poll's delay write the short way: port_write(kDelayPort, 0, 2)
    // with check_power() before it, when no cut or pulse is due by its end and
    // no answer stands: the same time and trace, none of the checks. False:
    // nothing was done, take those.
    bool quick_delay_write() {
        const uint64_t now = clock_.now_ns();
        const uint64_t cost = config_.costs.port_access_ns;
        if (now + cost >= attention_ns_ || !delay_ports_unclaimed_ ||
            standing_ != BoardAnswer::None || cut_requested_.load(std::memory_order_relaxed))
            return false;
        trace_.record_access(now, TraceKind::PortWrite, 2, kDelayPort, 0);
        clock_.advance(cost);
        answer_ = BoardAnswer::None;
        return true;
    }

    // Up to `most` status polls of the busy chip, each a one-byte read at
    // `address` in the flash window and then the delay write (a word to 0EBh),
    // for a backend that runs a poll loop's passes at once (emu/poll_loop.h):
    // what that many quick_status_read and port_write calls would do, time,
    // trace and all, in one step. It takes only polls whose read the quick way
    // answers with `status` and whose write needs nothing of the board (a
    // cut, a pulse), so it stops ahead of the poll that would find the chip
    // ready. Returns how many.
    uint64_t repeat_busy_polls(uint32_t address, uint8_t status, uint64_t most);

    // What the last bus access (or raise_fault) left the run to do.
    BoardAnswer answer() const { return answer_; }

    // Resets asked for through 0CF9h (Hard or Soft as its bit 1 says) or the
    // 8042's reset line (Soft: the processor only). The first one counts.
    bool reset_requested() const { return reset_ != ResetRequest::None; }
    ResetRequest reset_kind() const { return reset_; }

    // The first access that faulted, as "<note> at XXXXXXXXh"; empty if none.
    bool fault_pending() const { return !fault_.empty(); }
    const std::string& fault_text() const { return fault_; }

    // Power (header comment). cut_power() is safe from any thread.
    void cut_power() { cut_requested_.store(true, std::memory_order_relaxed); }
    // Replaces the armed cut, now and for the power-ons to come.
    void arm_power_cut(std::optional<PowerCut> cut);
    // Lets a cut that is due take effect; false once the power is off.
    bool check_power() {
        if (!attention_due()) [[likely]]
            return true;
        if (powered_ && cut_due()) take_power_cut();
        return powered_;
    }
    bool powered() const { return powered_; }
    std::optional<uint64_t> power_cut_ns() const { return power_cut_ns_; }  // when it fell
    // A fault a backend detects itself (the host build's segment rules): noted
    // in the trace and pending as above; answer() says Fault (or PowerLost).
    void raise_fault(const char* note, uint32_t address, uint8_t width);

    // Processor control.
    void flush_caches();                   // WBINVD: the cache over the window dropped, traced
    uint16_t machine_status_word() const;  // what SMSW shows: bit 0 set in v86 mode
    void load_flat_limits();               // the protected-mode round trip's result, traced

    // For reports and tests.
    bool a20_enabled() const { return kbc_.a20_enabled(); }  // the 8042's output port bit 1
    uint8_t piix_register(uint8_t reg) const { return piix_.piix_space()[reg]; }
    uint32_t config_address() const { return piix_.config_address(); }
    bool flash_in_read_array() const { return flash_.in_read_array(); }

    // A BIOS or DOS call as the trace shows it; costs the service's time.
    void record_service(const std::string& name, uint32_t ax, uint32_t result = 0);

    // A keystroke from the keyboard: scan code high, character low. It goes
    // into the 8042; with IF set the BIOS takes it at once.
    void type_key(uint16_t code);
    // Keys typed, in order, the first time `trigger` happens after power-on.
    void type_when(Trigger trigger, std::vector<uint16_t> codes);
    // `action` runs once, the first time `trigger` happens after power-on.
    void when(Trigger trigger, std::function<void()> action);
    // The processor could take an interrupt now: with IF set, the keyboard
    // interrupt empties the 8042 of keyboard bytes into the BIOS buffer.
    void interrupt_window() {
        if (cpu_.interrupt_flag) bios_.keyboard_interrupt();
    }
    // Ctrl-C or Ctrl-Break reached the BIOS since the last call (for DOS).
    bool take_break_pending() { return bios_.take_break_pending(); }
    // The program polls an empty 8042 with interrupts masked (header comment).
    bool waiting_for_key_at_kbc() const { return kbc_idle_reads_ >= kKbcIdleStatusReads; }

    // CMOS and floppy controllers, for reports and tests. controller: 0 is the
    // primary (3F2h), 1 the secondary (372h).
    uint8_t floppy_dor(int controller) const { return floppy_[controller].value(); }
    const FloppyDor& floppy(int controller) const { return floppy_[controller]; }
    const Cmos& cmos() const { return cmos_; }
    // Taken at the first reset request; empty until then.
    const std::optional<ResetSnapshot>& reset_snapshot() const { return reset_snapshot_; }

    // A front end's hook on the board's own thread, between two bus accesses:
    // `pulse` runs at the first access that ends after the clock has passed
    // each `every_ns` since the last one (a live screen, pacing, keys typed as
    // they come). A pulse may type keys; it never runs inside another.
    void set_pulse(uint64_t every_ns, std::function<void()> pulse);

    // The screen as the current video mode shows it.
    uint32_t text_base() const;
    uint16_t screen_cell(int cell) const;
    uint8_t video_mode() const { return memory_.read8(kBdaVideoMode); }
    uint16_t cursor_cell() const { return crtc_.cursor_cell(); }

private:
    // A device on the 8-bit part of the I/O bus: the ports it claims, and a
    // byte cycle to one of them.
    struct ByteDevice {
        bool (*claims)(const Board&, uint16_t port);
        uint8_t (*read)(Board&, uint16_t port);
        void (*write)(Board&, uint16_t port, uint8_t value);
    };
    static const ByteDevice kByteDevices[];
    const ByteDevice* byte_device(uint16_t port) const;  // null: nothing answers
    bool delay_ports_unclaimed_ = true;                  // 0EBh-0EEh, all a delay write can reach

    void note_reset();
    void set_fault(const char* note, uint32_t address);
    // The answer at an access's end: a cut due by now taken, then what stands.
    void answer_access(bool port_read) {
        if (attention_due()) [[unlikely]]
            check_power();
        answer_ = standing_;
        if (port_read && answer_ == BoardAnswer::None && waiting_for_key_at_kbc())
            answer_ = BoardAnswer::WaitingForKey;
    }
    void stand(BoardAnswer answer) {
        if (standing_ == BoardAnswer::None) standing_ = answer;
    }
    void note_bus_access() { kbc_idle_reads_ = 0; }
    void note_kbc_status_read(uint8_t status);
    // The triggers and a cut armed at an operation go by the chip's events:
    // the board listens while one of them waits, and fires a trigger at its
    // place in the access (fire_due).
    void watch_events();
    void on_event(const BoardEvent& event);
    bool cut_waits_for_operation() const {
        return config_.power_cut && config_.power_cut->at != PowerCutAt::Time &&
               cut_at_ns_ == UINT64_MAX;
    }
    void fire_due(Trigger trigger);
    void fire(Trigger trigger);
    void pulse_point() {
        if (clock_.now_ns() >= attention_ns_ && pulse_ && clock_.now_ns() >= next_pulse_ns_)
            run_pulse();
    }
    // One test for everything an access does beyond its own work: the power
    // off, a cut due or asked for, a pulse due.
    bool attention_due() const {
        return clock_.now_ns() >= attention_ns_ || cut_requested_.load(std::memory_order_relaxed);
    }
    void update_attention() {
        drop_lane();
        const uint64_t pulse = pulse_ ? next_pulse_ns_ : UINT64_MAX;
        attention_ns_ = !powered_ ? 0 : cut_at_ns_ < pulse ? cut_at_ns_ : pulse;
    }
    void run_pulse();
    bool cut_due() const {
        return clock_.now_ns() >= cut_at_ns_ || cut_requested_.load(std::memory_order_relaxed);
    }
    void take_power_cut();
    void arm_cut_for_operation();
    void port_cycle_write(uint16_t port, uint32_t value, uint8_t width);
    void refuse_flat(uint32_t address, uint8_t width);  // noted, and the fault that stands
    uint32_t ram_read(uint32_t address, uint8_t width) const {
        switch (width) {
            case 1:
                return memory_.read8(address);
            case 2:
                return memory_.read16(address);
            default:
                return memory_.read32(address);
        }
    }
    uint32_t window_read(uint32_t address, uint8_t width) {
        if (width != 1 && width != 2 && width != 4) return bus_all_ones(width);
        if (!processor_.flat_allowed(address, width)) [[unlikely]] {
            refuse_flat(address, width);
            return bus_all_ones(width);
        }
        // The cache decides: dword reads through its lines, the rest straight through.
        const bool window = FlashWindow::contains(address);
        const uint32_t value = window ? cache_.read(address, width) : bus_all_ones(width);
        if (width == 1 && window) arm_lane(address, value);
        trace_.record_access(clock_.now_ns(), TraceKind::MemoryRead, width, address, value);
        clock_.advance(window ? config_.costs.flash_access_ns : config_.costs.memory_access_ns);
        return value;
    }

    // What quick_status_read may answer without the checks: the status a
    // full one-byte read of the busy chip showed at `address`, good for reads
    // that start before `until_ns` (the chip still busy, no cut or pulse due
    // by their end). Anything else that reaches the board drops it.
    struct StatusLane {
        uint32_t address = 0;
        uint32_t status = 0;
        uint64_t until_ns = 0;
    };
    void arm_lane(uint32_t address, uint32_t value);
    void drop_lane() { lane_.until_ns = 0; }
    StatusLane lane_;

    BoardConfig config_;
    BoardEvents events_;
    Clock clock_;
    Trace trace_;
    Memory memory_;
    Cpu cpu_;
    Crtc crtc_;
    Bios bios_;
    Dos dos_;
    FlashChip flash_;
    Cmos cmos_;
    Piix piix_;
    Kbc kbc_;
    FlashWindow window_;
    FlashCache cache_;
    ProcessorFlags processor_;
    FloppyDor floppy_[2] = {FloppyDor(kFloppyPrimaryDor), FloppyDor(kFloppySecondaryDor)};
    ResetRequest reset_ = ResetRequest::None;
    std::optional<ResetSnapshot> reset_snapshot_;
    std::string fault_;
    BoardAnswer standing_ = BoardAnswer::None;  // what holds until power-on
    BoardAnswer answer_ = BoardAnswer::None;
    uint32_t kbc_idle_reads_ = 0;
    bool powered_ = true;
    std::atomic<bool> cut_requested_{false};
    uint64_t cut_at_ns_ = UINT64_MAX;  // an armed cut's moment, once known
    uint64_t attention_ns_ = 0;        // the first of the above and the next pulse; 0: no power
    std::optional<uint64_t> power_cut_ns_;
    struct Pending {
        Trigger trigger;
        std::function<void()> action;
    };
    std::vector<Pending> pending_;
    uint64_t watch_id_ = 0;  // the board's own subscription; 0: none
    uint32_t due_ = 0;       // triggers whose event came in this access, a bit each
    std::function<void()> pulse_;
    uint64_t pulse_every_ns_ = 0;
    uint64_t next_pulse_ns_ = 0;
    bool in_pulse_ = false;
};

}  // namespace sim
