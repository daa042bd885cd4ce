// What a run came to: the loader's screen read as its results, and the exit
// status and the report's outcome of the built flashldr-sim for every result
// of every command, on both backends. The screen texts here are written out
// as the loader shows them, not taken from its text table.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <tuple>
#include <vector>

#include "app/board_folder.h"
#include "app/outcome.h"
#include "tests/common/fake_session.h"
#include "tests/common/files.h"
#include "tests/common/temp_folder.h"

namespace {
namespace fs = std::filesystem;

using test_support::read_text;

// --- the screen, read -------------------------------------------------------------

struct Text {
    // Row and column count from zero on an 80-column text screen, as show() turns them into cell
    // row * 80 + column. Row 18, column 13 is cell 1453, which lies 2906 bytes past the text base.
    int row;
    int column;
    const char* text;
};

// The loader's own placements: captions at column 13, Backup and Verify's
// texts at 22, Install and Restore's at 23; prompt row 18, result rows 19-20.
constexpr Text kInstallAsked[] = {{18, 13, "Install:"},
                                  {18, 23, "Press Y to commence, any other key to abort "}};
// Same length as the Install prompt and in the same cells, so the caption word is the one thing
// that tells the two commands apart once the Y is there.
constexpr Text kRestoreAnswered[] = {{18, 13, "Restore:"},
                                     {18, 23, "Press Y to commence, any other key to abort Y"}};
// Differs from kInstallAsked in the trailing Y alone. That one cell separates a question still
// open from a command under way.
constexpr Text kInstallAnswered[] = {{18, 13, "Install:"},
                                     {18, 23, "Press Y to commence, any other key to abort Y"}};
// One column to the left of Install's and Restore's question, so a reader that looked for the
// question at column 23 would miss this one.
constexpr Text kBackupAnswered[] = {{18, 13, "Backup:"},
                                    {18, 22, "Press Y to commence, any other key to abort Y"}};
// The result says "Not installed" after a failed Restore as well, so its words cannot name the
// command. The row 18 prompt has to supply it.
constexpr Text kRolledBack[] = {{19, 13, "Result:"},
                                {19, 23, "Not installed.  Original bios image unchanged."},
                                {20, 23, "Press any key to acknowledge."}};
// These texts start at column 22, and the wording belongs to Verify alone, so the command can be
// told without a prompt row.
constexpr Text kVerifyOk[] = {{19, 13, "Result:"},
                              {19, 22, "Flash compared OK with TORVANEX.BAK backup file."},
                              {20, 22, "Press any key to acknowledge."}};
// The middle line of kRolledBack at its usual place, without the caption to its left or the
// closing line below: a result only partly drawn.
constexpr Text kMessageAlone[] = {{19, 23, "Not installed.  Original bios image unchanged."}};
// A refusal begins on row 18, where a command's prompt would stand, and has no caption in front of
// it.
constexpr Text kVppRefused[] = {{18, 15, "The Flash programming voltage is switched off."},
                                {19, 15, "Please enable writing to the Flash on the board,"},
                                {20, 15, "and then restart this program."}};
// Sits on row 19, where a result's first line goes, while the answered Backup prompt is still on
// row 18. A reader has to tell this question from a result by its text.
constexpr Text kOverwriteAsked[] = {{19, 22, "TORVANEX.BAK already exists.  Overwrite? (y/n) "}};
// Starts in the very cell where a prompt's caption starts, so menu and prompt cannot be on the
// screen together.
constexpr Text kMenuHint[] = {{18, 13, "Press <Enter> when the cursor is on the desired entry"}};

// Draws loader screens straight into the board's text memory and reads them back, with no loader
// running. Each test puts up the screens it needs with show() and clear(), then either takes one
// reading through read() or lets a ResultLog watch the board as screen follows screen.
class LoaderScreenTest : public testing::Test {
protected:
    // Writes over what is there and leaves the other cells alone, so calls can be layered: a
    // prompt first, then its result below. Call clear() before a screen that should not inherit
    // the last one's rows. N is deduced from the array, so a text group may have any number of
    // lines.
    template <size_t N>
    void show(const Text (&texts)[N]) {
        // Each cell is a 16-bit word with the character in the low byte and the attribute 1B in
        // the high byte, so an "I" is stored as 1B49. The cast to uint8_t keeps a character above
        // 7F from being sign-extended into the attribute.
        sim::Board& board = session_.board();
        for (const Text& t : texts)
            for (int i = 0; t.text[i]; ++i)
                board.memory().write16(board.text_base() + 2 * uint32_t(t.row * 80 + t.column + i),
                                       uint16_t(0x1B00 | uint8_t(t.text[i])));
    }
    // Blanks all 80 * 25 = 2000 cells with spaces in the attribute show() uses. A shorter text
    // drawn later would otherwise leave the tail of a longer one behind it.
    void clear() {
        for (int cell = 0; cell < 2000; ++cell)
            session_.board().memory().write16(session_.board().text_base() + 2 * uint32_t(cell),
                                              0x1B20);
    }
    // Reads the board afresh at each call, so a result obtained before a show() or clear() does
    // not follow the change.
    app::LoaderScreen read() { return app::read_loader_screen(session_.board()); }

    // gtest builds a new fixture for every test, so nothing drawn in one test is on the screen of
    // the next.
    test_support::FakeSession session_;
};

// Draws the same result under two different prompts. The command must change with the prompt while
// the result text stays the same.
TEST_F(LoaderScreenTest, the_write_failure_takes_its_command_from_the_prompt_row) {
    show(kInstallAnswered);
    show(kRolledBack);
    app::LoaderScreen screen = read();
    EXPECT_EQ(screen.state, app::LoaderState::Result);
    EXPECT_EQ(screen.command, app::LoaderCommand::Install);
    EXPECT_EQ(screen.result.name, "rolled-back");
    EXPECT_TRUE(screen.result.failure);
    // The lines are the message and the closing line in screen order, without the "Result:"
    // caption.
    EXPECT_EQ(screen.result.lines,
              (std::vector<std::string>{"Not installed.  Original bios image unchanged.",
                                        "Press any key to acknowledge."}));
    // Starts the second half from a blank screen, so Restore's reading owes nothing to Install's.
    clear();
    show(kRestoreAnswered);
    show(kRolledBack);
    EXPECT_EQ(read().command, app::LoaderCommand::Restore) << "the same words after Restore";
}

// A stop of the simulation can fall while the loader is still drawing. The answered prompt with a
// lone message must therefore read as Working, or a half-drawn result would be reported with lines
// missing.
TEST_F(LoaderScreenTest, a_group_counts_only_whole) {
    show(kInstallAnswered);
    show(kMessageAlone);
    EXPECT_EQ(read().state, app::LoaderState::Working) << "no caption, no closing line";
}

TEST_F(LoaderScreenTest, questions_refusals_and_the_menu) {
    show(kInstallAsked);
    EXPECT_EQ(read().state, app::LoaderState::Asking);
    EXPECT_EQ(read().command, app::LoaderCommand::Install);
    // Needed here because the next prompt starts one column further left and its caption is
    // shorter: "Backup:" over "Install:" would leave a stray colon.
    clear();
    // The first question already has its Y, which alone would mean work in progress. The second
    // question on row 19 has to win and turn the state back to Asking.
    show(kBackupAnswered);
    show(kOverwriteAsked);
    EXPECT_EQ(read().state, app::LoaderState::Asking) << "the overwrite question waits";
    EXPECT_EQ(read().command, app::LoaderCommand::Backup);
    clear();
    // With no prompt on the screen there is no command to blame, so a refusal is put down to
    // StartUp.
    show(kVppRefused);
    EXPECT_EQ(read().state, app::LoaderState::Refused);
    EXPECT_EQ(read().result.name, "refused:vpp");
    EXPECT_EQ(read().command, app::LoaderCommand::StartUp);
    clear();
    show(kMenuHint);
    EXPECT_EQ(read().state, app::LoaderState::Menu);
    clear();
    // A blank screen matches no known group and must fall through to Other, not to Menu or
    // Working.
    EXPECT_EQ(read().state, app::LoaderState::Other);
}

// Plays a session as a series of stops, with one observe() per stop. The log has to work out from
// the changes between screens what a single screen cannot tell: whether a result is new, and
// whether a question went away without a Y.
TEST_F(LoaderScreenTest, the_log_counts_each_result_once_and_a_no_as_declined) {
    app::ResultLog log;
    show(kMenuHint);
    log.observe(session_.board());
    clear();
    show(kBackupAnswered);
    show(kVerifyOk);  // a stale caption row does not make it Backup's
    log.observe(session_.board());
    log.observe(session_.board());  // the same result at the next stop
    clear();
    show(kMenuHint);
    log.observe(session_.board());
    clear();
    // An open question already shows in last() as Install with "none", but it is not yet an entry
    // in results().
    show(kInstallAsked);
    log.observe(session_.board());
    EXPECT_EQ(log.last().command, app::LoaderCommand::Install);
    EXPECT_EQ(log.last().name, "none") << "asked, not answered yet";
    clear();
    // The menu coming back while the Install question had no Y is what turns the pending command
    // into "declined".
    show(kMenuHint);
    log.observe(session_.board());
    clear();
    show(kVerifyOk);
    log.observe(session_.board());  // the same words again, after the menu: a new result
    std::vector<std::string> names;
    for (const app::LoaderResult& result : log.results())
        names.push_back(std::string(app::loader_command_name(result.command)) + ":" + result.name);
    // Five drawn screens after the first menu give three entries: the repeated stop adds nothing,
    // the menu closes Install as declined, and the second verify-ok counts because the menu came
    // between.
    EXPECT_EQ(names, (std::vector<std::string>{"verify:verify-ok", "install:declined",
                                               "verify:verify-ok"}));
    EXPECT_EQ(log.last().name, "verify-ok");
}

// --- whole runs ---------------------------------------------------------------------

void write_bytes(const fs::path& file, const std::vector<uint8_t>& bytes) {
    // The stream is a temporary, so it is flushed and closed at the end of this statement and the
    // file is complete before the simulator starts. Opening it truncates, which lets a short image
    // replace the longer one already there. Binary mode keeps the bytes unchanged.
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// What disk/ holds before the run, beside a demo chip (BIOS 1).
enum class Backup { None, OfTheChip, OfAnother, Short };
// Demo keeps the image that opening the board folder puts on the disk, None deletes it and Short
// overwrites it with 1000 bytes.
enum class Image { Demo, None, Short };

// The table fills these fields by position, so a new field or a changed order means going through
// every row. The strings are literals, so copies of a case stay valid for the whole run.
struct OutcomeCase {
    const char* name;
    Backup backup;
    Image image;
    // Goes into the shell command unquoted, so one string can carry several arguments, such as
    // "--mapping direct --fault slow@E000".
    const char* options;
    // Passed as one argument inside single quotes, with the keys parted by spaces. A single quote
    // in it would end the argument early.
    const char* keys;
    const char* results;  // "command:result" in order
    // The command last begun, which need not be the last one with a result: in cut_after_a_backup
    // the results hold Backup's, while this is "install" and the result "none".
    const char* command;  // the report's outcome
    const char* result;
    const char* end;
    // The simulator's own exit status, not the loader's return code. In refused_protected_mode the
    // loader exits with 0 and this is still 1.
    int status;
    // Looked for anywhere in stderr, so it may be just the start of a message. A closing " |" pins
    // down that nothing is quoted after the result, as in "backup: declined |".
    const char* summary;  // in the summary line
};
// gtest finds this by argument-dependent lookup and prints the case's name in failure messages, in
// place of a dump of the struct's bytes.
void PrintTo(const OutcomeCase& c, std::ostream* os) {
    *os << c.name;
}

constexpr const char* kNoKeysLeft = "";

// To read a row, follow the keys. In cut_after_a_mismatch "2 enter y" gives verify-mismatch,
// "enter" acknowledges it and "3 enter y" starts an Install that the cut stops. The outcome is
// install with "none", yet the status is 1, from the mismatch. The same cut after a good Backup
// gives 0. The names become part of test names, so they must be unique and hold only letters,
// digits and underscores.
const OutcomeCase kOutcomeCases[] = {
    // Backup.
    {"backup_complete", Backup::None, Image::Demo, "", "1 enter y", "backup:backup-complete",
     "backup", "backup-complete", "waiting-for-key", 0,
     "backup: backup-complete \"Backup is complete.  TORVANEX.BAK created.\""},
    {"backup_failed", Backup::None, Image::Demo, "--fault not-ready", "1 enter y",
     "backup:backup-failed", "backup", "backup-failed", "waiting-for-key", 1,
     "backup: backup-failed \"Disk error.  TORVANEX.BAK was not generated.\""},
    {"backup_declined", Backup::None, Image::Demo, "", "1 enter n", "backup:declined", "backup",
     "declined", "waiting-for-key", 0, "backup: declined |"},
    {"backup_overwrite_declined", Backup::OfAnother, Image::Demo, "", "1 enter y n",
     "backup:declined", "backup", "declined", "waiting-for-key", 0, "backup: declined |"},
    // Verify.
    {"verify_ok", Backup::OfTheChip, Image::Demo, "", "2 enter y", "verify:verify-ok", "verify",
     "verify-ok", "waiting-for-key", 0, "verify: verify-ok \"Flash compared OK"},
    {"verify_mismatch", Backup::OfAnother, Image::Demo, "", "2 enter y", "verify:verify-mismatch",
     "verify", "verify-mismatch", "waiting-for-key", 1,
     "verify: verify-mismatch \"Failure!  TORVANEX.BAK does NOT match Flash.\""},
    {"verify_failed", Backup::OfTheChip, Image::Demo, "--fault read-error@1", "2 enter y",
     "verify:verify-failed", "verify", "verify-failed", "waiting-for-key", 1,
     "verify: verify-failed \"Disk error.  Compare was not completed.\""},
    {"verify_not_found", Backup::None, Image::Demo, "", "2 enter y", "verify:verify-not-found",
     "verify", "verify-not-found", "waiting-for-key", 1,
     "verify: verify-not-found \"Incomplete.  TORVANEX.BAK cannot be found.\""},
    // Install.
    {"installed", Backup::None, Image::Demo, "", "3 enter y", "install:installed", "install",
     "installed", "waiting-for-key", 0,
     "install: installed \"Congratulations!  ZL BIOS (r) is now installed!\""},
    {"installed_and_restarted", Backup::None, Image::Demo, "", "3 enter y x", "install:installed",
     "install", "installed", "restarted", 0, "install: installed \"Congratulations!"},
    {"install_not_found", Backup::None, Image::None, "", "3 enter y", "install:install-not-found",
     "install", "install-not-found", "waiting-for-key", 1,
     "install: install-not-found \"Not installed.  ZL_TRVNX.BIO cannot be found.\""},
    {"install_size_error", Backup::None, Image::Short, "", "3 enter y",
     "install:install-size-error", "install", "install-size-error", "waiting-for-key", 1,
     "install: install-size-error \"Not installed.  ZL_TRVNX.BIO filesize is wrong.\""},
    {"install_disk_error", Backup::None, Image::Demo, "--fault read-error@1", "3 enter y",
     "install:install-disk-error", "install", "install-disk-error", "waiting-for-key", 1,
     "install: install-disk-error \"Disk error.  The BIOS was not installed.\""},
    {"install_rolled_back", Backup::None, Image::Demo, "--fault program-error@10010", "3 enter y",
     "install:rolled-back", "install", "rolled-back", "waiting-for-key", 1,
     "install: rolled-back \"Not installed.  Original bios image unchanged.\""},
    {"install_could_not_put_back", Backup::None, Image::Demo, "--fault bad-byte@100", "3 enter y",
     "install:could-not-put-back", "install", "could-not-put-back", "waiting-for-key", 1,
     "install: could-not-put-back \"Failure!  The Flash could not be put back.\" \"Do not power "
     "off; press a key and run Restore.\""},
    {"install_declined", Backup::None, Image::Demo, "", "3 enter n", "install:declined", "install",
     "declined", "waiting-for-key", 0, "install: declined |"},
    // Restore.
    {"restored", Backup::OfAnother, Image::Demo, "", "4 enter y", "restore:restored", "restore",
     "restored", "waiting-for-key", 0,
     "restore: restored \"Completed.  Flash restored from backup file.\""},
    {"restore_not_found", Backup::None, Image::Demo, "", "4 enter y", "restore:restore-not-found",
     "restore", "restore-not-found", "waiting-for-key", 1,
     "restore: restore-not-found \"Not restored.  TORVANEX.BAK cannot be found.\""},
    {"restore_size_error", Backup::Short, Image::Demo, "", "4 enter y",
     "restore:restore-size-error", "restore", "restore-size-error", "waiting-for-key", 1,
     "restore: restore-size-error \"Not restored.  TORVANEX.BAK filesize is wrong.\""},
    {"restore_disk_error", Backup::OfAnother, Image::Demo, "--fault read-error@1", "4 enter y",
     "restore:restore-disk-error", "restore", "restore-disk-error", "waiting-for-key", 1,
     "restore: restore-disk-error \"Disk error.  The BIOS was not restored.\""},
    {"restore_rolled_back", Backup::OfAnother, Image::Demo, "--fault program-error@10010",
     "4 enter y", "restore:rolled-back", "restore", "rolled-back", "waiting-for-key", 1,
     "restore: rolled-back \"Not installed.  Original bios image unchanged.\""},
    {"restore_could_not_put_back", Backup::OfAnother, Image::Demo, "--fault bad-byte@100",
     "4 enter y", "restore:could-not-put-back", "restore", "could-not-put-back", "waiting-for-key",
     1, "restore: could-not-put-back \"Failure!"},
    {"restore_declined", Backup::OfAnother, Image::Demo, "", "4 enter esc", "restore:declined",
     "restore", "declined", "waiting-for-key", 0, "restore: declined |"},
    // Start-up refusals: the key that ends the program, the rest never typed.
    {"refused_protected_mode", Backup::None, Image::Demo, "--v86", "1 enter y",
     "start-up:refused:protected-mode", "start-up", "refused:protected-mode", "exited", 1,
     "start-up: refused:protected-mode \"This program cannot be run from Protected-Mode.\" "
     "\"Please disable your Memory Manager (or whatever\" \"enabled P.M.), and then restart this "
     "program.\" | exited with code 0 | 2 keys not used: enter y |"},
    {"refused_board", Backup::None, Image::Demo, "--no-chipset", "", "start-up:refused:board",
     "start-up", "refused:board", "waiting-for-key", 1,
     "start-up: refused:board \"This program can only be used with an R86Tk motherboard.\""},
    {"refused_memory", Backup::None, Image::Demo, "--memory-kb 64", "", "start-up:refused:memory",
     "start-up", "refused:memory", "waiting-for-key", 1,
     "start-up: refused:memory \"There is insufficient memory to run this program.\""},
    {"refused_vpp", Backup::None, Image::Demo, "--no-vpp", "", "start-up:refused:vpp", "start-up",
     "refused:vpp", "waiting-for-key", 1,
     "start-up: refused:vpp \"The Flash programming voltage is switched off.\""},
    {"refused_mapping", Backup::None, Image::Demo, "--mapping direct --fault slow@E000", "",
     "start-up:refused:mapping", "start-up", "refused:mapping", "waiting-for-key", 1,
     "start-up: refused:mapping \"The Flash chip did not answer the mapping test clearly.\""},
    // Nothing asked of the loader.
    {"no_keys", Backup::None, Image::Demo, "", kNoKeysLeft, "", "none", "none", "waiting-for-key",
     0, "flashldr-sim: no result | waiting for a key |"},
    {"exit_from_the_menu", Backup::None, Image::Demo, "", "5 enter", "", "none", "none", "exited",
     0, "flashldr-sim: no result | exited with code 0 |"},
    // Power cuts asked for: the results before the cut decide.
    {"cut_at_the_question", Backup::None, Image::Demo, "", "3 enter power-cut", "", "install",
     "none", "power-cut", 0, "flashldr-sim: install: no result | power cut |"},
    {"cut_after_a_backup", Backup::None, Image::Demo, "--cut-at offset@0:0.5",
     "1 enter y enter 3 enter y", "backup:backup-complete", "install", "none", "power-cut", 0,
     "backup: backup-complete, install: no result | power cut |"},
    {"cut_after_a_mismatch", Backup::OfAnother, Image::Demo, "--cut-at offset@0:0.5",
     "2 enter y enter 3 enter y", "verify:verify-mismatch", "install", "none", "power-cut", 1,
     "verify: verify-mismatch, install: no result | power cut |"},
    // Several commands: the last result decides.
    {"backup_then_verify", Backup::None, Image::Demo, "", "1 enter y enter 2 enter y",
     "backup:backup-complete verify:verify-ok", "verify", "verify-ok", "waiting-for-key", 0,
     "backup: backup-complete, verify: verify-ok \"Flash compared OK"},
    {"a_failure_then_a_success", Backup::None, Image::Demo, "", "2 enter y enter 1 enter y",
     "verify:verify-not-found backup:backup-complete", "backup", "backup-complete",
     "waiting-for-key", 0, "verify: verify-not-found, backup: backup-complete \"Backup"},
    {"a_success_then_a_failure", Backup::OfAnother, Image::Demo, "--fault program-error@10010",
     "1 enter y y enter 4 enter y", "backup:backup-complete restore:rolled-back", "restore",
     "rolled-back", "waiting-for-key", 1,
     "backup: backup-complete, restore: rolled-back \"Not installed."},
    {"a_failure_then_declined", Backup::None, Image::Demo, "", "2 enter y enter 3 enter n",
     "verify:verify-not-found install:declined", "install", "declined", "waiting-for-key", 0,
     "verify: verify-not-found, install: declined |"},
};

// Runs the built simulator as a separate process, once per case and backend. The bool in the
// parameter selects the native backend.
class OutcomeRunTest : public testing::TestWithParam<std::tuple<OutcomeCase, bool>> {
protected:
    // Runs the simulator through the shell and returns its exit status, or -1 if it did not exit
    // normally, which matches no expected status. Stdin comes from /dev/null, so a run cannot wait
    // on a terminal. The report goes to r.json and stderr to err, both under root_ and beside the
    // board folder, not in it.
    int run(const std::string& arguments) {
        const std::string command = std::string("'") + FLASHLDR_SIM_PATH + "' --board '" +
                                    board().string() + "' " + arguments + " --report '" +
                                    (root_ / "r.json").string() + "' </dev/null >/dev/null 2>'" +
                                    (root_ / "err").string() + "'";
        // system() returns a wait status, not the exit status itself, so it has to be taken apart
        // with the W macros. A shell that cannot find the program reports 127, which fails the
        // comparison too.
        const int status = std::system(command.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    fs::path board() const { return root_ / "board"; }
    // Holds the text of the latest run, as each run() truncates the file. Read it after run() has
    // returned.
    std::string err() const { return read_text(root_ / "err"); }

    // Must stay above root_: members are initialised in the order declared, and root_ takes its
    // value from this one's path.
    test_support::TempFolder temp_{"outcome"};
    fs::path root_ = temp_.path();
};

TEST_P(OutcomeRunTest, exit_status_report_and_summary) {
    // Binds by reference to the parameter that gtest keeps for the test's lifetime, so the case is
    // not copied.
    const auto& [c, native] = GetParam();
    // Has to come before the changes below, which add to, replace or delete files in the disk
    // folder it sets up.
    app::BoardFolder::open(board());  // the demo chip (BIOS 1), BIOS 2 as ZL_TRVNX.BIO
    const fs::path disk = board() / "disk";
    const std::vector<uint8_t> short_file(1000, 0x5A);  // not a whole number of KB
    switch (c.backup) {
        case Backup::None:
            break;
        case Backup::OfTheChip:
            // The same BIOS as in the chip and in the same flash layout, so Verify finds them
            // equal.
            write_bytes(disk / "TORVANEX.BAK", app::to_flash_image(app::demo_bios(1)));
            break;
        case Backup::OfAnother:
            // BIOS 3 is neither the chip's BIOS 1 nor the image's BIOS 2, so Verify must report a
            // mismatch and Restore has something different to write.
            write_bytes(disk / "TORVANEX.BAK", app::to_flash_image(app::demo_bios(3)));
            break;
        case Backup::Short:
            write_bytes(disk / "TORVANEX.BAK", short_file);
            break;
    }
    if (c.image == Image::None) fs::remove(disk / "ZL_TRVNX.BIO");
    if (c.image == Image::Short) write_bytes(disk / "ZL_TRVNX.BIO", short_file);

    // "--native " brings its own trailing space. For backup_failed on the native backend this
    // gives: --native --fault not-ready --keys '1 enter y'.
    const std::string arguments =
        std::string(native ? "--native " : "") + c.options + " --keys '" + c.keys + "'";
    // EXPECT rather than ASSERT lets the report and summary be checked even when the status is
    // wrong. The simulator's stderr is added to the message to show why.
    EXPECT_EQ(run(arguments), c.status) << err();
    // parse() throws if the text is not JSON, and gtest turns the exception into a failure of this
    // case.
    const nlohmann::json r = nlohmann::json::parse(read_text(root_ / "r.json"));
    // Joins the report's results in order, with a space between entries and none at the ends, to
    // match the table's form: "backup:backup-complete verify:verify-ok".
    std::string results;
    for (const auto& result : r["results"]) {
        results += (results.empty() ? "" : " ") + result["command"].get<std::string>() + ":" +
                   result["result"].get<std::string>();
    }
    EXPECT_EQ(results, c.results);
    EXPECT_EQ(r["outcome"]["command"], c.command);
    EXPECT_EQ(r["outcome"]["result"], c.result);
    EXPECT_EQ(r["outcome"]["end"], c.end);
    // The report gives the end twice, at the top level and inside the outcome, and the two must
    // agree.
    EXPECT_EQ(r["end"], c.end);
    if (r["end"] == "exited") {
        // Checked for a refusal too: refused_protected_mode ends with exit_code 0 here although
        // the simulator's own status was 1.
        EXPECT_EQ(r["exit_code"], 0) << "the loader's own DOS return code stays in the report";
    }
    EXPECT_NE(err().find(c.summary), std::string::npos) << err();
}

// Combine pairs each case with false and true, so a new row in the table adds two tests.
INSTANTIATE_TEST_SUITE_P(Results, OutcomeRunTest,
                         testing::Combine(testing::ValuesIn(kOutcomeCases), testing::Bool()),
                         [](const auto& info) {
                             // The suffix keeps the two runs of a case apart, as gtest requires
                             // unique names: verify_ok_exe and verify_ok_native.
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "_native" : "_exe");
                         });

}  // namespace
