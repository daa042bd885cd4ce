// A few whole runs of the built flashldr-sim: exit statuses, the report file
// and the board folder as a user meets them. The loader's own behaviour is
// tested in tests/loader and tests/scenario.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "tests/common/files.h"
#include "tests/common/temp_folder.h"

namespace {
namespace fs = std::filesystem;

using test_support::read_text;

// GoogleTest builds a new fixture for each test, so every test starts with its own folder and no
// board in it. Runs within one test share that folder, which is how a later run finds the flash,
// CMOS and disk an earlier one left.
class BinaryTest : public testing::Test {
protected:
    // Runs flashldr-sim on the test's board with stdin, stdout and stderr
    // away from any terminal; returns its exit status.
    int run(const std::string& arguments) {
        // The paths are quoted for the shell, while the arguments go in as they are, so a test
        // quotes its own key scripts and paths. The redirections truncate their files: out() and
        // err() show the latest run only.
        std::string command = std::string("'") + FLASHLDR_SIM_PATH + "' --board '" +
                              board().string() + "' " + arguments + " </dev/null >'" +
                              (root_ / "out").string() + "' 2>'" + (root_ / "err").string() + "'";
        int status = std::system(command.c_str());
        // std::system returns a wait status, not the exit code. A shell that did not exit normally
        // gives -1, which equals none of the statuses the tests expect.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // Reads whatever r.json holds now, so the run before it must have been given report_arg();
    // otherwise an earlier run's report would be read again. Text that is not JSON throws and
    // fails the test.
    nlohmann::json report() { return nlohmann::json::parse(read_text(root_ / "r.json")); }
    std::string report_arg() const { return "--report '" + (root_ / "r.json").string() + "'"; }
    std::string out() const { return read_text(root_ / "out"); }
    std::string err() const { return read_text(root_ / "err"); }
    fs::path board() const { return root_ / "board"; }

    // Must stay declared before root_, which is initialised from its path; members are built in
    // the order of their declaration.
    test_support::TempFolder temp_{"bin"};
    fs::path root_ = temp_.path();
};

TEST_F(BinaryTest, no_keys_stops_waiting_for_a_key_on_a_new_board) {
    // An empty key script is still a script: the run stops at the first wait for a key instead of
    // going interactive. Failing here ends the test, since the files and the report read below
    // come from this run.
    ASSERT_EQ(run("--native --keys '' --screen " + report_arg()), 0) << err();
    EXPECT_EQ(fs::file_size(board() / "flash.bin"), 131072u);
    EXPECT_EQ(fs::file_size(board() / "cmos.bin"), 128u);
    EXPECT_EQ(fs::file_size(board() / "disk" / "ZL_TRVNX.BIO"), 131072u);
    nlohmann::json r = report();
    EXPECT_EQ(r["end"], "waiting-for-key");
    EXPECT_EQ(r["backend"], "native");
    // The program is still waiting and never made its exit call, so there is no code to report;
    // null keeps that apart from an exit with code 0.
    EXPECT_TRUE(r["exit_code"].is_null());
    EXPECT_EQ(r["keys_unused"], 0);
    ASSERT_EQ(r["screen"].size(), 25u);
    std::string screen;
    for (const auto& row : r["screen"])
        screen += row.get<std::string>() + "\n";
    // The comparison covers all of stdout, so anything printed besides the 25 rows, each ended by
    // a newline, would fail it.
    EXPECT_EQ(out(), screen) << "--screen prints the report's rows";
}

TEST_F(BinaryTest, keys_through_to_exit_report_exited_with_code_0) {
    // The cursor starts on the Backup entry, and one step up from there reaches the entry that
    // leaves the program.
    ASSERT_EQ(run("--native --keys 'up enter' " + report_arg()), 0) << err();
    nlohmann::json r = report();
    EXPECT_EQ(r["end"], "exited");
    EXPECT_EQ(r["exit_code"], 0);
    EXPECT_EQ(r["backend"], "native");
    EXPECT_GT(r["sim_time_ns"].get<uint64_t>(), 0u);
}

TEST_F(BinaryTest, bad_key_token_exits_2_naming_it_and_touches_nothing) {
    // The first token is good and only the second is bad, so this also shows that the whole script
    // is checked before any of it is typed.
    EXPECT_EQ(run("--native --keys 'up entr' " + report_arg()), 2);
    EXPECT_NE(err().find("entr"), std::string::npos) << err();
    EXPECT_FALSE(fs::exists(board())) << "no board folder for a run that never started";
    EXPECT_FALSE(fs::exists(root_ / "r.json"));
}

TEST_F(BinaryTest, bad_board_option_exits_2) {
    EXPECT_EQ(run("--native --display sepia --keys ''"), 2);
    EXPECT_NE(err().find("sepia"), std::string::npos) << err();
}

TEST_F(BinaryTest, wrong_sized_flash_exits_4_and_is_left_alone) {
    fs::create_directories(board());
    // Half of the 131072 bytes a chip image has. The stream that writes it is a temporary, closed
    // at the end of its statement, so the bytes are in the file before the run starts.
    std::string half(65536, 'Z');
    { std::ofstream(board() / "flash.bin", std::ios::binary) << half; }
    EXPECT_EQ(run("--native --keys '' " + report_arg()), 4);
    EXPECT_NE(err().find("flash.bin"), std::string::npos) << err();
    // The short file is neither padded nor replaced, and the two checks after it show that the
    // refusal comes before the rest of the board folder is filled in.
    EXPECT_EQ(read_text(board() / "flash.bin"), half);
    EXPECT_FALSE(fs::exists(board() / "cmos.bin"));
    EXPECT_FALSE(fs::exists(board() / "disk"));
}

// Board options reach the board the loader runs on, on the host build and
// on the default backend (FLASHLDR.EXE when built).
struct BoardRunCase {
    const char* name;
    const char* options;
    const char* keys;
    const char* end;
    // An empty text is found in any screen, which is how the case that ends on a cleared screen
    // passes this check.
    const char* screen_text;  // on some row
    const char* piix_4e;
    const char* config_address;  // nullptr: not checked
    const char* result;          // the report's outcome: a start-up refusal, or none
    // The exit status of flashldr-sim, not the loader's own exit code: a refused board gives 1
    // here even when the loader itself exits with 0.
    int status;
};

// GoogleTest finds this by argument type and prints the case's name in a failure, where it would
// otherwise dump the bytes of the struct.
void PrintTo(const BoardRunCase& c, std::ostream* os) {
    *os << c.name;
}

class BoardOptionRunTest : public BinaryTest,
                           public testing::WithParamInterface<std::tuple<BoardRunCase, bool>> {};

TEST_P(BoardOptionRunTest, the_loader_sees_the_board) {
    const auto& [c, native] = GetParam();
    // Without --native the simulator picks its default backend, so the same case and the same
    // expectations run on both.
    std::string arguments = std::string(native ? "--native " : "") + c.options + " --keys '" +
                            c.keys + "' " + report_arg();
    ASSERT_EQ(run(arguments), c.status) << err();
    nlohmann::json r = report();
    EXPECT_EQ(r["end"], c.end);
    EXPECT_EQ(r["outcome"]["result"], c.result);
    // The report has a number here only after an exit; for a run left waiting the field is null
    // and the comparison would fail.
    if (r["end"] == "exited") {
        EXPECT_EQ(r["exit_code"], 0);
    }
    std::string screen;
    // The newline between rows keeps a text from matching across the end of one row and the start
    // of the next.
    for (const auto& row : r["screen"])
        screen += row.get<std::string>() + "\n";
    EXPECT_NE(screen.find(c.screen_text), std::string::npos) << screen;
    EXPECT_EQ(r["piix_4e"], c.piix_4e) << "4Eh as the board started, put back by the probe";
    // A null pointer must not reach the comparison, which would read it as a string.
    if (c.config_address) {
        EXPECT_EQ(r["config_address"], c.config_address);
    }
    // Holds for the refused boards as well: whatever the start-up checks sent to the chip, it is
    // back to giving out its contents when the run stops.
    EXPECT_EQ(r["flash_mode"], "read-array");
}

// Seven boards on two backends make 14 tests. The two boards that are not refused end with the
// same config_address, although one of them started from a value given by option.
INSTANTIATE_TEST_SUITE_P(
    Runs, BoardOptionRunTest,
    testing::Combine(
        testing::Values(
            BoardRunCase{"no_chipset", "--no-chipset", "", "waiting-for-key",
                         "This program can only be used with an R86Tk motherboard.", "03", nullptr,
                         "refused:board", 1},
            // The program clears the screen as it leaves; the refusal it showed decides.
            BoardRunCase{"no_chipset_key_exits", "--no-chipset", "enter", "exited", "", "03",
                         nullptr, "refused:board", 1},
            BoardRunCase{"flash_id_swapped", "--flash-id 9489", "", "waiting-for-key",
                         "This program can only be used with an R86Tk motherboard.", "03", nullptr,
                         "refused:board", 1},
            // Virtual-8086 mode is refused before memory or the board is looked at.
            BoardRunCase{"v86_with_low_memory_and_no_chipset", "--v86 --memory-kb 64 --no-chipset",
                         "", "waiting-for-key", "This program cannot be run from Protected-Mode.",
                         "03", "00000000", "refused:protected-mode", 1},
            // Bits 30-24 and 1-0 of the latch read 0, whatever the option asked for.
            BoardRunCase{"reg4e_47_reserved_latch_bits", "--reg4e 47 --config-address 7F000003",
                         "", "waiting-for-key",
                         "Press <Enter> when the cursor is on the desired entry", "47", "8000384C",
                         "none", 0},
            // 4Eh without its 8042 decode: A20 never opens, the chip is not found.
            BoardRunCase{"reg4e_44_without_the_8042", "--reg4e 44", "", "waiting-for-key",
                         "This program can only be used with an R86Tk motherboard.", "44", nullptr,
                         "refused:board", 1},
            BoardRunCase{"exchanged_mapping", "--mapping exchanged", "", "waiting-for-key",
                         "Press <Enter> when the cursor is on the desired entry", "03", "8000384C",
                         "none", 0}),
        testing::Bool()),
    [](const auto& info) {
        // Test names may hold only letters, digits and underscores, and must be unique; the suffix
        // tells the two runs of a case apart, as in no_chipset_native and no_chipset_default.
        return std::string(std::get<0>(info.param).name) +
               (std::get<1>(info.param) ? "_native" : "_default");
    });

// Disk options reach the simulated DOS: a Backup on a fresh board.
struct BackupRunCase {
    const char* name;
    const char* options;
    // Compared over its own length only, so whatever follows it on the row does not matter.
    const char* result;  // row 19 from column 22
    // Whether TORVANEX.BAK exists after the run. A failed Backup must leave none, even when the
    // fault comes at the first write and not before it.
    bool backup_left;
    const char* outcome;  // the report's outcome result
    int status;
};

void PrintTo(const BackupRunCase& c, std::ostream* os) {
    *os << c.name;
}

class BackupRunTest : public BinaryTest,
                      public testing::WithParamInterface<std::tuple<BackupRunCase, bool>> {};

TEST_P(BackupRunTest, ends_in_its_result_with_no_file_open) {
    const auto& [c, native] = GetParam();
    // Enter takes the entry the cursor starts on, Backup, and y answers its question. No key
    // follows, so the run stops with the result still on the screen.
    ASSERT_EQ(run(std::string(native ? "--native " : "") + c.options + " --keys 'enter y' " +
                  report_arg()),
              c.status)
        << err();
    nlohmann::json r = report();
    EXPECT_EQ(r["end"], "waiting-for-key");
    EXPECT_EQ(r["outcome"]["command"], "backup");
    EXPECT_EQ(r["outcome"]["result"], c.outcome);
    std::string row = r["screen"][19];
    EXPECT_EQ(row.substr(22, std::string(c.result).size()), c.result) << row;
    // Checked for the failed runs too, so the error paths must close what they opened.
    EXPECT_EQ(r["open_files"], 0);
    fs::path backup = board() / "disk" / "TORVANEX.BAK";
    EXPECT_EQ(fs::exists(backup), c.backup_left);
    if (c.backup_left) {
        // The halves change places: byte 65536 of flash.bin is byte 0 of the backup, and byte 0 of
        // flash.bin is byte 65536 of the backup.
        EXPECT_EQ(read_text(backup), read_text(board() / "flash.bin").substr(65536) +
                                         read_text(board() / "flash.bin").substr(0, 65536))
            << "the chip in FlashImage order, upper half first";
    }
}

// Five disks on two backends make 10 tests. The image takes 131072 bytes, so a disk with 131071
// free is the largest on which the Backup still has to fail.
INSTANTIATE_TEST_SUITE_P(
    Runs, BackupRunTest,
    testing::Combine(testing::Values(BackupRunCase{"empty_disk", "",
                                                   "Backup is complete.  TORVANEX.BAK created.",
                                                   true, "backup-complete", 0},
                                     BackupRunCase{"break_on", "--break on",
                                                   "Backup is complete.  TORVANEX.BAK created.",
                                                   true, "backup-complete", 0},
                                     BackupRunCase{"disk_one_byte_short", "--disk-free 131071",
                                                   "Disk error.  TORVANEX.BAK was not generated.",
                                                   false, "backup-failed", 1},
                                     BackupRunCase{"not_ready", "--fault not-ready",
                                                   "Disk error.  TORVANEX.BAK was not generated.",
                                                   false, "backup-failed", 1},
                                     BackupRunCase{"first_write_fails", "--fault write-error@1",
                                                   "Disk error.  TORVANEX.BAK was not generated.",
                                                   false, "backup-failed", 1}),
                     testing::Bool()),
    [](const auto& info) {
        return std::string(std::get<0>(info.param).name) +
               (std::get<1>(info.param) ? "_native" : "_default");
    });

// On either backend, each run of the same folder is the next boot: Backup, Verify, Install and
// its restart, Verify, Restore and its restart, Verify.
TEST_F(BinaryTest, the_next_run_is_the_next_boot) {
    struct Step {
        const char* keys;
        const char* end;
        // The leading space in the Install and Restore texts stands for column 22, so one
        // comparison from that column serves every step.
        const char* result;  // row 19 from column 22 (Install and Restore: 23)
        const char* outcome;  // the report's
        int status;
    };
    // The order matters, as each step works on what the one before left. Install makes the flash
    // differ from the backup, so the same Verify that passed now gives a mismatch and status 1,
    // and passes again after Restore. The x is the key pressed at the finished screen, which lets
    // the program go on to its restart.
    const Step steps[] = {
        {"enter y", "waiting-for-key", "Backup is complete.  TORVANEX.BAK created.",
         "backup-complete", 0},
        {"down enter y", "waiting-for-key", "Flash compared OK with TORVANEX.BAK backup file.",
         "verify-ok", 0},
        {"down down enter y x", "restarted", " Congratulations!  ZL BIOS (r) is now installed!",
         "installed", 0},
        {"down enter y", "waiting-for-key", "Failure!  TORVANEX.BAK does NOT match Flash.",
         "verify-mismatch", 1},
        {"down down down enter y x", "restarted", " Completed.  Flash restored from backup file.",
         "restored", 0},
        {"down enter y", "waiting-for-key", "Flash compared OK with TORVANEX.BAK backup file.",
         "verify-ok", 0},
    };
    for (const char* backend : {"--native ", ""}) {
        // The second backend must start from a new board too; with the first one's folder it would
        // find a backup already there and a chip already restored.
        std::filesystem::remove_all(board());
        for (const Step& step : steps) {
            SCOPED_TRACE(std::string(*backend ? "native: " : "exe: ") + step.keys);
            // A failed step ends the whole test, because the steps after it would run on a folder
            // in the wrong state.
            ASSERT_EQ(run(std::string(backend) + "--keys '" + step.keys + "' " + report_arg()),
                      step.status)
                << err();
            nlohmann::json r = report();
            ASSERT_EQ(r["end"], step.end);
            EXPECT_EQ(r["outcome"]["result"], step.outcome);
            std::string row = r["screen"][19];
            EXPECT_EQ(row.substr(22, std::string(step.result).size()), step.result) << row;
            EXPECT_EQ(r["open_files"], 0);
            // Only a restart records the state of the chip and the CMOS at the reset, so the other
            // runs are done here.
            if (r["end"] != "restarted") {
                EXPECT_FALSE(r.contains("reset"));
                continue;
            }
            // The digital output registers of the primary and the secondary floppy controller;
            // zero means every drive motor is off when the board restarts.
            EXPECT_EQ(r["floppy_dor"]["3F2"], "00");
            EXPECT_EQ(r["floppy_dor"]["372"], "00");
            std::string flash = read_text(board() / "flash.bin");
            std::string cmos = read_text(board() / "cmos.bin");
            std::string at_reset_flash = r["reset"]["flash"];
            std::string at_reset_cmos = r["reset"]["cmos"];
            // The report holds the bytes as hex text, two digits each, so the 131072 bytes of
            // flash need 262144 digits. Checking the lengths first keeps the loops below inside
            // both strings.
            ASSERT_EQ(at_reset_flash.size(), 2 * flash.size());
            ASSERT_EQ(at_reset_cmos.size(), 2 * cmos.size());
            for (size_t i = 0; i < cmos.size(); ++i) {
                // The cast matters where char is signed: a byte FF would otherwise compare as -1
                // with 255. The fatal check stops at the first wrong byte instead of reporting
                // each one.
                ASSERT_EQ(std::stoi(at_reset_cmos.substr(2 * i, 2), nullptr, 16), uint8_t(cmos[i]))
                    << "cmos.bin byte " << i << " is the CMOS at the reset";
            }
            for (size_t i = 0; i < flash.size(); ++i) {
                ASSERT_EQ(std::stoi(at_reset_flash.substr(2 * i, 2), nullptr, 16),
                          uint8_t(flash[i]))
                    << "flash.bin byte " << i << " is the chip at the reset";
            }
            // 0Eh-7Fh cleared except 32h: the settings go, the clock and century stay.
            EXPECT_EQ(cmos.substr(0x0E, 0x32 - 0x0E), std::string(0x32 - 0x0E, '\0'));
            // The 77 bytes from 33h to 7Fh; the check above covers the 36 from 0Eh to 31h. Byte
            // 32h lies between the two ranges and is left unchecked, as are the clock bytes below
            // 0Eh.
            EXPECT_EQ(cmos.substr(0x33), std::string(0x80 - 0x33, '\0'));
        }
    }
}

// Scripted power cuts: one armed halfway through the main block's erase, one
// by the key token at the Y prompt. The folder keeps what the cut left, the
// next run is the next power-on, and Restore from the backup brings the
// chip back.
class PowerCutRunTest : public BinaryTest, public testing::WithParamInterface<bool> {};

TEST_P(PowerCutRunTest, the_cut_is_kept_and_the_next_power_on_restores) {
    const std::string backend = GetParam() ? "--native " : "";
    // Digits move straight to a menu entry: 1 is Backup, 3 Install and 4 Restore. This run makes
    // the backup that the last step depends on.
    ASSERT_EQ(run(backend + "--keys '1 enter y'"), 0) << err();
    const std::string before = read_text(board() / "flash.bin");

    // The token stands where y would answer the question, so Install has been chosen but not
    // confirmed. A power cut that the script asked for is no failure, hence status 0.
    ASSERT_EQ(run(backend + "--keys '3 enter Power-Cut' " + report_arg()), 0) << err();
    EXPECT_EQ(report()["end"], "power-cut");
    EXPECT_EQ(read_text(board() / "flash.bin"), before) << "cut at the Y prompt: nothing written";
    EXPECT_NE(err().find("| power cut |"), std::string::npos) << "the summary line: " << err();

    // This time y confirms and Install starts to erase. The cut belongs to the command line and
    // not to the board folder, so the Restore below runs without it.
    ASSERT_EQ(run(backend + "--cut-at offset@0:0.5 --keys '3 enter y' " + report_arg()), 0)
        << err();
    EXPECT_EQ(report()["end"], "power-cut");
    const std::string cut = read_text(board() / "flash.bin");
    // The main block fills the chip up to 1C000h, the parameter blocks take the 8192 bytes from
    // there, and the boot block the last 8192 from 1E000h to the end at 20000h.
    constexpr size_t kParameters = 0x1C000, kBoot = 0x1E000;
    EXPECT_EQ(cut.substr(kBoot), before.substr(kBoot)) << "the boot block comes through";
    EXPECT_EQ(cut.substr(kParameters, kBoot - kParameters),
              std::string(kBoot - kParameters, '\xFF'))
        << "the parameter blocks erased first";
    // Two checks are needed to show a half-done erase: the block is no longer what it was, and it
    // is not yet all FFh either.
    EXPECT_NE(cut.substr(0, kParameters), before.substr(0, kParameters));
    EXPECT_NE(cut.substr(0, kParameters), std::string(kParameters, '\xFF'))
        << "the main block half erased";

    // The backup on the disk outlived both cuts, and the boot block was never erased, so a full
    // Restore gives back the exact image read at the start.
    ASSERT_EQ(run(backend + "--keys '4 enter y x' " + report_arg()), 0) << err();
    EXPECT_EQ(report()["end"], "restarted") << "the next power-on runs the loader afresh";
    EXPECT_EQ(read_text(board() / "flash.bin"), before) << "Restore brought the chip back";
}

INSTANTIATE_TEST_SUITE_P(Backends, PowerCutRunTest, testing::Bool(),
                         [](const auto& info) { return info.param ? "native" : "default"; });

// A weak byte where the probe's first mapping test programs (chip 0E000h on
// the direct mapping): the session a user has with it. A good Backup; then
// the run with the weak byte, refused at start-up, the key Backup would take
// ending the program; then a Restore that puts back the chip as it was.
class WeakTestByteRunTest : public BinaryTest,
                            public testing::WithParamInterface<std::tuple<const char*, bool>> {};

TEST_P(WeakTestByteRunTest, refuses_at_start_up_and_the_backup_stays_good) {
    const auto& [fault, native] = GetParam();
    const std::string backend = native ? "--native " : "";
    // The fault is given per run, not stored with the board: both runs that should meet the weak
    // byte must carry it, and the Backup and the Restore go without. The direct mapping is fixed
    // so that the test byte falls on chip address E000h.
    const std::string weak = backend + "--mapping direct --fault " + fault + "@E000 ";
    ASSERT_EQ(run(backend + "--keys '1 enter y'"), 0) << err();
    const fs::path backup = board() / "disk" / "TORVANEX.BAK";
    const std::string chip = read_text(board() / "flash.bin");
    const std::string good = read_text(backup);
    // A fatal check, since all that follows compares with this backup and would prove nothing if
    // it were bad from the start.
    ASSERT_EQ(good, chip.substr(65536) + chip.substr(0, 65536)) << "the chip in FlashImage order";

    ASSERT_EQ(run(weak + "--keys '' " + report_arg()), 1) << "a refusal is a failure: " << err();
    const nlohmann::json shown = report();
    EXPECT_EQ(shown["outcome"]["result"], "refused:mapping");
    EXPECT_EQ(shown["end"], "waiting-for-key");
    const std::vector<std::string> lines = {
        "The Flash chip did not answer the mapping test clearly.",
        "The Flash was not changed.  Please check the board,", "and then restart this program."};
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string row = shown["screen"][18 + i];
        // Checks the full row of 80 columns: 15 blanks, the text, then blanks to the end. The
        // first line has 55 characters, so 10 blanks follow it. Leftovers of an earlier screen on
        // these rows would fail.
        EXPECT_EQ(row, std::string(15, ' ') + lines[i] + std::string(65 - lines[i].size(), ' '));
    }
    EXPECT_EQ(shown["piix_4e"], "03");

    // The keys of a user who does not read the message and asks for a Backup. The 1 already ends
    // the program, so enter, y and y remain and keys_unused is 3.
    ASSERT_EQ(run(weak + "--keys '1 enter y y' " + report_arg()), 1) << err();
    const nlohmann::json ended = report();
    EXPECT_EQ(ended["end"], "exited") << "the first key ends the program";
    EXPECT_EQ(ended["exit_code"], 0);
    EXPECT_EQ(ended["keys_unused"], 3);
    EXPECT_EQ(read_text(backup), good) << "TORVANEX.BAK untouched";
    // No other file with the backup's name and the $$$ extension may be left either, so the
    // refused run wrote nothing under that name.
    EXPECT_FALSE(fs::exists(board() / "disk" / "TORVANEX.$$$"));
    EXPECT_EQ(read_text(board() / "flash.bin"), chip) << "the chip untouched";

    ASSERT_EQ(run(backend + "--keys '4 enter y' " + report_arg()), 0) << err();
    const std::string row = report()["screen"][19];
    // The text starts at column 23 and is 44 characters long. Without a further key the program
    // stays on this screen instead of restarting, so the row can still be read.
    EXPECT_EQ(row.substr(23, 44), "Completed.  Flash restored from backup file.") << row;
    EXPECT_EQ(read_text(board() / "flash.bin"), chip) << "the Restore puts back the same chip";
}

INSTANTIATE_TEST_SUITE_P(Runs, WeakTestByteRunTest,
                         testing::Combine(testing::Values("slow", "stuck", "program-error",
                                                          "bad-byte"),
                                          testing::Bool()),
                         [](const auto& info) {
                             // Fault names such as program-error hold a hyphen, which a test name
                             // may not; it becomes program_error_native.
                             std::string name = std::get<0>(info.param);
                             for (char& c : name)
                                 if (c == '-') c = '_';
                             return name + (std::get<1>(info.param) ? "_native" : "_default");
                         });

TEST_F(BinaryTest, bad_fault_exits_2_naming_it_and_touches_nothing) {
    // Fault addresses are hexadecimal: 20000 is one past the chip's last byte, 1FFFF. The valid
    // fault before it shows that the message names the bad one and not just the first.
    EXPECT_EQ(run("--native --fault slow@10 --fault slow@20000 --keys '' " + report_arg()), 2);
    EXPECT_NE(err().find("--fault"), std::string::npos) << err();
    EXPECT_NE(err().find("slow@20000"), std::string::npos) << err();
    EXPECT_FALSE(fs::exists(board()));
}

// What the run needs from outside is checked before the board folder is
// made, and a run that could not start says so with a status that is not 0.
struct RefusedRunCase {
    const char* name;
    // The cases are built before any test folder exists, so they write ROOT where its path belongs
    // and the test fills it in.
    const char* arguments;
    int status;
    const char* said;
};
void PrintTo(const RefusedRunCase& c, std::ostream* os) {
    *os << c.name;
}

class RefusedRunTest : public BinaryTest, public testing::WithParamInterface<RefusedRunCase> {};

TEST_P(RefusedRunTest, touches_no_board) {
    const RefusedRunCase& c = GetParam();
    // A text file under a program's name, made for every case though only one uses it. It starts
    // with root and not MZ, so the signature check must turn it down.
    std::ofstream(root_ / "PASSWD.EXE") << "root:x:0:0:root:/root:/bin/bash\n";
    std::string arguments = c.arguments;
    for (size_t at; (at = arguments.find("ROOT")) != std::string::npos;)
        arguments.replace(at, 4, root_.string());
    EXPECT_EQ(run(arguments), c.status) << err();
    EXPECT_NE(err().find(c.said), std::string::npos) << err();
    EXPECT_FALSE(fs::exists(board()));
    EXPECT_FALSE(fs::exists(root_ / "r.json"));
    // run() has already given --board a folder, and the case adds a second --board with no value.
    // Taking the next word as its value would make a folder called --native in the current
    // directory.
    EXPECT_FALSE(fs::exists("--native")) << "no folder named after the option";
}

// The statuses tell the causes apart: 2 for a command line or program that cannot be used, 4 for a
// file that cannot be written. The report and trace cases ask for an Install, so a check made too
// late would show as a changed board.
INSTANTIATE_TEST_SUITE_P(
    Runs, RefusedRunTest,
    testing::Values(
        RefusedRunCase{"exe_that_is_no_dos_program", "--exe 'ROOT/PASSWD.EXE' --keys ''", 2,
                       "no MZ signature"},
        RefusedRunCase{"board_missing_its_value", "--board --native --keys ''", 2,
                       "--board: missing its value"},
        RefusedRunCase{"report_into_a_missing_folder",
                       "--native --keys '3 enter y' --report 'ROOT/none/r.json'", 4, "none/r.json"},
        RefusedRunCase{"trace_into_a_missing_folder",
                       "--native --keys '3 enter y' --trace 'ROOT/none/t.txt'", 4, "none/t.txt"},
        RefusedRunCase{"short_chipset_id", "--native --chipset-id 1234 --keys ''", 2, "exactly 8"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(BinaryTest, an_exe_the_emulator_refuses_fails_the_run_with_status_3) {
    // These 42 bytes carry the MZ signature, so they pass the check that stops a plain text file
    // and fail only when the emulator loads them. By then the run counts as started, which is why
    // a report exists here.
    std::ofstream(root_ / "BADHDR.EXE", std::ios::binary) << "MZ" << std::string(40, '\0');
    EXPECT_EQ(run("--exe '" + (root_ / "BADHDR.EXE").string() + "' --keys '' " + report_arg()), 3);
    EXPECT_NE(err().find("bad MZ header"), std::string::npos) << err();
    EXPECT_NE(err().find("the board was not saved"), std::string::npos) << err();
    EXPECT_EQ(report()["end"], "failed");
}

class TraceFileTest : public BinaryTest, public testing::WithParamInterface<bool> {};

// The whole trace of a run, as it happened: times in order, the exit call last.
TEST_P(TraceFileTest, holds_the_whole_run_in_order) {
    const bool native = GetParam();
    const fs::path trace = root_ / "t.txt";
    // The script leaves the program by its menu, so the trace has a definite end to check: the DOS
    // exit call.
    ASSERT_EQ(run(std::string(native ? "--native " : "") + "--keys 'up enter' --trace '" +
                  trace.string() + "' " + report_arg()),
              0)
        << err();
    std::ifstream in(trace);
    uint64_t lines = 0;
    uint64_t last_time = 0;
    std::string last_service;
    for (std::string line; std::getline(in, line); ++lines) {
        std::istringstream fields(line);
        uint64_t time = 0;
        std::string kind, width, address, value, what;
        fields >> time >> kind >> width >> address >> value;
        // The stream turns false when one of the five columns is missing or the time is not a
        // number, so a line cut short fails here.
        ASSERT_TRUE(fields) << "line " << lines << ": " << line;
        // Equal times are allowed, since two events may fall on the same nanosecond; only a step
        // back is wrong.
        EXPECT_GE(time, last_time) << "line " << lines << ": " << line;
        last_time = time;
        // The service's name is the next word after the value. Each one replaces the last, so the
        // exit call must be what remains at the end.
        if (kind == "service") fields >> last_service;
    }
    EXPECT_GT(lines, 100u) << "the checks at start-up, the keyboard reads, the exit";
    EXPECT_EQ(last_service, "int21.4C");
    EXPECT_LE(last_time, report()["sim_time_ns"].get<uint64_t>());
}

INSTANTIATE_TEST_SUITE_P(Backends, TraceFileTest, testing::Bool(),
                         [](const auto& info) { return info.param ? "native" : "default"; });

TEST_F(BinaryTest, interactive_without_a_terminal_exits_2) {
    // Without --keys the run would be interactive, but run() connects no terminal, so the
    // simulator has nowhere to read keys from and points to the option instead.
    EXPECT_EQ(run("--native"), 2);
    EXPECT_NE(err().find("--keys"), std::string::npos) << err();
    EXPECT_FALSE(fs::exists(board())) << "refused before the folder is opened";
}

}  // namespace
