#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "app/key_tokens.h"
#include "bench/campaign/campaign.h"

#ifndef FLASHLDR_EXE_PATH
#define FLASHLDR_EXE_PATH "FLASHLDR.EXE"
#endif
#ifndef FLASHLDR_SIM_PATH
#define FLASHLDR_SIM_PATH "flashldr-sim"
#endif
#ifndef FLASHLDR_CAMPAIGN_PATH
#define FLASHLDR_CAMPAIGN_PATH "flashldr-campaign"
#endif

namespace campaign {
namespace {

constexpr int kPromptRow = 18;
constexpr int kResultRow = 19;

std::vector<std::string> backend_arguments(Backend backend) {
    if (backend == Backend::Native) return {"--native"};
    return {"--exe", FLASHLDR_EXE_PATH};
}

}  // namespace

const char* backend_name(Backend backend) {
    return backend == Backend::Exe ? "exe" : "native";
}

// Bare when it is plain, else in single quotes (a quote inside as '\'').
std::string shell_quoted(const std::string& word) {
    constexpr std::string_view kPlain = "-_@:./=,+";
    bool plain = !word.empty();
    for (char c : word)
        if (!std::isalnum(static_cast<unsigned char>(c)) &&
            kPlain.find(c) == std::string_view::npos)
            plain = false;
    if (plain) return word;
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
    std::vector<const char*> argv;
    for (const std::string& word : words)
        argv.push_back(word.c_str());
    app::CommandLine line = app::parse_command_line(int(argv.size()), argv.data());
    if (line.exit_status) throw std::invalid_argument("flashldr-sim refuses: " + line.message);
    keys_ = *line.options.keys;
    config_ = line.options.board;
    run_ = std::make_unique<app::BoardRun>(line.options);
    run_->board().trace().set_enabled(false);
}

std::string screen_row(const sim::Board& board, int row) {
    std::string text;
    for (int column = 0; column < sim::kScreenColumns; ++column) {
        const uint8_t c = uint8_t(board.screen_cell(row * sim::kScreenColumns + column));
        text += c == 0 ? ' ' : char(c);
    }
    const size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

std::string result_message(const sim::Board& board) {
    constexpr std::string_view kCaption = "Result:";
    const std::string row = screen_row(board, kResultRow);
    if (!row.starts_with(kCaption)) return {};
    const size_t first = row.find_first_not_of(' ', kCaption.size());
    return first == std::string::npos ? std::string() : row.substr(first);
}

app::RunOutcome type_until_result(Run& run, const std::vector<sim::ScriptKey>& keys,
                                  size_t& typed) {
    typed = 0;
    app::RunOutcome outcome = run.run_script({});
    while (outcome.end == sim::RunEnd::WaitingForKey && typed < keys.size() &&
           result_message(run.board()).empty())
        outcome = run.run_script({keys[typed++]});
    return outcome;
}

std::string describe(sim::Session& session, const app::RunOutcome& outcome) {
    return app::describe_end(session, outcome);
}

const char* command_name(Command command) {
    switch (command) {
        case Command::None:
            return "none";
        case Command::Backup:
            return "backup";
        case Command::Verify:
            return "verify";
        case Command::Install:
            return "install";
        case Command::Restore:
            return "restore";
    }
    return "none";
}

ScreenSays read_screen(const sim::Board& board) {
    struct Caption {
        const char* text;
        Command command;
    };
    static constexpr Caption kCaptions[] = {{"Backup:", Command::Backup},
                                            {"Verify:", Command::Verify},
                                            {"Install:", Command::Install},
                                            {"Restore:", Command::Restore}};
    static constexpr std::string_view kYPrompt = "Press Y to commence, any other key to abort";
    static constexpr std::string_view kOverwrite = "TORVANEX.BAK already exists.  Overwrite? (y/n)";
    struct Message {
        const char* text;
        Command command;
        Result result;
    };
    static constexpr Message kMessages[] = {
        {"Backup is complete.  TORVANEX.BAK created.", Command::Backup, Result::Complete},
        {"Disk error.  TORVANEX.BAK was not generated.", Command::Backup, Result::DiskError},
        {"Flash compared OK with TORVANEX.BAK backup file.", Command::Verify, Result::VerifyOk},
        {"Failure!  TORVANEX.BAK does NOT match Flash.", Command::Verify, Result::VerifyMismatch},
        {"Disk error.  Compare was not completed.", Command::Verify, Result::DiskError},
        {"Incomplete.  TORVANEX.BAK cannot be found.", Command::Verify, Result::NotFound},
        {"Congratulations!  ZL BIOS (r) is now installed!", Command::Install, Result::Complete},
        {"Disk error.  The BIOS was not installed.", Command::Install, Result::DiskError},
        {"Not installed.  ZL_TRVNX.BIO filesize is wrong.", Command::Install, Result::SizeWrong},
        {"Not installed.  ZL_TRVNX.BIO cannot be found.", Command::Install, Result::NotFound},
        {"Completed.  Flash restored from backup file.", Command::Restore, Result::Complete},
        {"Disk error.  The BIOS was not restored.", Command::Restore, Result::DiskError},
        {"Not restored.  TORVANEX.BAK filesize is wrong.", Command::Restore, Result::SizeWrong},
        {"Not restored.  TORVANEX.BAK cannot be found.", Command::Restore, Result::NotFound},
        {"Not installed.  Original bios image unchanged.", Command::None, Result::RolledBack},
        {"Failure!  The Flash could not be put back.", Command::None, Result::CouldNotPutBack},
    };
    // The first line of each start-up refusal.
    struct Refusal {
        const char* text;
        const char* group;
    };
    static constexpr Refusal kRefusals[] = {
        {"This program can only be used with an R86Tk motherboard.", "board"},
        {"This program cannot be run from Protected-Mode.", "protected-mode"},
        {"There is insufficient memory to run this program.", "memory"},
        {"The Flash programming voltage is switched off.", "vpp"},
        {"The Flash chip did not answer the mapping test clearly.", "mapping"},
    };

    ScreenSays says;
    const std::string prompt = screen_row(board, kPromptRow);
    for (const Caption& caption : kCaptions) {
        if (!prompt.starts_with(caption.text)) continue;
        says.caption = caption.command;
        if (prompt.ends_with(kYPrompt)) says.confirming = caption.command;
    }
    says.overwrite_question = screen_row(board, kResultRow) == kOverwrite;
    const std::string message = result_message(board);
    for (const Message& m : kMessages)
        if (message == m.text) {
            says.command = m.command;
            says.result = m.result;
        }
    for (const Refusal& r : kRefusals)
        if (prompt == r.text) says.refusal = r.group;
    if (!says.refusal.empty()) says.result = Result::Refused;
    return says;
}

std::string result_name(Command command, Result result, const std::string& refusal) {
    const std::string name = command_name(command);
    switch (result) {
        case Result::None:
            return "none";
        case Result::Complete:
            return command == Command::Backup    ? "backup-complete"
                   : command == Command::Install ? "installed"
                                                 : "restored";
        case Result::VerifyOk:
            return "verify-ok";
        case Result::VerifyMismatch:
            return "verify-mismatch";
        case Result::NotFound:
            return name + "-not-found";
        case Result::DiskError:
            return command == Command::Backup ? "backup-failed" : name + "-disk-error";
        case Result::SizeWrong:
            return name + "-size-wrong";
        case Result::RolledBack:
            return "rolled-back";
        case Result::CouldNotPutBack:
            return "could-not-put-back";
        case Result::Declined:
            return "declined";
        case Result::Refused:
            return "refused:" + refusal;
    }
    return "none";
}

uint64_t draw(std::mt19937_64& random, uint64_t bound) {
    return bound == 0 ? 0 : random() % bound;
}

void take_sample(std::vector<Case>& cases, const Plan& plan, uint64_t salt) {
    if (!plan.sample) return;
    std::erase_if(cases, [](const Case& c) { return c.slow; });
    if (*plan.sample >= cases.size()) return;
    std::mt19937_64 random(plan.seed * 0x9E3779B97F4A7C15ull + salt);
    // Fisher-Yates with draw(): the same sample on every host.
    for (size_t i = cases.size() - 1; i > 0; --i)
        std::swap(cases[i], cases[draw(random, i + 1)]);
    cases.resize(*plan.sample);
}

}  // namespace campaign

namespace campaign {

std::vector<Sweep> all_sweeps() {
    // The quick sweeps first: their rows are in before the long ones run.
    return {disk_sweep(),  files_sweep(), key_sweep(),      host_sweep(),
            power_sweep(), chip_sweep(),  every_cut_sweep()};
}

}  // namespace campaign
