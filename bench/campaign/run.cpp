/*
 * Turns a campaign Step into simulator command-line words and uses them in two ways: Run parses
 * them and builds the board inside this process, while repro_command prints them as a shell line
 * for running by hand. Options set for the whole plan are put in by with_board_options beforehand;
 * neither path adds them itself. The rest serves the sweeps: telling good results from bad,
 * drawing repeatable random numbers, cutting a case list down to a sample, and listing the sweeps.
 */
#include <algorithm>
#include <cctype>
#include <sstream>
#include <stdexcept>

#include "app/key_tokens.h"
#include "bench/campaign/campaign.h"

#ifndef FLASHLDR_EXE_PATH
#define FLASHLDR_EXE_PATH "FLASHLDR.EXE"
#endif
#ifndef FLASHLDR_SIM_PATH
// Run passes this only as the program name for the parser and starts no process; the shell line in
// repro_command does execute it.
#define FLASHLDR_SIM_PATH "flashldr-sim"
#endif
#ifndef FLASHLDR_CAMPAIGN_PATH
#define FLASHLDR_CAMPAIGN_PATH "flashldr-campaign"
#endif

namespace campaign {
namespace {

std::vector<std::string> backend_arguments(Backend backend) {
    if (backend == Backend::Native) return {"--native"};
    return {"--exe", FLASHLDR_EXE_PATH};
}

}  // namespace

// Bare when it is plain, else in single quotes (a quote inside as '\'').
std::string shell_quoted(const std::string& word) {
    constexpr std::string_view kPlain = "-_@:./=,+";
    // An empty word counts as not plain and becomes '', or the shell would drop the argument.
    bool plain = !word.empty();
    for (char c : word)
        if (!std::isalnum(static_cast<unsigned char>(c)) &&
            kPlain.find(c) == std::string_view::npos)
            plain = false;
    if (plain) return word;
    // A quote closes the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
    std::string text = "'";
    for (char c : word)
        text += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return text + "'";
}

std::string join_keys(const std::vector<std::string>& keys) {
    std::string text;
    for (const std::string& key : keys)
        text += (text.empty() ? "" : " ") + key;
    return text;
}

std::string repro_command(const std::string& board, Backend backend,
                          const std::vector<Step>& steps) {
    std::string command =
        std::string(FLASHLDR_CAMPAIGN_PATH) + " --write-board " + board + " " + kReproFolder;
    // Each run is a power-on whatever the one before ended with.
    for (size_t i = 0; i < steps.size(); ++i) {
        const Step& step = steps[i];
        // The && ties the first run to the board having been written; the ; lets each later run go
        // ahead whatever the exit status before it.
        command +=
            (i == 0 ? " && " : "; ") + std::string(FLASHLDR_SIM_PATH) + " --board " + kReproFolder;
        for (const std::string& word : backend_arguments(backend))
            command += " " + shell_quoted(word);
        for (const std::string& word : step.options)
            command += " " + shell_quoted(word);
        command += " --keys " + shell_quoted(join_keys(step.keys)) + " --screen";
    }
    return command;
}

Step with_board_options(const std::vector<std::string>& board_options, Step step) {
    // The plan's options go in front of the step's own, whose order is kept. The step is taken by
    // value, so the caller's copy stays as it was.
    step.options.insert(step.options.begin(), board_options.begin(), board_options.end());
    return step;
}

Run::Run(const std::filesystem::path& folder, Backend backend, const Step& step) {
    std::vector<std::string> words = {FLASHLDR_SIM_PATH, "--board", folder.string()};
    for (const std::string& word : backend_arguments(backend))
        words.push_back(word);
    words.insert(words.end(), step.options.begin(), step.options.end());
    words.push_back("--keys");
    words.push_back(join_keys(step.keys));
    // These pointers borrow from words, which must therefore be complete before this loop and
    // outlive the parse.
    std::vector<const char*> argv;
    for (const std::string& word : words)
        argv.push_back(word.c_str());
    app::CommandLine line = app::parse_command_line(int(argv.size()), argv.data());
    if (line.exit_status) throw std::invalid_argument("flashldr-sim refuses: " + line.message);
    // The dereference relies on the --keys pushed above.
    keys_ = *line.options.keys;
    options_ = line.options;
    config_ = line.options.board;
    run_ = std::make_unique<app::BoardRun>(line.options);
    run_->board().trace().set_enabled(false);
}

int Run::finish(const app::RunOutcome& outcome) {
    std::ostringstream ignored;
    return app::finish_run(*run_, options_, outcome, ignored, ignored);
}

std::string describe(sim::Session& session, const app::RunOutcome& outcome) {
    return app::describe_end(session, outcome);
}

// Exact match only; any other text counts as a failure.
bool reports_success(const std::string& result) {
    for (const char* success :
         {"backup-complete", "verify-ok", "installed", "restored", kDeclined, kNoResult})
        if (result == success) return true;
    return false;
}

// Gives 0 to bound - 1. A bound of 0 gives 0 and uses up no random number. The standard fixes this
// engine's output but not that of its distributions, hence the plain remainder.
uint64_t draw(std::mt19937_64& random, uint64_t bound) {
    return bound == 0 ? 0 : random() % bound;
}

void take_sample(std::vector<Case>& cases, const Plan& plan, uint64_t salt) {
    if (!plan.sample) return;
    // Slow cases go before the size check, so even a sample larger than the list loses them.
    std::erase_if(cases, [](const Case& c) { return c.slow; });
    // Past this point at least one case is left, so size() - 1 in the shuffle cannot wrap.
    if (*plan.sample >= cases.size()) return;
    std::mt19937_64 random(plan.seed * 0x9E3779B97F4A7C15ull + salt);
    // Fisher-Yates with draw(): the same sample on every host.
    for (size_t i = cases.size() - 1; i > 0; --i)
        std::swap(cases[i], cases[draw(random, i + 1)]);
    // The drawn ones first, then those every sample keeps.
    const auto kept =
        std::stable_partition(cases.begin() + std::ptrdiff_t(*plan.sample), cases.end(),
                              [](const Case& c) { return c.in_every_sample; });
    // With 10 cases, a sample of 3 and 2 marked cases among the other 7, this leaves 5.
    cases.erase(kept, cases.end());
}

}  // namespace campaign

namespace campaign {

std::vector<Sweep> all_sweeps() {
    // The quick sweeps first: their rows are in before the long ones run.
    return {disk_sweep(),  files_sweep(), key_sweep(),      host_sweep(),
            power_sweep(), chip_sweep(),  every_cut_sweep()};
}

}  // namespace campaign
