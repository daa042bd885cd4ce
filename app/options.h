// flashldr-sim's command line:
//   flashldr-sim [--board DIR] [--native] [--exe FILE] [board options]
//                [--keys KEYS] [--screen] [--report FILE] [--trace FILE] [--png FILE]
//                [--pace real|fast] [--quiet]
//   flashldr-sim --board DIR --from-backup FILE [--mapping M] [--force]
//   flashldr-sim inspect IMAGE [--board DIR] [--mapping M] [--json]   (app/inspect.h)
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/outcome.h"  // the exit statuses
#include "app/pacing.h"
#include "sim/board.h"
#include "sim/session.h"

namespace app {

enum class Backend { Native, Exe };

const char* backend_name(Backend backend);  // "native", "exe"

// When --png takes its picture: at the end of the run, or the moment the
// loader starts rewriting the flash (its first erase).
enum class PictureMoment { End, FlashWrite };

struct Options {
    std::filesystem::path board_folder;
    Backend backend = Backend::Native;
    std::filesystem::path exe_file;  // the program the exe backend loads
    sim::BoardConfig board;
    std::optional<std::vector<sim::ScriptKey>> keys;  // set: a scripted run
    bool print_screen = false;
    std::optional<std::filesystem::path> report_file;
    std::optional<std::filesystem::path> trace_file;  // the whole trace, streamed
    std::optional<Pace> pace;  // unset: real in the terminal, fast when scripted
    bool quiet = false;        // no summary line after a scripted run

    Pace pace_or_default() const {
        return pace.value_or(keys ? Pace::Fast : Pace::Real);
    }
    std::optional<std::filesystem::path> png_file;
    PictureMoment png_at = PictureMoment::End;
    std::filesystem::path font_file;  // the VGA 8x16 font for --png
    // Set: make the board folder from this backup and run nothing.
    std::optional<std::filesystem::path> from_backup;
    bool force = false;  // --from-backup may replace an existing board folder
};

struct CommandLine {
    Options options;
    // Set when the program must stop before running anything (--help, a bad
    // argument): print `message` (to stderr unless the status is 0) and exit.
    std::optional<int> exit_status;
    std::string message;
};

CommandLine parse_command_line(int argc, const char* const* argv);

// Why `file` can't be the program the exe backend loads (missing, too large,
// no MZ signature); empty when it can.
std::string exe_file_problem(const std::filesystem::path& file);

// One board option: adding one is one row in the table (options.cpp) and
// its effect on BoardConfig.
struct BoardOption {
    const char* name;   // "--display"
    const char* value;  // what the value looks like, for --help; nullptr: a flag
    const char* help;
    // Puts the value into the config (a flag gets ""); false when the value is
    // not accepted.
    bool (*apply)(const std::string& value, sim::BoardConfig& config);
    bool repeatable = false;  // each occurrence applied, in the order given
};

const std::vector<BoardOption>& board_options();

}  // namespace app
