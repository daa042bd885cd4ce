// The command the campaign prints for a case reproduces it: run through the
// shell from a fresh folder, flashldr-sim leaves the board folder exactly as
// the case left its own (chip, CMOS, every file on the disk; the folder's
// lock names whoever used it last, so it is left out).
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "app/board_lock.h"
#include "bench/campaign/campaign.h"

namespace {
namespace fs = std::filesystem;
using campaign::Backend;

std::map<std::string, std::string> folder_contents(const fs::path& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file() || entry.path().filename() == app::kLockFileName) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        files[fs::relative(entry.path(), folder).string()] = bytes.str();
    }
    return files;
}

struct ReproCase {
    const char* name;
    campaign::Sweep (*sweep)();
    Backend backend;
    size_t sample;
};
void PrintTo(const ReproCase& c, std::ostream* os) {
    *os << c.name;
}

class ReproTest : public testing::TestWithParam<ReproCase> {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() /
                ("flashldr-repro-" + std::to_string(::getpid()) + "-" + GetParam().name);
        fs::remove_all(root_);
        fs::create_directories(root_);
    }
    void TearDown() override { fs::remove_all(root_); }
    fs::path root_;
};

TEST_P(ReproTest, PrintedCommandLeavesTheBoardTheCaseLeft) {
    const ReproCase& c = GetParam();
    campaign::Plan plan;
    plan.seed = 5;
    plan.sample = c.sample;
    std::vector<campaign::Case> cases = c.sweep().cases(plan, c.backend);
    campaign::take_sample(cases, plan, 0);
    ASSERT_FALSE(cases.empty());
    for (const campaign::Case& one : cases) {
        SCOPED_TRACE(one.name);
        const fs::path own = root_ / "case";
        const campaign::Verdict verdict = one.run(campaign::CaseEnv{own, {}});

        const fs::path again = root_ / "again";
        std::string command = verdict.repro;
        for (size_t at; (at = command.find(campaign::kReproFolder)) != std::string::npos;)
            command.replace(at, std::string(campaign::kReproFolder).size(), again.string());
        // 0 or 1: the run reached its end, whatever the loader's result (a
        // fault case's is often a failure); 2 to 4 would be the bench's trouble.
        const int status = std::system(("(" + command + ") >/dev/null 2>&1").c_str());
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) <= 1) << command;
        EXPECT_EQ(folder_contents(again), folder_contents(own))
            << "the command does not reproduce the case: " << command;
        fs::remove_all(own);
        fs::remove_all(again);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sweeps, ReproTest,
    testing::Values(ReproCase{"chip_native", campaign::chip_sweep, Backend::Native, 3},
                    ReproCase{"chip_exe", campaign::chip_sweep, Backend::Exe, 1},
                    ReproCase{"power_native", campaign::power_sweep, Backend::Native, 2},
                    ReproCase{"power_exe", campaign::power_sweep, Backend::Exe, 1},
                    ReproCase{"disk_native", campaign::disk_sweep, Backend::Native, 4},
                    ReproCase{"disk_exe", campaign::disk_sweep, Backend::Exe, 1},
                    ReproCase{"files_native", campaign::files_sweep, Backend::Native, 2},
                    ReproCase{"keys_native", campaign::key_sweep, Backend::Native, 2},
                    ReproCase{"keys_exe", campaign::key_sweep, Backend::Exe, 1},
                    ReproCase{"host_native", campaign::host_sweep, Backend::Native, 3},
                    ReproCase{"every_cut_native", campaign::every_cut_sweep, Backend::Native, 2}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
