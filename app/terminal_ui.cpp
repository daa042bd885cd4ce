#include "app/terminal_ui.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "app/board_lock.h"
#include "app/board_monitor.h"
#include "app/help.h"
#include "app/run.h"
#include "app/run_signals.h"
#include "app/terminal_keys.h"
#include "app/terminal_painter.h"

namespace app {
namespace {

using Host = std::chrono::steady_clock;

// While the loader runs: the screen at least 10 times a second, keys taken
// at once (each look costs a system call, nothing more).
constexpr auto kDrawEvery = std::chrono::milliseconds(50);
constexpr auto kKeysEvery = std::chrono::milliseconds(5);
constexpr auto kLongestSleep = std::chrono::milliseconds(5);
// A pulse at least this often in board time, so that a fast board is seen too.
constexpr uint64_t kPulseNs = 200'000;
// Between runs: a key wait that still redraws for a resize (and sees a signal).
constexpr int kIdlePollMs = 100;
// A board held while the window is too small looks for a resize this often.
constexpr int kHoldPollMs = 50;

// One window's life: power-on after power-on of the same folder.
class Workbench {
public:
    Workbench(const Options& options, Terminal& terminal)
        : options_(options), terminal_(terminal), pacer_(options.pace_or_default()) {
        frame_.pace = pacer_.pace();
        frame_.folder = options.board_folder.string();
    }

    // The board's pulse while the loader runs (on the board's thread).
    void pulse() noexcept {
        try {
            for (;;) {
                const auto now = Host::now();
                if (now >= next_keys_) {
                    take_keys();
                    next_keys_ = now + kKeysEvery;
                }
                if (now >= next_draw_) {
                    draw();
                    next_draw_ = now + kDrawEvery;
                }
                if (!terminal_.fits()) hold_while_small();
                const auto ahead = pacer_.ahead(board().clock().now_ns());
                if (ahead <= Host::duration::zero() || cut_requested_ || run_signals::taken())
                    return;
                std::this_thread::sleep_for(std::min<Host::duration>(ahead, kLongestSleep));
            }
        } catch (...) {
            // A pulse must not unwind through the backend; the next one tries again.
        }
    }

    ~Workbench() { run_signals::attach(nullptr); }
    Workbench(const Workbench&) = delete;
    Workbench& operator=(const Workbench&) = delete;

    // Runs the window; returns the exit status.
    int run(std::unique_ptr<BoardRun> first, std::ostream& out, std::ostream& err) {
        run_ = std::move(first);
        run_signals::attach(&run_->board());
        frame_.backend = run_->session().backend();
        int status = kExitOk;
        bool failed = false;
        for (;;) {
            RunOutcome outcome = power_on_and_run();
            last_outcome_ = outcome;
            if (!reached_defined_end(outcome.end)) failed = true;
            if (run_signals::taken()) {  // the run ended in the signal's cut
                leaving_ = true;
                signal_cut_ = true;
            }
            if (leaving_) break;
            try {
                // A failed or stuck run leaves the folder as it was; the next
                // power-on starts from there.
                if (reached_defined_end(outcome.end)) run_->save();
            } catch (const BoardFolderError&) {
                break;  // finish_run saves once more and says why it can't, once
            }
            if (!wait_while_off(outcome)) break;
            // The next power-on: the folder as this one left it; an armed cut only once.
            Options next = options_;
            next.board.power_cut.reset();
            const std::shared_ptr<BoardLock> lock = run_->lock();  // held across the power-off
            const ResultLog results = run_->results();
            monitor_.reset();  // it listens to the board: gone before the board is
            run_signals::attach(nullptr);
            run_.reset();
            try {
                run_ = std::make_unique<BoardRun>(next, make_session, lock);
            } catch (const std::exception& error) {
                save_error_ = error.what();
                status = start_failure_status(error);
                break;
            }
            run_signals::attach(&run_->board());  // a signal taken meanwhile cuts it at once
            run_->carry_results(results);
        }
        terminal_guard_release();
        if (!save_error_.empty()) err << "flashldr-sim: " << save_error_ << "\n";
        if (!run_) return status;
        last_outcome_.signal = run_signals::taken();
        out << run_summary(*run_, last_outcome_,
                           left_at_key_wait_ ? "left while the loader waited for a key" : "")
            << "\n";
        monitor_.reset();
        status = graver_exit_status(status, finish_run(*run_, options_, last_outcome_, out, err));
        if (failed) status = kExitRunFailed;  // a power-on before the last one failed
        // One that came while the board was saved ends the window the same way.
        if (!last_outcome_.signal) last_outcome_.signal = run_signals::taken();
        if (last_outcome_.signal)
            status = signal_ending(*run_, last_outcome_, signal_cut_, status, err);
        return status;
    }

    void set_terminal_release(std::function<void()> release) { release_ = std::move(release); }
    void set_note(std::string note) { frame_.note = std::move(note); }

private:
    sim::Board& board() { return run_->board(); }

    void terminal_guard_release() {
        if (release_) release_();
        release_ = nullptr;
    }

    RunOutcome power_on_and_run() {
        sim::Board& board = run_->board();
        monitor_ = std::make_unique<BoardMonitor>(board);
        board.set_pulse(kPulseNs, [this] { pulse(); });
        cut_requested_ = false;
        left_at_key_wait_ = false;
        cut_notice_ = run_->cut_notice();
        if (cut_notice_) {
            // Told until the next key; the panel keeps it while the record stands.
            const std::string blocks = blocks_differ_text(cut_notice_->unlike_before);
            frame_.note =
                "interrupted " + cut_notice_->record.command + ": " + blocks + " from before it";
            frame_.short_note = "cut: " + blocks;
        }
        RunOutcome outcome;
        for (;;) {
            frame_.state = BoardState::Running;
            pacer_.start(board.clock().now_ns());
            next_draw_ = Host::now();
            draw();
            outcome = run_->run();
            cut_notice_ = outcome.interrupted_write;
            if (sim::is_final(outcome.end) || leaving_) return outcome;
            frame_.state =
                board.waiting_for_key_at_kbc() ? BoardState::RestartWait : BoardState::KeyWait;
            if (!wait_for_key()) return outcome;  // left, or the power cut
        }
    }

    // At a key wait: true once a key went to the board; false when the user
    // left (the run stays as it is) or cut the power (the run then ends).
    bool wait_for_key() {
        for (;;) {
            if (run_signals::taken()) return true;  // its cut is asked for: the run sees it at once
            draw();
            const int key = terminal_.key(kIdlePollMs);
            if (key == ERR || key == KEY_RESIZE) continue;
            switch (handle(key)) {
                case Handled::ToBoard:
                    return true;
                case Handled::Leave:
                    left_at_key_wait_ = true;
                    return false;
                case Handled::Cut:
                    return true;  // the run sees the cut at once
                case Handled::Kept:
                    break;
            }
        }
    }

    enum class Handled { Kept, ToBoard, Leave, Cut };

    // A key typed while the board is powered, at a key wait or in a pulse.
    // Below 80x25 the window shows nothing of the board, so a key typed then
    // goes nowhere (but Ctrl-\\ leaves).
    Handled handle(int key) {
        if (!terminal_.fits() && key != kLeaveControl) return Handled::Kept;
        frame_.note.clear();
        frame_.short_note.clear();
        if (key == kLeaveControl) {
            leaving_ = true;
            if (frame_.state == BoardState::Running) {
                cut_requested_ = true;
                board().cut_power();  // leaving mid-run switches the board off there
                return Handled::Cut;
            }
            return Handled::Leave;
        }
        if (frame_.help) {  // any key closes the help and goes no further
            frame_.help = false;
            draw();
            return Handled::Kept;
        }
        if (key == KEY_F(kHelpKey)) {
            frame_.help = true;
            draw();
            return Handled::Kept;
        }
        if (key == KEY_F(kPaceKey)) {
            frame_.pace = frame_.pace == Pace::Real ? Pace::Fast : Pace::Real;
            pacer_.set_pace(frame_.pace, board().clock().now_ns());
            draw();
            return Handled::Kept;
        }
        if (key == KEY_F(kPowerKey)) {
            cut_requested_ = true;
            board().cut_power();
            return Handled::Cut;
        }
        if (auto code = bios_code(key)) {
            board().type_key(*code);
            return Handled::ToBoard;
        }
        return Handled::Kept;
    }

    // Below 80x25, in a pulse: the board waits here between two of its
    // accesses, so its clock stands, until the window is large enough again,
    // the power goes (Ctrl-\\) or a signal comes. Pacing starts afresh after:
    // the time held is no debt to catch up.
    void hold_while_small() {
        bool held = false;
        while (!terminal_.fits() && !cut_requested_ && !run_signals::taken()) {
            held = true;
            draw();
            const int key = terminal_.key(kHoldPollMs);
            if (key != ERR && key != KEY_RESIZE) handle(key);
        }
        if (!held) return;
        pacer_.start(board().clock().now_ns());
        next_draw_ = Host::now();
    }

    // In a pulse: every key typed since the last look, each into the board at
    // this board time.
    void take_keys() {
        for (;;) {
            const int key = terminal_.key(0);
            if (key == ERR) return;
            if (key == KEY_RESIZE) {
                next_draw_ = Host::now();
                continue;
            }
            if (cut_requested_) continue;  // the power is going: nothing more reaches the board
            handle(key);
        }
    }

    // The board is off: true to power it on again, false to leave.
    bool wait_while_off(const RunOutcome& outcome) {
        frame_.state = BoardState::Off;
        frame_.note.clear();
        frame_.short_note.clear();
        // A failed or stuck run is the bench's trouble, not the board's: any
        // key leaves then, as a failure should let one do at once.
        frame_.failed = !reached_defined_end(outcome.end);
        frame_.off_end = describe_end(run_->session(), outcome);
        for (;;) {
            if (run_signals::taken()) return false;  // the board is off and saved already
            draw();
            const int key = terminal_.key(kIdlePollMs);
            if (key == ERR || key == KEY_RESIZE) continue;
            if (key == kLeaveControl) return false;
            if (!terminal_.fits()) continue;  // typed blind: goes nowhere
            if (frame_.failed && !is_enter(key) && key != KEY_F(kPowerKey)) return false;
            if (frame_.help) {
                frame_.help = false;
                continue;
            }
            if (key == KEY_F(kHelpKey)) {
                frame_.help = true;
                continue;
            }
            if (key == KEY_F(kPaceKey)) {
                frame_.pace = frame_.pace == Pace::Real ? Pace::Fast : Pace::Real;
                pacer_.set_pace(frame_.pace, 0);
                continue;
            }
            if (is_enter(key) || key == KEY_F(kPowerKey)) return true;
        }
    }

    void draw() {
        sim::Board& board = run_->board();
        std::vector<PanelLine> panel;
        if (terminal_.panel_width() > 0 && monitor_) {
            monitor_->settle();
            PanelInputs inputs;
            inputs.board = &board;
            inputs.monitor = monitor_.get();
            inputs.disk_folder = run_->folder().disk_folder();
            inputs.powered = board.powered();
            if (!board.powered()) {
                const auto at = board.power_cut_ns();
                char text[64];
                std::snprintf(text, sizeof text, "cut at %.3f s of board time",
                              at ? double(*at) / 1e9 : 0.0);
                inputs.power_note = text;
            }
            inputs.ascii = terminal_.ascii();
            inputs.cut_notice = cut_notice_;
            panel = board_panel(inputs, terminal_.panel_width());
        }
        terminal_.paint(board, panel, frame_);
    }

    Options options_;
    Terminal& terminal_;
    Pacer pacer_;
    Frame frame_;
    std::unique_ptr<BoardRun> run_;
    std::unique_ptr<BoardMonitor> monitor_;
    RunOutcome last_outcome_;
    std::optional<CutNotice> cut_notice_;  // the folder's record against the chip, at the last stop
    Host::time_point next_draw_ = Host::now();
    Host::time_point next_keys_ = Host::now();
    bool cut_requested_ = false;
    bool leaving_ = false;
    bool left_at_key_wait_ = false;
    bool signal_cut_ = false;  // a signal came while the board was on, and cut it
    std::string save_error_;
    std::function<void()> release_;
};

}  // namespace

int run_interactive(const Options& options, std::ostream& out, std::ostream& err) {
    if (auto refusal = terminal_refusal()) {
        err << "flashldr-sim: " << *refusal << "\n";
        return kExitUsage;
    }
    if (options.trace_file == "-") {
        err << "flashldr-sim: --trace -: standard output is the window; give a file, or --keys\n";
        return kExitUsage;
    }
    std::unique_ptr<BoardRun> run;
    std::ostringstream made;
    try {
        run = std::make_unique<BoardRun>(options, make_session, nullptr, &made);
        err << made.str();
    } catch (const std::exception& error) {
        err << made.str() << "flashldr-sim: " << error.what() << "\n";
        return start_failure_status(error);
    }
    auto terminal = std::make_unique<Terminal>();
    Workbench workbench(options, *terminal);
    workbench.set_terminal_release([&terminal] { terminal.reset(); });
    if (!made.str().empty())
        workbench.set_note("new board made in " + options.board_folder.string());
    return workbench.run(std::move(run), out, err);
}

}  // namespace app
