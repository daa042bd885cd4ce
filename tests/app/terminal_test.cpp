// flashldr-sim's window as a user meets it: run in a pseudo-terminal, the
// screen read back through libvterm. The loader's own behaviour is tested
// elsewhere; these look at what the window adds: the live screen during a
// write, the board panel, the help overlay, resizes, colours on an
// 8-colour terminal, the refusal of a terminal without cursor addressing,
// the folder lock, power cuts and the next power-on.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "app/board_folder.h"
#include "app/cut_record.h"
#include "pty_screen.h"
#include "tests/common/files.h"
#include "tests/common/temp_folder.h"

namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// What an xterm sends.
constexpr const char* kF1 = "\x1bOP";
constexpr const char* kF5 = "\x1b[15~";
constexpr const char* kF9 = "\x1b[20~";
constexpr const char* kEnter = "\r";
constexpr const char* kLeave = "\x1c";  // Ctrl-backslash

constexpr const char* kMenuHint = "Press <Enter> when the cursor is on the desired entry";
constexpr int kPanelColumn = 81;  // beside the 80-column screen
constexpr int kMenuColumn = 19;
constexpr int kBackupRow = 11;
constexpr int kVerifyRow = 12;
constexpr int kStatusRowBelowScreen = 25;
constexpr int kStatusRowOnScreen = 24;  // at 80x25
// The keys the status line lists, as a user reads them.
constexpr const char* kPoweredKeys = "F1 help  F5 fast  F9 power cut  Ctrl-\\ leave";
constexpr const char* kOffKeys = "Enter power on  F1 help  F5 fast  Ctrl-\\ leave";
constexpr const char* kFailedKeys = "Enter power on  any other key leaves";

using test_support::read_bytes;

class WindowTest : public testing::Test {
protected:
    fs::path board() const { return root_ / "board"; }

    std::unique_ptr<pty::Screen> open(int rows, int columns, std::vector<std::string> extra = {},
                                      const std::string& term = "xterm-256color") {
        std::vector<std::string> arguments = {"--board", board().string(), "--native"};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        return std::make_unique<pty::Screen>(FLASHLDR_SIM_PATH, arguments, rows, columns, term);
    }

    // The panel's text beside the screen.
    static std::string panel(const pty::Screen& screen) {
        std::string text;
        for (int row = 0; row < kStatusRowBelowScreen; ++row)
            text += screen.row(row).substr(kPanelColumn) + "\n";
        return text;
    }
    static bool panel_shows(const pty::Screen& screen, const std::string& text) {
        return panel(screen).find(text) != std::string::npos;
    }
    // The board time on the panel's first line, in seconds (-1 when not shown).
    static double panel_board_time(const pty::Screen& screen) {
        std::smatch match;
        const std::string first = screen.row(0).substr(kPanelColumn);
        if (!std::regex_search(first, match, std::regex("power on  ([0-9.]+) (us|ms|s)")))
            return -1;
        const double value = std::stod(match[1]);
        return match[2] == "s" ? value : match[2] == "ms" ? value / 1e3 : value / 1e6;
    }
    // Whether the status line ends in exactly these keys with two blanks
    // before them, the state before that starting as `state` does.
    static ::testing::AssertionResult status_is(const std::string& row, const std::string& state,
                                                const std::string& keys) {
        const std::string tail = "  " + keys + " ";
        if (!row.ends_with(tail))
            return ::testing::AssertionFailure() << "keys not whole at the right: [" << row << "]";
        if (!row.starts_with(" " + state))
            return ::testing::AssertionFailure() << "not [" << state << "]: [" << row << "]";
        return ::testing::AssertionSuccess();
    }

    test_support::TempFolder folder_{"window"};
    const fs::path& root_ = folder_.path();
};

// The whole write seen live: the Y echo and "Please Wait..." while the chip
// erases and programs, the blocks' bars, then the restart wait, the reset,
// and the next power-on of the same folder in the same window.
TEST_F(WindowTest, install_is_seen_live_and_the_board_powers_on_again) {
    auto screen = open(30, 130);
    ASSERT_TRUE(screen->wait_for_text(kMenuHint)) << screen->text();
    EXPECT_TRUE(panel_shows(*screen, "R86Tk board")) << panel(*screen);
    EXPECT_TRUE(panel_shows(*screen, "as loaded")) << panel(*screen);
    EXPECT_TRUE(panel_shows(*screen, "Timing typical:1")) << panel(*screen);
    EXPECT_NE(screen->row(kStatusRowBelowScreen).find("real"), std::string::npos)
        << "an interactive run is paced in real time by default";

    screen->type("3");
    screen->type(kEnter);
    ASSERT_TRUE(screen->wait_for_text("Install:  Press Y")) << screen->text();
    screen->type("y");
    // Board time runs as real time: the erases alone take seconds, so the
    // window must show them while they happen.
    ASSERT_TRUE(screen->wait_for(
        [&] {
            return screen->row(18).find("abort Y") != std::string::npos &&
                   screen->row(19).find("Please Wait...") != std::string::npos &&
                   panel_shows(*screen, "erasing") && panel_shows(*screen, "Write erase") &&
                   panel_shows(*screen, "write on") &&
                   screen->row(kStatusRowBelowScreen).find("running") != std::string::npos;
        },
        20s))
        << "the Y echo, the wait text, an erasing block, 4Eh open and the run told, live:\n"
        << screen->text();
    const std::regex percent("programming [0-9]+%");
    ASSERT_TRUE(screen->wait_for([&] { return std::regex_search(panel(*screen), percent); }))
        << "a block's bar with its percentage while it programs:\n"
        << panel(*screen);

    // A key typed now reaches the 8042 now, with interrupts masked, and the
    // restart drains it: it must not be held back for the restart's wait.
    screen->type("z");
    screen->type(kF5);  // the rest as fast as the host can
    ASSERT_TRUE(screen->wait_for_text("restart: any key resets the board", 30s)) << screen->text();
    screen->settle(500ms);
    EXPECT_TRUE(screen->shows("restart: any key resets the board"))
        << "the key typed during the write was drained, not kept for the wait:\n"
        << screen->text();
    EXPECT_NE(screen->row(kStatusRowBelowScreen).find("fast"), std::string::npos);
    EXPECT_TRUE(panel_shows(*screen, "Write chip = image")) << panel(*screen);
    EXPECT_TRUE(panel_shows(*screen, "CMOS ")) << panel(*screen);
    EXPECT_FALSE(panel_shows(*screen, "as at power-on")) << "the restart cleared CMOS bytes";

    screen->type("x");
    ASSERT_TRUE(screen->wait_for_text("board off: restarted the machine")) << screen->text();
    EXPECT_EQ(read_bytes(board() / "flash.bin"), app::demo_bios(2))
        << "the chip is saved at the power-off";
    screen->type(kEnter);
    ASSERT_TRUE(screen->wait_for([&] {
        return screen->shows(kMenuHint) && panel_shows(*screen, "as loaded");
    })) << "the next power-on starts afresh:\n"
        << screen->text();

    screen->type(kLeave);
    EXPECT_EQ(screen->wait_exit(), 0);
}

// Main, parameter and boot blocks in chip order.
struct ChipBlocks {
    std::vector<uint8_t> main, parameters, boot;
};
ChipBlocks blocks_of(const std::vector<uint8_t>& chip) {
    constexpr size_t kParameters = 0x1C000, kBoot = 0x1E000;
    return {{chip.begin(), chip.begin() + kParameters},
            {chip.begin() + kParameters, chip.begin() + kBoot},
            {chip.begin() + kBoot, chip.end()}};
}

// F9 while the main block erases: the board stops there, the folder keeps the
// half-erased chip with its boot block whole, the next power-on runs the
// loader afresh and its Restore brings the chip back.
TEST_F(WindowTest, power_cut_mid_erase_then_the_next_power_on_restores_the_chip) {
    auto screen = open(30, 130);
    ASSERT_TRUE(screen->wait_for_text(kMenuHint));
    screen->type("1");
    screen->type(kEnter);
    ASSERT_TRUE(screen->wait_for_text("Backup:  Press Y"));
    screen->type("y");
    ASSERT_TRUE(screen->wait_for_text("Backup is complete.")) << screen->text();
    screen->type("x");
    ASSERT_TRUE(
        screen->wait_for([&] { return screen->row(18).find(kMenuHint) != std::string::npos; }));

    screen->type("3");
    screen->type(kEnter);
    ASSERT_TRUE(screen->wait_for_text("Install:  Press Y"));
    screen->type("y");
    const std::regex main_erasing("main +112K [^ ]+ erasing");
    ASSERT_TRUE(screen->wait_for([&] { return std::regex_search(panel(*screen), main_erasing); }))
        << panel(*screen);
    screen->type(kF9);
    ASSERT_TRUE(screen->wait_for([&] {
        return screen->shows("board off: power cut") && panel_shows(*screen, "cut while erasing") &&
               panel_shows(*screen, "power off");
    })) << screen->text();

    const std::vector<uint8_t> before = app::demo_bios(1);
    const ChipBlocks cut = blocks_of(read_bytes(board() / "flash.bin"));
    const ChipBlocks old = blocks_of(before);
    EXPECT_EQ(cut.boot, old.boot) << "the boot block comes through the cut";
    EXPECT_EQ(cut.parameters, std::vector<uint8_t>(cut.parameters.size(), 0xFF))
        << "both parameter blocks were erased before the main block";
    EXPECT_NE(cut.main, old.main) << "the main block's erase had begun";
    EXPECT_NE(cut.main, std::vector<uint8_t>(cut.main.size(), 0xFF)) << "and not finished";

    EXPECT_TRUE(panel_shows(*screen, "Cut write install at ")) << panel(*screen);

    screen->type(kEnter);
    ASSERT_TRUE(screen->wait_for([&] {
        return screen->row(18).find(kMenuHint) != std::string::npos &&
               panel_shows(*screen, "power on");
    })) << screen->text();
    EXPECT_TRUE(panel_shows(*screen, "Cut write install at ")) << panel(*screen);
    EXPECT_TRUE(panel_shows(*screen, " differ from before: main, param1, param2"))
        << "the next power-on says which blocks the cut changed:\n"
        << panel(*screen);
    EXPECT_TRUE(panel_shows(*screen, " differ from TORVANEX.BAK: main, param1, param2"))
        << panel(*screen);
    EXPECT_NE(screen->row(kStatusRowBelowScreen)
                  .find("interrupted install: main, param1, param2 differ from before it"),
              std::string::npos)
        << screen->row(kStatusRowBelowScreen);
    screen->type("4");
    screen->type(kEnter);
    ASSERT_TRUE(screen->wait_for_text("Restore:  Press Y"));
    screen->type("y");
    screen->type(kF5);
    ASSERT_TRUE(screen->wait_for_text("restart: any key resets the board", 30s)) << screen->text();
    EXPECT_TRUE(screen->shows("Completed.  Flash restored from backup file."));
    EXPECT_FALSE(panel_shows(*screen, "Cut write")) << "the Restore rewrote every block:\n"
                                                    << panel(*screen);
    screen->type("x");
    ASSERT_TRUE(screen->wait_for_text("board off: restarted the machine")) << screen->text();
    EXPECT_EQ(read_bytes(board() / "flash.bin"), before) << "Restore put the chip back";
    EXPECT_FALSE(fs::exists(board() / app::kCutRecordFileName));
    screen->type(kLeave);
    EXPECT_EQ(screen->wait_exit(), 0);
    EXPECT_EQ(screen->raw_output().find("power cut in"), std::string::npos)
        << "nor does the summary say it now:\n"
        << screen->raw_output();
}

// Leaving is one key even mid-write: the power is cut there, and the folder
// keeps the chip as the cut left it.
TEST_F(WindowTest, leaving_mid_write_cuts_the_power_and_keeps_what_the_cut_left) {
    auto screen = open(30, 130);
    ASSERT_TRUE(screen->wait_for_text(kMenuHint));
    screen->type("3");
    screen->type(kEnter);
    ASSERT_TRUE(screen->wait_for_text("Install:  Press Y"));
    screen->type("y");
    const std::regex programming("main +112K [^ ]+ programming [0-9]+%");
    ASSERT_TRUE(screen->wait_for([&] { return std::regex_search(panel(*screen), programming); }))
        << panel(*screen);
    screen->type(kLeave);
    EXPECT_EQ(screen->wait_exit(2s), 0) << "left at once";
    EXPECT_NE(screen->raw_output().find("power cut"), std::string::npos) << "and says how";
    const ChipBlocks left = blocks_of(read_bytes(board() / "flash.bin"));
    const ChipBlocks image = blocks_of(app::demo_bios(2));
    EXPECT_EQ(left.boot, image.boot);
    EXPECT_NE(left.main, image.main) << "the main block only partly programmed";
    EXPECT_NE(left.main, std::vector<uint8_t>(left.main.size(), 0xFF))
        << "but programming had begun";
}

// A signal after the Install's "Congratulations!" (the loader waits for the
// restart's key): the power is cut there, the installed chip is saved, the
// terminal is given back, one line says so, and the exit status is 128 + the
// signal. Closing the terminal is SIGHUP.
struct SignalCase {
    const char* name;
    int signal;
    bool close_terminal;  // instead of kill(): the terminal's window closed
    const char* line;     // nullptr: the terminal is gone, nothing can be read
};
void PrintTo(const SignalCase& c, std::ostream* os) {
    *os << c.name;
}

class WindowSignalTest : public WindowTest, public testing::WithParamInterface<SignalCase> {};

TEST_P(WindowSignalTest, after_congratulations_the_install_is_kept) {
    const SignalCase& c = GetParam();
    auto screen = open(30, 130, {"--pace", "fast"});
    ASSERT_TRUE(screen->wait_for_text(kMenuHint)) << screen->text();
    screen->type("3");
    screen->type(kEnter);
    ASSERT_TRUE(screen->wait_for_text("Install:  Press Y"));
    screen->type("y");
    ASSERT_TRUE(screen->wait_for([&] {
        return screen->shows("Congratulations!") &&
               screen->shows("restart: any key resets the board");
    })) << screen->text();
    if (c.close_terminal) {
        screen->hang_up();
    } else {
        screen->signal(c.signal);
    }
    EXPECT_EQ(screen->wait_exit(), 128 + c.signal) << screen->raw_output();
    EXPECT_EQ(read_bytes(board() / "flash.bin"), app::demo_bios(2))
        << "the chip as the Install wrote it";
    EXPECT_FALSE(fs::exists(board() / app::kCutRecordFileName))
        << "a cut after the write interrupts nothing";
    if (!c.line) return;
    EXPECT_TRUE(screen->in_line_mode()) << "the terminal given back";
    const std::string& output = screen->raw_output();
    EXPECT_NE(output.find(c.line), std::string::npos) << output;
    EXPECT_EQ(output.find(c.line), output.rfind(c.line)) << "one line:\n" << output;
    EXPECT_NE(output.find("flashldr-sim: install: installed \"Congratulations!"), std::string::npos)
        << "the summary still tells the outcome:\n"
        << output;
}

INSTANTIATE_TEST_SUITE_P(
    Signals, WindowSignalTest,
    testing::Values(SignalCase{"sigterm", SIGTERM, false, "flashldr-sim: SIGTERM: power cut at "},
                    SignalCase{"sighup", SIGHUP, false, "flashldr-sim: SIGHUP: power cut at "},
                    SignalCase{"terminal_closed", SIGHUP, true, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// With the board off (saved at its power-off) a signal has nothing to cut:
// the window leaves, the line says the run had ended.
TEST_F(WindowTest, a_signal_with_the_board_off_leaves_and_says_so) {
    auto screen = open(30, 130);
    ASSERT_TRUE(screen->wait_for_text(kMenuHint)) << screen->text();
    screen->type(kF9);
    ASSERT_TRUE(screen->wait_for_text("board off: power cut")) << screen->text();
    screen->signal(SIGTERM);
    EXPECT_EQ(screen->wait_exit(), 128 + SIGTERM) << screen->raw_output();
    EXPECT_NE(screen->raw_output().find(
                  "flashldr-sim: SIGTERM after the run had ended (power cut); the board is saved"),
              std::string::npos)
        << screen->raw_output();
}

TEST_F(WindowTest, the_panel_says_which_chip_timing_is_in_force) {
    auto screen = open(30, 130, {"--chip-timing", "spread:42"});
    ASSERT_TRUE(screen->wait_for_text(kMenuHint)) << screen->text();
    EXPECT_TRUE(panel_shows(*screen, "Timing spread:42")) << panel(*screen);
    screen->type(kLeave);
    EXPECT_EQ(screen->wait_exit(), 0);
}

// The panel's write line beside the loader's result: what the chip holds,
// never the phase the write ended in; the window's last line after the
// terminal is restored is the same summary a scripted run prints, and the
// exit status the same.
struct WindowWriteCase {
    const char* name;
    const char* fault;  // nullptr: none
    const char* result;
    const char* write_line;
    const char* summary;
    int status;
};
void PrintTo(const WindowWriteCase& c, std::ostream* os) {
    *os << c.name;
}

class WindowWriteTest : public WindowTest, public testing::WithParamInterface<WindowWriteCase> {};

TEST_P(WindowWriteTest, the_panel_says_what_the_chip_holds) {
    const WindowWriteCase& c = GetParam();
    std::vector<std::string> extra = {"--pace", "fast"};
    if (c.fault) extra.insert(extra.end(), {"--fault", c.fault});
    auto screen = open(30, 130, extra);
    ASSERT_TRUE(screen->wait_for_text(kMenuHint)) << screen->text();
    screen->type("3");
    screen->type(kEnter);
    ASSERT_TRUE(screen->wait_for_text("Install:  Press Y"));
    screen->type("y");
    ASSERT_TRUE(screen->wait_for(
        [&] {
            return screen->shows(c.result) && panel_shows(*screen, "Write ") &&
                   !panel_shows(*screen, "Write program") &&
                   !panel_shows(*screen, "Write rollback");
        },
        30s))
        << screen->text();
    screen->settle();
    EXPECT_TRUE(panel_shows(*screen, std::string("Write ") + c.write_line + "  "))
        << "beside \"" << c.result << "\":\n"
        << panel(*screen);
    EXPECT_FALSE(panel_shows(*screen, "Write written") || panel_shows(*screen, "Write failed"))
        << "the write told from its last phase:\n"
        << panel(*screen);
    screen->type(kLeave);
    EXPECT_EQ(screen->wait_exit(), c.status) << screen->raw_output();
    EXPECT_NE(screen->raw_output().find(c.summary), std::string::npos) << screen->raw_output();
}

INSTANTIATE_TEST_SUITE_P(
    Installs, WindowWriteTest,
    testing::Values(WindowWriteCase{"installed", nullptr, "Congratulations!", "chip = image",
                                    "flashldr-sim: install: installed \"Congratulations!", 0},
                    WindowWriteCase{"put_back", "program-error@10010",
                                    "Not installed.  Original bios image unchanged.",
                                    "chip = old contents",
                                    "flashldr-sim: install: rolled-back \"Not installed.", 1},
                    WindowWriteCase{"not_put_back", "bad-byte@100",
                                    "Failure!  The Flash could not be put back.",
                                    "chip differs from both in 1 byte",
                                    "flashldr-sim: install: could-not-put-back \"Failure!", 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WindowTest, help_opens_on_f1_and_the_key_that_closes_it_stays_out_of_the_board) {
    auto screen = open(30, 130);
    ASSERT_TRUE(screen->wait_for_text(kMenuHint));
    screen->type(kF1);
    ASSERT_TRUE(screen->wait_for_text("flashldr-sim keys")) << screen->text();
    for (const char* key : {"F1", "F5", "F9", "Ctrl-\\"})
        EXPECT_TRUE(screen->shows(std::string(key) + " ")) << key << " listed\n" << screen->text();
    EXPECT_NE(screen->row(kStatusRowBelowScreen).find("any key closes help"), std::string::npos);

    screen->type("3");  // closes the help; the loader must not see it
    ASSERT_TRUE(screen->wait_for([&] { return !screen->shows("flashldr-sim keys"); }));
    screen->settle();
    EXPECT_TRUE(screen->shows(kMenuHint)) << screen->text();
    EXPECT_NE(screen->cell(kBackupRow, kMenuColumn).bg, screen->cell(kVerifyRow, kMenuColumn).bg)
        << "the highlight still on Backup: the 3 never reached the menu";
    screen->type(kLeave);
    EXPECT_EQ(screen->wait_exit(), 0);
}

// Too small, then just big enough, then room for the panel below and beside;
// none of it is a key to the loader.
TEST_F(WindowTest, resizes_redraw_and_use_the_room_without_taking_a_key) {
    auto screen = open(20, 70);
    ASSERT_TRUE(screen->wait_for([&] {
        return screen->shows("at least 80x25") && screen->shows("121x25 or 80x34") &&
               screen->shows("keys typed now go nowhere") &&
               screen->row(19).ends_with("  Ctrl-\\ leave ");
    })) << "the size it needs, what it does meanwhile, and the way out even then:\n"
        << screen->text();
    // Typed blind: the loader must not see them (5 and Enter would leave it).
    screen->type("5");
    screen->type(kEnter);
    screen->type("y");
    screen->settle();

    screen->resize(25, 80);
    ASSERT_TRUE(screen->wait_for([&] {
        return screen->shows(kMenuHint) &&
               screen->row(24).find("Ctrl-\\ leave") != std::string::npos;
    })) << "at 80x25 the status line takes the screen's last row:\n"
        << screen->text();
    EXPECT_FALSE(screen->shows("R86Tk board")) << "no room for a panel";
    EXPECT_NE(screen->cell(kBackupRow, kMenuColumn).bg, screen->cell(kVerifyRow, kMenuColumn).bg)
        << "the keys typed while too small never reached the menu:\n"
        << screen->text();
    screen->type(kF1);
    ASSERT_TRUE(screen->wait_for_text("flashldr-sim keys")) << screen->text();
    EXPECT_TRUE(screen->shows("Board panel: 121x25 or 80x34; this window is 80x25"))
        << "the help says what size shows the panel:\n"
        << screen->text();
    screen->type("x");
    ASSERT_TRUE(screen->wait_for([&] { return !screen->shows("flashldr-sim keys"); }));

    screen->resize(30, 80);
    ASSERT_TRUE(screen->wait_for_text("Board panel: 121x25 or 80x34; this window is 80x30"))
        << "and so does the room below the status line:\n"
        << screen->text();

    screen->resize(40, 80);
    ASSERT_TRUE(screen->wait_for([&] { return screen->row(26).find("R86Tk board") == 0; }))
        << "the panel below:\n"
        << screen->text();
    EXPECT_NE(screen->row(25).find("Ctrl-\\ leave"), std::string::npos);

    screen->resize(30, 130);
    ASSERT_TRUE(screen->wait_for([&] {
        return screen->row(0).substr(kPanelColumn).find("R86Tk board") == 0 &&
               screen->shows(kMenuHint);
    })) << "the panel beside:\n"
        << screen->text();
    EXPECT_NE(screen->cell(kBackupRow, kMenuColumn).bg, screen->cell(kVerifyRow, kMenuColumn).bg)
        << "Backup still highlighted";
    screen->type(kEnter);
    EXPECT_TRUE(screen->wait_for_text("Backup:  Press Y")) << "the first key the loader gets";
    screen->type(kLeave);
    EXPECT_EQ(screen->wait_exit(), 0);
}

// Smaller than 80x25 in the middle of a write: the board is held where it
// is (its clock stands, read from the panel before and after) and goes on
// once the window is large enough again, at real pace, not catching up.
TEST_F(WindowTest, a_window_below_80x25_holds_the_board_mid_write) {
    auto screen = open(30, 130);
    ASSERT_TRUE(screen->wait_for_text(kMenuHint)) << screen->text();
    screen->type("3");
    screen->type(kEnter);
    ASSERT_TRUE(screen->wait_for_text("Install:  Press Y"));
    screen->type("y");
    ASSERT_TRUE(screen->wait_for([&] { return panel_shows(*screen, "erasing"); }, 20s))
        << screen->text();
    const double before = panel_board_time(*screen);
    ASSERT_GT(before, 0) << screen->text();

    screen->resize(20, 70);
    ASSERT_TRUE(screen->wait_for_text("held: ")) << screen->text();
    screen->settle(3s);
    screen->resize(30, 130);
    ASSERT_TRUE(screen->wait_for([&] { return panel_board_time(*screen) > 0; })) << screen->text();
    const double after = panel_board_time(*screen);
    EXPECT_LT(after - before, 1.0)
        << "board time went on while held for 3 s: " << before << " s, then " << after << " s";
    // A second later, a second further: the 3 s held are no debt to run off.
    screen->settle(1s);
    const double later = panel_board_time(*screen);
    EXPECT_LT(later - before, 2.0) << "held at " << before << " s, a second after it " << later
                                   << " s: the board ran ahead to catch up";
    EXPECT_TRUE(panel_shows(*screen, "Write erase") || panel_shows(*screen, "Write program"))
        << "still in the write:\n"
        << panel(*screen);

    ASSERT_TRUE(screen->wait_for_text("restart: any key resets the board", 30s)) << screen->text();
    EXPECT_TRUE(panel_shows(*screen, "Write chip = image")) << panel(*screen);
    screen->type(kLeave);
    EXPECT_EQ(screen->wait_exit(), 0);
}

// At 80 columns, with the longest texts of each state: the state never runs
// into the keys, and F5 is listed wherever it works.
TEST_F(WindowTest, the_status_line_at_80_columns_keeps_its_keys_whole) {
    auto screen = open(25, 80);
    auto status = [&] { return screen->row(kStatusRowOnScreen); };
    ASSERT_TRUE(screen->wait_for([&] { return screen->shows(kMenuHint); })) << screen->text();
    EXPECT_TRUE(status_is(status(), "real | new board made in /", kPoweredKeys))
        << "the longest note, cut short with its folder";
    EXPECT_TRUE(status().find("...  ") != std::string::npos) << status();
    screen->type(kF5);  // a pace change, no key to the board: the note goes, F5 says what's next
    ASSERT_TRUE(screen->wait_for([&] {
        return status().find("waiting for a key") != std::string::npos;
    })) << status();
    EXPECT_TRUE(status_is(status(), "fast | waiting for a key",
                          "F1 help  F5 real  F9 power cut  Ctrl-\\ leave"));
    screen->type(kF5);

    screen->type("3");
    screen->type(kEnter);
    ASSERT_TRUE(screen->wait_for_text("Install:  Press Y"));
    screen->type("y");
    ASSERT_TRUE(screen->wait_for_text("any key resets the board", 30s)) << screen->text();
    screen->settle();
    EXPECT_TRUE(status_is(status(), "real | any key resets the board", kPoweredKeys));

    screen->type("x");
    ASSERT_TRUE(screen->wait_for_text("off: restarted the machine")) << screen->text();
    EXPECT_TRUE(status_is(status(), "off: restarted the machine", kOffKeys));

    screen->type(kEnter);
    ASSERT_TRUE(screen->wait_for_text(kMenuHint)) << screen->text();
    screen->type(kF9);
    ASSERT_TRUE(screen->wait_for_text("board off: power cut")) << screen->text();
    EXPECT_TRUE(status_is(status(), "real | board off: power cut", kOffKeys));
    screen->type(kLeave);
    EXPECT_EQ(screen->wait_exit(), 0);
}

TEST_F(WindowTest, the_status_line_at_80_columns_after_a_run_that_failed) {
    const fs::path program = root_ / "BADHDR.EXE";
    std::ofstream(program, std::ios::binary) << "MZ" << std::string(40, '\0');
    auto screen = std::make_unique<pty::Screen>(
        FLASHLDR_SIM_PATH,
        std::vector<std::string>{"--board", board().string(), "--exe", program.string()}, 25, 80);
    ASSERT_TRUE(screen->wait_for_text("failed: ")) << screen->text();
    EXPECT_TRUE(status_is(screen->row(kStatusRowOnScreen), "real | off: failed: ", kFailedKeys));
    screen->type("x");
    EXPECT_EQ(screen->wait_exit(), 3);
}

// The colour set-up: text 1Bh (bright cyan on blue), highlight 20h (black on
// green), banner 78h (dark grey on grey). With 8 colours, bright is bold.
struct ColourCase {
    const char* term;
    int text_fg;
    bool text_bold;
    friend void PrintTo(const ColourCase& c, std::ostream* out) { *out << "TERM=" << c.term; }
};

class ColourTest : public WindowTest, public testing::WithParamInterface<ColourCase> {};

TEST_P(ColourTest, dos_colours_stay_close_and_the_highlight_distinct) {
    constexpr int kBlue = 4, kGreen = 2, kBlack = 0, kGrey = 7;
    auto screen = open(30, 130, {}, GetParam().term);
    ASSERT_TRUE(screen->wait_for_text(kMenuHint));
    const pty::Cell highlight = screen->cell(kBackupRow, kMenuColumn + 1);
    const pty::Cell text = screen->cell(kVerifyRow, kMenuColumn + 1);
    const pty::Cell banner = screen->cell(4, 24);
    EXPECT_EQ(highlight.bg, kGreen);
    EXPECT_EQ(highlight.fg, kBlack);
    EXPECT_EQ(text.bg, kBlue);
    EXPECT_EQ(text.fg, GetParam().text_fg);
    EXPECT_EQ(text.bold, GetParam().text_bold);
    EXPECT_EQ(banner.bg, kGrey);
    screen->type(kLeave);
    EXPECT_EQ(screen->wait_exit(), 0);
}

INSTANTIATE_TEST_SUITE_P(Terminals, ColourTest,
                         testing::Values(ColourCase{"xterm", 6, true},
                                         ColourCase{"xterm-256color", 14, false}),
                         [](const testing::TestParamInfo<ColourCase>& info) {
                             std::string name = info.param.term;
                             for (char& c : name)
                                 if (c == '-') c = '_';
                             return name;
                         });

TEST_F(WindowTest, a_terminal_without_cursor_addressing_is_refused) {
    auto screen = open(30, 130, {}, "dumb");
    EXPECT_EQ(screen->wait_exit(), 2);
    EXPECT_NE(screen->raw_output().find("cannot move the cursor"), std::string::npos)
        << screen->raw_output();
    EXPECT_FALSE(fs::exists(board())) << "refused before the board was touched";
}

TEST_F(WindowTest, a_second_simulator_on_the_same_board_is_turned_away) {
    auto screen = open(30, 130);
    ASSERT_TRUE(screen->wait_for_text(kMenuHint));
    const std::string command = std::string("'") + FLASHLDR_SIM_PATH + "' --board '" +
                                board().string() + "' --native --keys '1 enter y' 2>'" +
                                (root_ / "err").string() + "' </dev/null >/dev/null";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 4) << "board in use: the folder can't be used now";
    std::ifstream err(root_ / "err");
    const std::string message((std::istreambuf_iterator<char>(err)), {});
    EXPECT_NE(message.find("in use by another flashldr-sim"), std::string::npos) << message;
    EXPECT_FALSE(fs::exists(board() / "disk" / "TORVANEX.BAK")) << "the second one ran nothing";
    screen->type(kLeave);
    EXPECT_EQ(screen->wait_exit(), 0);
}

}  // namespace
