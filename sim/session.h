// A program running on a Board, run until it is idle. Two backends implement
// it: the host build of the loader on its own thread ("native", in
// loader/machine/host) and FLASHLDR.EXE on the emulated CPU ("exe", in emu/).
// The caller runs, looks at the board, types keys and runs again.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sim/board.h"

namespace sim {

enum class RunEnd {
    WaitingForKey,  // the program waits for a key and none is typed
    Exited,         // DOS function 4Ch; see exit_code()
    Restarted,      // reset through the chipset
    Halted,         // HLT with nothing to wake the processor
    Stuck,          // the run limit of simulated time passed without any of the above
    Failed,    // the backend could not go on (bad instruction, jump into nowhere); see failure()
    PowerCut,  // the board lost power (Board::cut_power or an armed cut)
};

const char* run_end_name(RunEnd end);  // "waiting-for-key", "exited", ...
bool is_final(RunEnd end);             // every end but WaitingForKey

// How a board's answer to an access ends the run on either backend (None:
// it goes on). WaitingForKey is the one a later run() resumes from.
std::optional<RunEnd> run_end_for(BoardAnswer answer);

class Session {
public:
    virtual ~Session() = default;

    // Runs until the program is idle. Once a final end is reached, further
    // calls return it again without running anything.
    virtual RunEnd run() = 0;

    virtual const char* backend() const = 0;  // "native" or "exe"
    virtual Board& board() = 0;

    std::optional<uint8_t> exit_code() { return board().dos().exit_code(); }

    // Keys typed the first time `trigger` happens in the runs to come (keys
    // typed while the flash write works wait in the 8042: interrupts are
    // masked then).
    void type_when(Trigger trigger, std::vector<uint16_t> codes) {
        board().type_when(trigger, std::move(codes));
    }
    virtual std::string failure() const { return {}; }

    // The program's own name for a far address it installed (a vector), such
    // as "ignore_break"; empty when the address is not one of its handlers.
    virtual std::string symbol_at(uint16_t segment, uint16_t offset) const = 0;

    // Writes one byte of the program's own data, `offset` bytes into its
    // symbol (for tests that need a state the program never makes itself).
    // False when the backend has no such symbol.
    virtual bool write_program_byte(const std::string& symbol, uint32_t offset, uint8_t value) {
        (void)symbol, (void)offset, (void)value;
        return false;
    }
};

// One scripted keystroke: typed when the program waits with an empty buffer,
// or, `ahead`, right after the previous one, before the program reads again.
struct ScriptKey {
    uint16_t code = 0;
    bool ahead = false;
    bool power_cut = false;  // not a key: the power goes off there (Board::cut_power)
};

struct ScriptResult {
    RunEnd end = RunEnd::WaitingForKey;
    size_t keys_unused = 0;
};

// Runs the session, typing the keys as it waits for them, until it is idle
// with no key left or reaches a final end. `at_stop`, when given, sees the
// board each time a run stops (idle or final), before the next key is typed.
// A power cut asked for while the program waits (Board::cut_power from
// another thread) ends the run there, before the next key.
ScriptResult run_script(Session& session, const std::vector<ScriptKey>& keys,
                        const std::function<void(RunEnd)>& at_stop = {});

}  // namespace sim
