// The every-cut sweep forks one uninterrupted run at each operation: the chip
// a cut halfway through that operation leaves must be the chip the printed
// command leaves, which replays the run from power-on with --cut-at there.
#include <gtest/gtest.h>

#include <unistd.h>

#include "bench/campaign/capture.h"
#include "tests/common/temp_folder.h"

namespace {
namespace fs = std::filesystem;

struct ForkCase {
    const char* name;
    const char* board;
    std::vector<std::string> options;
    std::vector<std::string> keys;
};
void PrintTo(const ForkCase& c, std::ostream* os) {
    *os << c.name;
}

class ForkTest : public testing::TestWithParam<ForkCase> {
protected:
    test_support::TempFolder root_{"fork"};
};

// The operations worth a replay: the first, every erase, the first program
// after the last erase, one in the middle and the last.
std::vector<size_t> picks(const campaign::Capture& capture) {
    std::vector<size_t> points = {0};
    size_t last_erase = 0;
    for (size_t i = 0; i < capture.points.size(); ++i)
        if (capture.points[i].operation.kind == sim::FlashOperationKind::Erase) {
            points.push_back(i);
            last_erase = i;
        }
    points.push_back(last_erase + 1);
    points.push_back(capture.points.size() / 2);
    points.push_back(capture.points.size() - 1);
    return points;
}

TEST_P(ForkTest, ForkLeavesTheChipTheReplayedCutLeaves) {
    const ForkCase& c = GetParam();
    const campaign::Step step{c.options, c.keys};
    const auto capture = campaign::capture_run(c.board, step, root_.path() / "capture", true);
    ASSERT_GT(capture->points.size(), 4u) << "the run erased and programmed nothing";
    for (size_t point : picks(*capture)) {
        SCOPED_TRACE("operation " + std::to_string(capture->points[point].operation.number) + ", " +
                     capture->cut_option(point));
        const fs::path replay = root_.path() / "replay";
        campaign::write_board(c.board, replay);
        campaign::Step cut = step;
        cut.options.push_back("--cut-at");
        cut.options.push_back(capture->cut_option(point));
        campaign::Run run(replay, campaign::Backend::Native, cut);
        const app::RunOutcome outcome = run.run_script(run.keys());
        ASSERT_EQ(outcome.end, sim::RunEnd::PowerCut) << "the replay's cut never came";
        const std::vector<uint8_t> forked = capture->chip_at(point);
        const std::vector<uint8_t>& replayed = run.board().flash().array();
        size_t differ = 0;
        for (size_t i = 0; i < forked.size(); ++i)
            differ += forked[i] != replayed[i];
        EXPECT_EQ(differ, 0u) << "the fork's chip is not the one the replayed cut leaves";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Commands, ForkTest,
    testing::Values(
        ForkCase{"install_direct", "backed-up", {}, {"3", "enter", "y"}},
        ForkCase{"install_exchanged", "backed-up", {"--mapping", "exchanged"}, {"3", "enter", "y"}},
        ForkCase{"restore_direct", "old-backup", {}, {"4", "enter", "y"}},
        ForkCase{"restore_short_image", "image-33k", {}, {"4", "enter", "y"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
