// flashldr-sim: the R86Tk flash loader on a simulated board, in a terminal
// or scripted.
#include <unistd.h>

#include <exception>
#include <iostream>
#include <new>
#include <string_view>

#include "app/board_folder.h"
#include "app/from_backup.h"
#include "app/inspect.h"
#include "app/options.h"
#include "app/run.h"
#include "app/run_signals.h"
#include "app/terminal_ui.h"
#include "app/vga_font.h"

namespace {

int run(int argc, char** argv) {
    if (argc > 1 && std::string_view(argv[1]) == "inspect") {
        return app::inspect_main(argc - 1, argv + 1, std::cout, std::cerr);
    }
    app::CommandLine command_line = app::parse_command_line(argc, argv);
    if (command_line.exit_status) {
        (*command_line.exit_status == app::kExitOk ? std::cout : std::cerr) << command_line.message;
        return *command_line.exit_status;
    }
    const app::Options& options = command_line.options;
    if (options.from_backup) {
        try {
            std::cout << app::make_board_from_backup(
                {options.board_folder, *options.from_backup, options.board.mapping, options.force});
        } catch (const app::BoardFolderError& error) {
            std::cerr << "flashldr-sim: " << error.what() << "\n";
            return app::kExitBoardFolder;
        }
        return app::kExitOk;
    }
    if (options.png_file) {
        // A picture that can't be made is known before the board runs.
        try {
            app::load_vga_font(options.font_file);
        } catch (const app::FontError& error) {
            std::cerr << "flashldr-sim: --png: " << error.what() << "\n";
            return app::kExitBoardFolder;
        }
    }
    // From here on a board may run: a signal is a power cut, never the end
    // of the process (app/run_signals.h). No thread has been started yet.
    app::run_signals::install();
    if (options.keys) return app::run_scripted(options, std::cout, std::cerr);
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
        std::cerr << "flashldr-sim: not on a terminal; give --keys KEYS for a scripted run\n";
        return app::kExitUsage;
    }
    return app::run_interactive(options, std::cout, std::cerr);
}

}  // namespace

// Whatever escapes a run has unwound through it first: the terminal is
// restored and nothing was saved that the run did not finish.
int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::bad_alloc&) {
        std::cerr << "flashldr-sim: out of memory; nothing more is saved\n";
    } catch (const std::exception& error) {
        std::cerr << "flashldr-sim: internal failure: " << error.what()
                  << "; nothing more is saved\n";
    } catch (...) {
        std::cerr << "flashldr-sim: internal failure; nothing more is saved\n";
    }
    return app::kExitRunFailed;
}
