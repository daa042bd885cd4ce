// What the board is doing, as a person at the bench wants to see it: the
// flash chip's four blocks and what was last done to each, the phase of a
// write (save, erase, program, verify, rollback), the last status byte the
// program read. Built from the board's trace tap: a write cycle into the
// chip is judged by the chip's state at the next event (the chip has taken
// it by then), so the monitor never needs to know the command set.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/board.h"

namespace app {

enum class BlockState : uint8_t {
    AsLoaded,     // nothing done to it since power-on
    Read,         // read whole (Backup, Verify, the write's save)
    Erasing,      // an erase the chip is busy with
    Erased,       // the erase ended without an error
    Programming,  // bytes programmed since its erase; see BlockView::programmed
    Programmed,   // every byte programmed
    Verified,     // read whole after programming
    Refused,      // the chip refused a program or erase there (error bit, VPP, locked)
};
const char* block_state_name(BlockState state);  // "as loaded", "erasing", ...

enum class WritePhase : uint8_t {
    None,           // no write and no bulk read seen
    Read,           // bulk reads of the whole chip (Backup, Verify, or a write's save)
    Save,           // the bulk reads an erase came after: only known once it starts
    Erase,
    Program,
    Verify,         // bulk reads after programming
    RollbackErase,  // an erase after programming: the write failed
    RollbackPass,   // programming the saved contents back, pass rollback_pass()
    Done,           // the write enable went off again
};
const char* write_phase_name(WritePhase phase);  // "save", "rollback erase", ...

// One phase of the current write (or read), with board times.
struct PhaseSpan {
    WritePhase phase = WritePhase::None;
    int pass = 0;  // RollbackPass: its number
    uint64_t began_ns = 0;
};

struct BlockView {
    sim::FlashBlock block;
    BlockState state = BlockState::AsLoaded;
    uint32_t size = 0;
    uint32_t programmed = 0;  // program operations the chip took since the block's erase
    // Whole per cent of the block programmed (0 to 100).
    int percent() const { return size ? int(uint64_t(programmed) * 100 / size) : 0; }
};

// What the chip's erasable blocks hold after a write, against the image the
// write programmed and the chip as it was read before the write began (the
// copy the loader saved). The boot block is left out: neither the write nor
// its rollback touches it, and the image's own boot block is never written.
struct WriteAccount {
    bool image_whole = false;   // the write programmed every erasable byte: the image is known
    bool before_known = false;  // the chip was read whole before the write began
    uint32_t unlike_image = 0;  // bytes other than the image; a byte never programmed counts
    uint32_t unlike_before = 0;
    uint32_t unlike_both = 0;  // bytes that are neither
};

class BoardMonitor {
public:
    // Taps the board's trace until destroyed. The CMOS as it stands now is
    // the reference for cmos_changed().
    explicit BoardMonitor(sim::Board& board);
    ~BoardMonitor();
    BoardMonitor(const BoardMonitor&) = delete;
    BoardMonitor& operator=(const BoardMonitor&) = delete;

    // Brings the view up to the board's present (a pending write cycle, an
    // erase that has ended). Call before reading the view.
    void settle();

    const std::array<BlockView, 4>& blocks() const { return blocks_; }
    WritePhase phase() const { return phase_; }
    int rollback_pass() const { return rollback_pass_; }
    // The phases since the last read or write began, oldest first.
    const std::vector<PhaseSpan>& trail() const { return trail_; }
    uint64_t phase_started_ns() const { return phase_started_ns_; }
    uint64_t write_started_ns() const { return write_started_ns_; }
    // The phase the last write ended in (Verify: it verified; RollbackPass:
    // it was put back), once phase() is Done.
    WritePhase last_write_end() const { return last_write_end_; }
    std::optional<uint8_t> last_status() const { return last_status_; }
    // The chip as it stands now against the last write (see WriteAccount).
    WriteAccount write_account() const;
    // CMOS offsets whose byte differs from the power-on contents.
    std::vector<uint8_t> cmos_changed() const;
    // How many DOS file calls the program made (the disk listing changes only then).
    uint64_t dos_calls() const { return dos_calls_; }

private:
    struct PendingWrite {
        uint32_t offset;
        uint8_t value;
        sim::FlashMode mode;
        uint8_t status;
    };

    void observe(const sim::TraceEvent& event);
    struct Operation {  // a program or erase the chip took, until it is ready again
        bool erase;
        uint32_t offset;
        uint8_t status_before;
    };

    void settle_write(const PendingWrite& write);
    void finish(const Operation& operation);
    void on_program(uint32_t offset, uint8_t value);
    void on_erase(uint32_t offset);
    void on_bulk_read(uint32_t offset, uint32_t bytes);
    void enter(WritePhase phase);
    BlockView& view(uint32_t offset);
    bool write_enabled() const;

    sim::Board& board_;
    std::array<BlockView, 4> blocks_;
    std::array<uint32_t, 4> read_bytes_{};  // bulk-read bytes per block in this phase
    std::array<int, 4> pass_of_block_{};    // the rollback pass that last programmed each block
    std::array<uint8_t, sim::kCmosBytes> cmos_at_power_on_{};
    std::optional<PendingWrite> pending_;
    std::optional<Operation> in_flight_;
    WritePhase phase_ = WritePhase::None;
    WritePhase last_write_end_ = WritePhase::None;
    int rollback_pass_ = 0;
    bool read_since_program_ = false;  // a rollback pass's compare came after its programs
    uint64_t phase_started_ns_ = 0;
    uint64_t write_started_ns_ = 0;
    std::optional<uint8_t> last_status_;
    std::vector<PhaseSpan> trail_;
    // The chip when the read before the write began, and the bytes the
    // write's program phase sent (image_sent_: which of them it reached).
    std::vector<uint8_t> chip_before_;
    bool before_known_ = false;
    std::vector<uint8_t> image_;
    std::vector<bool> image_sent_;
    uint32_t image_bytes_ = 0;
    uint64_t dos_calls_ = 0;
};

}  // namespace app
