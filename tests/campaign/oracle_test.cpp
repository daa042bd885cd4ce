// The oracle against what each command promises the user, on board folders
// made by hand: a command that keeps its promise passes, one that breaks it
// in the way a loader fault would is a violation.
#include <gtest/gtest.h>

#include <functional>

#include "app/board_folder.h"
#include "bench/campaign/campaign.h"

namespace {
using campaign::Command;
using campaign::FolderState;
using campaign::Result;

constexpr uint32_t kFlashBytes = 0x20000;
constexpr uint32_t kBootBlock = 0x1E000;

FolderState board() {
    FolderState state;
    state.flash = campaign::start_chip();
    const auto cmos = app::default_cmos();
    state.cmos.assign(cmos.begin(), cmos.end());
    state.disk[campaign::kImageName] = campaign::image_file(campaign::kImageBios, kFlashBytes);
    state.disk[campaign::kBackupName] = campaign::image_file(campaign::kOldBackupBios, kFlashBytes);
    return state;
}

campaign::Conditions conditions(const std::vector<std::string>& options) {
    std::vector<const char*> argv = {"flashldr-sim", "--native"};
    for (const std::string& o : options)
        argv.push_back(o.c_str());
    const app::CommandLine line = app::parse_command_line(int(argv.size()), argv.data());
    EXPECT_FALSE(line.exit_status) << line.message;
    return campaign::Conditions{line.options.board};
}

void installed(FolderState& after) {
    after.flash = campaign::chip_after_write(after.flash, after.disk[campaign::kImageName]);
    for (size_t i = 0x0E; i < after.cmos.size(); ++i)
        if (i != 0x32) after.cmos[i] = 0;
}

struct OracleCase {
    const char* name;
    Command command;
    Result result;
    std::vector<std::string> options;
    std::function<void(FolderState& after)> left;  // what the command left, from the board
    bool violation;
};
void PrintTo(const OracleCase& c, std::ostream* os) {
    *os << c.name;
}

class OracleTest : public testing::TestWithParam<OracleCase> {};

TEST_P(OracleTest, judges_what_the_user_is_left_with) {
    const OracleCase& c = GetParam();
    campaign::CommandRun run{c.command, c.result, false, board(), board()};
    c.left(run.after);
    const std::string why = campaign::judge_command(run, conditions(c.options));
    if (c.violation)
        EXPECT_FALSE(why.empty()) << "a broken promise passed";
    else
        EXPECT_TRUE(why.empty()) << why;
}

const std::vector<OracleCase> kCases = {
    {"backup_complete_copy_is_the_chip",
     Command::Backup,
     Result::Complete,
     {},
     [](FolderState& a) { a.disk[campaign::kBackupName] = app::to_flash_image(a.flash); },
     false},
    {"backup_complete_copy_in_chip_order",
     Command::Backup,
     Result::Complete,
     {},
     [](FolderState& a) { a.disk[campaign::kBackupName] = a.flash; },
     true},
    {"backup_complete_copy_is_zeros",
     Command::Backup,
     Result::Complete,
     {},
     [](FolderState& a) { a.disk[campaign::kBackupName].assign(kFlashBytes, 0); },
     true},
    {"backup_complete_work_file_left",
     Command::Backup,
     Result::Complete,
     {},
     [](FolderState& a) {
         a.disk[campaign::kBackupName] = app::to_flash_image(a.flash);
         a.disk[campaign::kBackupWorkName] = {1, 2, 3};
     },
     true},
    {"backup_failed_keeps_the_old_copy",
     Command::Backup,
     Result::DiskError,
     {"--disk-free", "1000"},
     [](FolderState&) {},
     false},
    {"backup_failed_loses_the_old_copy",
     Command::Backup,
     Result::DiskError,
     {"--disk-free", "1000"},
     [](FolderState& a) { a.disk.erase(campaign::kBackupName); },
     true},
    {"backup_failed_short_copy_left",
     Command::Backup,
     Result::DiskError,
     {"--disk-free", "1000"},
     [](FolderState& a) { a.disk[campaign::kBackupName].resize(1000); },
     true},
    {"backup_failed_on_a_healthy_disk",
     Command::Backup,
     Result::DiskError,
     {},
     [](FolderState&) {},
     true},
    {"verify_ok_on_a_chip_that_differs",
     Command::Verify,
     Result::VerifyOk,
     {},
     [](FolderState&) {},
     true},
    {"verify_mismatch_on_a_chip_that_differs",
     Command::Verify,
     Result::VerifyMismatch,
     {},
     [](FolderState&) {},
     false},
    {"verify_changes_the_flash",
     Command::Verify,
     Result::VerifyMismatch,
     {},
     [](FolderState& a) { a.flash[0x100] ^= 1; },
     true},
    {"install_complete_chip_is_the_image",
     Command::Install,
     Result::Complete,
     {},
     installed,
     false},
    {"install_complete_cmos_not_cleared",
     Command::Install,
     Result::Complete,
     {},
     [](FolderState& a) {
         const auto cmos = a.cmos;
         installed(a);
         a.cmos = cmos;
     },
     true},
    {"install_complete_one_byte_wrong",
     Command::Install,
     Result::Complete,
     {},
     [](FolderState& a) {
         installed(a);
         a.flash[0x1C000] ^= 0x10;
     },
     true},
    {"install_complete_boot_block_written",
     Command::Install,
     Result::Complete,
     {},
     [](FolderState& a) {
         installed(a);
         a.flash[kBootBlock] ^= 0x01;
     },
     true},
    {"install_image_file_changed",
     Command::Install,
     Result::Complete,
     {},
     [](FolderState& a) {
         installed(a);
         a.disk[campaign::kImageName][0] ^= 1;
     },
     true},
    {"rolled_back_chip_as_before",
     Command::Install,
     Result::RolledBack,
     {"--fault", "program-error@100"},
     [](FolderState&) {},
     false},
    {"rolled_back_chip_changed",
     Command::Install,
     Result::RolledBack,
     {"--fault", "program-error@100"},
     [](FolderState& a) { a.flash[0x1D000] = 0xFF; },
     true},
    {"rolled_back_with_nothing_wrong",
     Command::Install,
     Result::RolledBack,
     {},
     [](FolderState&) {},
     true},
    {"not_put_back_where_the_bad_byte_is",
     Command::Restore,
     Result::CouldNotPutBack,
     {"--fault", "bad-byte@1234"},
     [](FolderState& a) { a.flash[0x1234] = 0xFF; },
     false},
    {"not_put_back_beside_the_bad_byte",
     Command::Restore,
     Result::CouldNotPutBack,
     {"--fault", "bad-byte@1234"},
     [](FolderState& a) { a.flash[0x1235] = 0xFF; },
     true},
    {"not_put_back_in_the_bad_block",
     Command::Install,
     Result::CouldNotPutBack,
     {"--fault", "bad-block@1D800"},
     [](FolderState& a) { std::fill_n(a.flash.begin() + 0x1D000, 0x1000, 0x00); },
     false},
    {"not_put_back_after_a_program_error",
     Command::Install,
     Result::CouldNotPutBack,
     {"--fault", "program-error@1234"},
     [](FolderState& a) { a.flash[0x1234] = 0xFF; },
     true},
    {"restore_not_found_with_the_backup_there",
     Command::Restore,
     Result::NotFound,
     {},
     [](FolderState&) {},
     true},
};

INSTANTIATE_TEST_SUITE_P(Promises, OracleTest, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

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

TEST_P(RefusalTest, a_refusal_changes_nothing_and_has_its_reason) {
    const RefusalCase& c = GetParam();
    FolderState left = board();
    if (c.flash_changed) left.flash[0x0E000] ^= 0x01;
    const std::string why = campaign::judge_refusal(c.group, board(), left, conditions(c.options));
    if (c.violation)
        EXPECT_FALSE(why.empty()) << "a broken promise passed";
    else
        EXPECT_TRUE(why.empty()) << why;
}

INSTANTIATE_TEST_SUITE_P(
    StartUp, RefusalTest,
    testing::Values(RefusalCase{"vpp_off", "vpp", {"--no-vpp"}, false, false},
                    RefusalCase{"vpp_off_chip_changed", "vpp", {"--no-vpp"}, true, true},
                    RefusalCase{"vpp_on", "vpp", {}, false, true},
                    RefusalCase{"mapping_fault", "mapping", {"--fault", "slow@E000"}, false, false},
                    RefusalCase{"mapping_no_fault", "mapping", {}, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
