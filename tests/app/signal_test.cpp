// Signals to a scripted run of the built flashldr-sim: a power cut at that
// moment, the board saved as the cut left it, one line, exit 128 + the
// signal; on both backends. (The window's signals: terminal_test.cpp.)
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/board_folder.h"
#include "app/cut_record.h"
#include "tests/common/files.h"
#include "tests/common/temp_folder.h"

namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

using test_support::read_bytes;
using test_support::read_text;

constexpr uint32_t kBootAt = 0x1E000;
// Into an Install paced in real time: the write begins within some 20 ms of
// board time and its erases and programs take three to four seconds.
constexpr auto kIntoTheWrite = 1500ms;

std::vector<uint8_t> boot_block(const std::vector<uint8_t>& chip) {
    return {chip.begin() + kBootAt, chip.end()};
}

int lines_with(const std::string& text, const std::string& what) {
    std::istringstream lines(text);
    int count = 0;
    for (std::string line; std::getline(lines, line);)
        count += line.find(what) != std::string::npos;
    return count;
}

class SignalTest : public testing::TestWithParam<const char*> {
protected:
    std::vector<std::string> backend() const {
        if (GetParam() == std::string("native")) return {"--native"};
        return {"--exe", FLASHLDR_EXE_PATH};
    }

    // Runs to its end; its exit status.
    int run(const std::vector<std::string>& arguments) {
        start(arguments);
        return finish();
    }
    void start(const std::vector<std::string>& arguments) {
        std::vector<std::string> words = {FLASHLDR_SIM_PATH, "--board", board().string()};
        for (const std::string& word : backend())
            words.push_back(word);
        words.insert(words.end(), arguments.begin(), arguments.end());
        child_ = fork();
        ASSERT_GE(child_, 0);
        if (child_ == 0) {
            const int err = open((root_ / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            dup2(err, 2);
            std::vector<char*> argv;
            for (std::string& word : words)
                argv.push_back(word.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
    }
    // Its exit status, -1 when a signal ended the process itself.
    int finish() {
        int status = 0;
        waitpid(child_, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::string err() const { return read_text(root_ / "err"); }
    fs::path board() const { return root_ / "board"; }
    nlohmann::json report() const { return nlohmann::json::parse(read_text(root_ / "r.json")); }

    test_support::TempFolder temp_{"signal"};
    fs::path root_ = temp_.path();
    pid_t child_ = -1;
};

// Ctrl-C in the shell that runs an Install: the chip keeps exactly what the
// cut left (some blocks erased, the boot block whole), the next power-on says
// so, and a Restore brings the chip back.
TEST_P(SignalTest, sigint_mid_write_is_a_power_cut_that_restore_undoes) {
    ASSERT_EQ(run({"--keys", "1 enter y"}), 0) << err();
    const std::vector<uint8_t> before = read_bytes(board() / "flash.bin");
    const std::vector<uint8_t> image = app::to_flash_image(
        read_bytes(board() / "disk" / app::kDemoImageName));  // back to chip order

    start({"--pace", "real", "--keys", "3 enter y", "--report", (root_ / "r.json").string()});
    std::this_thread::sleep_for(kIntoTheWrite);
    kill(child_, SIGINT);
    EXPECT_EQ(finish(), 128 + SIGINT) << err();
    EXPECT_EQ(lines_with(err(), "SIGINT"), 1) << err();
    EXPECT_NE(err().find("flashldr-sim: SIGINT: power cut at "), std::string::npos) << err();
    EXPECT_NE(err().find("; the board is saved in " + board().string()), std::string::npos)
        << err();
    EXPECT_NE(err().find("install: no result | power cut | "), std::string::npos)
        << "the summary still tells the outcome:\n"
        << err();
    const nlohmann::json r = report();
    EXPECT_EQ(r["end"], "power-cut");
    EXPECT_EQ(r["signal"], "SIGINT");
    EXPECT_EQ(r["interrupted_write"]["command"], "install");

    const std::vector<uint8_t> cut = read_bytes(board() / "flash.bin");
    EXPECT_NE(cut, before) << "the write had begun: the chip is not as before";
    EXPECT_NE(cut, image) << "nor written whole";
    EXPECT_EQ(boot_block(cut), boot_block(before)) << "no cut touches the boot block";
    EXPECT_TRUE(fs::exists(board() / app::kCutRecordFileName));

    EXPECT_EQ(run({"--keys", "4 enter y x"}), 0) << err();
    EXPECT_EQ(read_bytes(board() / "flash.bin"), before) << err();
}

// The save is not cut short by more signals: the first decides, the others
// change nothing. (Signals that are all pending at once come in the order of
// their numbers, whatever order they were sent in: hence the pause.)
TEST_P(SignalTest, more_signals_while_the_run_ends_change_nothing) {
    start({"--pace", "real", "--keys", "3 enter y"});
    std::this_thread::sleep_for(kIntoTheWrite);
    kill(child_, SIGTERM);
    std::this_thread::sleep_for(5ms);
    for (int number : {SIGINT, SIGHUP, SIGTERM}) {
        kill(child_, number);
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(finish(), 128 + SIGTERM) << err();
    EXPECT_EQ(lines_with(err(), "SIG"), 1) << err();
    EXPECT_NE(err().find("flashldr-sim: SIGTERM: power cut at "), std::string::npos) << err();
    const std::vector<uint8_t> cut = read_bytes(board() / "flash.bin");
    EXPECT_NE(cut, app::demo_bios(1)) << "the chip as the cut left it was saved";
    EXPECT_NE(cut, app::demo_bios(2));
    EXPECT_TRUE(fs::exists(board() / app::kCutRecordFileName));
}

INSTANTIATE_TEST_SUITE_P(Backends, SignalTest, testing::Values("native", "exe"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
