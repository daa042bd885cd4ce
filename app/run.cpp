#include "app/run.h"

#include <fstream>
#include <optional>
#include <thread>

#include "app/board_lock.h"
#include "app/screen_text.h"

namespace app {

namespace {

// The options' board, with the folder's disk/ as DOS's current directory.
sim::BoardConfig board_config(const Options& options, const BoardFolder& folder) {
    sim::BoardConfig config = options.board;
    config.dos.disk_dir = folder.disk_folder().string();
    return config;
}

}  // namespace

BoardRun::BoardRun(const Options& options, const SessionFactory& factory)
    : folder_(BoardFolder::open(options.board_folder)),
      board_(std::make_unique<sim::Board>(board_config(options, folder_))) {
    // Nothing here reads the trace back (the window watches through its tap),
    // and kept it grows with every bus access.
    board_->trace().set_enabled(false);
    folder_.load(board_->flash(), board_->cmos());
    session_ = factory(options, *board_);
    picture_ = std::make_unique<ScreenPicture>(options, *board_);
}

RunOutcome BoardRun::run() {
    RunOutcome outcome;
    try {
        outcome.end = session_->run();
        if (outcome.end == sim::RunEnd::Failed) outcome.failure = session_->failure();
    } catch (const std::exception& error) {
        outcome.end = sim::RunEnd::Failed;
        outcome.failure = error.what();
    }
    return outcome;
}

RunOutcome BoardRun::run_script(const std::vector<sim::ScriptKey>& keys) {
    RunOutcome outcome;
    try {
        sim::ScriptResult result = sim::run_script(*session_, keys);
        outcome.end = result.end;
        outcome.keys_unused = result.keys_unused;
        if (outcome.end == sim::RunEnd::Failed) outcome.failure = session_->failure();
    } catch (const std::exception& error) {
        outcome.end = sim::RunEnd::Failed;
        outcome.failure = error.what();
    }
    return outcome;
}

void BoardRun::save() {
    folder_.save(board_->flash(), board_->cmos());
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

namespace {

constexpr int kMessageFirstRow = 18;
constexpr int kMessageLastRow = 20;
constexpr int kResultRow = 19;
constexpr std::string_view kResultCaption = "Result:";

std::string trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

}  // namespace

std::string screen_message(sim::Board& board) {
    const std::vector<std::string> rows = screen_rows(board);
    std::vector<std::string> lines;
    const std::string result = trimmed(rows[kResultRow]);
    if (result.starts_with(kResultCaption)) {
        lines.push_back(trimmed(result.substr(kResultCaption.size())));
        lines.push_back(trimmed(rows[kResultRow + 1]));
    } else {
        for (int row = kMessageFirstRow; row <= kMessageLastRow; ++row)
            lines.push_back(trimmed(rows[row]));
    }
    std::string message;
    for (const std::string& line : lines) {
        if (line.empty()) continue;
        if (!message.empty()) message += ' ';
        message += '"' + line + '"';
    }
    return message.empty() ? "(no message on the screen)" : message;
}

std::string run_summary(BoardRun& run, const RunOutcome& outcome) {
    return "flashldr-sim: " + screen_message(run.board()) + " | " +
           describe_end(run.session(), outcome) + " | board " + run.folder().folder().string();
}

bool defined_end(const RunOutcome& outcome) {
    return outcome.end != sim::RunEnd::Failed && outcome.end != sim::RunEnd::Stuck;
}

int finish_run(BoardRun& run, const Options& options, const RunOutcome& outcome, std::ostream& out,
               std::ostream& err) {
    int status = kExitOk;
    try {
        run.save();
    } catch (const BoardFolderError& error) {
        err << "flashldr-sim: " << error.what() << "\n";
        status = kExitBoardFolder;
    }
    if (options.report_file) {
        std::ofstream file(*options.report_file, std::ios::trunc);
        file << make_report(run.session(), outcome).dump(2) << "\n";
        file.close();
        if (!file) {
            err << "flashldr-sim: cannot write the report " << options.report_file->string()
                << "\n";
            status = kExitBoardFolder;
        }
    }
    if (!run.picture().write(run.board(), err)) status = kExitBoardFolder;
    if (options.print_screen) {
        for (const std::string& row : screen_rows(run.board()))
            out << row << "\n";
    }
    if (outcome.end == sim::RunEnd::Failed) {
        err << "flashldr-sim: " << describe_end(run.session(), outcome) << "\n";
    }
    if (status == kExitOk && !defined_end(outcome)) status = kExitNoDefinedEnd;
    return status;
}

int run_scripted(const Options& options, std::ostream& out, std::ostream& err,
                 const SessionFactory& factory) {
    std::optional<BoardLock> lock;
    std::unique_ptr<BoardRun> run;
    try {
        lock.emplace(BoardLock::acquire(options.board_folder, err));
        run = std::make_unique<BoardRun>(options, factory);
    } catch (const std::exception& error) {  // the folder, or a backend that can't start
        err << "flashldr-sim: " << error.what() << "\n";
        return kExitBoardFolder;
    }
    Pacer pacer(options.pace_or_default());
    if (pacer.pace() == Pace::Real) {
        sim::Board& board = run->board();
        pacer.start(board.clock().now_ns());
        board.set_pulse(kPacePulseNs, [&pacer, &board] {
            std::this_thread::sleep_for(pacer.ahead(board.clock().now_ns()));
        });
    }
    RunOutcome outcome = run->run_script(*options.keys);
    const int status = finish_run(*run, options, outcome, out, err);
    if (!options.quiet) err << run_summary(*run, outcome) << "\n";
    return status;
}

}  // namespace app
