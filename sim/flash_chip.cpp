/*
 * Simulates a flash part as a byte array behind a command state machine. write() takes a command
 * or, after a setup command, the second cycle that starts a program or erase; read() answers with
 * array, identifier or status bytes according to the mode. An operation puts its result into the
 * array as it starts, and only the busy time hides that from the reader. The old contents are kept
 * beside it, so that cut_power() and the failure faults can rebuild a part-done state. Armed
 * faults are looked up when an operation starts and change its length, result or status.
 */
#include "sim/flash_chip.h"

#include <algorithm>
#include <bit>
#include <limits>

namespace sim {

namespace {

// Masking wraps an offset into the chip only while kFlashBytes is a power of two.
constexpr uint32_t kChipOffsetMask = kFlashBytes - 1;
constexpr uint8_t kErased = 0xFF;
constexpr uint8_t kVerifyMisreadMask = 0xFF;  // the misread returns every bit flipped
constexpr uint8_t kPreconditioned = 0x00;     // an erase programs every byte to 00h first
constexpr uint64_t kNever = std::numeric_limits<uint64_t>::max();
constexpr uint8_t kEraseConfirm = uint8_t(FlashCommand::EraseConfirm);

// SplitMix64's output function: every input bit reaches every output bit, so
// consecutive draw numbers give unrelated values.
uint64_t mix(uint64_t x) {
    // Without this addition an input of 0 would stay 0 through every shift and multiply below.
    x += 0x9E3779B97F4A7C15;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EB;
    return x ^ (x >> 31);
}

}  // namespace

// The map covers the chip in order, with no gap.
static_assert(flash_block_range(FlashBlock::Main).first == 0 &&
              flash_block_range(FlashBlock::Main).end() ==
                  flash_block_range(FlashBlock::Parameter1).first &&
              flash_block_range(FlashBlock::Parameter1).end() ==
                  flash_block_range(FlashBlock::Parameter2).first &&
              flash_block_range(FlashBlock::Parameter2).end() ==
                  flash_block_range(FlashBlock::Boot).first &&
              flash_block_range(FlashBlock::Boot).end() == kFlashBytes);

FlashBlock flash_block_of(uint32_t chip_offset) {
    chip_offset &= kChipOffsetMask;
    // Only the end of each block is tested, so kFlashBlocks has to list the blocks in ascending
    // address order.
    for (FlashBlock block : kFlashBlocks)
        if (chip_offset < flash_block_range(block).end()) return block;
    return FlashBlock::Boot;
}

const char* flash_mode_name(FlashMode mode) {
    switch (mode) {
        case FlashMode::ReadArray:
            return "read-array";
        case FlashMode::ReadIdentifier:
            return "read-identifier";
        case FlashMode::ReadStatus:
            return "read-status";
        case FlashMode::ProgramSetup:
            return "program-setup";
        case FlashMode::EraseSetup:
            return "erase-setup";
    }
    return "?";
}

// A program touches its one byte, an erase the whole block around its offset. The operation's own
// offset is compared as stored, so it must already be masked, as write() does for those started
// here.
bool flash_operation_touches(const FlashOperation& operation, uint32_t chip_offset) {
    chip_offset &= kChipOffsetMask;
    if (operation.kind == FlashOperationKind::Program) return operation.chip_offset == chip_offset;
    return flash_block_of(operation.chip_offset) == flash_block_of(chip_offset);
}

FlashChip::FlashChip() : array_(kFlashBytes, kErased) {}

FlashChip::FlashChip(Trace& trace, const Clock& clock, FlashConfig config)
    : trace_(&trace), clock_(&clock), array_(kFlashBytes, kErased) {
    configure(std::move(config));
}

void FlashChip::attach(Trace& trace, const Clock& clock) {
    trace_ = &trace;
    clock_ = &clock;
}

// Arms every fault afresh and restarts the draw count, so the same configuration and sequence of
// operations gives the same durations and stop points. The array, mode and status are left as they
// are.
void FlashChip::configure(FlashConfig config) {
    config_ = std::move(config);
    faults_.clear();
    for (const FlashFault& fault : config_.faults)
        faults_.push_back({fault, false});
    verify_misread_.reset();
    draws_ = 0;
}

// The array, the spent marks of the faults, a pending misread and the draw count all survive; only
// configure() rearms the faults.
void FlashChip::reset() {
    mode_ = FlashMode::ReadArray;
    status_ = 0;
    busy_until_ns_ = 0;
    stuck_ = false;
    operation_ = {};
    programs_ = 0;
    writes_ignored_ = 0;
    changes_array_ = false;
    erase_old_.clear();
}

// The array already holds the finished result, so a cut inside the operation has to take part of
// it back. Outside that time, or when the operation changed nothing (a stuck or silent program),
// the array is left alone.
void FlashChip::cut_power(uint64_t at_ns) {
    const FlashOperation& op = operation_;
    if (op.number > 0 && changes_array_ && at_ns >= op.start_ns && at_ns < op.end_ns) {
        if (op.kind == FlashOperationKind::Program) {
            partial_program(at_ns - op.start_ns, whole_ns_);
        } else {
            partial_erase(at_ns - op.start_ns, whole_ns_);
        }
    }
    mode_ = FlashMode::ReadArray;
    busy_until_ns_ = 0;
    stuck_ = false;
    // operation_ is kept, so this flag is what stops a second cut from reworking the array again.
    changes_array_ = false;
    erase_old_.clear();
}

// Clears a share of the bits due to change, lowest first, in proportion to the time done. From FFh
// to 0Fh four bits are due; at half time two are cleared, which leaves CFh. It starts from
// program_old_, not from the array, so it can run again for the same operation with another time.
void FlashChip::partial_program(uint64_t done, uint64_t whole) {
    using Wide = unsigned __int128;
    if (whole == 0) return;  // a program that takes no time is never part way
    const uint8_t clears = uint8_t(program_old_ & ~program_end_);
    uint64_t cleared = uint64_t(Wide(std::popcount(clears)) * done / whole);
    uint8_t left = program_old_;
    // The cast turns 80h shifted left into 0, which ends the loop after bit 7.
    for (uint8_t bit = 1; bit != 0 && cleared > 0; bit = uint8_t(bit << 1)) {
        if (!(clears & bit)) continue;
        left = uint8_t(left & ~bit);
        --cleared;
    }
    array_[operation_.chip_offset] = left;
}

// The first half of the time writes 00h upward from the block's start, the second half FFh. For a
// 1000-byte block, a quarter of the time gives 500 bytes of 00h followed by old data; three
// quarters gives 500 bytes of FFh followed by 500 of 00h. At exactly half the block is all 00h.
void FlashChip::partial_erase(uint64_t done, uint64_t whole) {
    using Wide = unsigned __int128;
    if (whole == 0) return;
    const FlashBlockRange range = flash_block_range(flash_block_of(operation_.chip_offset));
    const auto first = array_.begin() + range.first;
    if (2 * Wide(done) < whole) {
        const uint64_t zeroed = uint64_t(Wide(range.size) * 2 * done / whole);
        // erase() has already filled the block with FFh, so the old bytes must return before the
        // part reached is zeroed.
        std::copy(erase_old_.begin(), erase_old_.end(), first);
        std::fill_n(first, zeroed, kPreconditioned);
    } else {
        const uint64_t erased = uint64_t(Wide(range.size) * (2 * Wide(done) - whole) / whole);
        std::fill_n(first, range.size, kPreconditioned);
        std::fill_n(first, erased, kErased);
    }
}

// The ready bit is worked out from busy() at each call, so nothing has to update status_ when an
// operation ends.
uint8_t FlashChip::status() const {
    return uint8_t((status_ & kFlashStatusSticky) | (busy() ? 0 : kFlashStatusReady));
}

uint8_t FlashChip::read(uint32_t chip_offset) {
    chip_offset &= kChipOffsetMask;
    if (busy()) return status();
    switch (mode_) {
        case FlashMode::ReadArray:
            // An empty verify_misread_ equals no offset. One array read uses the misread up, and
            // the array keeps the right value, so a second read of the byte agrees with it.
            if (verify_misread_ == chip_offset) {
                verify_misread_.reset();
                return uint8_t(array_[chip_offset] ^ kVerifyMisreadMask);
            }
            return array_[chip_offset];
        case FlashMode::ReadIdentifier:
            // Only A0 selects between the two codes; the other address lines are not decoded.
            return (chip_offset & 1) ? config_.device_code : config_.manufacturer_code;
        case FlashMode::ReadStatus:
        case FlashMode::ProgramSetup:
        case FlashMode::EraseSetup:
            return status();
    }
    return status();
}

void FlashChip::write(uint32_t chip_offset, uint8_t value) {
    chip_offset &= kChipOffsetMask;
    // A write while busy changes neither mode nor status, whatever its value; it is only counted
    // and reported.
    if (busy()) {
        ++writes_ignored_;
        note(kFlashNoteWriteWhileBusy, chip_offset, value);
        publish(BoardEventKind::FlashWriteIgnored, chip_offset, value);
        return;
    }
    switch (mode_) {
        // Any value here is data, even one that equals a command code. The byte programmed is the
        // one this cycle addresses, not the one the setup cycle did.
        case FlashMode::ProgramSetup:
            program(chip_offset, value);
            return;
        case FlashMode::EraseSetup:
            if (value == uint8_t(FlashCommand::EraseConfirm)) {
                erase(chip_offset);
                return;
            }
            // The part's invalid erase sequence: both error bits, status mode.
            status_ |= kFlashStatusEraseError | kFlashStatusProgramError;
            mode_ = FlashMode::ReadStatus;
            note(kFlashNoteEraseSequence, chip_offset, value);
            publish(BoardEventKind::FlashEraseNotConfirmed, chip_offset, value);
            return;
        default:
            command(chip_offset, value);
            return;
    }
}

void FlashChip::command(uint32_t chip_offset, uint8_t value) {
    switch (FlashCommand(value)) {
        case FlashCommand::ReadArray:
            mode_ = FlashMode::ReadArray;
            return publish(BoardEventKind::FlashReadMode, chip_offset, value);
        case FlashCommand::IntelligentIdentifier:
            mode_ = FlashMode::ReadIdentifier;
            return publish(BoardEventKind::FlashReadMode, chip_offset, value);
        case FlashCommand::ReadStatus:
            mode_ = FlashMode::ReadStatus;
            return publish(BoardEventKind::FlashReadMode, chip_offset, value);
        case FlashCommand::ClearStatus:
            // Clears the error bits and leaves the read mode as it was.
            status_ &= uint8_t(~kFlashStatusSticky);
            return publish(BoardEventKind::FlashClearStatus, chip_offset, value);
        case FlashCommand::ProgramSetup:
        case FlashCommand::ProgramSetupAlternate:
            mode_ = FlashMode::ProgramSetup;
            return publish(BoardEventKind::FlashProgramSetup, chip_offset, value);
        case FlashCommand::EraseSetup:
            mode_ = FlashMode::EraseSetup;
            return publish(BoardEventKind::FlashEraseSetup, chip_offset, value);
        case FlashCommand::EraseConfirm:
            break;  // Erase Resume: not emulated
    }
    // Reached by values matching no case and by an erase confirm without its setup. The error bits
    // stay as they were.
    note(kFlashNoteUnknownCommand, chip_offset, value);
    mode_ = FlashMode::ReadArray;
    publish(BoardEventKind::FlashUnknownCommand, chip_offset, value);
}

// Call this only once the operation's end is final, because the event carries end_ns and the fault
// paths move it after start().
void FlashChip::publish_started(BoardEventKind kind, uint8_t value, bool failed) {
    if (!events_ || !events_->listening()) return;
    events_->publish(BoardEvent{kind, operation_.start_ns, operation_.chip_offset, value,
                                operation_.end_ns, failed});
}

// Once SR.3 is set, a further refusal adds no operation error: an erase refused after a refused
// program leaves the erase error bit as it was.
bool FlashChip::refused_for_vpp(uint8_t operation_error) {
    // A set SR.3 must be cleared before the WSM attempts anything again.
    if (status_ & kFlashStatusVppLow) return true;
    if (config_.vpp) return false;
    status_ |= kFlashStatusVppLow;
    if (config_.vpp_low_sets_operation_error) status_ |= operation_error;
    return true;
}

void FlashChip::program(uint32_t chip_offset, uint8_t data) {
    // Set before the checks, so a refused program also leaves the chip reading status.
    mode_ = FlashMode::ReadStatus;
    if (refused_for_vpp(kFlashStatusProgramError)) {
        return publish(BoardEventKind::FlashProgramRefused, chip_offset, data);
    }
    if (flash_block_of(chip_offset) == FlashBlock::Boot) {
        status_ |= kFlashStatusProgramError;
        return publish(BoardEventKind::FlashProgramRefused, chip_offset, data);
    }
    // Must precede start(), which copies the count into the operation. Refused programs are not
    // counted.
    ++programs_;
    const FlashTiming& t = config_.timing;
    start(FlashOperationKind::Program, chip_offset, operation_ns(t.program_ns, t.max_program_ns));
    // Saved before the array changes, because partial_program() works from it.
    program_old_ = array_[chip_offset];
    const bool faulted = fault_at(chip_offset);
    if (faulted && find_fault(FlashFaultKind::Stuck, chip_offset)) {
        stuck_ = true;
        // With no end, any later power cut falls inside this operation, but changes_array_ is
        // still false from start(), so the byte keeps its old value.
        operation_.end_ns = kNever;
        return publish_started(BoardEventKind::FlashProgramStarted, data, false);
    }
    // A BadByte fault is never marked spent and fails every program of its byte; a ProgramError
    // fault fails one. Either of them leaves the Slow, Silent and Verify faults unspent for a
    // later program.
    ArmedFault* fails = faulted ? find_fault(FlashFaultKind::BadByte, chip_offset) : nullptr;
    if (faulted && !fails) {
        fails = find_fault(FlashFaultKind::ProgramError, chip_offset);
        if (fails) fails->spent = true;
    }
    if (faulted && !fails) {
        if (ArmedFault* fault = find_fault(FlashFaultKind::Slow, chip_offset)) {
            fault->spent = true;
            busy_until_ns_ = operation_.end_ns = operation_.start_ns + t.slow_program_ns;
            // The full length must follow the new end, or a power cut would measure its progress
            // against the normal time.
            whole_ns_ = t.slow_program_ns;
        }
    }
    if (faulted && !fails) {
        if (ArmedFault* fault = find_fault(FlashFaultKind::Silent, chip_offset)) {
            // The cells did not take the value and the WSM did not notice.
            fault->spent = true;
            return publish_started(BoardEventKind::FlashProgramStarted, data, false);
        }
    }
    changes_array_ = true;
    const uint8_t old = array_[chip_offset];
    // Programming can only clear bits. Old F0h with data 3Ch stores 30h, and since that is not
    // 3Ch, the check further down reports a program error.
    program_end_ = uint8_t(old & data);
    array_[chip_offset] = program_end_;
    if (fails) {
        // The WSM gives up part way: the bits cleared by then stay cleared.
        const uint64_t stop = stop_point(whole_ns_);
        // Replaces the finished value stored above. The stop lies before the full time, so a
        // program with bits to clear leaves at least one of them set.
        partial_program(stop, whole_ns_);
        // whole_ns_ keeps the full length, so a power cut before the stop still scales against it.
        busy_until_ns_ = operation_.end_ns = operation_.start_ns + stop;
        status_ |= kFlashStatusProgramError;
        return publish_started(BoardEventKind::FlashProgramStarted, data, true);
    }
    if ((old & data) != data) {
        status_ |= kFlashStatusProgramError;
        return publish_started(BoardEventKind::FlashProgramStarted, data, true);
    }
    if (ArmedFault* fault = faulted ? find_fault(FlashFaultKind::Verify, chip_offset) : nullptr) {
        fault->spent = true;
        // One misread can be pending at a time; a newer one replaces it.
        verify_misread_ = chip_offset;
    }
    publish_started(BoardEventKind::FlashProgramStarted, data, false);
}

void FlashChip::erase(uint32_t chip_offset) {
    mode_ = FlashMode::ReadStatus;
    if (refused_for_vpp(kFlashStatusEraseError)) {
        return publish(BoardEventKind::FlashEraseRefused, chip_offset, kEraseConfirm);
    }
    FlashBlock block = flash_block_of(chip_offset);
    if (block == FlashBlock::Boot) {
        status_ |= kFlashStatusEraseError;
        return publish(BoardEventKind::FlashEraseRefused, chip_offset, kEraseConfirm);
    }
    const FlashTiming& t = config_.timing;
    start(FlashOperationKind::Erase, chip_offset,
          block == FlashBlock::Main ? operation_ns(t.main_erase_ns, t.max_main_erase_ns)
                                    : operation_ns(t.parameter_erase_ns, t.max_parameter_erase_ns));
    // An erase fault hits if its offset lies anywhere in the block. BadBlock is never spent,
    // EraseError works once, and a SlowErase fault is used up only by an erase that does not fail.
    ArmedFault* fails = find_fault(FlashFaultKind::BadBlock, chip_offset, true);
    if (!fails) {
        fails = find_fault(FlashFaultKind::EraseError, chip_offset, true);
        if (fails) fails->spent = true;
    }
    if (!fails) {
        if (ArmedFault* fault = find_fault(FlashFaultKind::SlowErase, chip_offset, true)) {
            fault->spent = true;
            busy_until_ns_ = operation_.end_ns = operation_.start_ns + t.slow_erase_ns;
            whole_ns_ = t.slow_erase_ns;
        }
    }
    FlashBlockRange range = flash_block_range(block);
    changes_array_ = true;
    // Taken after start(), which empties erase_old_, and before the fill below, which destroys the
    // contents partial_erase() may need.
    erase_old_.assign(array_.begin() + range.first, array_.begin() + range.first + range.size);
    std::fill_n(array_.begin() + range.first, range.size, kErased);
    // The misread belonged to the byte as last programmed. Left pending, it would make the erased
    // byte read as 00h once.
    if (verify_misread_ && flash_block_of(*verify_misread_) == block) verify_misread_.reset();
    if (fails) {
        // Stopped in the precondition or the erase phase, as a cut there stops it.
        const uint64_t stop = stop_point(whole_ns_);
        partial_erase(stop, whole_ns_);
        busy_until_ns_ = operation_.end_ns = operation_.start_ns + stop;
        status_ |= kFlashStatusEraseError;
    }
    publish_started(BoardEventKind::FlashEraseStarted, kEraseConfirm, fails != nullptr);
}

// Only Spread consumes a draw, and both ends of its range can occur: typical 10 and maximum 12
// give 10 plus 0, 1 or 2. The test before it keeps the unsigned subtraction from wrapping.
uint64_t FlashChip::operation_ns(uint64_t typical_ns, uint64_t max_ns) {
    switch (config_.timing_mode) {
        case FlashTimingMode::Typical:
            return typical_ns;
        case FlashTimingMode::Max:
            return max_ns;
        case FlashTimingMode::Spread:
            if (max_ns <= typical_ns) return typical_ns;
            return typical_ns + draw() % (max_ns - typical_ns + 1);
    }
    return typical_ns;
}

uint64_t FlashChip::draw() {
    // The counter is mixed before it meets the seed. With a plain XOR, seed 0 at draw 3 and seed 1
    // at draw 2 would both give 3, so near seeds would share their values.
    return mix(config_.seed ^ mix(++draws_));
}

// Treats the draw as a fraction of 2^64: a draw of 2^63 gives half of the whole. The result is
// below whole, or 0 when whole is 0. The product needs 128 bits.
uint64_t FlashChip::stop_point(uint64_t whole) {
    using Wide = unsigned __int128;
    return uint64_t(Wide(whole) * draw() >> 64);
}

// Returns the first unspent match in configuration order, or null. The caller marks it spent if it
// should act once. The pointer refers into faults_, which configure() rebuilds. Without same_block
// the offset must match exactly, and a configured offset is not masked here.
FlashChip::ArmedFault* FlashChip::find_fault(FlashFaultKind kind, uint32_t chip_offset,
                                             bool same_block) {
    for (ArmedFault& armed : faults_) {
        if (armed.spent || armed.fault.kind != kind) continue;
        bool hit = same_block ? flash_block_of(armed.fault.offset) == flash_block_of(chip_offset)
                              : armed.fault.offset == chip_offset;
        if (hit) return &armed;
    }
    return nullptr;
}

// Sets the planned times, which the fault paths may then move. changes_array_ stays false until
// the caller really alters the array, so a caller must set it, and fill erase_old_, after this
// call.
void FlashChip::start(FlashOperationKind kind, uint32_t chip_offset, uint64_t ns) {
    const uint64_t at = now();
    operation_ = FlashOperation{
        kind,    chip_offset,           at,
        at + ns, operation_.number + 1, kind == FlashOperationKind::Program ? programs_ : 0};
    busy_until_ns_ = operation_.end_ns;
    whole_ns_ = ns;
    changes_array_ = false;
    erase_old_.clear();
}

void FlashChip::note(const char* what, uint32_t chip_offset, uint8_t value) {
    if (!trace_) return;
    trace_->record({now(), TraceKind::Note, 1, chip_offset, value, what});
}

}  // namespace sim
