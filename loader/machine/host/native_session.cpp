/*
 * Runs the loader on a thread of its own and hands the board back and forth between it and the
 * caller of run(), so that only one side works at a time. run() sets a deadline, gives the loader
 * the turn and sleeps until the loader waits for a key or ends. The mutex, the condition variable
 * and running_ carry that handoff. A process-wide slot is held from construction to destruction,
 * because the bound board and the loader's state are globals.
 */
#include "loader/machine/host/native_session.h"

#include <atomic>
#include <condition_variable>
#include <exception>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "loader/machine/host/binding.h"
#include "loader/machine/host/handlers.h"
#include "loader/state/program_state.h"

namespace {

// Unwinds the loader's thread when its session goes away.
struct Teardown {};

// One native session per process; see native_session.h.
class LoaderSlot {
public:
    void acquire() {
        std::unique_lock lock(mutex_);
        if (taken_ && holder_ == std::this_thread::get_id())
            throw std::logic_error("a native session already runs the loader on this thread");
        // The predicate also covers spurious wakeups and a slot that another waiter took first.
        free_.wait(lock, [&] { return !taken_; });
        taken_ = true;
        holder_ = std::this_thread::get_id();
    }
    void release() {
        {
            std::lock_guard lock(mutex_);
            taken_ = false;
            holder_ = {};
        }
        free_.notify_one();
    }

private:
    std::mutex mutex_;
    std::condition_variable free_;
    bool taken_ = false;
    std::thread::id holder_;
};

LoaderSlot& loader_slot() {
    static LoaderSlot slot;
    return slot;
}

class NativeSession final : public sim::Session, host::SessionLink {
public:
    NativeSession(sim::Board& board, NativeEntry entry) : board_(board), entry_(entry) {
        // The slot comes before bind(), which would otherwise replace the board and link of a
        // session still running. If acquire() throws, the destructor doesn't run, so the holder's
        // slot stays taken.
        loader_slot().acquire();
        host::bind(&board_, this);
    }

    // The order matters: the flag is set under the lock so that a loader about to sleep can't miss
    // it, the join comes before unbinding because the unwinding thread may still use the board,
    // and the slot goes last so that bind(nullptr) can't undo the next session's binding.
    ~NativeSession() override {
        {
            std::lock_guard lock(mutex_);
            teardown_.store(true, std::memory_order_release);
        }
        changed_.notify_all();
        if (thread_.joinable()) thread_.join();
        host::bind(nullptr);
        loader_slot().release();
    }

    sim::RunEnd run() override {
        std::unique_lock lock(mutex_);
        // A finished program isn't started again: further calls return the same end.
        if (sim::is_final(end_)) return end_;
        if (!thread_.joinable() && !board_.check_power()) return end_ = sim::RunEnd::PowerCut;
        const uint64_t now = board_.clock().now_ns();
        const uint64_t limit = board_.config().run_limit_ns;
        // Each run() gets the whole limit, counted from the board's present time. The sum
        // saturates: with now 5 below the maximum and a limit of 10, it would wrap to 4 and the
        // run would be stuck at once.
        deadline_ns_ = limit > std::numeric_limits<uint64_t>::max() - now
                           ? std::numeric_limits<uint64_t>::max()
                           : now + limit;
        running_ = true;
        if (!thread_.joinable()) {
            start_program();
        } else {
            changed_.notify_all();
        }
        changed_.wait(lock, [&] { return !running_; });
        return end_;
    }

    const char* backend() const override { return "native"; }
    sim::Board& board() override { return board_; }
    std::string failure() const override {
        std::lock_guard lock(mutex_);
        return failure_;
    }

    std::string symbol_at(uint16_t segment, uint16_t offset) const override {
        const auto handler =
            host::handler_at(board_.config().psp_segment, FarPointer{offset, segment});
        return handler ? host::handler_name(*handler) : "";
    }

    bool write_program_byte(const std::string& symbol, uint32_t offset, uint8_t value) override {
        // Later changes stick, but start_program() resets the state, so a byte written before the
        // first run() is lost.
        if (symbol != "state" || offset >= sizeof(ProgramState)) return false;
        reinterpret_cast<uint8_t*>(&state)[offset] = value;
        return true;
    }

    // host::SessionLink, on the loader's thread, when checkpoint_due() or the
    // power is off. Without the lock: the deadline changes only while this
    // thread waits in wait_for_key (it reads it after the lock there), the
    // teardown flag may come at any time.
    void checkpoint() override {
        if (teardown_.load(std::memory_order_acquire)) throw Teardown{};
        if (!board_.check_power()) throw host::ProgramEnd{sim::RunEnd::PowerCut};
        if (board_.clock().now_ns() > deadline_ns_) throw host::ProgramEnd{sim::RunEnd::Stuck};
    }

    void wait_for_key() override {
        std::unique_lock lock(mutex_);
        end_ = sim::RunEnd::WaitingForKey;
        running_ = false;
        changed_.notify_all();
        changed_.wait(lock, [&] { return running_ || teardown_.load(); });
        if (teardown_.load()) throw Teardown{};
    }

private:
    // DOS's part of a load: the PSP, then the program from its first instruction.
    void start_program() {
        state = ProgramState{};
        board_.dos().create_program_psp();
        // Started last, once the state and PSP it reads are in place.
        thread_ = std::thread([this] { loader_thread(); });
    }

    void loader_thread() {
        // Only a ProgramEnd replaces Failed; the other ways out just supply the text.
        sim::RunEnd end = sim::RunEnd::Failed;
        std::string failure;
        try {
            if (!entry_) program_start();
            entry_();
            failure = "the program returned without terminating";
        } catch (const host::ProgramEnd& e) {
            end = e.end;
            failure = e.failure;
        } catch (const Teardown&) {
            failure = "session destroyed while the loader ran";
        } catch (const std::exception& e) {
            failure = e.what();
        } catch (...) {
            failure = "the loader threw an unknown exception";
        }
        std::lock_guard lock(mutex_);
        end_ = end;
        failure_ = failure;
        running_ = false;
        changed_.notify_all();
    }

    sim::Board& board_;
    NativeEntry entry_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool running_ = false;  // the loader's thread has the board
    sim::RunEnd end_ = sim::RunEnd::WaitingForKey;
    std::string failure_;
    // Stays joinable after the loader ends, until the destructor joins it, which is how run()
    // knows the program was started.
    std::thread thread_;
};

}  // namespace

std::unique_ptr<sim::Session> make_native_session(sim::Board& board, NativeEntry entry) {
    return std::make_unique<NativeSession>(board, entry);
}
