/*
 * Plays a list of scripted keys into a session and reports how the run ended. The program runs
 * until it stops; if it stopped for a key, the next one is typed and it runs again, until another
 * kind of end or the last key. The board's answers are mapped to the same set of ends.
 */
#include "sim/session.h"

namespace sim {

const char* run_end_name(RunEnd end) {
    switch (end) {
        case RunEnd::WaitingForKey:
            return "waiting-for-key";
        case RunEnd::Exited:
            return "exited";
        case RunEnd::Restarted:
            return "restarted";
        case RunEnd::Halted:
            return "halted";
        case RunEnd::Stuck:
            return "stuck";
        case RunEnd::Failed:
            return "failed";
        case RunEnd::PowerCut:
            return "power-cut";
    }
    return "failed";
}

bool is_final(RunEnd end) {
    return end != RunEnd::WaitingForKey;
}

std::optional<RunEnd> run_end_for(BoardAnswer answer) {
    switch (answer) {
        case BoardAnswer::None:
            return std::nullopt;
        case BoardAnswer::PowerLost:
            return RunEnd::PowerCut;
        case BoardAnswer::Reset:
            return RunEnd::Restarted;
        case BoardAnswer::Fault:
            return RunEnd::Failed;
        case BoardAnswer::WaitingForKey:
            return RunEnd::WaitingForKey;
    }
    return std::nullopt;
}

// at_stop, if given, is called after every run, the last one included. The result also counts the
// keys never typed: if the second of three keys makes the program exit, one is left.
ScriptResult run_script(Session& session, const std::vector<ScriptKey>& keys,
                        const std::function<void(RunEnd)>& at_stop) {
    size_t next = 0;
    auto type = [&](const ScriptKey& key) {
        if (key.power_cut) {
            session.board().cut_power();
        } else {
            session.board().type_key(key.code);
        }
    };
    // Keys typed ahead of a read go into the buffer together with the key before them.
    auto type_ahead_keys = [&] {
        // Advances the shared index, so the main loop carries on after the keys typed here.
        while (next < keys.size() && keys[next].ahead)
            type(keys[next++]);
    };
    auto run = [&] {
        const RunEnd end = session.run();
        if (at_stop) at_stop(end);
        return end;
    };
    type_ahead_keys();
    RunEnd end = run();
    // Each pass uses up at least one key, so the loop is bounded by the script's length.
    while (end == RunEnd::WaitingForKey && next < keys.size()) {
        // A cut asked for from another thread while the program waited falls
        // before the next key: that key is never typed.
        if (!session.board().check_power()) return ScriptResult{run(), keys.size() - next};
        type(keys[next++]);
        type_ahead_keys();
        end = run();
    }
    return ScriptResult{end, keys.size() - next};
}

}  // namespace sim
