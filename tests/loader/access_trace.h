// The board's trace read as the flash routines' bus protocol, as it streams
// past: the delay write owed after each single access, and the accesses
// condensed into steps a test compares with the sequence a routine must make.
//
// Delay rule: every port access (0EBh itself and the 8042 status reads of a
// wait excepted) and every single byte access to the flash window owes one
// 16-bit write to 0EBh as the next event; dword reads of the window (the bulk
// runs and erase_block's first-dword check) owe none. A delay write nothing
// owed is reported with the event it followed, so the two delays after
// erase_block's and the rollback's Read Array show up as one such finding
// each, and a delay inside a bulk run or a wait shows up too.
//
// Steps: a run of 8042 status reads is "wait 64h"; consecutive byte reads of
// one window address are one poll ("poll A xN -> last"); ascending dword reads
// of one call are one bulk run ("bulk A+LEN"). With `collapse`, Program Setup, data byte
// and a well-formed poll become a program of that address, merged with the
// program of the address before it ("program A-B"), and Clear Status, Erase
// Setup, Erase Confirm, a well-formed poll, Clear Status, Read Array and the
// dword read at one address become "erase A". The 8042's record of its output
// port being written is left out (the board's A20 state shows it); every other
// device note is a step of its own. A poll is well-formed when no
// read but the last showed ready and the last did, or the bound was reached.
//
// TraceTap drains a bound board's trace at every service call, so a whole
// write_flash never sits in memory; it also counts accesses made with
// interrupts enabled and writes that reach the boot block.
#pragma once

#include <cstdint>
#include <cstdio>
#include <deque>
#include <string>
#include <vector>

#include "loader/machine/host/binding.h"
#include "sim/board.h"

namespace access_trace {

constexpr uint16_t kDelayPort = 0xEB;
constexpr uint8_t kDelayWidth = 2;
constexpr uint16_t kKbcStatusPort = 0x64;
constexpr uint32_t kWindowBase = 0xFFFE0000;
constexpr uint32_t kBootBlockFirst = 0x1E000;  // chip offset
constexpr uint8_t kReady = 0x80;
constexpr uint32_t kProgramPollBound = 512;
constexpr uint32_t kErasePollBound = 88080384;
constexpr uint8_t kClearStatus = 0x50;
constexpr uint8_t kProgramSetup = 0x40;
constexpr uint8_t kEraseSetup = 0x20;
constexpr uint8_t kEraseConfirm = 0xD0;
constexpr uint8_t kReadArray = 0xFF;
constexpr size_t kFindingsKept = 32;
constexpr size_t kStepsKept = 4096;

// Hex as the data sheets write it: "64h", "0CF8h", "FFFE0000h", "03h".
inline std::string hex(uint32_t value, int digits = 0) {
    char text[16];
    std::snprintf(text, sizeof text, "%0*X", digits, unsigned(value));
    std::string out = text;
    if (digits == 0 && out[0] >= 'A') out = "0" + out;
    return out + "h";
}

inline bool in_window(uint32_t address) {
    return address >= kWindowBase;
}

inline bool is_delay(const sim::TraceEvent& e) {
    return e.kind == sim::TraceKind::PortWrite && e.address == kDelayPort;
}

// One event, as a finding names it.
inline std::string describe(const sim::TraceEvent& e) {
    const std::string bits = std::to_string(8 * e.width);
    switch (e.kind) {
        case sim::TraceKind::PortRead:
            return "in" + bits + " " + hex(e.address);
        case sim::TraceKind::PortWrite:
            return "out" + bits + " " + hex(e.address) + " " + hex(e.value, 2 * e.width);
        case sim::TraceKind::MemoryRead:
            return "rd" + bits + " " + hex(e.address, 8);
        case sim::TraceKind::MemoryWrite:
            return "wr" + bits + " " + hex(e.address, 8) + " " + hex(e.value, 2 * e.width);
        default:
            return e.what;
    }
}

struct DelayFindings {
    std::vector<std::string> missing;  // accesses whose next event was not the delay write
    std::vector<std::string> extra;    // what each delay write that nothing owed followed
    uint64_t missing_count = 0;
    uint64_t extra_count = 0;
    uint64_t delays = 0;
    uint64_t wrong_width = 0;  // delay writes that were not 16-bit
};

class AccessTrace {
public:
    explicit AccessTrace(bool collapse) : collapse_(collapse) {}

    void feed(const sim::TraceEvent& e) {
        check_delay(e);
        condense(e);
    }

    void finish() {
        if (pending_) miss(pending_event_);
        pending_ = false;
        close_run();
        recognise(true);
    }

    // One service call's events are in: a bulk run is one call's REP MOVSD or
    // CMPSD, so two calls over adjacent ranges stay two runs.
    void end_of_call() {
        if (open_ && run_.op == Op::Bulk) close_run();
    }

    const DelayFindings& delays() const { return delays_; }
    const std::vector<uint64_t>& wait_lengths() const { return wait_lengths_; }

    std::vector<std::string> steps() const {
        std::vector<std::string> out;
        for (const Step& s : steps_)
            out.push_back(text(s));
        if (steps_dropped_) out.push_back("... " + std::to_string(steps_dropped_) + " more");
        return out;
    }

private:
    enum class Op : uint8_t { Port, KbcWait, Write, Read, Bulk, Mark };
    struct Prim {
        Op op = Op::Mark;
        sim::TraceKind kind = sim::TraceKind::Note;
        uint8_t width = 0;
        uint32_t address = 0;
        uint32_t value = 0;  // written, or the last read
        uint64_t count = 0;  // reads in a poll, bytes in a bulk run
        bool early_ready = false;
        std::string what;  // a note's text
    };
    enum class Kind : uint8_t { Raw, Program, Erase };
    struct Step {
        Kind kind = Kind::Raw;
        Prim prim;
        uint32_t last = 0;  // a program run's last address
    };

    // --- the delay rule ---
    static bool owes_delay(const sim::TraceEvent& e) {
        switch (e.kind) {
            case sim::TraceKind::PortRead:
                return e.address != kKbcStatusPort;
            case sim::TraceKind::PortWrite:
                return e.address != kDelayPort;
            case sim::TraceKind::MemoryRead:
                return in_window(e.address) && e.width != 4;
            case sim::TraceKind::MemoryWrite:
                return in_window(e.address);
            default:
                return false;
        }
    }
    // Device notes (an ignored write, a missed decode) ride inside an access.
    static bool transparent(const sim::TraceEvent& e) {
        return e.kind == sim::TraceKind::Note && e.what != sim::kCacheNoteFlush &&
               e.what != sim::kBoardNoteFlatLimits;
    }

    void check_delay(const sim::TraceEvent& e) {
        if (transparent(e)) return;
        if (is_delay(e)) {
            ++delays_.delays;
            if (e.width != kDelayWidth) ++delays_.wrong_width;
            if (pending_) {
                pending_ = false;
            } else {
                ++delays_.extra_count;
                if (delays_.extra.size() < kFindingsKept)
                    delays_.extra.push_back(seen_any_ ? describe(last_event_) : "start");
            }
            return;
        }
        if (pending_) miss(pending_event_);
        pending_ = owes_delay(e);
        if (pending_) pending_event_ = e;
        last_event_ = e;
        seen_any_ = true;
    }

    void miss(const sim::TraceEvent& e) {
        ++delays_.missing_count;
        if (delays_.missing.size() < kFindingsKept) delays_.missing.push_back(describe(e));
    }

    // --- condensing: runs first, then patterns ---
    void condense(const sim::TraceEvent& e) {
        if (is_delay(e)) return;  // the delay rule's business; runs go on across it
        if (e.kind == sim::TraceKind::Note && e.what == sim::kKbcNoteOutputPort) return;
        if (e.kind == sim::TraceKind::PortRead && e.address == kKbcStatusPort && e.width == 1) {
            if (!(open_ && run_.op == Op::KbcWait)) {
                close_run();
                open(Prim{Op::KbcWait, e.kind, 1, e.address, e.value, 0, false, {}});
            }
            ++run_.count;
            return;
        }
        if (e.kind == sim::TraceKind::MemoryRead && in_window(e.address) && e.width == 1) {
            if (open_ && run_.op == Op::Read && run_.address == e.address) {
                run_.early_ready |= (run_.value & kReady) != 0;
                run_.value = e.value;
                ++run_.count;
            } else {
                close_run();
                open(Prim{Op::Read, e.kind, 1, e.address, e.value, 1, false, {}});
            }
            return;
        }
        if (e.kind == sim::TraceKind::MemoryRead && in_window(e.address) && e.width == 4) {
            if (open_ && run_.op == Op::Bulk && run_.address + run_.count == e.address) {
                run_.count += 4;
            } else {
                close_run();
                open(Prim{Op::Bulk, e.kind, 4, e.address, 0, 4, false, {}});
            }
            return;
        }
        close_run();
        Prim p{Op::Port, e.kind, e.width, e.address, e.value, 1, false, {}};
        if (e.kind == sim::TraceKind::MemoryWrite || e.kind == sim::TraceKind::MemoryRead)
            p.op = Op::Write;  // reads outside the window are not expected; shown as they come
        if (e.kind == sim::TraceKind::Note || e.kind == sim::TraceKind::Service) {
            p.op = Op::Mark;
            p.what = e.what == sim::kCacheNoteFlush ? "flush"
                     : e.what == sim::kBoardNoteFlatLimits
                         ? "limits"
                         : "note " + e.what + " at " + hex(e.address, 8);
        }
        push(std::move(p));
    }

    void open(Prim p) {
        run_ = std::move(p);
        open_ = true;
    }

    void close_run() {
        if (!open_) return;
        open_ = false;
        if (run_.op == Op::KbcWait) wait_lengths_.push_back(run_.count);
        push(std::move(run_));
    }

    void push(Prim p) {
        buffer_.push_back(std::move(p));
        recognise(false);
    }

    static bool is_write(const Prim& p, uint32_t address, int value = -1) {
        return p.op == Op::Write && p.kind == sim::TraceKind::MemoryWrite && p.width == 1 &&
               p.address == address && (value < 0 || p.value == uint32_t(value));
    }
    static bool is_poll(const Prim& p, uint32_t address, uint64_t bound) {
        return p.op == Op::Read && p.address == address && !p.early_ready &&
               ((p.value & kReady) || p.count == bound);
    }

    bool program_at_head() const {
        const uint32_t a = buffer_[0].address;
        return is_write(buffer_[0], a, kProgramSetup) && is_write(buffer_[1], a) &&
               is_poll(buffer_[2], a, kProgramPollBound);
    }
    bool erase_at_head() const {
        const uint32_t a = buffer_[0].address;
        return is_write(buffer_[0], a, kClearStatus) && is_write(buffer_[1], a, kEraseSetup) &&
               is_write(buffer_[2], a, kEraseConfirm) && is_poll(buffer_[3], a, kErasePollBound) &&
               is_write(buffer_[4], a, kClearStatus) && is_write(buffer_[5], a, kReadArray) &&
               buffer_[6].op == Op::Bulk && buffer_[6].address == a && buffer_[6].count == 4;
    }

    void recognise(bool final) {
        while (!buffer_.empty()) {
            const Prim& head = buffer_[0];
            if (collapse_ && is_write(head, head.address, kProgramSetup)) {
                if (buffer_.size() < 3 && !final) return;
                if (buffer_.size() >= 3 && program_at_head()) {
                    add_program(head.address);
                    buffer_.erase(buffer_.begin(), buffer_.begin() + 3);
                    continue;
                }
            }
            if (collapse_ && is_write(head, head.address, kClearStatus)) {
                if (buffer_.size() < 7 && !final) return;
                if (buffer_.size() >= 7 && erase_at_head()) {
                    add(Step{Kind::Erase, head, 0});
                    buffer_.erase(buffer_.begin(), buffer_.begin() + 7);
                    continue;
                }
            }
            add(Step{Kind::Raw, std::move(buffer_.front()), 0});
            buffer_.pop_front();
        }
    }

    void add_program(uint32_t address) {
        if (!steps_.empty() && steps_.back().kind == Kind::Program &&
            steps_.back().last + 1 == address) {
            steps_.back().last = address;
            return;
        }
        Prim p;
        p.address = address;
        add(Step{Kind::Program, p, address});
    }

    void add(Step s) {
        if (steps_.size() < kStepsKept) {
            steps_.push_back(std::move(s));
        } else {
            ++steps_dropped_;
        }
    }

    static std::string text(const Step& s) {
        const Prim& p = s.prim;
        switch (s.kind) {
            case Kind::Program:
                return "program " + hex(p.address, 8) + "-" + hex(s.last, 8);
            case Kind::Erase:
                return "erase " + hex(p.address, 8);
            case Kind::Raw:
                break;
        }
        const std::string bits = std::to_string(8 * p.width);
        switch (p.op) {
            case Op::KbcWait:
                return "wait 64h";
            case Op::Read:
                if (p.count == 1) return "rd8 " + hex(p.address, 8) + " -> " + hex(p.value, 2);
                return "poll " + hex(p.address, 8) + " x" + std::to_string(p.count) + " -> " +
                       hex(p.value, 2) + (p.early_ready ? " (went on after ready)" : "");
            case Op::Bulk:
                return "bulk " + hex(p.address, 8) + "+" + hex(uint32_t(p.count));
            case Op::Write:
                return (p.kind == sim::TraceKind::MemoryRead ? "rd" : "wr") + bits + " " +
                       hex(p.address, 8) + " " + hex(p.value, 2 * p.width);
            case Op::Port:
                if (p.kind == sim::TraceKind::PortRead)
                    return "in" + bits + " " + hex(p.address) + " -> " + hex(p.value, 2 * p.width);
                return "out" + bits + " " + hex(p.address) + " " + hex(p.value, 2 * p.width);
            case Op::Mark:
                return p.what;
        }
        return "?";
    }

    bool collapse_;
    DelayFindings delays_;
    bool pending_ = false;
    bool seen_any_ = false;
    sim::TraceEvent pending_event_;
    sim::TraceEvent last_event_;

    bool open_ = false;
    Prim run_;
    std::deque<Prim> buffer_;
    std::vector<Step> steps_;
    uint64_t steps_dropped_ = 0;
    std::vector<uint64_t> wait_lengths_;
};

// Bound as the services' session link: at every service call the events of
// the call before are read and dropped.
class TraceTap : public host::SessionLink {
public:
    TraceTap(sim::Board& board, bool collapse) : board_(board), trace_(collapse) {
        board_.trace().clear();
        board_.trace().keep_all();
        board_.trace().set_enabled(true);
    }

    void checkpoint() override { drain(); }
    void wait_for_key() override {}

    // The events of the last call, then the runs still open.
    AccessTrace& finish() {
        drain();
        trace_.finish();
        board_.trace().set_enabled(false);
        return trace_;
    }

    uint64_t unmasked_accesses() const { return unmasked_; }
    uint64_t boot_block_writes() const { return boot_writes_; }

private:
    void drain() {
        const std::vector<sim::TraceEvent>& events = board_.trace().events();
        if (events.empty()) return;
        const bool enabled = board_.cpu().interrupt_flag;  // as it was during the call
        const uint32_t swap =
            board_.flash_window().mapping() == sim::FlashMapping::Exchanged ? 0x10000 : 0;
        for (const sim::TraceEvent& e : events) {
            trace_.feed(e);
            const bool access = e.kind != sim::TraceKind::Note && e.kind != sim::TraceKind::Service;
            if (access && enabled) ++unmasked_;
            if (e.kind == sim::TraceKind::MemoryWrite && in_window(e.address) &&
                ((e.address - kWindowBase) ^ swap) >= kBootBlockFirst)
                ++boot_writes_;
        }
        trace_.end_of_call();
        board_.trace().clear();
    }

    sim::Board& board_;
    AccessTrace trace_;
    uint64_t unmasked_ = 0;
    uint64_t boot_writes_ = 0;
};

}  // namespace access_trace
