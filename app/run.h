// One run of the loader on a board folder, as both front ends (scripted and
// interactive) drive it: check every file the run will write, open the
// folder, power the board on with its flash and CMOS, run, then save the
// board back and write what was asked for.
//
// A run that reached a defined end (the loader waits for a key, exited,
// restarted or halted the machine, the power was cut) is saved, whatever the
// loader did. One that failed (the backend could not go on, an exception,
// out of memory) or passed the run limit is not: the board folder stays as it
// was, the reason is printed, and the exit status says so.
//
// A power cut that falls in a write (from the chip's first erase setup to the
// next stop of the run) leaves the folder a record of the chip before that
// write (app/cut_record.h), saved with the chip; the power-ons after it say
// which blocks differ from it until a write rewrites the chip whole.
#pragma once

#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "app/board_folder.h"
#include "app/board_lock.h"
#include "app/options.h"
#include "app/outcome.h"
#include "app/replace_file.h"
#include "app/report.h"
#include "app/screen_picture.h"
#include "app/trace_file.h"
#include "sim/board.h"
#include "sim/session.h"

namespace app {

// The session on the backend the options choose. Throws std::runtime_error
// when the backend can't start (FLASHLDR.EXE missing or refused).
std::unique_ptr<sim::Session> make_session(const Options& options, sim::Board& board);

using SessionFactory =
    std::function<std::unique_ptr<sim::Session>(const Options& options, sim::Board& board)>;

class BoardRun {
public:
    // First checks what the run will write: the report, the picture and the
    // trace can be written (replace_file.h's OutputFile), the exe backend's
    // program is one (FileError, std::runtime_error). Then takes the
    // folder's lock, or keeps `lock` when the caller holds it already
    // (BoardInUse; a folder made for it is told on `note`), opens the folder
    // and loads the board from it (BoardFolderError), and starts the session
    // (std::runtime_error).
    explicit BoardRun(const Options& options, const SessionFactory& factory = make_session,
                      std::shared_ptr<BoardLock> lock = nullptr, std::ostream* note = nullptr);

    sim::Board& board() { return *board_; }
    sim::Session& session() { return *session_; }
    const BoardFolder& folder() const { return *folder_; }
    const ScreenPicture& picture() const { return *picture_; }
    // The folder's lock, for the next power-on of the same folder.
    const std::shared_ptr<BoardLock>& lock() const { return lock_; }

    // Runs until idle; an exception from the backend is a Failed end. Every
    // stop is shown to the run's ResultLog, and the outcome carries its
    // results so far.
    RunOutcome run();
    // Scripted: types the keys as the program waits for them.
    RunOutcome run_script(const std::vector<sim::ScriptKey>& keys);
    const ResultLog& results() const { return log_; }
    // The results of the power-ons before this one of the same board (the window).
    void carry_results(const ResultLog& earlier);

    // The board's flash and CMOS back into the folder, then the record of an
    // interrupted write as it now stands. Throws BoardFolderError.
    void save();
    // Whether the last save() went through.
    bool saved() const { return saved_; }
    // The folder's record of an interrupted write as the run has left it so
    // far (what save() writes), and the chip against it now.
    const std::optional<CutRecord>& cut_record() const { return cut_record_; }
    std::optional<CutNotice> cut_notice() const;
    // The report goes to the --report output. Throws FileError.
    void write_report(const std::string& text);
    // Ends the --trace stream; throws FileError when some of it was not written.
    void finish_trace();

private:
    void watch_writes();
    // At each stop of the run: a write under way has ended, or a cut fell in it.
    void note_stop();
    void fill(RunOutcome& outcome) const;

    std::unique_ptr<TraceFile> trace_;
    std::unique_ptr<OutputFile> report_;
    std::shared_ptr<BoardLock> lock_;
    std::optional<BoardFolder> folder_;
    std::unique_ptr<sim::Board> board_;
    std::unique_ptr<sim::Session> session_;
    std::unique_ptr<ScreenPicture> picture_;
    ResultLog log_;
    size_t results_before_power_on_ = 0;  // results of earlier power-ons (carry_results)
    // The chip when the write under way began; none between writes.
    std::optional<std::vector<uint8_t>> write_before_;
    std::optional<CutRecord> cut_record_;
    bool cut_record_changed_ = false;
    bool saved_ = false;
};

// "exited with code 0", "waiting for a key", "restarted the machine", ...
std::string describe_end(sim::Session& session, const RunOutcome& outcome);

// The one line a run ends with: the loader's results (describe_results), how
// the run ended (`end`, describe_end's words unless given), the keys never
// typed, the board folder.
std::string run_summary(BoardRun& run, const RunOutcome& outcome, const std::string& end = {});

// The exit status of a run that could not start: 4 when the board folder or
// an output file is at fault (BoardFolderError, BoardInUse, FileError), 3
// for anything else (the backend could not start).
int start_failure_status(const std::exception& error);

// After any run: saves the board if the run reached a defined end, writes
// the report and prints the screen (to `out`) as the options ask, ends the
// trace, and says why a run was not saved. Returns the exit status: the
// outcome's (outcome_exit_status), or 4 when the folder or an output failed
// in a run that did not fail itself.
int finish_run(BoardRun& run, const Options& options, const RunOutcome& outcome, std::ostream& out,
               std::ostream& err);

// After a run a signal ended (app/run_signals.h): the one line that says so,
// on `err`; `cut` when the signal came while the board was on (else the run
// had ended already, or the board was off). Returns 128 + the signal, or
// `status` when the board was not saved (3: the run had failed; 4: the
// folder could not be written).
int signal_ending(BoardRun& run, const RunOutcome& outcome, bool cut, int status,
                  std::ostream& err);

// The whole scripted run (options.keys set). Returns the exit status.
int run_scripted(const Options& options, std::ostream& out, std::ostream& err,
                 const SessionFactory& factory = make_session);

}  // namespace app
