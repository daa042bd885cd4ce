// The README's flashldr-sim commands are what owners type first: each one
// written out in full (no placeholders) must be a command line flashldr-sim
// takes.
#include <gtest/gtest.h>

#include <wordexp.h>

#include <fstream>
#include <string>
#include <vector>

#include "app/options.h"

namespace {

struct ReadmeCommand {
    int line = 0;
    std::string text;
};

// The lines of the README's code blocks that run flashldr-sim (directly or
// through `make run ARGS=...`), their comments cut off.
std::vector<ReadmeCommand> readme_commands() {
    std::ifstream in(std::string(FLASHLDR_SOURCE_DIR) + "/README.md");
    std::vector<ReadmeCommand> commands;
    bool in_block = false;
    std::string text;
    for (int number = 1; std::getline(in, text); ++number) {
        const size_t start = text.find_first_not_of(' ');
        if (start != std::string::npos && text.compare(start, 3, "```") == 0) {
            in_block = !in_block;
            continue;
        }
        if (!in_block || start == std::string::npos) continue;
        text.erase(0, start);
        if (const size_t comment = text.find("  #"); comment != std::string::npos)
            text.erase(comment);
        if (text.starts_with("flashldr-sim ") || text.starts_with("make run ARGS="))
            commands.push_back({number, text});
    }
    return commands;
}

// A synopsis line, not a command: it names its values instead of giving them.
bool is_synopsis(const std::string& text) {
    for (const char* mark : {"[", " | ", "FILE", "DIR", "IMAGE", "KEYS", "MOMENT"})
        if (text.find(mark) != std::string::npos) return true;
    return false;
}

std::vector<std::string> shell_words(const std::string& text) {
    wordexp_t words;
    std::vector<std::string> out;
    if (wordexp(text.c_str(), &words, WRDE_NOCMD | WRDE_UNDEF) != 0) return out;
    for (size_t i = 0; i < words.we_wordc; ++i)
        out.emplace_back(words.we_wordv[i]);
    wordfree(&words);
    return out;
}

TEST(ReadmeTest, EveryWrittenOutCommandIsOneFlashldrSimTakes) {
    const std::vector<ReadmeCommand> commands = readme_commands();
    ASSERT_GT(commands.size(), 10u) << "README.md not found or its commands not recognised";
    for (const ReadmeCommand& command : commands) {
        if (is_synopsis(command.text)) continue;
        std::vector<std::string> words = shell_words(command.text);
        ASSERT_FALSE(words.empty()) << "README.md:" << command.line << ": " << command.text;
        if (words[0] == "make") {
            // make run ARGS='...' hands its ARGS to flashldr-sim as the shell splits them.
            std::vector<std::string> args = shell_words(words[2].substr(5));
            words = {"flashldr-sim"};
            words.insert(words.end(), args.begin(), args.end());
        }
        if (words.size() > 1 && words[1] == "inspect") continue;  // inspect has its own parser
        std::vector<const char*> argv;
        for (const std::string& word : words)
            argv.push_back(word.c_str());
        const app::CommandLine line = app::parse_command_line(int(argv.size()), argv.data());
        EXPECT_FALSE(line.exit_status && *line.exit_status != 0)
            << "README.md:" << command.line << ": " << command.text << "\n"
            << line.message;
    }
}

}  // namespace
