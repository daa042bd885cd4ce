// The board's BIOS flash, a 28F001BX-T boot-block part: 131,072 bytes in chip
// order (chip offset 0 first; the board folder's flash.bin holds them), the
// command user interface, the write state machine (WSM) behind it and its
// status register.
//
// Blocks: main 00000h-1BFFFh, parameter 1C000h-1CFFFh and 1D000h-1DFFFh, boot
// 1E000h-1FFFFh. The board holds RP# at its normal level, so the boot block is
// locked: program and erase there set their error bit and change nothing.
//
// Busy time is counted in chip reads, not read from the clock: an operation of
// t ns keeps the WSM busy for ceil(t / status_read_ns) reads (each read while
// busy returns the status with bit 7 clear), and the next read shows ready. A
// program polls with one read and one delay write per turn, so status_read_ns
// defaults to what the board charges for that pair; the clock then shows the
// operation's time without the chip needing to see the clock.
//
// Programming only clears bits: the array becomes old AND data. A byte that
// needed a 0 to become 1 fails with bit 4 and keeps old AND data (the WSM
// programs the bits it can and gives up on the rest).
//
// VPP absent: program and erase abort with bit 3 and the operation's own error
// bit (4 or 5), as the part's status register definition puts it (a config
// switch leaves bit 4/5 out). While bit 3 is set the WSM refuses every program
// and erase, whether VPP is back or not, until Clear Status.
//
// Writes while the WSM is busy are ignored (and noted): the part accepts no
// command until it is ready, bar Erase Suspend, which is not emulated.
//
// Not emulated: Erase Suspend/Resume (B0h, and D0h outside an erase sequence,
// take the unknown-command exit), status bit 6, deep power-down and RP# at VHH
// (the boot block is always locked), the OE#/CE# toggle that refreshes the
// status latch (every read is a new cycle), read access time, wear (bad-byte and
// bad-block stand in for it), partly erased blocks (a failed erase changes
// nothing).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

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

enum class FlashBlock : uint8_t { Main, Parameter1, Parameter2, Boot };

struct FlashBlockRange {
    uint32_t first = 0;
    uint32_t size = 0;
};
FlashBlock flash_block_of(uint32_t chip_offset);
FlashBlockRange flash_block_range(FlashBlock block);

enum class FlashMode : uint8_t {
    ReadArray,
    ReadIdentifier,
    ReadStatus,  // also the mode after a program or erase starts
    ProgramSetup,
    EraseSetup,
};
const char* flash_mode_name(FlashMode mode);  // "read-array", "read-identifier", ...

// Faults, injected at a chip offset ("KIND@OFFSET" on the command line, offset in hex).
enum class FlashFaultKind : uint8_t {
    ProgramError,  // the first program of the byte fails with bit 4, byte unchanged
    BadByte,       // every program of the byte fails with bit 4, byte unchanged
    Slow,          // the first program of the byte stays busy slow_program_reads reads
    Stuck,         // a program of the byte leaves the WSM busy for good (until reset)
    EraseError,    // the first erase of the block holding the byte fails with bit 5
    BadBlock,      // every erase of that block fails with bit 5
    Verify,        // after the first clean program, one read-array read of it is wrong
};
struct FlashFault {
    FlashFaultKind kind = FlashFaultKind::ProgramError;
    uint32_t offset = 0;
};
const char* flash_fault_name(FlashFaultKind kind);  // "program-error", "bad-byte", ...
std::optional<FlashFault> parse_flash_fault(std::string_view text);

// Typical figures at 12 V VPP; the loader's bounds are counted in status reads.
struct FlashTiming {
    uint64_t program_ns = 9'000;                // one byte
    uint64_t parameter_erase_ns = 500'000'000;  // a 4 KB parameter block
    uint64_t main_erase_ns = 1'000'000'000;     // the 112 KB main block
    uint64_t status_read_ns = 1'250;            // one status read and its delay write
    uint32_t slow_program_reads = 1'024;        // the slow fault: more than 512
};

struct FlashConfig {
    uint8_t manufacturer_code = 0x89;
    uint8_t device_code = 0x94;
    bool vpp = true;                           // programming voltage present
    bool vpp_low_sets_operation_error = true;  // VPP abort also sets bit 4 or 5
    FlashTiming timing;
    std::vector<FlashFault> faults;
};

// Trace notes the chip records (TraceKind::Note, address = chip offset, value = byte).
constexpr const char* kFlashNoteUnknownCommand = "flash: unknown command";
constexpr const char* kFlashNoteEraseSequence = "flash: erase setup not confirmed";
constexpr const char* kFlashNoteWriteWhileBusy = "flash: write while busy ignored";

class FlashChip {
public:
    FlashChip();  // erased, default config, nothing traced
    FlashChip(Trace& trace, const Clock& clock, FlashConfig config = {});

    void attach(Trace& trace, const Clock& clock);
    void configure(FlashConfig config);  // faults start afresh
    const FlashConfig& config() const { return config_; }
    void set_vpp(bool present) { config_.vpp = present; }

    // One bus cycle at a chip offset (the board's mapping already applied).
    uint8_t read(uint32_t chip_offset);
    void write(uint32_t chip_offset, uint8_t value);

    // Power-on: read-array mode, status clear, WSM idle. The array and the faults'
    // progress (spent one-shot faults, a pending verify misread) are kept.
    void reset();

    FlashMode mode() const { return mode_; }
    bool busy() const { return stuck_ || busy_reads_ > 0; }
    bool in_read_array() const { return mode_ == FlashMode::ReadArray && !busy(); }
    uint8_t status() const;  // as a read would show it, without counting as one
    uint64_t busy_reads_left() const { return busy_reads_; }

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
    bool refused_for_vpp(uint8_t operation_error);
    ArmedFault* find_fault(FlashFaultKind kind, uint32_t chip_offset, bool same_block = false);
    uint64_t reads_for(uint64_t ns) const;
    void note(const char* what, uint32_t chip_offset, uint8_t value);

    Trace* trace_ = nullptr;
    const Clock* clock_ = nullptr;
    FlashConfig config_;
    std::vector<ArmedFault> faults_;
    std::vector<uint8_t> array_;

    FlashMode mode_ = FlashMode::ReadArray;
    uint8_t status_ = 0;  // sticky bits 5-3; bit 7 comes from busy()
    uint64_t busy_reads_ = 0;
    bool stuck_ = false;
    std::optional<uint32_t> verify_misread_;  // offset whose next array read is wrong
};

}  // namespace sim
