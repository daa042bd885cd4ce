#include "sim/board.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "sim/bus.h"

namespace sim {

namespace {

constexpr uint8_t kMonoTextMode = 0x07;
constexpr uint16_t kBlankCell = 0x0720;
constexpr uint8_t kPromptAttribute = 0x07;
constexpr char kDosPrompt[] = "C:\\>FLASHLDR";

bool valid_width(uint8_t width) {
    return width == 1 || width == 2 || width == 4;
}

}  // namespace

const char* board_answer_name(BoardAnswer answer) {
    switch (answer) {
        case BoardAnswer::None:
            return "none";
        case BoardAnswer::PowerLost:
            return "power-lost";
        case BoardAnswer::Reset:
            return "reset";
        case BoardAnswer::Fault:
            return "fault";
        case BoardAnswer::WaitingForKey:
            return "waiting-for-key";
    }
    return "none";
}

// The 8-bit devices, each claiming its ports. The PIIX, a 32-bit part, takes
// its accesses whole before any of them is asked.
const Board::ByteDevice Board::kByteDevices[] = {
    {[](const Board& b, uint16_t p) { return b.crtc_.handles(p); },
     [](Board& b, uint16_t p) { return b.crtc_.read(p); },
     [](Board& b, uint16_t p, uint8_t v) { b.crtc_.write(p, v); }},
    {[](const Board&, uint16_t p) { return Kbc::handles(p); },
     [](Board& b, uint16_t p) { return b.kbc_.read(p); },
     [](Board& b, uint16_t p, uint8_t v) { b.kbc_.write(p, v); }},
    {[](const Board&, uint16_t p) { return Cmos::handles(p); },
     [](Board& b, uint16_t p) { return b.cmos_.read(p); },
     [](Board& b, uint16_t p, uint8_t v) { b.cmos_.write(p, v); }},
    {[](const Board& b, uint16_t p) { return b.floppy_[0].handles(p); },
     [](Board& b, uint16_t) { return b.floppy_[0].read(); },
     [](Board& b, uint16_t, uint8_t v) { b.floppy_[0].write(v); }},
    {[](const Board& b, uint16_t p) { return b.floppy_[1].handles(p); },
     [](Board& b, uint16_t) { return b.floppy_[1].read(); },
     [](Board& b, uint16_t, uint8_t v) { b.floppy_[1].write(v); }},
};

Board::Board(BoardConfig config)
    : config_(std::move(config)),
      bios_(*this),
      dos_(*this),
      flash_(trace_, clock_, config_.flash),
      piix_(trace_, clock_, config_.piix),
      kbc_(trace_, clock_, config_.kbc),
      window_(flash_, piix_, kbc_, trace_, clock_, config_.mapping),
      cache_(window_, trace_, clock_) {
    flash_.publish_to(&events_);
    kbc_.publish_to(&events_);
    for (uint16_t p = kDelayPort; p < kDelayPort + 4; ++p) {
        delay_ports_unclaimed_ &= !Piix::handles(p);
        for (const ByteDevice& device : kByteDevices)
            delay_ports_unclaimed_ &= !device.claims(*this, p);
    }
    power_on();
}

void Board::power_on() {
    drop_lane();
    clock_.reset();
    memory_.clear();
    // The BIOS's vectors and data area first: DOS takes two of the vectors
    // over, and the screen it leaves is in the mode the data area names.
    bios_.reset();
    dos_.reset();

    const uint32_t base = text_base();
    for (int cell = 0; cell < kScreenCells; ++cell)
        memory_.write16(base + 2 * uint32_t(cell), kBlankCell);
    for (size_t i = 0; i + 1 < sizeof kDosPrompt; ++i)
        memory_.write16(base + 2 * uint32_t(kDosPromptRow * kScreenColumns + int(i)),
                        uint16_t(kPromptAttribute << 8 | uint8_t(kDosPrompt[i])));
    crtc_.reset();
    bios_.place_cursor(kDosPromptCursor);

    cpu_.reset();
    cpu_.interrupt_flag = true;  // DOS starts programs with interrupts enabled
    processor_.reset(config_.v86);

    piix_.configure(config_.piix);
    kbc_.configure(config_.kbc);
    cmos_.reset();
    for (FloppyDor& dor : floppy_)
        dor.reset();
    flash_.configure(config_.flash);  // faults armed afresh; the array stays
    flash_.reset();
    window_.set_mapping(config_.mapping);
    cache_.reset();
    reset_ = ResetRequest::None;
    reset_snapshot_.reset();
    fault_.clear();
    standing_ = BoardAnswer::None;
    answer_ = BoardAnswer::None;
    kbc_idle_reads_ = 0;
    pending_.clear();
    due_ = 0;
    next_pulse_ns_ = pulse_every_ns_;
    powered_ = true;
    cut_requested_.store(false, std::memory_order_relaxed);
    power_cut_ns_.reset();
    arm_power_cut(config_.power_cut);  // the attention too
}

void Board::arm_power_cut(std::optional<PowerCut> cut) {
    config_.power_cut = cut;
    cut_at_ns_ = cut && cut->at == PowerCutAt::Time ? cut->value : UINT64_MAX;
    update_attention();
    watch_events();
}

// Called once the chip has taken a write that started an operation.
void Board::arm_cut_for_operation() {
    const std::optional<PowerCut>& cut = config_.power_cut;
    if (!cut || cut_at_ns_ != UINT64_MAX) return;
    const FlashOperation& op = flash_.last_operation();
    const bool hit = cut->at == PowerCutAt::Program
                         ? op.kind == FlashOperationKind::Program && op.program_number == cut->value
                         : cut->at == PowerCutAt::ChipOffset &&
                               flash_operation_touches(op, uint32_t(cut->value));
    if (!hit) return;
    // A stuck program has no end: its nominal time stands in.
    const uint64_t busy =
        op.end_ns == UINT64_MAX ? flash_.config().timing.program_ns : op.end_ns - op.start_ns;
    cut_at_ns_ = op.start_ns + uint64_t(double(busy) * cut->fraction);
    update_attention();
    watch_events();
}

void Board::take_power_cut() {
    const uint64_t now = clock_.now_ns();
    const uint64_t at = cut_at_ns_ < now ? cut_at_ns_ : now;
    powered_ = false;
    update_attention();
    standing_ = answer_ = BoardAnswer::PowerLost;
    power_cut_ns_ = at;
    flash_.cut_power(at);
    trace_.record(TraceEvent{now, TraceKind::Note, 0, 0, 0, kBoardNotePowerCut});
    events_.publish(BoardEvent{BoardEventKind::PowerCut, at});
}

// Without a chip select from the PIIX the bus floats: reads all ones, writes lost.
const Board::ByteDevice* Board::byte_device(uint16_t port) const {
    if (!piix_.decodes(port)) return nullptr;
    for (const ByteDevice& device : kByteDevices)
        if (device.claims(*this, port)) return &device;
    return nullptr;
}

uint32_t Board::port_read(uint16_t port, uint8_t width) {
    drop_lane();
    uint32_t value = bus_all_ones(width);
    if (!check_power()) return value;  // the cut set the answer
    if (!valid_width(width)) {
        // nothing answers
    } else if (Piix::handles(port)) {
        value = piix_.read(port, width);  // a 32-bit part: the access arrives whole
    } else {
        // An 8-bit device sees a wider access as consecutive byte cycles, low port first.
        value = 0;
        for (uint8_t i = 0; i < width; ++i) {
            const uint16_t p = uint16_t(port + i);
            const ByteDevice* device = byte_device(p);
            const uint8_t byte = device ? device->read(*this, p) : 0xFF;
            value |= uint32_t(byte) << (8 * i);
        }
    }
    trace_.record_access(clock_.now_ns(), TraceKind::PortRead, width, port, value);
    clock_.advance(config_.costs.port_access_ns);
    if (port == kKbcStatus && width == 1) {
        note_kbc_status_read(uint8_t(value));
    } else {
        note_bus_access();
    }
    note_reset();  // the 8042 may have taken a pulse command by now
    pulse_point();
    answer_access(true);
    return value;
}

void Board::port_cycle_write(uint16_t port, uint32_t value, uint8_t width) {
    drop_lane();
    if (!check_power()) return;
    trace_.record_access(clock_.now_ns(), TraceKind::PortWrite, width, port, value);
    clock_.advance(config_.costs.port_access_ns);
    // Port 0EBh decodes to nothing: the write is only a bus cycle's delay,
    // the one a status poll makes between its reads, so it skips the decode.
    if (port == kDelayPort && valid_width(width) && delay_ports_unclaimed_) {
        answer_access(false);
        return;
    }
    if (port != kDelayPort) note_bus_access();
    if (!valid_width(width)) {
        answer_access(false);
        return;
    }
    if (Piix::handles(port)) {
        piix_.write(port, value, width);
    } else {
        for (uint8_t i = 0; i < width; ++i) {
            const uint16_t p = uint16_t(port + i);
            if (const ByteDevice* device = byte_device(p))
                device->write(*this, p, uint8_t(value >> (8 * i)));
        }
    }
    note_reset();
    pulse_point();
    answer_access(false);
}

void Board::note_reset() {
    kbc_.advance();  // the 8042 runs on its own clock, not on its status reads
    if (reset_ != ResetRequest::None) return;
    if (piix_.reset_requested() != ResetRequest::None) {
        reset_ = piix_.reset_requested();
    } else if (kbc_.reset_requested()) {
        reset_ = ResetRequest::Soft;  // the 8042's line resets the processor alone
    } else {
        return;
    }
    stand(BoardAnswer::Reset);
    reset_snapshot_ = ResetSnapshot{cmos_.bytes(), flash_.array()};
    trace_.record(
        TraceEvent{clock_.now_ns(), TraceKind::Note, 0, 0, 0,
                   reset_ == ResetRequest::Hard ? kBoardNoteResetHard : kBoardNoteResetSoft});
    events_.publish(BoardEvent{BoardEventKind::ResetRequested, clock_.now_ns(), uint32_t(reset_)});
}

void Board::note_kbc_status_read(uint8_t status) {
    // What the bus showed: with the 8042 not decoded the status floats busy.
    const bool empty = !(status & (kKbcStatusOutputFull | kKbcStatusInputFull));
    if (empty && !cpu_.interrupt_flag) {
        ++kbc_idle_reads_;
    } else {
        kbc_idle_reads_ = 0;
    }
}

void Board::phys_write(uint32_t address, uint32_t value, uint8_t width) {
    drop_lane();
    if (!check_power()) return;
    note_bus_access();
    if (address < kConventionalBytes) {
        switch (width) {
            case 1:
                memory_.write8(address, uint8_t(value));
                break;
            case 2:
                memory_.write16(address, uint16_t(value));
                break;
            default:
                memory_.write32(address, value);
                break;
        }
    } else if (!valid_width(width)) {
        // nothing answers
    } else if (!processor_.flat_access_ok(address, width, trace_, clock_)) {
        set_fault(kProcessorNoteLimit, address);
    } else {
        const bool window = FlashWindow::contains(address);
        trace_.record_access(clock_.now_ns(), TraceKind::MemoryWrite, width, address, value);
        due_ = 0;
        if (window) cache_.write(address, value, width);
        // A trigger the chip's events made due: a write it ignored before the
        // cycle's time, the commands a test waits for after it.
        if (due_) [[unlikely]]
            fire_due(Trigger::FlashWriteIgnored);
        clock_.advance(window ? config_.costs.flash_access_ns : config_.costs.memory_access_ns);
        if (due_) [[unlikely]] {
            fire_due(Trigger::FlashWriteBegins);
            fire_due(Trigger::FlashStatusCleared);
        }
    }
    pulse_point();
    answer_access(false);
}

void Board::arm_lane(uint32_t address, uint32_t value) {
    drop_lane();
    // A read that reached the busy chip shows its status until it is ready;
    // the 8042 with a byte to take and an answer that stands have their own
    // say at each access.
    if (!window_.reaches_chip(address) || !flash_.busy() || kbc_.input_full() ||
        standing_ != BoardAnswer::None)
        return;
    const uint64_t cost = config_.costs.flash_access_ns;
    const uint64_t attention = attention_ns_ > cost ? attention_ns_ - cost : 0;
    lane_ = StatusLane{address, value, std::min(flash_.busy_until_ns(), attention)};
}

uint64_t Board::repeat_busy_polls(uint32_t address, uint8_t status, uint64_t most) {
    // Each poll would be a quick_status_read, then the delay write's own
    // short way (port_write): the lane must answer the read with `status`,
    // and nothing may need the board at the read (the lane's until_ns) or
    // at the write's end.
    if (address != lane_.address || lane_.status != status || !delay_ports_unclaimed_ ||
        cut_requested_.load(std::memory_order_relaxed))
        return 0;
    const uint64_t read_ns = config_.costs.flash_access_ns;
    const uint64_t poll_ns = read_ns + config_.costs.port_access_ns;
    const uint64_t now = clock_.now_ns();
    // Polls i = 0, 1, ... start at now + i * poll_ns.
    auto polls_before = [&](uint64_t limit) {
        return limit > now ? (limit - now + poll_ns - 1) / poll_ns : 0;
    };
    const uint64_t written_by = attention_ns_ > poll_ns ? attention_ns_ - poll_ns : 0;
    const uint64_t done = std::min({most, polls_before(lane_.until_ns), polls_before(written_by)});
    if (done == 0) return 0;
    note_bus_access();
    trace_.record_access_rounds(now, read_ns, poll_ns,
                                {TraceKind::MemoryRead, 1, address, lane_.status},
                                {TraceKind::PortWrite, 2, kDelayPort, 0}, done);
    clock_.advance(done * poll_ns);
    answer_ = standing_;
    return done;
}

void Board::refuse_flat(uint32_t address, uint8_t width) {
    processor_.flat_access_ok(address, width, trace_, clock_);
    set_fault(kProcessorNoteLimit, address);
}

void Board::raise_fault(const char* note, uint32_t address, uint8_t width) {
    trace_.record(TraceEvent{clock_.now_ns(), TraceKind::Note, width, address, 0, note});
    set_fault(note, address);
    answer_ = standing_;
}

void Board::set_fault(const char* note, uint32_t address) {
    drop_lane();
    if (!fault_.empty()) return;  // the first fault is the one the run ends on
    stand(BoardAnswer::Fault);
    char at[16];
    std::snprintf(at, sizeof at, " at %08Xh", unsigned(address));
    fault_ = std::string(note) + at;
}

void Board::flush_caches() {
    cache_.flush();
}

uint16_t Board::machine_status_word() const {
    return processor_.smsw(cpu_.machine_status_word);
}

void Board::load_flat_limits() {
    drop_lane();
    processor_.flat_limits = true;
    trace_.record(TraceEvent{clock_.now_ns(), TraceKind::Note, 0, 0, 0, kBoardNoteFlatLimits});
}

void Board::record_service(const std::string& name, uint32_t ax, uint32_t result) {
    drop_lane();
    if (!check_power()) return;
    trace_.record(TraceEvent{clock_.now_ns(), TraceKind::Service, 0, ax, result, name});
    clock_.advance(config_.costs.service_call_ns);
    note_bus_access();
}

void Board::type_key(uint16_t code) {
    drop_lane();
    kbc_.queue_key(code);
    interrupt_window();
}

void Board::type_when(Trigger trigger, std::vector<uint16_t> codes) {
    when(trigger, [this, codes = std::move(codes)] {
        for (uint16_t code : codes)
            type_key(code);
    });
}

void Board::when(Trigger trigger, std::function<void()> action) {
    drop_lane();
    pending_.push_back(Pending{trigger, std::move(action)});
    watch_events();
}

void Board::watch_events() {
    const bool wanted = !pending_.empty() || cut_waits_for_operation();
    if (wanted == (watch_id_ != 0)) return;
    if (wanted) {
        watch_id_ = events_.subscribe([this](const BoardEvent& event) { on_event(event); });
    } else {
        events_.unsubscribe(watch_id_);
        watch_id_ = 0;
    }
}

namespace {

uint32_t trigger_bit(Trigger trigger) {
    return uint32_t(1) << unsigned(trigger);
}

}  // namespace

void Board::on_event(const BoardEvent& event) {
    switch (event.kind) {
        case BoardEventKind::FlashProgramStarted:
        case BoardEventKind::FlashEraseStarted:
            arm_cut_for_operation();  // where an armed cut may fall
            return;
        case BoardEventKind::FlashWriteIgnored:
            due_ |= trigger_bit(Trigger::FlashWriteIgnored);
            return;
        case BoardEventKind::FlashEraseSetup:
            due_ |= trigger_bit(Trigger::FlashWriteBegins);
            return;
        case BoardEventKind::FlashClearStatus:
            due_ |= trigger_bit(Trigger::FlashStatusCleared);
            return;
        default:
            return;
    }
}

void Board::fire_due(Trigger trigger) {
    if (!(due_ & trigger_bit(trigger))) return;
    due_ &= ~trigger_bit(trigger);
    fire(trigger);
}

void Board::fire(Trigger trigger) {
    std::vector<Pending> due;
    for (auto it = pending_.begin(); it != pending_.end();) {
        if (it->trigger == trigger) {
            due.push_back(std::move(*it));
            it = pending_.erase(it);
        } else {
            ++it;
        }
    }
    watch_events();
    for (const Pending& p : due)
        p.action();
}

void Board::set_pulse(uint64_t every_ns, std::function<void()> pulse) {
    pulse_ = std::move(pulse);
    pulse_every_ns_ = every_ns;
    next_pulse_ns_ = clock_.now_ns() + every_ns;
    update_attention();
}

void Board::run_pulse() {
    if (in_pulse_) return;
    in_pulse_ = true;
    next_pulse_ns_ = clock_.now_ns() + pulse_every_ns_;
    update_attention();
    pulse_();
    in_pulse_ = false;
}

uint32_t Board::text_base() const {
    return video_mode() == kMonoTextMode ? kMonoTextBase : kColourTextBase;
}

uint16_t Board::screen_cell(int cell) const {
    return memory_.read16(text_base() + 2 * uint32_t(cell));
}

}  // namespace sim
