#include "sim/flash_chip.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <limits>

namespace sim {

namespace {

constexpr uint32_t kParameter1First = 0x1C000;
constexpr uint32_t kParameter2First = 0x1D000;
constexpr uint32_t kBootFirst = 0x1E000;
constexpr uint32_t kChipOffsetMask = kFlashBytes - 1;
constexpr uint8_t kErased = 0xFF;
constexpr uint8_t kVerifyMisreadMask = 0xFF;  // the misread returns every bit flipped
constexpr uint8_t kPreconditioned = 0x00;     // an erase programs every byte to 00h first
constexpr uint64_t kNever = std::numeric_limits<uint64_t>::max();

struct TimingModeName {
    FlashTimingMode mode;
    const char* name;
};
constexpr TimingModeName kTimingModeNames[] = {
    {FlashTimingMode::Typical, "typical"},
    {FlashTimingMode::Max, "max"},
    {FlashTimingMode::Spread, "spread"},
};

// SplitMix64's output function: every input bit reaches every output bit, so
// consecutive draw numbers give unrelated values.
uint64_t mix(uint64_t x) {
    x += 0x9E3779B97F4A7C15;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EB;
    return x ^ (x >> 31);
}

struct FaultName {
    FlashFaultKind kind;
    const char* name;
};
constexpr FaultName kFaultNames[] = {
    {FlashFaultKind::ProgramError, "program-error"},
    {FlashFaultKind::BadByte, "bad-byte"},
    {FlashFaultKind::Slow, "slow"},
    {FlashFaultKind::SlowErase, "slow-erase"},
    {FlashFaultKind::Stuck, "stuck"},
    {FlashFaultKind::EraseError, "erase-error"},
    {FlashFaultKind::BadBlock, "bad-block"},
    {FlashFaultKind::Verify, "verify"},
};

}  // namespace

FlashBlock flash_block_of(uint32_t chip_offset) {
    chip_offset &= kChipOffsetMask;
    if (chip_offset >= kBootFirst) return FlashBlock::Boot;
    if (chip_offset >= kParameter2First) return FlashBlock::Parameter2;
    if (chip_offset >= kParameter1First) return FlashBlock::Parameter1;
    return FlashBlock::Main;
}

FlashBlockRange flash_block_range(FlashBlock block) {
    switch (block) {
        case FlashBlock::Main:
            return {0, kParameter1First};
        case FlashBlock::Parameter1:
            return {kParameter1First, kParameter2First - kParameter1First};
        case FlashBlock::Parameter2:
            return {kParameter2First, kBootFirst - kParameter2First};
        case FlashBlock::Boot:
            return {kBootFirst, kFlashBytes - kBootFirst};
    }
    return {};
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

const char* flash_fault_name(FlashFaultKind kind) {
    for (const FaultName& entry : kFaultNames) {
        if (entry.kind == kind) return entry.name;
    }
    return "?";
}

std::optional<FlashFault> parse_flash_fault(std::string_view text) {
    size_t at = text.find('@');
    if (at == std::string_view::npos) return std::nullopt;
    std::string_view kind = text.substr(0, at);
    std::string_view offset = text.substr(at + 1);
    if (offset.size() > 2 && offset[0] == '0' && (offset[1] == 'x' || offset[1] == 'X')) {
        offset.remove_prefix(2);
    } else if (!offset.empty() && (offset.back() == 'h' || offset.back() == 'H')) {
        offset.remove_suffix(1);
    }
    uint32_t value = 0;
    auto [end, error] = std::from_chars(offset.data(), offset.data() + offset.size(), value, 16);
    if (offset.empty() || error != std::errc() || end != offset.data() + offset.size() ||
        value >= kFlashBytes) {
        return std::nullopt;
    }
    for (const FaultName& entry : kFaultNames) {
        if (kind == entry.name) return FlashFault{entry.kind, value};
    }
    return std::nullopt;
}

const char* flash_timing_mode_name(FlashTimingMode mode) {
    for (const TimingModeName& entry : kTimingModeNames) {
        if (entry.mode == mode) return entry.name;
    }
    return "?";
}

bool parse_flash_timing(std::string_view text, FlashConfig& config) {
    const size_t colon = text.find(':');
    const std::string_view mode = text.substr(0, colon);
    std::optional<uint64_t> seed;
    if (colon != std::string_view::npos) {
        const std::string_view digits = text.substr(colon + 1);
        uint64_t value = 0;
        auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) {
            return false;
        }
        seed = value;
    }
    for (const TimingModeName& entry : kTimingModeNames) {
        if (mode != entry.name) continue;
        config.timing_mode = entry.mode;
        if (seed) config.seed = *seed;
        return true;
    }
    return false;
}

std::string flash_timing_text(const FlashConfig& config) {
    return std::string(flash_timing_mode_name(config.timing_mode)) + ":" +
           std::to_string(config.seed);
}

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

void FlashChip::configure(FlashConfig config) {
    config_ = std::move(config);
    faults_.clear();
    for (const FlashFault& fault : config_.faults)
        faults_.push_back({fault, false});
    verify_misread_.reset();
    draws_ = 0;
}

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
    changes_array_ = false;
    erase_old_.clear();
}

void FlashChip::partial_program(uint64_t done, uint64_t whole) {
    using Wide = unsigned __int128;
    if (whole == 0) return;  // a program that takes no time is never part way
    const uint8_t clears = uint8_t(program_old_ & ~program_end_);
    uint64_t cleared = uint64_t(Wide(std::popcount(clears)) * done / whole);
    uint8_t left = program_old_;
    for (uint8_t bit = 1; bit != 0 && cleared > 0; bit = uint8_t(bit << 1)) {
        if (!(clears & bit)) continue;
        left = uint8_t(left & ~bit);
        --cleared;
    }
    array_[operation_.chip_offset] = left;
}

void FlashChip::partial_erase(uint64_t done, uint64_t whole) {
    using Wide = unsigned __int128;
    if (whole == 0) return;
    const FlashBlockRange range = flash_block_range(flash_block_of(operation_.chip_offset));
    const auto first = array_.begin() + range.first;
    if (2 * Wide(done) < whole) {
        const uint64_t zeroed = uint64_t(Wide(range.size) * 2 * done / whole);
        std::copy(erase_old_.begin(), erase_old_.end(), first);
        std::fill_n(first, zeroed, kPreconditioned);
    } else {
        const uint64_t erased = uint64_t(Wide(range.size) * (2 * Wide(done) - whole) / whole);
        std::fill_n(first, range.size, kPreconditioned);
        std::fill_n(first, erased, kErased);
    }
}

uint8_t FlashChip::status() const {
    return uint8_t((status_ & kFlashStatusSticky) | (busy() ? 0 : kFlashStatusReady));
}

uint8_t FlashChip::read(uint32_t chip_offset) {
    chip_offset &= kChipOffsetMask;
    if (busy()) return status();
    switch (mode_) {
        case FlashMode::ReadArray:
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

FlashEvent FlashChip::write(uint32_t chip_offset, uint8_t value) {
    chip_offset &= kChipOffsetMask;
    if (busy()) {
        ++writes_ignored_;
        note(kFlashNoteWriteWhileBusy, chip_offset, value);
        return FlashEvent::WriteIgnored;
    }
    const uint64_t accepted = operation_.number;
    switch (mode_) {
        case FlashMode::ProgramSetup:
            program(chip_offset, value);
            break;
        case FlashMode::EraseSetup:
            if (value == uint8_t(FlashCommand::EraseConfirm)) {
                erase(chip_offset);
            } else {
                // The part's invalid erase sequence: both error bits, status mode.
                status_ |= kFlashStatusEraseError | kFlashStatusProgramError;
                mode_ = FlashMode::ReadStatus;
                note(kFlashNoteEraseSequence, chip_offset, value);
                return FlashEvent::EraseNotConfirmed;
            }
            break;
        default:
            return command(chip_offset, value);
    }
    return operation_.number != accepted ? FlashEvent::OperationStarted
                                         : FlashEvent::OperationRefused;
}

FlashEvent FlashChip::command(uint32_t chip_offset, uint8_t value) {
    switch (FlashCommand(value)) {
        case FlashCommand::ReadArray:
            mode_ = FlashMode::ReadArray;
            return FlashEvent::ReadMode;
        case FlashCommand::IntelligentIdentifier:
            mode_ = FlashMode::ReadIdentifier;
            return FlashEvent::ReadMode;
        case FlashCommand::ReadStatus:
            mode_ = FlashMode::ReadStatus;
            return FlashEvent::ReadMode;
        case FlashCommand::ClearStatus:
            // Clears the error bits and leaves the read mode as it was.
            status_ &= uint8_t(~kFlashStatusSticky);
            return FlashEvent::ClearStatus;
        case FlashCommand::ProgramSetup:
        case FlashCommand::ProgramSetupAlternate:
            mode_ = FlashMode::ProgramSetup;
            return FlashEvent::ProgramSetup;
        case FlashCommand::EraseSetup:
            mode_ = FlashMode::EraseSetup;
            return FlashEvent::EraseSetup;
        case FlashCommand::EraseConfirm:
            break;  // Erase Resume: not emulated
    }
    note(kFlashNoteUnknownCommand, chip_offset, value);
    mode_ = FlashMode::ReadArray;
    return FlashEvent::UnknownCommand;
}

bool FlashChip::refused_for_vpp(uint8_t operation_error) {
    // A set SR.3 must be cleared before the WSM attempts anything again.
    if (status_ & kFlashStatusVppLow) return true;
    if (config_.vpp) return false;
    status_ |= kFlashStatusVppLow;
    if (config_.vpp_low_sets_operation_error) status_ |= operation_error;
    return true;
}

void FlashChip::program(uint32_t chip_offset, uint8_t data) {
    mode_ = FlashMode::ReadStatus;
    if (refused_for_vpp(kFlashStatusProgramError)) return;
    if (flash_block_of(chip_offset) == FlashBlock::Boot) {
        status_ |= kFlashStatusProgramError;
        return;
    }
    ++programs_;
    const FlashTiming& t = config_.timing;
    start(FlashOperationKind::Program, chip_offset, operation_ns(t.program_ns, t.max_program_ns));
    program_old_ = array_[chip_offset];
    if (find_fault(FlashFaultKind::Stuck, chip_offset)) {
        stuck_ = true;
        operation_.end_ns = kNever;
        return;
    }
    ArmedFault* fails = find_fault(FlashFaultKind::BadByte, chip_offset);
    if (!fails) {
        fails = find_fault(FlashFaultKind::ProgramError, chip_offset);
        if (fails) fails->spent = true;
    }
    if (!fails) {
        if (ArmedFault* fault = find_fault(FlashFaultKind::Slow, chip_offset)) {
            fault->spent = true;
            busy_until_ns_ = operation_.end_ns = operation_.start_ns + t.slow_program_ns;
            whole_ns_ = t.slow_program_ns;
        }
    }
    changes_array_ = true;
    const uint8_t old = array_[chip_offset];
    program_end_ = uint8_t(old & data);
    array_[chip_offset] = program_end_;
    if (fails) {
        // The WSM gives up part way: the bits cleared by then stay cleared.
        const uint64_t stop = stop_point(whole_ns_);
        partial_program(stop, whole_ns_);
        busy_until_ns_ = operation_.end_ns = operation_.start_ns + stop;
        status_ |= kFlashStatusProgramError;
        return;
    }
    if ((old & data) != data) {
        status_ |= kFlashStatusProgramError;
        return;
    }
    if (ArmedFault* fault = find_fault(FlashFaultKind::Verify, chip_offset)) {
        fault->spent = true;
        verify_misread_ = chip_offset;
    }
}

void FlashChip::erase(uint32_t chip_offset) {
    mode_ = FlashMode::ReadStatus;
    if (refused_for_vpp(kFlashStatusEraseError)) return;
    FlashBlock block = flash_block_of(chip_offset);
    if (block == FlashBlock::Boot) {
        status_ |= kFlashStatusEraseError;
        return;
    }
    const FlashTiming& t = config_.timing;
    start(FlashOperationKind::Erase, chip_offset,
          block == FlashBlock::Main ? operation_ns(t.main_erase_ns, t.max_main_erase_ns)
                                    : operation_ns(t.parameter_erase_ns, t.max_parameter_erase_ns));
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
    erase_old_.assign(array_.begin() + range.first, array_.begin() + range.first + range.size);
    std::fill_n(array_.begin() + range.first, range.size, kErased);
    if (verify_misread_ && flash_block_of(*verify_misread_) == block) verify_misread_.reset();
    if (fails) {
        // Stopped in the precondition or the erase phase, as a cut there stops it.
        const uint64_t stop = stop_point(whole_ns_);
        partial_erase(stop, whole_ns_);
        busy_until_ns_ = operation_.end_ns = operation_.start_ns + stop;
        status_ |= kFlashStatusEraseError;
    }
}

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
    return mix(config_.seed ^ mix(++draws_));
}

uint64_t FlashChip::stop_point(uint64_t whole) {
    using Wide = unsigned __int128;
    return uint64_t(Wide(whole) * draw() >> 64);
}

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
