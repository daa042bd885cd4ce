// run_script against a scripted stand-in program: which keys are typed when.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/board.h"
#include "sim/session.h"
#include "tests/common/fake_session.h"

namespace {

using sim::RunEnd;
using sim::ScriptKey;

// Reads every key in the buffer on each run; exits once it has read `exit_after`.
class KeyEater : public test_support::FakeSession {
public:
    KeyEater(sim::Board& board, size_t exit_after) : FakeSession(board), exit_after_(exit_after) {}

    // Drains the BIOS buffer and answers WaitingForKey once it is empty. A final end stays in
    // `end_`, so a later call repeats it without touching the board; `runs` goes up before that
    // check, so a needless call after the end still shows in the count.
    RunEnd run() override {
        ++runs;
        if (sim::is_final(end_)) return end_;
        if (!board_.check_power()) return end_ = RunEnd::PowerCut;  // as a backend sees a cut
        // Taken after the power check, so a run that finds the power cut adds no entry.
        buffered_at_run.push_back(board_.bios().keys_buffered());
        while (auto key = board_.bios().read_key()) {
            read.push_back(*key);
            // Checked after each key, so keys behind the last one read stay in the buffer. A limit
            // above the script's length, such as the 9 used below, never ends the program.
            if (read.size() == exit_after_) return end_ = RunEnd::Exited;
        }
        return RunEnd::WaitingForKey;
    }

    int runs = 0;
    std::vector<size_t> buffered_at_run;  // keys waiting when each run began
    std::vector<uint16_t> read;

private:
    size_t exit_after_;
    RunEnd end_ = RunEnd::WaitingForKey;
};

// BIOS key codes, scan code in the high byte and ASCII in the low: 0x1E61 is 1Eh with 'a'.
constexpr uint16_t kA = 0x1E61, kB = 0x3062, kC = 0x2E63, kD = 0x2064;

struct ScriptCase {
    const char* name;
    std::vector<ScriptKey> keys;
    size_t exit_after;
    RunEnd end;
    size_t keys_unused;
    std::vector<size_t> buffered_at_run;
};

void PrintTo(const ScriptCase& c, std::ostream* os) {
    *os << c.name;
}

class RunScriptTest : public ::testing::TestWithParam<ScriptCase> {};

TEST_P(RunScriptTest, TypesKeysOnlyWhileTheProgramWaits) {
    const ScriptCase& c = GetParam();
    sim::Board board;
    KeyEater program(board, c.exit_after);

    const sim::ScriptResult result = sim::run_script(program, c.keys);

    EXPECT_EQ(result.end, c.end);
    EXPECT_EQ(result.keys_unused, c.keys_unused);
    EXPECT_EQ(program.buffered_at_run, c.buffered_at_run) << "keys in the buffer at each run";
    std::vector<uint16_t> typed;
    // The unused keys are the tail of the script: 4 keys with 2 unused leave i = 0 and 1. Adding
    // on the left avoids an unsigned subtraction that could wrap.
    for (size_t i = 0; i + c.keys_unused < c.keys.size(); ++i)
        typed.push_back(c.keys[i].code);
    EXPECT_EQ(program.read, typed) << "read in script order";
}

// `true` marks a key typed without waiting for the one before it to be read. With kA, kB ahead and
// kC, the first run finds nothing, the second finds kA and kB together and the third kC: {0, 2,
// 1}.
const ScriptCase kScripts[] = {
    {"no_keys_one_run", {}, 9, RunEnd::WaitingForKey, 0, {0}},
    {"one_key_per_wait", {{kA}, {kB}, {kC}}, 9, RunEnd::WaitingForKey, 0, {0, 1, 1, 1}},
    {"ahead_key_typed_with_the_one_before",
     {{kA}, {kB, true}, {kC}},
     9,
     RunEnd::WaitingForKey,
     0,
     {0, 2, 1}},
    {"run_of_ahead_keys_typed_at_once",
     {{kA}, {kB, true}, {kC, true}, {kD}},
     9,
     RunEnd::WaitingForKey,
     0,
     {0, 3, 1}},
    {"leading_ahead_key_typed_before_the_first_run",
     {{kA, true}, {kB}},
     9,
     RunEnd::WaitingForKey,
     0,
     {1, 1}},
    {"exit_leaves_the_rest_unused", {{kA}, {kB}, {kC}, {kD}}, 2, RunEnd::Exited, 2, {0, 1, 1}},
    {"exit_on_an_ahead_key", {{kA}, {kB, true}, {kC}}, 2, RunEnd::Exited, 1, {0, 2}},
};

INSTANTIATE_TEST_SUITE_P(Scripts, RunScriptTest, ::testing::ValuesIn(kScripts),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RunScript, RunsNoMoreOnceTheProgramHasEnded) {
    sim::Board board;
    // The first run finds an empty buffer and the second reads kA and exits, hence two runs.
    KeyEater program(board, 1);
    const auto result = sim::run_script(program, {{kA}, {kB}});
    EXPECT_EQ(result.end, RunEnd::Exited);
    EXPECT_EQ(program.runs, 2) << "no run after the final end";
    EXPECT_EQ(board.bios().keys_buffered(), 0u) << "the unused key was never typed";
}

// A cut asked for from another thread while the program waits (a signal to
// flashldr-sim) falls before the next key: that key is never typed.
TEST(RunScript, ACutAskedForWhileTheProgramWaitsFallsBeforeTheNextKey) {
    sim::Board board;
    KeyEater program(board, 9);
    int stops = 0;
    const auto result = sim::run_script(program, {{kA}, {kB}, {kC}}, [&](RunEnd) {
        // Stop 1 follows the run that found no key, stop 2 the run that read kA. The callback
        // comes before the next key is typed, so the cut leaves 3 - 1 = 2 keys unused.
        if (++stops == 2) board.cut_power();  // after the program took kA
    });
    EXPECT_EQ(result.end, RunEnd::PowerCut);
    EXPECT_EQ(result.keys_unused, 2u) << "kB and kC never typed";
    EXPECT_EQ(program.read, std::vector<uint16_t>{kA});
    EXPECT_EQ(board.kbc().output_queued() + board.bios().keys_buffered(), 0u)
        << "nothing waits in the 8042 or the BIOS either";
}

struct EndCase {
    RunEnd end;
    const char* name;
    bool final;
};

TEST(RunEnd, NamesAndFinality) {
    const EndCase cases[] = {
        {RunEnd::WaitingForKey, "waiting-for-key", false},
        {RunEnd::Exited, "exited", true},
        {RunEnd::Restarted, "restarted", true},
        {RunEnd::Halted, "halted", true},
        {RunEnd::Stuck, "stuck", true},
        {RunEnd::Failed, "failed", true},
    };
    for (const EndCase& c : cases) {
        // Compares the characters, not the pointers, so the exact spelling is fixed here.
        EXPECT_STREQ(sim::run_end_name(c.end), c.name);
        EXPECT_EQ(sim::is_final(c.end), c.final) << c.name;
    }
}

}  // namespace
