#include "app/board_monitor.h"

#include <string_view>

namespace app {
namespace {

constexpr uint8_t kEraseConfirm = 0xD0;
// Status bits that tell a refused operation: VPP low, program and erase errors.
constexpr uint8_t kStatusErrors =
    sim::kFlashStatusVppLow | sim::kFlashStatusProgramError | sim::kFlashStatusEraseError;
constexpr std::string_view kDosInterrupt = "int21.";

size_t index_of(sim::FlashBlock block) {
    return size_t(block);
}

}  // namespace

const char* block_state_name(BlockState state) {
    switch (state) {
        case BlockState::AsLoaded:
            return "as loaded";
        case BlockState::Read:
            return "read";
        case BlockState::Erasing:
            return "erasing";
        case BlockState::Erased:
            return "erased";
        case BlockState::Programming:
            return "programming";
        case BlockState::Programmed:
            return "programmed";
        case BlockState::Verified:
            return "verified";
        case BlockState::Refused:
            return "refused";
    }
    return "?";
}

const char* write_phase_name(WritePhase phase) {
    switch (phase) {
        case WritePhase::None:
            return "none";
        case WritePhase::Read:
            return "read";
        case WritePhase::Save:
            return "save";
        case WritePhase::Erase:
            return "erase";
        case WritePhase::Program:
            return "program";
        case WritePhase::Verify:
            return "verify";
        case WritePhase::RollbackErase:
            return "rollback erase";
        case WritePhase::RollbackPass:
            return "rollback pass";
        case WritePhase::Done:
            return "done";
    }
    return "?";
}

BoardMonitor::BoardMonitor(sim::Board& board) : board_(board) {
    for (sim::FlashBlock block : {sim::FlashBlock::Main, sim::FlashBlock::Parameter1,
                                  sim::FlashBlock::Parameter2, sim::FlashBlock::Boot}) {
        blocks_[index_of(block)] = BlockView{block, BlockState::AsLoaded,
                                             sim::flash_block_range(block).size, 0};
    }
    cmos_at_power_on_ = board_.cmos().bytes();
    board_.trace().set_tap([this](const sim::TraceEvent& event) { observe(event); });
}

BoardMonitor::~BoardMonitor() {
    board_.trace().set_tap(nullptr);
}

bool BoardMonitor::write_enabled() const {
    return board_.piix_register(sim::kPiixXbcs) & sim::kXbcsBiosWriteEnable;
}

BlockView& BoardMonitor::view(uint32_t offset) {
    return blocks_[index_of(sim::flash_block_of(offset))];
}

void BoardMonitor::settle() {
    // After a cut nothing ends: what was under way stays as the cut found it.
    if (!board_.powered()) return;
    if (pending_) {
        const PendingWrite write = *pending_;
        pending_.reset();
        settle_write(write);
    }
    if (in_flight_ && !board_.flash().busy()) {
        const Operation operation = *in_flight_;
        in_flight_.reset();
        finish(operation);
    }
    if (!write_enabled() && phase_ >= WritePhase::Erase && phase_ < WritePhase::Done) {
        last_write_end_ = phase_;
        enter(WritePhase::Done);
    }
}

void BoardMonitor::observe(const sim::TraceEvent& event) {
    settle();
    const bool window = event.address >= sim::kFlashWindowBase;
    switch (event.kind) {
        case sim::TraceKind::MemoryWrite: {
            if (!window || event.width != 1) return;
            const auto offset = board_.flash_window().chip_offset(event.address, true);
            const sim::FlashChip& chip = board_.flash();
            if (!offset || chip.busy()) return;  // the write never reaches the chip, or is ignored
            pending_ = PendingWrite{*offset, uint8_t(event.value), chip.mode(), chip.status()};
            return;
        }
        case sim::TraceKind::MemoryRead: {
            if (!window) return;
            const auto offset = board_.flash_window().chip_offset(event.address, false);
            if (!offset) return;
            if (board_.flash().in_read_array()) {
                if (event.width == 4) on_bulk_read(*offset, 4);
            } else if (event.width == 1 && board_.flash().mode() != sim::FlashMode::ReadIdentifier) {
                last_status_ = uint8_t(event.value);
            }
            return;
        }
        case sim::TraceKind::Service:
            if (event.what.starts_with(kDosInterrupt)) ++dos_calls_;
            return;
        default:
            return;
    }
}

void BoardMonitor::settle_write(const PendingWrite& write) {
    const sim::FlashChip& chip = board_.flash();
    if (write.mode == sim::FlashMode::ProgramSetup) {
        in_flight_ = Operation{false, write.offset, write.status};
        on_program(write.offset, write.value);
    } else if (write.mode == sim::FlashMode::EraseSetup && write.value == kEraseConfirm &&
               chip.mode() == sim::FlashMode::ReadStatus) {
        in_flight_ = Operation{true, write.offset, write.status};
        on_erase(write.offset);
    }
    if (in_flight_ && !chip.busy()) {
        const Operation operation = *in_flight_;
        in_flight_.reset();
        finish(operation);
    }
}

void BoardMonitor::finish(const Operation& operation) {
    const uint8_t status = board_.flash().status();
    const bool refused = sim::flash_block_of(operation.offset) == sim::FlashBlock::Boot ||
                         (status & sim::kFlashStatusVppLow) ||
                         (status & ~operation.status_before & kStatusErrors);
    BlockView& block = view(operation.offset);
    if (refused) {
        block.state = BlockState::Refused;
    } else if (operation.erase && block.state == BlockState::Erasing) {
        block.state = BlockState::Erased;
    }
}

void BoardMonitor::on_program(uint32_t offset, uint8_t value) {
    switch (phase_) {
        case WritePhase::Erase:
            enter(WritePhase::Program);
            break;
        case WritePhase::RollbackErase:
            rollback_pass_ = 1;
            enter(WritePhase::RollbackPass);
            break;
        case WritePhase::RollbackPass:
            if (read_since_program_) {
                ++rollback_pass_;
                enter(WritePhase::RollbackPass);
            }
            break;
        case WritePhase::Program:
            break;
        default:
            return;  // a lone program outside a write (the probe's test): no block's story
    }
    read_since_program_ = false;
    if (phase_ == WritePhase::Program && offset < image_.size() && !image_sent_[offset]) {
        image_[offset] = value;
        image_sent_[offset] = true;
        ++image_bytes_;
    }
    const size_t index = index_of(sim::flash_block_of(offset));
    BlockView& block = blocks_[index];
    if (phase_ == WritePhase::RollbackPass && pass_of_block_[index] != rollback_pass_) {
        // Each pass programs the block afresh; until it gets there the block
        // shows how the last pass left it.
        pass_of_block_[index] = rollback_pass_;
        block.state = BlockState::AsLoaded;
        block.programmed = 0;
    }
    if (block.state == BlockState::Refused) return;
    if (block.state != BlockState::Programming) block.programmed = 0;
    ++block.programmed;
    block.state = block.programmed >= block.size ? BlockState::Programmed : BlockState::Programming;
}

void BoardMonitor::on_erase(uint32_t offset) {
    switch (phase_) {
        case WritePhase::Program:
        case WritePhase::Verify:
            enter(WritePhase::RollbackErase);
            break;
        case WritePhase::RollbackErase:
        case WritePhase::Erase:
            break;
        default:
            // The whole-chip read before it was the write's save.
            if (phase_ == WritePhase::Read && !trail_.empty()) {
                trail_.back().phase = WritePhase::Save;
                write_started_ns_ = trail_.back().began_ns;
            } else {
                write_started_ns_ = board_.clock().now_ns();
                before_known_ = false;  // an erase with no read before it: the chip then is unknown
            }
            // Everything the write may program: the blocks the loader erases.
            image_.assign(sim::flash_block_range(sim::FlashBlock::Boot).first, 0xFF);
            image_sent_.assign(image_.size(), false);
            image_bytes_ = 0;
            enter(WritePhase::Erase);
            break;
    }
    BlockView& block = view(offset);
    block.state = BlockState::Erasing;
    block.programmed = 0;
}

void BoardMonitor::on_bulk_read(uint32_t offset, uint32_t bytes) {
    switch (phase_) {
        case WritePhase::None:
        case WritePhase::Done:
            enter(WritePhase::Read);
            break;
        case WritePhase::Program:
            enter(WritePhase::Verify);
            break;
        case WritePhase::RollbackPass:
            read_since_program_ = true;
            break;
        default:
            break;
    }
    const size_t index = index_of(sim::flash_block_of(offset));
    read_bytes_[index] += bytes;
    BlockView& block = blocks_[index];
    if (read_bytes_[index] < block.size || block.state == BlockState::Refused) return;
    const bool after_programming = phase_ == WritePhase::Verify || phase_ == WritePhase::RollbackPass;
    block.state = after_programming ? BlockState::Verified : BlockState::Read;
}

void BoardMonitor::enter(WritePhase phase) {
    if (phase == WritePhase::Read) {
        // Nothing is written during the read: the chip now is what a write after it saves.
        chip_before_ = board_.flash().array();
        before_known_ = true;
        pass_of_block_.fill(0);
        for (BlockView& block : blocks_) {
            block.state = BlockState::AsLoaded;
            block.programmed = 0;
        }
    }
    phase_ = phase;
    phase_started_ns_ = board_.clock().now_ns();
    read_bytes_.fill(0);
    if (phase == WritePhase::Read) trail_.clear();
    if (phase == WritePhase::Erase && (trail_.empty() || trail_.back().phase != WritePhase::Save))
        trail_.clear();
    trail_.push_back(PhaseSpan{phase, phase == WritePhase::RollbackPass ? rollback_pass_ : 0,
                               phase_started_ns_});
}

WriteAccount BoardMonitor::write_account() const {
    WriteAccount account;
    account.image_whole = !image_.empty() && image_bytes_ == image_.size();
    account.before_known = before_known_ && chip_before_.size() >= image_.size();
    const std::vector<uint8_t>& chip = board_.flash().array();
    for (size_t i = 0; i < image_.size() && i < chip.size(); ++i) {
        const bool unlike_image = !image_sent_[i] || chip[i] != image_[i];
        const bool unlike_before = !account.before_known || chip[i] != chip_before_[i];
        account.unlike_image += unlike_image;
        account.unlike_before += account.before_known && unlike_before;
        account.unlike_both += unlike_image && unlike_before;
    }
    return account;
}

std::vector<uint8_t> BoardMonitor::cmos_changed() const {
    std::vector<uint8_t> changed;
    const auto& now = board_.cmos().bytes();
    for (size_t i = 0; i < now.size(); ++i)
        if (now[i] != cmos_at_power_on_[i]) changed.push_back(uint8_t(i));
    return changed;
}

}  // namespace app
