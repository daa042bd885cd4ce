// Keys: random sequences of every key the flashldr-sim tokens name (Ctrl-C
// and Ctrl-Break among them), some typed ahead of the loader (ahead:) and a
// few power cuts (power-cut), over as many power-ons as they lead to, on
// boards with and without a backup, both mappings, BREAK on and off. No run
// may crash, stick or fail; the program exits only with code 0; the oracle
// judges every command the keys start (the flash changes only in an Install
// or Restore and then into its file, TORVANEX.BAK only in a Backup and then
// into the chip).
#include <cstdio>
#include <random>

#include "app/key_tokens.h"
#include "bench/campaign/campaign.h"

namespace campaign {
namespace {

constexpr size_t kKeysPerCase = 500;
constexpr size_t kCasesNative = 2000;  // a million keys
constexpr size_t kCasesExe = 100;      // fifty thousand

constexpr const char* kBoards[] = {"fresh", "backed-up", "old-backup", "image-64k", "image-1k"};
// A power-on the keys lead to never types nothing; a sequence that leads to
// more than this many is a loop.
constexpr size_t kMostPowerOns = 200;

// The keys that move the loader on, drawn more often than the rest so that
// sequences reach the commands.
constexpr const char* kMenuTokens[] = {"1",         "2",        "3",  "4",    "5",
                                       "enter",     "kp-enter", "up", "down", "grey-up",
                                       "grey-down", "y",        "Y",  "n",    "esc"};
constexpr const char* kNamedTokens[] = {
    "up",         "down",  "left",     "right", "grey-up", "grey-down", "grey-left",
    "grey-right", "enter", "kp-enter", "esc",   "space",   "tab",       "backspace",
    "f1",         "f2",    "f3",       "f4",    "f5",      "f6",        "f7",
    "f8",         "f9",    "f10",      "f11",   "f12",     "ctrl-c",    "ctrl-break"};

std::vector<std::string> all_tokens() {
    std::vector<std::string> tokens(std::begin(kNamedTokens), std::end(kNamedTokens));
    for (char c = '!'; c <= '~'; ++c)
        tokens.push_back(std::string(1, c));
    return tokens;
}

std::vector<std::string> random_keys(std::mt19937_64& random, size_t count) {
    static const std::vector<std::string> every = all_tokens();
    std::vector<std::string> keys;
    for (size_t i = 0; i < count; ++i) {
        const uint64_t p = draw(random, 1000);
        std::string key;
        if (p < 450) {
            key = kMenuTokens[draw(random, std::size(kMenuTokens))];
        } else if (p < 945) {
            key = every[draw(random, every.size())];
        } else if (p < 995) {
            char text[8];
            std::snprintf(text, sizeof text, "0x%04X", unsigned(draw(random, 0x10000)));
            key = text;
        } else {
            key = "power-cut";
        }
        // Typed right after the key before it, before the loader reads again.
        if (i > 0 && draw(random, 100) < 5) key = "ahead:" + key;
        keys.push_back(key);
    }
    return keys;
}

struct KeyCase {
    const char* board;
    std::vector<std::string> options;
    std::vector<std::string> keys;
};

Verdict run_key_case(const KeyCase& c, Backend backend, const CaseEnv& env) {
    Trial trial(env, backend, c.board);
    size_t next = 0;
    for (size_t boots = 0; next < c.keys.size() && trial.verdict().ok; ++boots) {
        if (boots == kMostPowerOns) {
            trial.verdict().fail("the keys lead to more than " + std::to_string(kMostPowerOns) +
                                 " power-ons");
            break;
        }
        std::vector<std::string> rest(c.keys.begin() + long(next), c.keys.end());
        // Keys typed ahead of a read at power-on go in before the program starts.
        if (!rest.empty() && rest.front().starts_with("ahead:")) rest.front().erase(0, 6);
        const PowerOn& p = trial.power_on(Step{c.options, rest}, Typing::AllKeys);
        next += p.step.keys.size();
        if (p.outcome.end == sim::RunEnd::WaitingForKey) break;
    }
    return trial.finish();
}

}  // namespace

Sweep key_sweep() {
    Sweep sweep;
    sweep.key = "keys";
    sweep.name = "keys";
    sweep.cases = [](const Plan& plan, Backend backend) {
        std::mt19937_64 random(plan.seed * 3 + (backend == Backend::Exe ? 1 : 0));
        const size_t count = backend == Backend::Native ? kCasesNative : kCasesExe;
        std::vector<Case> cases;
        for (size_t i = 0; i < count; ++i) {
            KeyCase c;
            c.board = kBoards[draw(random, std::size(kBoards))];
            c.options = {"--break", draw(random, 2) ? "on" : "off", "--mapping",
                         draw(random, 2) ? "exchanged" : "direct"};
            c.keys = random_keys(random, kKeysPerCase);
            cases.push_back(
                {"sequence " + std::to_string(i) + " (" + c.board + " " + join_keys(c.options) +
                     ")",
                 backend,
                 [c, backend](const CaseEnv& env) { return run_key_case(c, backend, env); },
                 repro_command(c.board, backend,
                               {with_board_options(plan.board_options, Step{c.options, c.keys})})});
        }
        return cases;
    };
    return sweep;
}

}  // namespace campaign
