// The campaign's slices (--shard K/N) split its cases between them, each case
// in one slice, whatever else is asked; --merge makes the slices' JSON into
// the table the whole run prints, and refuses slices that do not make one
// campaign.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "tests/common/files.h"
#include "tests/common/temp_folder.h"

namespace {

// What one run of the campaign program gave: its exit code, or -1 if it did not exit by itself,
// and its standard output alone.
struct Ran {
    int status;
    std::string out;
};

// Each call overwrites the same out.txt in the folder, so the text is read back before returning,
// and calls that share a folder must follow one another.
Ran campaign(const std::string& arguments, const std::filesystem::path& folder) {
    const std::filesystem::path out = folder / "out.txt";
    const std::string command = std::string(FLASHLDR_CAMPAIGN_PATH) + " " + arguments + " >" +
                                out.string() + " 2>/dev/null";
    const int status = std::system(command.c_str());
    // std::system returns a wait status, not the exit code, so it has to be unpacked. The -1
    // matches neither the 0 nor the 2 that the tests expect.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, test_support::read_text(out)};
}

// The newline ending the last line adds no empty entry, and empty text gives an empty list.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> list;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        list.push_back(line);
    return list;
}

// The table's rows without their time column.
std::vector<std::string> rows(const std::string& table) {
    std::vector<std::string> list;
    for (std::string line : lines(table)) {
        // Only data rows pass: the header is dropped by its first word, and a rule line such as
        // "|---" lacks the blank after the bar.
        if (!line.starts_with("| ") || line.starts_with("| sweep")) continue;
        // Searching back from size - 3 steps over the closing " |". In "| host | 12 | 3.1 |" (19
        // characters) the search starts at 16 and finds the bar at 11, leaving "| host | 12".
        list.push_back(line.substr(0, line.rfind(" |", line.size() - 3)));
    }
    return list;
}

class ShardTest : public testing::Test {
protected:
    // Built with the fixture for each test, so it can take the running test's name; it holds
    // out.txt and the slices' JSON.
    test_support::TempFolder root_{"shard"};
};

TEST_F(ShardTest, SlicesSplitTheCasesBetweenThem) {
    const std::string selection = "--list --sweep disk --sweep host --seed 4 --sample 50";
    const Ran whole = campaign(selection, root_.path());
    ASSERT_EQ(whole.status, 0) << whole.out;
    std::vector<std::string> expected = lines(whole.out);
    ASSERT_FALSE(expected.empty());
    std::vector<std::string> joined;
    // The number of jobs changes along with the slice, so the split must not depend on it.
    for (int k = 1; k <= 3; ++k) {
        const Ran slice =
            campaign(selection + " --shard " + std::to_string(k) + "/3 --jobs " + std::to_string(k),
                     root_.path());
        ASSERT_EQ(slice.status, 0) << slice.out;
        for (const std::string& line : lines(slice.out))
            joined.push_back(line);
    }
    // Slices list the cases in another order than the whole run, so both sides are sorted.
    // Duplicates stay in: a case in two slices makes joined too long, a lost one too short.
    std::sort(expected.begin(), expected.end());
    std::sort(joined.begin(), joined.end());
    EXPECT_EQ(joined, expected) << "the slices are not the whole campaign, each case once";
}

TEST_F(ShardTest, MergePrintsTheWholeRunsTable) {
    const std::filesystem::path a = root_.path() / "a.json";
    const std::filesystem::path b = root_.path() / "b.json";
    const std::string selection = "--sweep host --jobs 2";
    const Ran whole = campaign(selection, root_.path());
    ASSERT_EQ(campaign(selection + " --shard 1/2 --json " + a.string(), root_.path()).status, 0);
    ASSERT_EQ(campaign(selection + " --shard 2/2 --json " + b.string(), root_.path()).status, 0);
    const Ran merged = campaign("--merge " + a.string() + " " + b.string(), root_.path());
    // Compared with the whole run's status instead of 0, since a merge has to pass on the same
    // verdict.
    ASSERT_EQ(merged.status, whole.status) << merged.out;
    EXPECT_EQ(rows(merged.out), rows(whole.out)) << merged.out;
    // Without this, two empty tables would count as equal.
    ASSERT_FALSE(rows(whole.out).empty());

    EXPECT_EQ(campaign("--merge " + a.string(), root_.path()).status, 2)
        << "a campaign with a slice missing was merged";
    // The number of files is right here, but both are slice 1/2 and slice 2/2 is absent.
    EXPECT_EQ(campaign("--merge " + a.string() + " " + a.string(), root_.path()).status, 2)
        << "one slice was merged twice";
    // This one is slice 2/2, so together with a the numbering is complete; the seed is what tells
    // the two campaigns apart.
    const std::filesystem::path other = root_.path() / "other.json";
    ASSERT_EQ(
        campaign(selection + " --seed 9 --shard 2/2 --json " + other.string(), root_.path()).status,
        0);
    EXPECT_EQ(campaign("--merge " + a.string() + " " + other.string(), root_.path()).status, 2)
        << "slices of two campaigns were merged";
}

}  // namespace
