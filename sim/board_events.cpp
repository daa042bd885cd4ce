/*
 * Holds the board's listeners and hands them published events in the order they subscribed; it
 * also gives event kinds their printable names. The header's publish() comes here only while
 * listening_ is set, so subscribing and unsubscribing keep that flag in step with the active
 * entries. During a delivery an unsubscribed entry is merely marked, and the outermost delivery
 * erases it when it ends.
 */
#include "sim/board_events.h"

#include <algorithm>

namespace sim {

const char* board_event_name(BoardEventKind kind) {
    switch (kind) {
        case BoardEventKind::FlashReadMode:
            return "flash-read-mode";
        case BoardEventKind::FlashProgramSetup:
            return "flash-program-setup";
        case BoardEventKind::FlashEraseSetup:
            return "flash-erase-setup";
        case BoardEventKind::FlashClearStatus:
            return "flash-clear-status";
        case BoardEventKind::FlashProgramStarted:
            return "flash-program-started";
        case BoardEventKind::FlashEraseStarted:
            return "flash-erase-started";
        case BoardEventKind::FlashProgramRefused:
            return "flash-program-refused";
        case BoardEventKind::FlashEraseRefused:
            return "flash-erase-refused";
        case BoardEventKind::FlashEraseNotConfirmed:
            return "flash-erase-not-confirmed";
        case BoardEventKind::FlashUnknownCommand:
            return "flash-unknown-command";
        case BoardEventKind::FlashWriteIgnored:
            return "flash-write-ignored";
        case BoardEventKind::KbcOutputPort:
            return "kbc-output-port";
        case BoardEventKind::KbcResetPulse:
            return "kbc-reset-pulse";
        case BoardEventKind::KbcOverrun:
            return "kbc-overrun";
        case BoardEventKind::DosFileCall:
            return "dos-file-call";
        case BoardEventKind::DosCriticalError:
            return "dos-critical-error";
        case BoardEventKind::DosBreak:
            return "dos-break";
        case BoardEventKind::DosTerminated:
            return "dos-terminated";
        case BoardEventKind::PowerCut:
            return "power-cut";
        case BoardEventKind::ResetRequested:
            return "reset-requested";
    }
    // Reached only by a value outside the enumeration, since each enumerator has its case above.
    return "?";
}

uint64_t BoardEvents::subscribe(BoardListener listener) {
    const uint64_t id = next_id_++;
    // Tested before the listener is moved away. An empty one still gets an id but is never called,
    // as calling an empty std::function throws; dropped_ leaves its entry to the sweep after the
    // next delivery.
    const bool active = bool(listener);
    entries_.push_back(std::make_unique<Entry>(Entry{id, std::move(listener), active}));
    dropped_ = dropped_ || !active;
    listening_ = listening_ || active;
    return id;
}

void BoardEvents::unsubscribe(uint64_t id) {
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if ((*it)->id != id) continue;
        if (delivering_) {
            (*it)->active = false;  // it may be running: it goes once the delivery is over
            dropped_ = true;
        } else {
            entries_.erase(it);
        }
        break;
    }
    // Counted from the active entries, not from the list's size: one marked during a delivery is
    // still in the list. An unknown id changes nothing here.
    listening_ = std::any_of(entries_.begin(), entries_.end(),
                             [](const std::unique_ptr<Entry>& e) { return e->active; });
}

void BoardEvents::deliver(const BoardEvent& event) {
    // Counts nested deliveries, as a listener may cause another event. With two under way the
    // inner end brings the count to 1 and sweeps nothing; the outer end brings it to 0 and erases.
    // Being a destructor, it also runs when a listener throws.
    struct Delivery {
        BoardEvents& events;
        explicit Delivery(BoardEvents& e) : events(e) { ++events.delivering_; }
        ~Delivery() {
            if (--events.delivering_ == 0 && events.dropped_) {
                events.dropped_ = false;
                std::erase_if(events.entries_,
                              [](const std::unique_ptr<Entry>& e) { return !e->active; });
            }
        }
    } delivery(*this);
    // The count is fixed first, so an entry added by a listener waits for the next event. The loop
    // goes by index because that addition may move the vector's storage.
    const size_t count = entries_.size();
    for (size_t i = 0; i < count; ++i) {
        Entry& entry = *entries_[i];
        // Tested at the entry's own turn: a listener unsubscribed by an earlier one misses this
        // event too.
        if (entry.active) entry.listener(event);
    }
}

}  // namespace sim
