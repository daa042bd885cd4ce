// One run of the loader on a board folder, as both front ends (scripted and
// interactive) drive it: open the folder, power the board on with its flash
// and CMOS, run, then save the board back and write what was asked for.
#pragma once

#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "app/board_folder.h"
#include "app/options.h"
#include "app/report.h"
#include "app/screen_picture.h"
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
    // Opens (or creates) the folder and loads the board from it; throws
    // BoardFolderError. Then starts the session; throws std::runtime_error.
    explicit BoardRun(const Options& options, const SessionFactory& factory = make_session);

    sim::Board& board() { return *board_; }
    sim::Session& session() { return *session_; }
    const BoardFolder& folder() const { return folder_; }
    const ScreenPicture& picture() const { return *picture_; }

    // Runs until idle; an exception from the backend is a Failed end.
    RunOutcome run();
    // Scripted: types the keys as the program waits for them.
    RunOutcome run_script(const std::vector<sim::ScriptKey>& keys);

    // The board's flash and CMOS back into the folder. Throws BoardFolderError.
    void save();

private:
    BoardFolder folder_;
    std::unique_ptr<sim::Board> board_;
    std::unique_ptr<sim::Session> session_;
    std::unique_ptr<ScreenPicture> picture_;
};

// "exited with code 0", "waiting for a key", "restarted the machine", ...
std::string describe_end(sim::Session& session, const RunOutcome& outcome);

// What the loader's screen tells at the end: the result group's lines
// ("Backup is complete.  TORVANEX.BAK created.", "Press any key to
// acknowledge."), else whatever stands on rows 18 to 20; each line quoted,
// blank rows left out.
std::string screen_message(sim::Board& board);

// The one line a scripted run ends with: the screen's message, the end, the
// board folder.
std::string run_summary(BoardRun& run, const RunOutcome& outcome);

// Whether the run reached an end the loader (or the user) chose; a failed or
// stuck run did not.
bool defined_end(const RunOutcome& outcome);

// After any run: saves the board, writes the report and prints the screen
// (to `out`) as the options ask. Returns the exit status.
int finish_run(BoardRun& run, const Options& options, const RunOutcome& outcome, std::ostream& out,
               std::ostream& err);

// The whole scripted run (options.keys set). Returns the exit status.
int run_scripted(const Options& options, std::ostream& out, std::ostream& err,
                 const SessionFactory& factory = make_session);

}  // namespace app
