// The board's BIOS flash, a 28F001BX-T boot-block part: 131,072 bytes in chip
// order (chip offset 0 first; the board folder's flash.bin holds them), the
// command user interface, the write state machine (WSM) behind it and its
// status register.
//
// Blocks: main 00000h-1BFFFh, parameter 1C000h-1CFFFh and 1D000h-1DFFFh, boot
// 1E000h-1FFFFh. The board holds RP# at its normal level, so the boot block is
// locked: program and erase there set their error bit and change nothing.
//
// Busy time runs on the board's clock: an operation accepted at time t keeps
// the WSM busy until the clock reaches t plus the operation's time, however
// the program spends that time. Every read before then returns the status
// with bit 7 clear; the first read at or after it shows ready. A poll whose
// bound is too short in bus time gives up while the chip still works. A chip
// without a clock (the default constructor) finishes at once. The time is the
// data sheet's typical figure, its maximum, or for each operation a draw
// between the two (FlashTimingMode, FlashTiming).
//
// Programming only clears bits: the array becomes old AND data. A byte that
// needed a 0 to become 1 fails with bit 4 and keeps old AND data (the WSM
// programs the bits it can and gives up on the rest).
//
// An erase first programs its block to 00h (the precondition), then erases
// it to FFh; the WSM is done when both phases are. An operation stopped part
// way leaves the shape of that moment (partial_program, partial_erase), the
// same whether power was cut or the WSM gave up:
// - a program that fails (program-error, bad-byte) has cleared part of the
//   bits it was clearing, never all of them;
// - an erase that fails (erase-error, bad-block) stops in its precondition or
//   its erase phase.
// Either stops at a seeded point of its time: the WSM is ready there with the
// operation's error bit, and the array holds what a cut there leaves.
// The seed is the config's (FlashConfig::seed); the draws follow the order of
// operations since configure() (the board's power-on), so the same seed on
// the same run gives the same chip on either backend.
//
// A silent program (the silent fault) is the other way a cell fails: the WSM
// takes a program's time and ends ready with a clean status, but the cells
// never took the new value, so the byte stays as it was (a cut while it runs
// leaves it so too). At the same byte, stuck, bad-byte and a firing
// program-error win and leave it armed for the next program; a slow fault
// fires with it (slow and silent); a verify misread waits for a program that
// takes.
//
// VPP absent: program and erase abort with bit 3 and the operation's own error
// bit (4 or 5), as the part's status register definition puts it (a config
// switch leaves bit 4/5 out). While bit 3 is set the WSM refuses every program
// and erase, whether VPP is back or not, until Clear Status.
//
// Writes while the WSM is busy are ignored (and noted): the part accepts no
// command until it is ready, bar Erase Suspend, which is not emulated.
//
// What the chip makes of every write cycle it sees (the command, the program
// or erase it started, and when the WSM will be ready again, or why it took
// nothing) it publishes as a board event (publish_to, board_events.h).
//
// Not emulated: Erase Suspend/Resume (B0h, and D0h outside an erase sequence,
// take the unknown-command exit), status bit 6, deep power-down and RP# at VHH
// (the boot block is always locked), the OE#/CE# toggle that refreshes the
// status latch (every read is a new cycle), read access time, wear (bad-byte and
// bad-block stand in for it), which cells of a failing operation fail (a
// seeded stop point stands in: bits and bytes go in the order a cut takes
// them), a failure's time (the WSM would spend its pulse limit before giving
// up; here it gives up where it stops), and an operation's time depending on
// the data or on the block's history (each time is drawn afresh).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/board_events.h"
#include "sim/clock.h"
#include "sim/trace.h"

namespace sim {

constexpr uint32_t kFlashBytes = 0x20000;

// Command bytes, as the part's command definitions name them.
enum class FlashCommand : uint8_t {
    ReadArray = 0xFF,
    IntelligentIdentifier = 0x90,
    ReadStatus = 0x70,
    ClearStatus = 0x50,
    ProgramSetup = 0x40,
    ProgramSetupAlternate = 0x10,
    EraseSetup = 0x20,
    EraseConfirm = 0xD0,
};

// Status register.
constexpr uint8_t kFlashStatusReady = 0x80;         // SR.7 write state machine ready
constexpr uint8_t kFlashStatusEraseError = 0x20;    // SR.5
constexpr uint8_t kFlashStatusProgramError = 0x10;  // SR.4
constexpr uint8_t kFlashStatusVppLow = 0x08;        // SR.3 VPP low detected, operation aborted
constexpr uint8_t kFlashStatusSticky = 0x38;        // cleared only by Clear Status

// The part's blocks, the one map every reader takes: the 112 KB main block,
// two 4 KB parameter blocks, the 8 KB boot block on top.
enum class FlashBlock : uint8_t { Main, Parameter1, Parameter2, Boot };
constexpr FlashBlock kFlashBlocks[] = {FlashBlock::Main, FlashBlock::Parameter1,
                                       FlashBlock::Parameter2, FlashBlock::Boot};  // chip order

struct FlashBlockRange {
    uint32_t first = 0;
    uint32_t size = 0;
    constexpr uint32_t end() const { return first + size; }
};
constexpr FlashBlockRange flash_block_range(FlashBlock block) {
    switch (block) {
        case FlashBlock::Main:
            return {0x00000, 0x1C000};
        case FlashBlock::Parameter1:
            return {0x1C000, 0x01000};
        case FlashBlock::Parameter2:
            return {0x1D000, 0x01000};
        case FlashBlock::Boot:
            return {0x1E000, 0x02000};
    }
    return {};
}
FlashBlock flash_block_of(uint32_t chip_offset);

enum class FlashMode : uint8_t {
    ReadArray,
    ReadIdentifier,
    ReadStatus,  // also the mode after a program or erase starts
    ProgramSetup,
    EraseSetup,
};
const char* flash_mode_name(FlashMode mode);  // "read-array", "read-identifier", ...

// Faults, injected at a chip offset.
enum class FlashFaultKind : uint8_t {
    ProgramError,  // the first program of the byte fails with bit 4, part of its bits cleared
    BadByte,       // every program of the byte fails with bit 4, part of its bits cleared
    Slow,          // the first program of the byte takes slow_program_ns
    SlowErase,     // the first erase of the block holding the byte takes slow_erase_ns
    Stuck,         // a program of the byte leaves the WSM busy for good (until reset)
    EraseError,    // the first erase of the block holding the byte fails part way, bit 5
    BadBlock,      // every erase of that block fails part way with bit 5
    Verify,        // after the first clean program, one read-array read of it is wrong
    Silent,        // the first program of the byte ends ready and clean, the byte as it was
};
struct FlashFault {
    FlashFaultKind kind = FlashFaultKind::ProgramError;
    uint32_t offset = 0;
};

// Which of the data sheet's figures an operation takes.
enum class FlashTimingMode : uint8_t {
    Typical,  // the typical figure, every time
    Max,      // the maximum figure, every time
    // Each operation's own draw, uniform between typical and maximum: the sheet
    // gives the two ends and nothing of the shape between, so the draw puts no
    // weight where it says nothing and meets both ends alike.
    Spread,
};

// Busy times at 12 V VPP, in board time.
//
// The 28F001BX-T's "Erase and Programming Performance" table (Intel, 1-Mbit
// (128K x 8) Boot Block Flash Memory, 28F001BX-T/28F001BX-B/28F001BN-T/
// 28F001BN-B, order number 290406-007, November 1995) was not at hand: the
// copy found holds the sheet's first page only. The maximum figures below are
// therefore not the table's, and say where they come from instead:
// - a byte, 400 us: the program limit of the same ETOX II process when a
//   program ran the algorithm itself (the 28F010's Quick-Pulse Programming,
//   at most 25 pulses of 10 us, each with its program verify), taken for
//   the WSM's own;
// - a parameter block 7 s, the main block 14 s: the boot block family's
//   maximum erase times at 12 V VPP as remembered, not checked.
struct FlashTiming {
    uint64_t program_ns = 9'000;                // one byte, typical
    uint64_t parameter_erase_ns = 500'000'000;  // a 4 KB parameter block, typical
    uint64_t main_erase_ns = 1'000'000'000;     // the 112 KB main block, typical
    uint64_t max_program_ns = 400'000;
    uint64_t max_parameter_erase_ns = 7'000'000'000;
    uint64_t max_main_erase_ns = 14'000'000'000;
    // The slow fault: a byte 500 times the maximum, a cell wearing out,
    // still far shorter than an erase.
    uint64_t slow_program_ns = 200'000'000;
    // The slow erase: a block some eight times the main block's maximum.
    uint64_t slow_erase_ns = 120'000'000'000;
};

// The seed when none is given: a fixed one, so that a board run twice is the
// same board and a run says which chip it had (report, panel).
constexpr uint64_t kFlashDefaultSeed = 1;

struct FlashConfig {
    uint8_t manufacturer_code = 0x89;
    uint8_t device_code = 0x94;
    bool vpp = true;                           // programming voltage present
    bool vpp_low_sets_operation_error = true;  // VPP abort also sets bit 4 or 5
    FlashTiming timing;
    FlashTimingMode timing_mode = FlashTimingMode::Typical;
    uint64_t seed = kFlashDefaultSeed;  // spread times and where failures stop
    std::vector<FlashFault> faults;
};

// Trace notes the chip records (TraceKind::Note, address = chip offset, value = byte).
constexpr const char* kFlashNoteUnknownCommand = "flash: unknown command";
constexpr const char* kFlashNoteEraseSequence = "flash: erase setup not confirmed";
constexpr const char* kFlashNoteWriteWhileBusy = "flash: write while busy ignored";

// An operation the WSM accepted: a program or an erase it started (one refused
// for VPP or the boot block's lock is none).
enum class FlashOperationKind : uint8_t { Program, Erase };
struct FlashOperation {
    FlashOperationKind kind = FlashOperationKind::Program;
    uint32_t chip_offset = 0;  // the byte programmed; for an erase, where it was confirmed
    uint64_t start_ns = 0;
    uint64_t end_ns = 0;          // when the WSM is ready again; never for a stuck program
    uint64_t number = 0;          // operations accepted since power-on, this one included
    uint64_t program_number = 0;  // programs accepted since power-on, this one included
};
bool flash_operation_touches(const FlashOperation& operation, uint32_t chip_offset);

class FlashChip {
public:
    FlashChip();  // erased, default config, nothing traced
    FlashChip(Trace& trace, const Clock& clock, FlashConfig config = {});

    void attach(Trace& trace, const Clock& clock);
    // What the chip makes of each write cycle goes to `events` (board_events.h:
    // the Flash kinds); nullptr: nowhere.
    void publish_to(BoardEvents* events) { events_ = events; }
    void configure(FlashConfig config);  // faults start afresh
    const FlashConfig& config() const { return config_; }
    void set_vpp(bool present) { config_.vpp = present; }

    // One bus cycle at a chip offset (the board's mapping already applied).
    // A write publishes what the chip took, or why it took nothing.
    uint8_t read(uint32_t chip_offset);
    void write(uint32_t chip_offset, uint8_t value);

    // Power-on: read-array mode, status clear, WSM idle, the operation counts
    // at zero. The array and the faults' progress (spent one-shot faults, a
    // pending verify misread) are kept.
    void reset();

    // Power lost at board time at_ns. An operation still running then stops
    // where it is, f = (at_ns - start) / (its time) of the way through:
    // - a program has cleared the lowest floor(n * f) of the n bits it clears
    //   (its end state against old; for a failing program, the part it
    //   clears), the rest still 1; a stuck program has changed nothing;
    // - an erase first programs its block to 00h, then erases it: before
    //   halfway the block's first 2f of bytes are 00h and the rest as they
    //   were; from halfway its first (2f - 1) of bytes are FFh, the rest 00h.
    //   A failing erase has the same shape, up to the point where it stops.
    // The boot block is locked, so no cut ever reaches it. Afterwards the WSM
    // is idle; only reset() makes the chip answer again as at power-on.
    void cut_power(uint64_t at_ns);

    FlashMode mode() const { return mode_; }
    bool busy() const { return stuck_ || (clock_ && clock_->now_ns() < busy_until_ns_); }
    // The moment the write state machine is ready again (UINT64_MAX: stuck).
    uint64_t busy_until_ns() const { return stuck_ ? UINT64_MAX : busy_until_ns_; }
    bool in_read_array() const { return mode_ == FlashMode::ReadArray && !busy(); }
    uint8_t status() const;  // as a read would show it, without counting as one

    // The operation accepted last since power-on (number 0: none yet).
    const FlashOperation& last_operation() const { return operation_; }
    uint64_t operations_accepted() const { return operation_.number; }
    uint64_t programs_accepted() const { return programs_; }
    uint64_t writes_ignored() const { return writes_ignored_; }  // while busy, since power-on

    std::vector<uint8_t>& array() { return array_; }
    const std::vector<uint8_t>& array() const { return array_; }

private:
    struct ArmedFault {
        FlashFault fault;
        bool spent = false;
    };

    void command(uint32_t chip_offset, uint8_t value);
    void program(uint32_t chip_offset, uint8_t data);
    void erase(uint32_t chip_offset);
    void publish(BoardEventKind kind, uint32_t chip_offset, uint8_t value) {
        if (events_ && events_->listening()) [[unlikely]]
            events_->publish(BoardEvent{kind, now(), chip_offset, value});
    }
    // The operation just accepted, with the end it has by now.
    void publish_started(BoardEventKind kind, uint8_t value, bool failed);
    void start(FlashOperationKind kind, uint32_t chip_offset, uint64_t ns);
    uint64_t operation_ns(uint64_t typical_ns, uint64_t max_ns);  // by the timing mode
    uint64_t draw();  // the next of the seed's numbers since configure()
    // The array as the running operation leaves it `done` ns into its
    // `whole` ns, from the byte or block before it and what it aims at.
    void partial_program(uint64_t done, uint64_t whole);
    void partial_erase(uint64_t done, uint64_t whole);
    uint64_t stop_point(uint64_t whole);  // a seeded moment in [0, whole)
    bool refused_for_vpp(uint8_t operation_error);
    ArmedFault* find_fault(FlashFaultKind kind, uint32_t chip_offset, bool same_block = false);
    // Whether a fault still armed names the byte: most programs meet none.
    bool fault_at(uint32_t chip_offset) const {
        for (const ArmedFault& armed : faults_)
            if (!armed.spent && armed.fault.offset == chip_offset) return true;
        return false;
    }
    uint64_t now() const { return clock_ ? clock_->now_ns() : 0; }
    void note(const char* what, uint32_t chip_offset, uint8_t value);

    Trace* trace_ = nullptr;
    const Clock* clock_ = nullptr;
    BoardEvents* events_ = nullptr;
    FlashConfig config_;
    std::vector<ArmedFault> faults_;
    std::vector<uint8_t> array_;

    FlashMode mode_ = FlashMode::ReadArray;
    uint8_t status_ = 0;  // sticky bits 5-3; bit 7 comes from busy()
    uint64_t busy_until_ns_ = 0;
    bool stuck_ = false;
    std::optional<uint32_t> verify_misread_;  // offset whose next array read is wrong

    // What the last operation changes, for a cut while it runs.
    FlashOperation operation_;
    uint64_t programs_ = 0;
    uint64_t writes_ignored_ = 0;
    bool changes_array_ = false;  // false for a stuck program
    uint64_t whole_ns_ = 0;       // the operation's whole time, a failing erase's too
    uint8_t program_old_ = 0;
    uint8_t program_end_ = 0;         // old AND data, what the program aims at
    std::vector<uint8_t> erase_old_;  // the block before the erase
    uint64_t draws_ = 0;              // numbers drawn since configure()
};

}  // namespace sim
