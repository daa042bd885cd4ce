// What the board's devices tell of their own work as it happens: the flash
// chip of every write cycle it takes, the 8042 of what its firmware acts on,
// DOS of the calls it answers, the board of its power and resets. Each event
// is plain data, published once by the device that knows it, so that whoever
// watches (the board's own triggers, the panel's monitor, the fault
// campaign) reads what the device did instead of working it out again.
//
// Publishing costs one test while nobody listens. Listeners run on the
// board's thread, inside the access that caused the event: they may look at
// the board and its devices, but must not reach its buses. Subscribe and
// unsubscribe on that thread, or while the board is idle; a listener may
// unsubscribe itself (or another) while it runs, and one subscribed then
// sees the next event, not the current one.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace sim {

enum class BoardEventKind : uint8_t {
    // The flash chip, one for each write cycle that reaches it. where: the
    // chip offset; value: the byte written.
    FlashReadMode,  // Read Array, Intelligent Identifier or Read Status taken
    FlashProgramSetup,
    FlashEraseSetup,
    FlashClearStatus,
    // The write state machine took a program of `value` at `where`, or an
    // erase confirmed there: busy until until_ns (UINT64_MAX: it never comes
    // ready), ending with its error bit when `failed`.
    FlashProgramStarted,
    FlashEraseStarted,
    // Program or erase refused at once (VPP low, or the boot block's lock):
    // the status shows the error, nothing changed.
    FlashProgramRefused,
    FlashEraseRefused,
    FlashEraseNotConfirmed,  // erase setup followed by a byte other than D0h
    FlashUnknownCommand,
    FlashWriteIgnored,  // the write state machine was busy
    // The 8042, at the moment its firmware takes a byte. where: the port the
    // byte came through; value: the byte.
    KbcOutputPort,  // the output port written: bit 1 gates A20, bit 0 low resets
    KbcResetPulse,  // a pulse command took the reset line low
    KbcOverrun,     // a byte written while the input buffer was full replaced it
    // DOS. A file call once it returns: where: the function (AH); value: the
    // AX it returns, or the error; failed: carry set.
    DosFileCall,
    DosCriticalError,  // vector 24h called: where: DI (the error); value: the answer (AL)
    DosBreak,          // vector 23h called: value 1 when the program ends there
    DosTerminated,     // the program ended: where: Termination; value: the exit code
    // The board.
    PowerCut,        // time_ns: the moment the power fell
    ResetRequested,  // where: ResetRequest (hard or soft)
};
const char* board_event_name(BoardEventKind kind);  // "flash-program-started", ...

struct BoardEvent {
    BoardEventKind kind = BoardEventKind::FlashReadMode;
    uint64_t time_ns = 0;  // board time it happened at
    uint32_t where = 0;
    uint32_t value = 0;
    uint64_t until_ns = 0;  // FlashProgramStarted, FlashEraseStarted
    bool failed = false;    // the same two, and DosFileCall
};

using BoardListener = std::function<void(const BoardEvent&)>;

class BoardEvents {
public:
    BoardEvents() = default;
    BoardEvents(const BoardEvents&) = delete;
    BoardEvents& operator=(const BoardEvents&) = delete;

    // Every event from now on goes to `listener` until unsubscribe(id).
    uint64_t subscribe(BoardListener listener);
    void unsubscribe(uint64_t id);

    bool listening() const { return listening_; }
    void publish(const BoardEvent& event) {
        if (listening_) [[unlikely]]
            deliver(event);
    }

private:
    struct Entry {
        uint64_t id;
        BoardListener listener;
        bool active;  // false: unsubscribed during a delivery, dropped after it
    };
    void deliver(const BoardEvent& event);

    // Each listener has a place of its own: one subscribed during a delivery
    // moves none that runs.
    std::vector<std::unique_ptr<Entry>> entries_;
    uint64_t next_id_ = 1;
    int delivering_ = 0;
    bool dropped_ = false;  // an inactive entry waits for the sweep after a delivery
    bool listening_ = false;
};

// A subscription for as long as it lives.
class BoardSubscription {
public:
    BoardSubscription() = default;
    BoardSubscription(BoardEvents& events, BoardListener listener)
        : events_(&events), id_(events.subscribe(std::move(listener))) {}
    ~BoardSubscription() { reset(); }
    BoardSubscription(BoardSubscription&& other) noexcept : events_(other.events_), id_(other.id_) {
        other.events_ = nullptr;
    }
    BoardSubscription& operator=(BoardSubscription&& other) noexcept {
        if (this != &other) {
            reset();
            events_ = other.events_;
            id_ = other.id_;
            other.events_ = nullptr;
        }
        return *this;
    }
    void reset() {
        if (events_) events_->unsubscribe(id_);
        events_ = nullptr;
    }

private:
    BoardEvents* events_ = nullptr;
    uint64_t id_ = 0;
};

}  // namespace sim
