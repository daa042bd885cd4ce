// The two ways to run the loader behind one Session.
#include <filesystem>
#include <stdexcept>

#include "app/run.h"
#include "loader/machine/host/native_session.h"
#include "emu/exe_session.h"

namespace app {

std::unique_ptr<sim::Session> make_session(const Options& options, sim::Board& board) {
    // Returning here skips the exe check, so a native run works without an exe file.
    if (options.backend == Backend::Native) return make_native_session(board);
    // False for a missing path and for a folder alike, so both are reported here and
    // make_exe_session is not called.
    if (!std::filesystem::is_regular_file(options.exe_file)) {
        throw std::runtime_error(options.exe_file.string() +
                                 " not found; build it, name one with --exe or use --native");
    }
    return make_exe_session(board, options.exe_file.string());
}

}  // namespace app
