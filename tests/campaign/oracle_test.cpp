// The oracle against what each command promises the user, on board folders
// made by hand: a command that keeps its promise passes, one that breaks it
// in the way a loader fault would is a violation.
#include <gtest/gtest.h>

#include <functional>

#include "app/board_folder.h"
#include "bench/campaign/campaign.h"
#include "loader/console/texts.h"

namespace {
using app::LoaderCommand;
using campaign::FolderState;

constexpr uint32_t kFlashBytes = 0x20000;
// Chip addresses from here to the end, 2000h bytes, are the boot block.
constexpr uint32_t kBootBlock = 0x1E000;

// Each call builds a new, equal state, so a test can take one as "before" and change another as
// "after". The backup on the disk is of another BIOS than the image.
FolderState board() {
    FolderState state;
    state.flash = campaign::start_chip();
    const auto cmos = app::default_cmos();
    state.cmos.assign(cmos.begin(), cmos.end());
    state.disk[campaign::kImageName] = campaign::image_file(campaign::kImageBios, kFlashBytes);
    state.disk[campaign::kBackupName] = campaign::image_file(campaign::kOldBackupBios, kFlashBytes);
    return state;
}

// The conditions go through the program's real command-line parser, so a case writes them as a
// user would. argv keeps pointers into `options`, which outlives the parse. A misspelt option
// fails the test here but doesn't stop it.
campaign::Conditions conditions(const std::vector<std::string>& options) {
    std::vector<const char*> argv = {"flashldr-sim", "--native"};
    for (const std::string& o : options)
        argv.push_back(o.c_str());
    const app::CommandLine line = app::parse_command_line(int(argv.size()), argv.data());
    EXPECT_FALSE(line.exit_status) << line.message;
    return campaign::Conditions{line.options.board};
}

void installed(FolderState& after) {
    // The expected chip is worked out from the chip as it stood and the image on the disk. Cases
    // that spoil either one must do so after calling installed(), or the damage becomes part of
    // the expected result.
    after.flash = campaign::chip_after_write(after.flash, after.disk[campaign::kImageName]);
    // CMOS bytes 00h-0Dh and 32h keep their values; the others become zero.
    for (size_t i = 0x0E; i < after.cmos.size(); ++i)
        if (i != 0x32) after.cmos[i] = 0;
}

// `options` are the conditions the command ran under and decide what may excuse its result. `left`
// turns the starting board into what the command left behind.
struct OracleCase {
    const char* name;
    LoaderCommand command;
    const char* result;
    std::vector<std::string> options;
    std::function<void(FolderState& after)> left;  // what the command left, from the board
    bool violation;
};
// GoogleTest would otherwise print the struct as raw bytes; this makes it show the case's name.
void PrintTo(const OracleCase& c, std::ostream* os) {
    *os << c.name;
}

class OracleTest : public testing::TestWithParam<OracleCase> {};

TEST_P(OracleTest, JudgesWhatTheUserIsLeftWith) {
    const OracleCase& c = GetParam();
    // The two false values are run_ended and write_began: the command ran to its result. Before
    // and after start equal, so a `left` that does nothing means a command that changed nothing.
    campaign::CommandRun run{c.command, c.result, false, false, board(), board()};
    c.left(run.after);
    // The judge returns an empty string for a promise kept and the reason otherwise.
    const std::string why = campaign::judge_command(run, conditions(c.options));
    if (c.violation)
        EXPECT_FALSE(why.empty()) << "a broken promise passed";
    else
        EXPECT_TRUE(why.empty()) << why;
}

// Many cases come in pairs that differ in one detail, so both verdicts are tested. A failure must
// have a cause in the options: backup-failed passes with --disk-free 1000 and is a violation
// without it. A fault excuses just its own damage: bad-byte@1234 allows a wrong byte at 1234h but
// not at 1235h, and bad-block@1D800 allows the 1000h bytes from 1D000h. program-error@1234 does
// not excuse a byte left wrong, even at that address.
const std::vector<OracleCase> kCases = {
    {"backup_complete_copy_is_the_chip",
     LoaderCommand::Backup,
     "backup-complete",
     {},
     [](FolderState& a) { a.disk[campaign::kBackupName] = app::to_flash_image(a.flash); },
     false},
    {"backup_complete_copy_in_chip_order",
     LoaderCommand::Backup,
     "backup-complete",
     {},
     [](FolderState& a) { a.disk[campaign::kBackupName] = a.flash; },
     true},
    {"backup_complete_copy_is_zeros",
     LoaderCommand::Backup,
     "backup-complete",
     {},
     [](FolderState& a) { a.disk[campaign::kBackupName].assign(kFlashBytes, 0); },
     true},
    {"backup_complete_work_file_left",
     LoaderCommand::Backup,
     "backup-complete",
     {},
     [](FolderState& a) {
         // The backup file is in image order, not chip order, hence the conversion. The copy
         // itself is good here, so the leftover work file alone must cause the violation.
         a.disk[campaign::kBackupName] = app::to_flash_image(a.flash);
         a.disk[campaign::kBackupWorkName] = {1, 2, 3};
     },
     true},
    {"backup_failed_keeps_the_old_copy",
     LoaderCommand::Backup,
     "backup-failed",
     {"--disk-free", "1000"},
     [](FolderState&) {},
     false},
    {"backup_failed_loses_the_old_copy",
     LoaderCommand::Backup,
     "backup-failed",
     {"--disk-free", "1000"},
     [](FolderState& a) { a.disk.erase(campaign::kBackupName); },
     true},
    {"backup_failed_short_copy_left",
     LoaderCommand::Backup,
     "backup-failed",
     {"--disk-free", "1000"},
     [](FolderState& a) { a.disk[campaign::kBackupName].resize(1000); },
     true},
    {"backup_failed_on_a_healthy_disk",
     LoaderCommand::Backup,
     "backup-failed",
     {},
     [](FolderState&) {},
     true},
    {"verify_ok_on_a_chip_that_differs",
     LoaderCommand::Verify,
     "verify-ok",
     {},
     [](FolderState&) {},
     true},
    {"verify_mismatch_on_a_chip_that_differs",
     LoaderCommand::Verify,
     "verify-mismatch",
     {},
     [](FolderState&) {},
     false},
    {"verify_changes_the_flash",
     LoaderCommand::Verify,
     "verify-mismatch",
     {},
     [](FolderState& a) { a.flash[0x100] ^= 1; },
     true},
    {"install_complete_chip_is_the_image",
     LoaderCommand::Install,
     "installed",
     {},
     installed,
     false},
    {"install_complete_cmos_not_cleared",
     LoaderCommand::Install,
     "installed",
     {},
     [](FolderState& a) {
         // The old CMOS is saved first because installed() clears it. Putting it back leaves a
         // correct chip with stale settings, the single fault of this case.
         const auto cmos = a.cmos;
         installed(a);
         a.cmos = cmos;
     },
     true},
    {"install_complete_one_byte_wrong",
     LoaderCommand::Install,
     "installed",
     {},
     [](FolderState& a) {
         installed(a);
         // One flipped bit below the boot block, in the part an install writes, is enough for a
         // violation.
         a.flash[0x1C000] ^= 0x10;
     },
     true},
    {"install_complete_boot_block_written",
     LoaderCommand::Install,
     "installed",
     {},
     [](FolderState& a) {
         installed(a);
         // This is the first byte of the boot block, which an install must leave as it was.
         a.flash[kBootBlock] ^= 0x01;
     },
     true},
    {"install_image_file_changed",
     LoaderCommand::Install,
     "installed",
     {},
     [](FolderState& a) {
         installed(a);
         // The image is altered after installed() has used it, so the chip still matches the
         // original and only the file on the disk is wrong.
         a.disk[campaign::kImageName][0] ^= 1;
     },
     true},
    {"rolled_back_chip_as_before",
     LoaderCommand::Install,
     "rolled-back",
     {"--fault", "program-error@100"},
     [](FolderState&) {},
     false},
    {"rolled_back_chip_changed",
     LoaderCommand::Install,
     "rolled-back",
     {"--fault", "program-error@100"},
     [](FolderState& a) { a.flash[0x1D000] = 0xFF; },
     true},
    {"rolled_back_with_nothing_wrong",
     LoaderCommand::Install,
     "rolled-back",
     {},
     [](FolderState&) {},
     true},
    {"not_put_back_where_the_bad_byte_is",
     LoaderCommand::Restore,
     "could-not-put-back",
     {"--fault", "bad-byte@1234"},
     [](FolderState& a) { a.flash[0x1234] = 0xFF; },
     false},
    {"not_put_back_beside_the_bad_byte",
     LoaderCommand::Restore,
     "could-not-put-back",
     {"--fault", "bad-byte@1234"},
     [](FolderState& a) { a.flash[0x1235] = 0xFF; },
     true},
    {"not_put_back_in_the_bad_block",
     LoaderCommand::Install,
     "could-not-put-back",
     {"--fault", "bad-block@1D800"},
     [](FolderState& a) { std::fill_n(a.flash.begin() + 0x1D000, 0x1000, 0x00); },
     false},
    {"not_put_back_after_a_program_error",
     LoaderCommand::Install,
     "could-not-put-back",
     {"--fault", "program-error@1234"},
     [](FolderState& a) { a.flash[0x1234] = 0xFF; },
     true},
    {"restore_not_found_with_the_backup_there",
     LoaderCommand::Restore,
     "restore-not-found",
     {},
     [](FolderState&) {},
     true},
};

// The names become part of the test names, so they must be unique and use just letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Promises, OracleTest, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Install's success tells the user to move the jumper exactly when the chip's
// halves sit directly in the window.
struct InstallTextCase {
    const char* name;
    const char* mapping;
    uint16_t closing_item;
    bool violation;
};
void PrintTo(const InstallTextCase& c, std::ostream* os) {
    *os << c.name;
}

class InstallTextTest : public testing::TestWithParam<InstallTextCase> {};

TEST_P(InstallTextTest, TheClosingLineFitsTheMapping) {
    const InstallTextCase& c = GetParam();
    campaign::CommandRun run{LoaderCommand::Install, "installed", false, false, board(), board()};
    // The chip and CMOS are left as a good install leaves them, so the closing line is the one
    // thing that can be wrong.
    installed(run.after);
    // The judge sees the lines as the loader prints them: the success message, then the closing
    // line under test.
    run.lines = {app::loader_item_text(install_done_item), app::loader_item_text(c.closing_item)};
    const std::string why = campaign::judge_command(run, conditions({"--mapping", c.mapping}));
    if (c.violation)
        EXPECT_FALSE(why.empty()) << "the wrong closing line passed";
    else
        EXPECT_TRUE(why.empty()) << why;
}

INSTANTIATE_TEST_SUITE_P(
    Mappings, InstallTextTest,
    testing::Values(InstallTextCase{"direct_jumper", "direct", install_jumper_item, false},
                    InstallTextCase{"direct_restart", "direct", install_restart_item, true},
                    InstallTextCase{"exchanged_restart", "exchanged", install_restart_item, false},
                    InstallTextCase{"exchanged_jumper", "exchanged", install_jumper_item, true}),
    [](const testing::TestParamInfo<InstallTextCase>& info) { return info.param.name; });

// `group` is the kind of refusal. It needs a matching cause in `options`, and the flash must be
// untouched.
struct RefusalCase {
    const char* name;
    const char* group;
    std::vector<std::string> options;
    bool flash_changed;
    bool violation;
};
void PrintTo(const RefusalCase& c, std::ostream* os) {
    *os << c.name;
}

class RefusalTest : public testing::TestWithParam<RefusalCase> {};

TEST_P(RefusalTest, ARefusalChangesNothingAndHasItsReason) {
    const RefusalCase& c = GetParam();
    FolderState left = board();
    // A single flipped bit stands for a chip that was changed although the loader refused.
    if (c.flash_changed) left.flash[0x0E000] ^= 0x01;
    const std::string why = campaign::judge_refusal(c.group, board(), left, conditions(c.options));
    if (c.violation)
        EXPECT_FALSE(why.empty()) << "a broken promise passed";
    else
        EXPECT_TRUE(why.empty()) << why;
}

// The same refusal passes or fails by its cause: "vpp" is right with --no-vpp and wrong without
// it, and "mapping" needs the slow@E000 fault. A valid cause doesn't excuse a changed chip.
INSTANTIATE_TEST_SUITE_P(
    StartUp, RefusalTest,
    testing::Values(RefusalCase{"vpp_off", "vpp", {"--no-vpp"}, false, false},
                    RefusalCase{"vpp_off_chip_changed", "vpp", {"--no-vpp"}, true, true},
                    RefusalCase{"vpp_on", "vpp", {}, false, true},
                    RefusalCase{"mapping_fault", "mapping", {"--fault", "slow@E000"}, false, false},
                    RefusalCase{"mapping_no_fault", "mapping", {}, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

// interrupted-write.json across a command: what record_after wants, and
// whether a record the run left against it passes.
struct RecordCase {
    // In `result`, "none" means the power was cut before the command reported anything.
    const char* name;
    const char* result;
    bool run_ended;
    bool write_began;
    bool record_before;  // the folder held a record when the command started
    // The record the run left: none, the one wanted, the one the folder held
    // before, or one of another chip or command.
    enum class Left { None, Wanted, Before, OtherChip, OtherCommand } left;
    bool violation;
};
void PrintTo(const RecordCase& c, std::ostream* os) {
    *os << c.name;
}

class RecordTest : public testing::TestWithParam<RecordCase> {};

TEST_P(RecordTest, TheRecordOfAnInterruptedWrite) {
    const RecordCase& c = GetParam();
    campaign::CommandRun run{LoaderCommand::Install, c.result, c.run_ended,
                             c.write_began,          board(),  board()};
    // Inverting one byte gives a chip that surely differs from the board's, for the record of an
    // earlier write and for a record of the wrong chip.
    std::vector<uint8_t> earlier = board().flash;
    earlier[0x100] ^= 0xFF;
    // The earlier record differs from a new one in its chip, its command and its number, 7 against
    // 1234, so keeping it can't be confused with replacing it.
    const std::optional<app::CutRecord> was =
        c.record_before ? std::optional(app::make_cut_record(earlier, "restore", 7)) : std::nullopt;
    const std::optional<app::CutRecord> want = campaign::record_after(was, run, 1234);
    std::optional<app::CutRecord> left;
    switch (c.left) {
        case RecordCase::Left::None:
            break;
        case RecordCase::Left::Wanted:
            // If record_after wrongly wants nothing, a record is still left here. Otherwise none
            // would be compared with none, and the case would pass without a record at all.
            left = want ? want : app::make_cut_record(board().flash, "install", 1234);
            break;
        case RecordCase::Left::Before:
            left = was;
            break;
        case RecordCase::Left::OtherChip:
            // The command and number are right, and only the chip is wrong.
            left = app::make_cut_record(earlier, "install", 1234);
            break;
        case RecordCase::Left::OtherCommand:
            // Here the chip and number are right, and only the command is wrong.
            left = app::make_cut_record(board().flash, "restore", 1234);
            break;
    }
    const std::string why = campaign::judge_record(want, left);
    if (c.violation)
        EXPECT_FALSE(why.empty()) << "a broken promise passed";
    else
        EXPECT_TRUE(why.empty()) << why;
}

using Left = RecordCase::Left;
// A cut during the write leaves a record of the chip as it was before; a cut earlier leaves none.
// When a record already exists, a second cut keeps it, because the chip is by then half written. A
// finished install removes the record, while a rollback changes nothing: a record stays, and none
// is made.
INSTANTIATE_TEST_SUITE_P(
    InterruptedWrite, RecordTest,
    testing::Values(
        RecordCase{"cut_in_the_write_recorded", "none", true, true, false, Left::Wanted, false},
        RecordCase{"cut_in_the_write_unrecorded", "none", true, true, false, Left::None, true},
        RecordCase{"cut_recorded_with_the_chip_after", "none", true, true, false, Left::OtherChip,
                   true},
        RecordCase{"cut_recorded_for_another_command", "none", true, true, false,
                   Left::OtherCommand, true},
        RecordCase{"cut_before_the_write_begins", "none", true, false, false, Left::None, false},
        RecordCase{"cut_before_the_write_recorded", "none", true, false, false, Left::OtherChip,
                   true},
        RecordCase{"second_cut_keeps_the_first", "none", true, true, true, Left::Before, false},
        RecordCase{"second_cut_replaces_the_first", "none", true, true, true, Left::OtherCommand,
                   true},
        RecordCase{"installed_removes_it", "installed", false, true, true, Left::None, false},
        RecordCase{"installed_leaves_it", "installed", false, true, true, Left::OtherChip, true},
        RecordCase{"rolled_back_keeps_it", "rolled-back", false, true, true, Left::Before, false},
        RecordCase{"rolled_back_removes_it", "rolled-back", false, true, true, Left::None, true},
        RecordCase{"rolled_back_makes_one", "rolled-back", false, true, false, Left::OtherChip,
                   true}),
    [](const auto& info) { return std::string(info.param.name); });

// `last` is the result of the last command in the run, or "none" if no command gave one.
struct ExitCase {
    const char* last;
    int status;
    bool violation;
};

TEST(ExitStatusTest, ZeroAfterASuccessOneAfterAFailure) {
    // Declining, or leaving without a command, counts as success. The last four rows are
    // violations: a failure or refusal hidden behind 0, a success reported as 1, and a status of
    // 3, which fits no result.
    const ExitCase cases[] = {
        {"none", 0, false},
        {"backup-complete", 0, false},
        {"verify-ok", 0, false},
        {"installed", 0, false},
        {"restored", 0, false},
        {"declined", 0, false},
        {"rolled-back", 1, false},
        {"could-not-put-back", 1, false},
        {"verify-mismatch", 1, false},
        {"backup-failed", 1, false},
        {"refused:mapping", 1, false},
        {"rolled-back", 0, true},
        {"refused:vpp", 0, true},
        {"installed", 1, true},
        {"none", 3, true},
    };
    for (const ExitCase& c : cases) {
        const std::string why = campaign::judge_exit_status(c.status, c.last);
        // Comparing the two booleans covers both directions, a wrong status that passes and a
        // right one that is reported. EXPECT lets the remaining rows run after a failure.
        EXPECT_EQ(why.empty(), !c.violation) << c.last << " with exit status " << c.status;
    }
}

}  // namespace
