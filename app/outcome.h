// What a run of the loader came to, in one place: the commands the loader ran
// and the result it showed for each, recognised from the loader's own text
// table (loader/console/texts.h) on the board's screen, and how the run ended.
// The summary line, the report, the exit status, the window, the campaign and
// the benchmarks all read it from here; none of them reads the screen for a
// result on its own.
//
// The names are stable (reports and scripts read them):
//   backup-complete backup-failed
//   verify-ok verify-mismatch verify-failed verify-not-found
//   installed install-not-found install-size-error install-disk-error
//   restored restore-not-found restore-size-error restore-disk-error
//   rolled-back (the write failed, the chip was put back)
//   could-not-put-back (the rollback ran out of passes)
//   declined (a confirmation or Backup's overwrite question answered other than Y)
//   refused:board refused:protected-mode refused:memory refused:vpp (start-up)
//   none (no result)
// Commands: none, start-up, backup, verify, install, restore.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/cut_record.h"
#include "sim/board.h"
#include "sim/session.h"

namespace app {

enum class LoaderCommand : uint8_t { None, StartUp, Backup, Verify, Install, Restore };
const char* loader_command_name(LoaderCommand command);  // "none", "start-up", "backup", ...
std::string loader_item_text(uint16_t item);             // one of the loader's texts, as shown

constexpr const char* kNoResult = "none";
constexpr const char* kDeclined = "declined";

// One result the loader showed, or a question it was answered no to.
struct LoaderResult {
    LoaderCommand command = LoaderCommand::None;
    std::string name = kNoResult;
    bool failure = false;            // the loader reported a failure or refused to start
    std::vector<std::string> lines;  // the loader's text for it, without the "Result:" caption
    bool operator==(const LoaderResult&) const = default;
};

// The loader's screen at one stop of the run, as its text table tells it.
enum class LoaderState : uint8_t {
    Other,    // none of these: starting, cleared, gone
    Menu,     // the menu's hint: waiting for a choice
    Asking,   // a command's confirmation or Backup's overwrite question, not yet answered
    Working,  // a command answered Y, no result yet
    Result,   // a command's result group
    Refused,  // a start-up refusal group
};
const char* loader_state_name(LoaderState state);

struct LoaderScreen {
    LoaderState state = LoaderState::Other;
    LoaderCommand command = LoaderCommand::None;  // for Asking, Working, Result and Refused
    LoaderResult result;                          // for Result and Refused
};

// The one recogniser of the loader's screen.
LoaderScreen read_loader_screen(const sim::Board& board);

// Every result as the run shows it, in order: fed the board at each stop of
// the run (each time the session is idle, and at its end). A result counts
// once however many stops it stays on the screen; a question followed by the
// menu with no result between is a declined command.
class ResultLog {
public:
    void observe(const sim::Board& board);
    // The next power-on of the same board: what the screen showed before is gone.
    void power_on() { previous_ = {}; }

    const std::vector<LoaderResult>& results() const { return results_; }
    // The command the run stopped in and its result: the result on the
    // screen; a command still asking or under way, with no result; else the
    // last result shown (none when there was none).
    LoaderResult last() const;

private:
    LoaderScreen previous_;
    std::vector<LoaderResult> results_;
};

// How a run ended, as the front end saw it, and what the loader said in it.
struct RunOutcome {
    sim::RunEnd end = sim::RunEnd::WaitingForKey;
    size_t keys_unused = 0;
    std::string failure;                   // why a Failed run failed
    std::vector<std::string> unused_keys;  // the tokens of the keys never typed
    std::vector<LoaderResult> results;     // ResultLog::results()
    LoaderResult last;                     // ResultLog::last()
    // The board folder's record of a write a power cut interrupted, against
    // the chip as the run left it (app/cut_record.h); none when it holds none.
    std::optional<CutNotice> interrupted_write;
    int signal = 0;  // the signal that ended the run as a power cut (app/run_signals.h), or 0
};

// Whether a run that ended so is saved to the board folder.
bool reached_defined_end(sim::RunEnd end);

// Exit statuses.
constexpr int kExitOk = 0;             // the loader's last result was a success, or none
constexpr int kExitLoaderFailure = 1;  // the loader reported a failure or refused to start
constexpr int kExitUsage = 2;          // bad arguments or a bad key token
constexpr int kExitRunFailed = 3;      // the run failed or passed the run limit; nothing saved
constexpr int kExitBoardFolder = 4;    // the board folder (or an output file) can't be used

// The graver of two statuses: 3 before 4 before 1 before 0 (2 ends a run
// before it starts).
int graver_exit_status(int a, int b);

// The status the run's outcome alone gives: 3 for a run that failed or got
// stuck, 1 when the last result shown is a failure, else 0. A power cut is
// an end like any other: the results before it decide.
int outcome_exit_status(const RunOutcome& outcome);

// "install: rolled-back \"Not installed.  Original bios image unchanged.\" \"Press any key
// to acknowledge.\"": each result in order, the last with the loader's words; "no result"
// when the loader showed none.
std::string describe_results(const RunOutcome& outcome);

}  // namespace app
