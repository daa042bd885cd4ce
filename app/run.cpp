#include "app/run.h"

#include <iostream>
#include <optional>
#include <thread>

#include "app/board_lock.h"
#include "app/key_tokens.h"
#include "app/run_signals.h"
#include "app/screen_text.h"

namespace app {

namespace {

// The options' board, with the folder's disk/ as DOS's current directory.
sim::BoardConfig board_config(const Options& options, const BoardFolder& folder) {
    sim::BoardConfig config = options.board;
    config.dos.disk_dir = folder.disk_folder().string();
    return config;
}

// Events of the run's end printed when it is not saved.
constexpr size_t kLastEventsShown = 4;
// The exit status of a run a signal ended: the shell's own convention.
constexpr int kExitSignalBase = 128;

// A write that ended with the chip rewritten whole (the loader verified the
// image in every erasable block): nothing an earlier cut left stays.
bool rewrote_chip(const LoaderResult& result) {
    return result.name == "installed" || result.name == "restored";
}

std::string board_seconds(uint64_t ns) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f s", double(ns) / 1e9);
    return text;
}

}  // namespace

BoardRun::BoardRun(const Options& options, const SessionFactory& factory,
                   std::shared_ptr<BoardLock> lock, std::ostream* note)
    : lock_(std::move(lock)) {
    // Everything the run needs from outside, before the folder is touched.
    if (options.backend == Backend::Exe) {
        if (std::string problem = exe_file_problem(options.exe_file); !problem.empty()) {
            throw std::runtime_error(problem);
        }
    }
    // An output over one of the board's own files would be lost to the save,
    // or would take the chip, the lock or the DOS disk with it.
    for (const auto& [option, file] :
         {std::pair{"--report", options.report_file}, std::pair{"--png", options.png_file},
          std::pair{"--trace", options.trace_file}}) {
        if (file && file->string() != "-" && names_a_board_file(*file, options.board_folder)) {
            throw FileError(std::string(option) + ": " + file->string() +
                            " is one of the board's own files in " + options.board_folder.string() +
                            "; name a file outside them");
        }
    }
    if (options.report_file) report_ = std::make_unique<OutputFile>(*options.report_file);
    // The picture is written at the end; whether it can be is known now.
    if (options.png_file) OutputFile probe(*options.png_file);
    if (options.trace_file) trace_ = std::make_unique<TraceFile>(*options.trace_file);
    if (!lock_) {
        lock_ = std::make_shared<BoardLock>(
            BoardLock::acquire(options.board_folder, note ? *note : std::cerr));
    }
    folder_ = BoardFolder::open(options.board_folder);
    cut_record_ = load_cut_record(folder_->folder());
    board_ = std::make_unique<sim::Board>(board_config(options, *folder_));
    folder_->load(board_->flash(), board_->cmos());
    watch_writes();
    if (trace_) board_->trace().stream_to(trace_.get());
    session_ = factory(options, *board_);
    picture_ = std::make_unique<ScreenPicture>(options, *board_);
}

// Every erase begins with an erase setup, and the loader's writes begin with
// an erase: the chip as it stands at the first one is the chip before the
// write. The action goes again for the next write.
void BoardRun::watch_writes() {
    board_->when(sim::Trigger::FlashWriteBegins, [this] {
        if (!write_before_) write_before_ = board_->flash().array();
        watch_writes();
    });
}

void BoardRun::note_stop() {
    if (board_->powered()) {
        // The loader never stops in a write: one that began has ended.
        write_before_.reset();
    } else if (write_before_) {
        if (!cut_record_) {
            cut_record_ =
                make_cut_record(*write_before_, loader_command_name(log_.last().command),
                                board_->power_cut_ns().value_or(board_->clock().now_ns()));
            cut_record_changed_ = true;
        }
        write_before_.reset();
    }
    if (!cut_record_) return;
    const std::vector<LoaderResult>& results = log_.results();
    for (size_t i = results_before_power_on_; i < results.size(); ++i) {
        if (!rewrote_chip(results[i])) continue;
        cut_record_.reset();
        cut_record_changed_ = true;
        return;
    }
}

void BoardRun::fill(RunOutcome& outcome) const {
    outcome.results = log_.results();
    outcome.last = log_.last();
    outcome.interrupted_write = cut_notice();
}

std::optional<CutNotice> BoardRun::cut_notice() const {
    if (!cut_record_) return std::nullopt;
    return app::cut_notice(*cut_record_, board_->flash().array(), folder_->disk_folder());
}

RunOutcome BoardRun::run() {
    RunOutcome outcome;
    try {
        outcome.end = session_->run();
        log_.observe(*board_);
        note_stop();
        if (outcome.end == sim::RunEnd::Failed) outcome.failure = session_->failure();
    } catch (const std::exception& error) {
        outcome.end = sim::RunEnd::Failed;
        outcome.failure = error.what();
    }
    fill(outcome);
    return outcome;
}

RunOutcome BoardRun::run_script(const std::vector<sim::ScriptKey>& keys) {
    RunOutcome outcome;
    try {
        sim::ScriptResult result = sim::run_script(*session_, keys, [this](sim::RunEnd) {
            log_.observe(*board_);
            note_stop();
        });
        outcome.end = result.end;
        outcome.keys_unused = result.keys_unused;
        for (size_t i = keys.size() - result.keys_unused; i < keys.size(); ++i)
            outcome.unused_keys.push_back(key_token(keys[i]));
        if (outcome.end == sim::RunEnd::Failed) outcome.failure = session_->failure();
    } catch (const std::exception& error) {
        outcome.end = sim::RunEnd::Failed;
        outcome.failure = error.what();
    }
    fill(outcome);
    return outcome;
}

void BoardRun::carry_results(const ResultLog& earlier) {
    log_ = earlier;
    log_.power_on();
    results_before_power_on_ = log_.results().size();
}

void BoardRun::save() {
    saved_ = false;
    // The chip first: a record that could not be written costs the notice,
    // never the chip.
    folder_->save(board_->flash(), board_->cmos());
    if (cut_record_changed_) {
        store_cut_record(folder_->folder(), cut_record_);
        cut_record_changed_ = false;
    }
    saved_ = true;
}

void BoardRun::write_report(const std::string& text) {
    if (!report_) return;
    report_->write(text.data(), text.size());
    report_->commit();
    report_.reset();
}

void BoardRun::finish_trace() {
    if (!trace_) return;
    board_->trace().stream_to(nullptr);
    const std::unique_ptr<TraceFile> trace = std::move(trace_);
    trace->finish();
}

std::string describe_end(sim::Session& session, const RunOutcome& outcome) {
    switch (outcome.end) {
        case sim::RunEnd::WaitingForKey:
            return "waiting for a key";
        case sim::RunEnd::Exited: {
            auto code = session.exit_code();
            return code ? "exited with code " + std::to_string(*code) : "exited";
        }
        case sim::RunEnd::Restarted:
            return "restarted the machine";
        case sim::RunEnd::Halted:
            return "halted";
        case sim::RunEnd::Stuck:
            return "stuck: no key wait or end within " +
                   std::to_string(session.board().config().run_limit_ns / 1'000'000'000) +
                   " s of simulated time";
        case sim::RunEnd::Failed:
            return "failed: " + (outcome.failure.empty() ? "unknown reason" : outcome.failure);
        case sim::RunEnd::PowerCut:
            return "power cut";
    }
    return run_end_name(outcome.end);
}

std::string run_summary(BoardRun& run, const RunOutcome& outcome, const std::string& end) {
    std::string line = "flashldr-sim: " + describe_results(outcome) + " | " +
                       (end.empty() ? describe_end(run.session(), outcome) : end);
    if (!outcome.unused_keys.empty()) {
        line += " | " + std::to_string(outcome.unused_keys.size()) +
                (outcome.unused_keys.size() == 1 ? " key" : " keys") + " not used:";
        for (const std::string& key : outcome.unused_keys)
            line += " " + key;
    }
    if (outcome.interrupted_write) line += " | " + cut_notice_text(*outcome.interrupted_write);
    return line + " | board " + run.folder().folder().string();
}

int start_failure_status(const std::exception& error) {
    if (dynamic_cast<const BoardFolderError*>(&error) || dynamic_cast<const BoardInUse*>(&error) ||
        dynamic_cast<const FileError*>(&error))
        return kExitBoardFolder;
    return kExitRunFailed;
}

int finish_run(BoardRun& run, const Options& options, const RunOutcome& outcome, std::ostream& out,
               std::ostream& err) {
    const bool defined = reached_defined_end(outcome.end);
    int status = outcome_exit_status(outcome);
    bool saved = false;
    // A run that failed says so first; a folder or output that failed comes
    // before what the loader said, which the report may be missing. Once,
    // naming the output; an output that fails costs nothing saved.
    auto output_failed = [&](const char* what, const std::string& why) {
        err << "flashldr-sim: " << what << why << (saved ? "; the board was saved" : "") << "\n";
        status = graver_exit_status(status, kExitBoardFolder);
    };
    if (defined) {
        try {
            run.save();
            saved = true;
        } catch (const BoardFolderError& error) {
            output_failed("", error.what());
        }
    }
    if (options.report_file) {
        try {
            run.write_report(make_report(run.session(), outcome).dump(2) + "\n");
        } catch (const std::exception& error) {  // FileError, or no memory to make it
            output_failed("the report: ", error.what());
        }
    }
    try {
        run.picture().write(run.board());
    } catch (const std::exception& error) {  // FileError, a font that went, no memory
        output_failed("--png: ", error.what());
    }
    if (options.print_screen) {
        for (const std::string& row : screen_rows(run.board()))
            out << row << "\n";
    }
    try {
        run.finish_trace();
    } catch (const FileError& error) {
        output_failed("", error.what());
    }
    if (!defined) {
        err << "flashldr-sim: " << describe_end(run.session(), outcome) << "\n";
        const std::vector<sim::TraceEvent> recent = run.board().trace().recent();
        const size_t shown = std::min(recent.size(), kLastEventsShown);
        for (size_t i = recent.size() - shown; i < recent.size(); ++i)
            err << "flashldr-sim: last on the board: " << sim::trace_line(recent[i]) << "\n";
        err << "flashldr-sim: the board was not saved; " << run.folder().folder().string()
            << " keeps what it held when the run started\n";
    }
    return status;
}

int signal_ending(BoardRun& run, const RunOutcome& outcome, bool cut, int status,
                  std::ostream& err) {
    std::string line = "flashldr-sim: " + run_signals::signal_name(outcome.signal);
    const std::optional<uint64_t> cut_at = run.board().power_cut_ns();
    if (cut && outcome.end == sim::RunEnd::PowerCut && cut_at) {
        line += ": power cut at " + board_seconds(*cut_at) + " of board time";
    } else {
        line += " after the run had ended (" + describe_end(run.session(), outcome) + ")";
    }
    if (run.saved()) {
        line += "; the board is saved in " + run.folder().folder().string();
        status = kExitSignalBase + outcome.signal;
    } else if (reached_defined_end(outcome.end)) {
        line += "; the board could not be saved";
    } else {
        line += "; the board was not saved: the run had failed";
    }
    err << line << "\n";
    return status;
}

int run_scripted(const Options& options, std::ostream& out, std::ostream& err,
                 const SessionFactory& factory) {
    std::unique_ptr<BoardRun> run;
    try {
        run = std::make_unique<BoardRun>(options, factory, nullptr, &err);
    } catch (const std::exception& error) {  // the folder, or a backend that can't start
        err << "flashldr-sim: " << error.what() << "\n";
        return start_failure_status(error);
    }
    Pacer pacer(options.pace_or_default());
    if (pacer.pace() == Pace::Real) {
        sim::Board& board = run->board();
        pacer.start(board.clock().now_ns());
        board.set_pulse(kPacePulseNs, [&pacer, &board] {
            std::this_thread::sleep_for(pacer.ahead(board.clock().now_ns()));
        });
    }
    const run_signals::Attached attached(run->board());
    RunOutcome outcome = run->run_script(*options.keys);
    outcome.signal = run_signals::taken();
    const bool cut = outcome.signal != 0;
    int status = finish_run(*run, options, outcome, out, err);
    if (!options.quiet) err << run_summary(*run, outcome) << "\n";
    // One that came while the run was saved ends it the same way.
    if (!outcome.signal) outcome.signal = run_signals::taken();
    if (outcome.signal) status = signal_ending(*run, outcome, cut, status, err);
    return status;
}

}  // namespace app
