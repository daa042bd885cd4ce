// The window's status line on its own: the keys stay whole at the right with
// two blanks before them, and the left gives way in its order (backend, pace,
// the longer wording, then "..." with the pace kept).
#include "app/status_line.h"

#include <gtest/gtest.h>

#include <string>

#include "app/board_panel.h"

namespace {

// Takes 44 cells. With the blank after it and the two before it, an 80-column line has 33 cells
// for the state, leading blank included.
constexpr const char* kPoweredKeys = "F1 help  F5 fast  F9 power cut  Ctrl-\\ leave";
// Two cells longer than the powered keys, so at 80 columns the state has 31.
constexpr const char* kOffKeys = "Enter power on  F1 help  F5 fast  Ctrl-\\ leave";

struct StatusCase {
    const char* name;
    const char* backend;
    // Wordings of one state, longest first; a later one is used only when those before it don't
    // fit.
    std::vector<std::string> states;
    const char* keys;
    int width;
    const char* left;  // what the line must start with, then blanks, then the keys
};
// GoogleTest finds this by argument-dependent lookup and prints the case's name in failure
// messages instead of its raw bytes.
void PrintTo(const StatusCase& c, std::ostream* os) {
    *os << c.name;
}

class StatusLineTest : public testing::TestWithParam<StatusCase> {};

TEST_P(StatusLineTest, keys_whole_and_apart_from_the_state) {
    const StatusCase& c = GetParam();
    const std::string line = app::status_line({c.backend, "real", c.states, c.keys}, c.width);
    EXPECT_EQ(app::text_cells(line), c.width) << line;
    const std::string tail = std::string(c.keys) + " ";
    // Must be an ASSERT: the substr below subtracts the tail's length, which would wrap if the
    // line were shorter than the tail.
    ASSERT_TRUE(line.ends_with(tail)) << "the keys cut or moved: [" << line << "]";
    const std::string left = line.substr(0, line.size() - tail.size());
    EXPECT_TRUE(left.starts_with(c.left)) << "[" << line << "]";
    // A search starting past the end also gives npos, so this passes when the left is shorter than
    // expected; the checks around it catch that.
    EXPECT_EQ(left.find_first_not_of(' ', std::string(c.left).size()), std::string::npos)
        << "only blanks between the state and the keys: [" << line << "]";
    // Both sizes become int first, so a left that is too short gives a negative gap rather than a
    // huge unsigned one.
    EXPECT_GE(int(left.size()) - int(std::string(c.left).size()), app::kStatusGap)
        << "the state runs into the keys: [" << line << "]";
}

// The widths sit on the boundaries. " native | real | waiting for a key" is 34 cells against 33,
// so the backend goes. " restart: any key resets the board" is also 34: it fits at 81 columns
// without the pace, while at 80 the shorter wording fits in 32 with the pace back. The cut case
// fills its 33 exactly, "..." included.
INSTANTIATE_TEST_SUITE_P(
    Widths, StatusLineTest,
    testing::Values(
        StatusCase{"all_fits", "exe", {"running"}, kPoweredKeys, 80, " exe | real | running"},
        StatusCase{"backend_gives_way_at_80",
                   "native",
                   {"waiting for a key"},
                   kPoweredKeys,
                   80,
                   " real | waiting for a key"},
        StatusCase{"backend_gives_way_when_off",
                   "native",
                   {"board off: power cut"},
                   kOffKeys,
                   80,
                   " real | board off: power cut"},
        StatusCase{"pace_gives_way",
                   "native",
                   {"restart: any key resets the board", "any key resets the board"},
                   kPoweredKeys,
                   81,
                   " restart: any key resets the board"},
        StatusCase{"shorter_wording_before_no_pace",
                   "native",
                   {"restart: any key resets the board", "any key resets the board"},
                   kPoweredKeys,
                   80,
                   " real | any key resets the board"},
        StatusCase{"shorter_wording",
                   "exe",
                   {"board off: restarted the machine; Enter powers on the next boot",
                    "board off: restarted the machine", "off: restarted the machine"},
                   kOffKeys,
                   80,
                   " off: restarted the machine"},
        StatusCase{"cut_with_the_pace_kept",
                   "exe",
                   {"new board made in /tmp/a/very/long/folder/name/for/the/board"},
                   kPoweredKeys,
                   80,
                   " real | new board made in /tmp..."},
        StatusCase{"full_text_when_wide",
                   "native",
                   {"board off: restarted the machine; Enter powers on the next boot", "x"},
                   kOffKeys,
                   130,
                   " native | real | board off: restarted the machine; Enter powers on the next "
                   "boot"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StatusLineNarrowTest, keys_wider_than_the_line_are_all_it_shows) {
    const std::string line = app::status_line({"exe", "real", {"running"}, "Ctrl-\\ leave"}, 8);
    // The keys are cut from the right to 8 cells, and the state, gap and closing blank all go.
    EXPECT_EQ(line, "Ctrl-\\ l");
}

}  // namespace
