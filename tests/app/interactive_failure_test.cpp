// An interactive run that fails, in a pseudo-terminal: the terminal is given
// back as it was (line editing and echo on), and the exit status says so.
#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {
namespace fs = std::filesystem;

// A wait this short lets read_until look at its deadline about ten times a second while the
// program shows nothing.
constexpr int kPollMs = 100;
constexpr auto kPatience = std::chrono::seconds(30);

class InteractiveFailureTest : public testing::Test {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() / ("flashldr-interactive-" + std::to_string(::getpid()));
        fs::remove_all(root_);
        fs::create_directories(root_);
    }
    void TearDown() override { fs::remove_all(root_); }

    // Reads what the program shows until `text` appears or it closes the
    // terminal; true when `text` was seen.
    bool read_until(int master, const std::string& text) {
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        while (std::chrono::steady_clock::now() < deadline) {
            if (shown_.find(text) != std::string::npos) return true;
            pollfd ready{master, POLLIN, 0};
            if (::poll(&ready, 1, kPollMs) <= 0) continue;
            char buffer[4096];
            ssize_t got = ::read(master, buffer, sizeof buffer);
            // Linux fails the read with EIO, not 0, once the child's side of the terminal is
            // closed, so both count as the end of the output.
            if (got <= 0) return shown_.find(text) != std::string::npos;
            shown_.append(buffer, size_t(got));
        }
        return false;
    }

    fs::path root_;
    // Kept across read_until calls, so a later search also covers what an earlier call read, as
    // the last check of the test does.
    std::string shown_;
};

TEST_F(InteractiveFailureTest, GivesTheTerminalBackAndExits3) {
    const fs::path program = root_ / "BADHDR.EXE";
    // 42 bytes: the signature and more than a 28-byte MZ header, but with zero in the fields. The
    // temporary stream is closed at the semicolon, so the file is complete before the fork.
    std::ofstream(program, std::ios::binary) << "MZ" << std::string(40, '\0');
    const std::string board = (root_ / "board").string();

    int master = -1;
    winsize size{};
    size.ws_row = 30;
    size.ws_col = 100;
    const pid_t child = ::forkpty(&master, nullptr, nullptr, &size);
    ASSERT_GE(child, 0) << "forkpty";
    if (child == 0) {
        ::setenv("TERM", "xterm", 1);
        ::execl(FLASHLDR_SIM_PATH, FLASHLDR_SIM_PATH, "--board", board.c_str(), "--exe",
                program.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    EXPECT_TRUE(read_until(master, "failed: ")) << shown_;
    ASSERT_EQ(::write(master, "x", 1), 1);
    // Reading on empties the terminal's buffer, so the child cannot block on its last output while
    // waitpid waits. The result is not a condition of the test.
    read_until(master, "the board was not saved");

    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3) << shown_;
    termios modes{};
    // Asked through the master, which is still open after the child has gone; closing it first
    // would lose the settings.
    ASSERT_EQ(::tcgetattr(master, &modes), 0);
    EXPECT_TRUE(modes.c_lflag & ICANON) << "line editing given back";
    EXPECT_TRUE(modes.c_lflag & ECHO) << "echo given back";
    EXPECT_NE(shown_.find("bad MZ header"), std::string::npos) << shown_;
    ::close(master);
}

}  // namespace
