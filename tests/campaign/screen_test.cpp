// What the campaign reads from the loader's screen: a command's Y prompt
// before and after its answer, a result group, a start-up refusal, among
// them the mapping test's, which the probe's mend brings.
#include <gtest/gtest.h>

#include "bench/campaign/campaign.h"

namespace {
using campaign::Command;
using campaign::Result;

// One string to put on the blank screen. Rows and columns count from 0, and the text runs
// rightward from its column: "Install:" at column 13 fills columns 13 to 20, so a prompt at column
// 23 leaves two blank cells after it.
struct Text {
    int row;
    int column;
    const char* text;
};

// A screen and the four readings expected from it. An unanswered prompt sets confirming; command
// is expected only where a result group stands beside the command's label; refusal is empty unless
// the result is Refused.
struct ScreenCase {
    const char* name;
    std::vector<Text> texts;
    Command confirming;
    Command command;
    Result result;
    const char* refusal;
};
// GoogleTest finds this by argument-dependent lookup and prints the name instead of the struct's
// raw bytes.
void PrintTo(const ScreenCase& c, std::ostream* os) {
    *os << c.name;
}

class ScreenTest : public testing::TestWithParam<ScreenCase> {};

// No loader runs here: the test writes text memory itself, so a failure lies in read_screen and
// not in what a run displayed.
TEST_P(ScreenTest, reads_what_the_loader_shows) {
    const ScreenCase& c = GetParam();
    sim::Board board;
    board.power_on();
    // A cell is two bytes, character first and attribute second, hence the factor 2. Blanking
    // every character first keeps whatever power-on left there from being read as text.
    for (int cell = 0; cell < sim::kScreenCells; ++cell)
        board.memory().write8(board.text_base() + 2 * uint32_t(cell), ' ');
    // The texts go in order, so a later one would overwrite an earlier one where they overlap. The
    // terminating zero is not written.
    for (const Text& t : c.texts)
        for (size_t i = 0; t.text[i]; ++i)
            board.memory().write8(
                board.text_base() + 2 * uint32_t(t.row * sim::kScreenColumns + t.column + int(i)),
                uint8_t(t.text[i]));
    // All four readings are compared, so each case also fixes what must not be seen on its screen.
    const campaign::ScreenSays says = campaign::read_screen(board);
    EXPECT_EQ(says.confirming, c.confirming);
    EXPECT_EQ(says.command, c.command);
    EXPECT_EQ(says.result, c.result);
    EXPECT_EQ(says.refusal, c.refusal);
}

// In the first two cases the answer cell is column 67 (23 plus the 44 characters of the prompt):
// blank means still asking, Y means answered. The rolled_back case has no command label, so its
// result must be read without one, and the refusals have no "Result:" label at all.
INSTANTIATE_TEST_SUITE_P(
    Screens, ScreenTest,
    testing::Values(ScreenCase{"install_prompt",
                               {{18, 13, "Install:"},
                                {18, 23, "Press Y to commence, any other key to abort "}},
                               Command::Install,
                               Command::None,
                               Result::None,
                               ""},
                    ScreenCase{"install_prompt_answered",
                               {{18, 13, "Install:"},
                                {18, 23, "Press Y to commence, any other key to abort Y"},
                                {19, 23, "Please Wait..."}},
                               Command::None,
                               Command::None,
                               Result::None,
                               ""},
                    ScreenCase{"restore_done",
                               {{18, 13, "Restore:"},
                                {18, 23, "Press Y to commence, any other key to abort Y"},
                                {19, 13, "Result:"},
                                {19, 23, "Completed.  Flash restored from backup file."},
                                {20, 23, "Press any key to restart your computer..."}},
                               Command::None,
                               Command::Restore,
                               Result::Complete,
                               ""},
                    ScreenCase{"rolled_back",
                               {{19, 13, "Result:"},
                                {19, 23, "Not installed.  Original bios image unchanged."}},
                               Command::None,
                               Command::None,
                               Result::RolledBack,
                               ""},
                    ScreenCase{"vpp_refusal",
                               {{18, 15, "The Flash programming voltage is switched off."},
                                {19, 15, "Please enable writing to the Flash on the board,"},
                                {20, 15, "and then restart this program."}},
                               Command::None,
                               Command::None,
                               Result::Refused,
                               "vpp"},
                    ScreenCase{"mapping_refusal",
                               {{18, 15, "The Flash chip did not answer the mapping test clearly."},
                                {19, 15, "The Flash was not changed.  Please check the board,"},
                                {20, 15, "and then restart this program."}},
                               Command::None,
                               Command::None,
                               Result::Refused,
                               "mapping"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
