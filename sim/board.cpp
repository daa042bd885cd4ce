#include "sim/board.h"

#include <charconv>
#include <cstdio>
#include <utility>

#include "sim/bus.h"

namespace sim {

namespace {

constexpr int kVectors = 256;
constexpr uint8_t kBreakVector = 0x23;
constexpr uint8_t kCriticalErrorVector = 0x24;
constexpr uint8_t kOpIret = 0xCF;

// BIOS data area fields beyond the two that memory.h names.
constexpr uint32_t kBdaMemoryKb = 0x413;
constexpr uint32_t kBdaColumns = 0x44A;
constexpr uint32_t kBdaCursorPosition = 0x450;  // page 0: column, then row
constexpr uint32_t kBdaCrtcPort = 0x463;

constexpr uint8_t kMonoTextMode = 0x07;
constexpr uint16_t kBlankCell = 0x0720;
constexpr uint8_t kPromptAttribute = 0x07;
constexpr char kDosPrompt[] = "C:\\>FLASHLDR";

bool valid_width(uint8_t width) {
    return width == 1 || width == 2 || width == 4;
}

void write_far(Memory& memory, uint32_t linear, uint16_t segment, uint16_t offset) {
    memory.write16(linear, offset);
    memory.write16(linear + 2, segment);
}

uint32_t linear(uint16_t segment, uint16_t offset) {
    return uint32_t(segment) * 16 + offset;
}

struct CutName {
    PowerCutAt at;
    std::string_view name;
};
constexpr CutName kCutNames[] = {{PowerCutAt::Time, "time"},
                                 {PowerCutAt::Program, "program"},
                                 {PowerCutAt::ChipOffset, "offset"}};

struct TimeUnit {
    std::string_view suffix;
    uint64_t ns;
};
constexpr TimeUnit kTimeUnits[] = {
    {"ns", 1}, {"us", 1'000}, {"ms", 1'000'000}, {"s", 1'000'000'000}};

template <typename T>
bool parse_whole(std::string_view text, T& value, int base = 10) {
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    return !text.empty() && error == std::errc() && end == text.data() + text.size();
}

}  // namespace

std::optional<PowerCut> parse_power_cut(std::string_view text) {
    const size_t at = text.find('@');
    if (at == std::string_view::npos) return std::nullopt;
    const std::string_view kind = text.substr(0, at);
    std::string_view value = text.substr(at + 1);
    PowerCut cut;
    const CutName* name = nullptr;
    for (const CutName& entry : kCutNames)
        if (kind == entry.name) name = &entry;
    if (!name) return std::nullopt;
    cut.at = name->at;
    if (cut.at == PowerCutAt::Time) {
        uint64_t scale = 1;
        for (const TimeUnit& unit : kTimeUnits) {
            if (value.size() > unit.suffix.size() && value.ends_with(unit.suffix) &&
                !(unit.suffix == "s" &&
                  (value.ends_with("ns") || value.ends_with("us") || value.ends_with("ms")))) {
                value.remove_suffix(unit.suffix.size());
                scale = unit.ns;
                break;
            }
        }
        if (!parse_whole(value, cut.value) || cut.value > UINT64_MAX / scale) return std::nullopt;
        cut.value *= scale;
        return cut;
    }
    const size_t colon = value.find(':');
    if (colon != std::string_view::npos) {
        const std::string_view fraction = value.substr(colon + 1);
        auto [end, error] =
            std::from_chars(fraction.data(), fraction.data() + fraction.size(), cut.fraction);
        if (fraction.empty() || error != std::errc() || end != fraction.data() + fraction.size() ||
            !(cut.fraction >= 0.0 && cut.fraction < 1.0)) {
            return std::nullopt;
        }
        value = value.substr(0, colon);
    }
    if (cut.at == PowerCutAt::Program) {
        if (!parse_whole(value, cut.value) || cut.value == 0) return std::nullopt;
    } else {
        if (value.size() > 2 && value[0] == '0' && (value[1] == 'x' || value[1] == 'X'))
            value.remove_prefix(2);
        else if (!value.empty() && (value.back() == 'h' || value.back() == 'H'))
            value.remove_suffix(1);
        if (!parse_whole(value, cut.value, 16) || cut.value >= kFlashBytes) return std::nullopt;
    }
    return cut;
}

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

std::string power_cut_text(const PowerCut& cut) {
    std::string text;
    for (const CutName& entry : kCutNames)
        if (entry.at == cut.at) text = std::string(entry.name) + "@";
    char value[32];
    if (cut.at == PowerCutAt::ChipOffset) {
        std::snprintf(value, sizeof value, "%05X", unsigned(cut.value));
    } else {
        std::snprintf(value, sizeof value, "%llu", static_cast<unsigned long long>(cut.value));
    }
    text += value;
    if (cut.at != PowerCutAt::Time) {
        char fraction[32];
        std::snprintf(fraction, sizeof fraction, ":%g", cut.fraction);
        text += fraction;
    }
    return text;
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
    for (uint16_t p = kDelayPort; p < kDelayPort + 4; ++p) {
        delay_ports_unclaimed_ &= !Piix::handles(p);
        for (const ByteDevice& device : kByteDevices)
            delay_ports_unclaimed_ &= !device.claims(*this, p);
    }
    power_on();
}

void Board::power_on() {
    clock_.reset();
    memory_.clear();

    for (int v = 0; v < kVectors; ++v)
        write_far(memory_, 4 * uint32_t(v), kBiosRomSegment, kBiosIretOffset);
    write_far(memory_, 4 * uint32_t(kBreakVector), kDosKernelSegment, kDosBreakOffset);
    write_far(memory_, 4 * uint32_t(kCriticalErrorVector), kDosKernelSegment,
              kDosCriticalErrorOffset);
    // Whoever executes a vector (the emulated CPU) finds a handler that returns.
    memory_.write8(linear(kBiosRomSegment, kBiosIretOffset), kOpIret);
    memory_.write8(linear(kDosKernelSegment, kDosBreakOffset), kOpIret);
    memory_.write8(linear(kDosKernelSegment, kDosCriticalErrorOffset), kOpIret);

    const bool mono = config_.video_mode == kMonoTextMode;
    memory_.write8(kEquipmentByte, config_.equipment);
    memory_.write16(kBdaMemoryKb, uint16_t(config_.memory_kb));
    memory_.write8(kBdaVideoMode, config_.video_mode);
    memory_.write16(kBdaColumns, kScreenColumns);
    memory_.write16(kBdaCrtcPort, mono ? kCrtcMonoIndex : kCrtcColourIndex);

    const uint32_t base = text_base();
    for (int cell = 0; cell < kScreenCells; ++cell)
        memory_.write16(base + 2 * uint32_t(cell), kBlankCell);
    for (size_t i = 0; i + 1 < sizeof kDosPrompt; ++i)
        memory_.write16(base + 2 * uint32_t(kDosPromptRow * kScreenColumns + int(i)),
                        uint16_t(kPromptAttribute << 8 | uint8_t(kDosPrompt[i])));

    crtc_.reset();
    crtc_.set_cursor_cell(kDosPromptCursor);
    memory_.write8(kBdaCursorPosition, uint8_t(kDosPromptCursor % kScreenColumns));
    memory_.write8(kBdaCursorPosition + 1, uint8_t(kDosPromptCursor / kScreenColumns));

    cpu_.reset();
    cpu_.interrupt_flag = true;  // DOS starts programs with interrupts enabled
    processor_.reset(config_.v86);
    bios_.reset();
    dos_.reset();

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
}

// Without a chip select from the PIIX the bus floats: reads all ones, writes lost.
const Board::ByteDevice* Board::byte_device(uint16_t port) const {
    if (!piix_.decodes(port)) return nullptr;
    for (const ByteDevice& device : kByteDevices)
        if (device.claims(*this, port)) return &device;
    return nullptr;
}

uint32_t Board::port_read(uint16_t port, uint8_t width) {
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
    if (!check_power()) return;
    trace_.record_access(clock_.now_ns(), TraceKind::PortWrite, width, port, value);
    clock_.advance(config_.costs.port_access_ns);
    // Port 0EBh decodes to nothing: the write is only a bus cycle's delay. The
    // loader makes one (a word) for every status poll, so it skips the decode.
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
        const FlashEvents events = window ? cache_.write(address, value, width) : 0;
        // What the chip took, as it says: an operation it started (where an
        // armed cut may fall), a write it ignored, the commands a test waits for.
        if (events & flash_event_bit(FlashEvent::OperationStarted)) arm_cut_for_operation();
        if (!pending_.empty() && (events & flash_event_bit(FlashEvent::WriteIgnored)))
            fire(Trigger::FlashWriteIgnored);
        clock_.advance(window ? config_.costs.flash_access_ns : config_.costs.memory_access_ns);
        if (!pending_.empty()) {
            if (events & flash_event_bit(FlashEvent::EraseSetup)) fire(Trigger::FlashWriteBegins);
            if (events & flash_event_bit(FlashEvent::ClearStatus))
                fire(Trigger::FlashStatusCleared);
        }
    }
    pulse_point();
    answer_access(false);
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
    processor_.flat_limits = true;
    trace_.record(TraceEvent{clock_.now_ns(), TraceKind::Note, 0, 0, 0, kBoardNoteFlatLimits});
}

void Board::record_service(const std::string& name, uint32_t ax, uint32_t result) {
    if (!check_power()) return;
    trace_.record(TraceEvent{clock_.now_ns(), TraceKind::Service, 0, ax, result, name});
    clock_.advance(config_.costs.service_call_ns);
    note_bus_access();
}

void Board::type_key(uint16_t code) {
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
    pending_.push_back(Pending{trigger, std::move(action)});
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
