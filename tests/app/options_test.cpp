// flashldr-sim's command line: what each option puts into the run, and the
// exit status 2 with a message naming what was wrong.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/options.h"

namespace {

app::CommandLine parse(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "flashldr-sim");
    std::vector<const char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(argument.c_str());
    return app::parse_command_line(int(argv.size()), argv.data());
}

TEST(OptionsTest, defaults_run_interactive_on_the_default_board) {
    app::CommandLine line = parse({});
    ASSERT_FALSE(line.exit_status) << line.message;
    EXPECT_FALSE(line.options.keys.has_value());
    EXPECT_FALSE(line.options.report_file.has_value());
    EXPECT_FALSE(line.options.print_screen);
    EXPECT_EQ(line.options.board_folder.filename(), "board");
    EXPECT_EQ(line.options.board.equipment, sim::kEquipmentColour);
    EXPECT_EQ(line.options.board.video_mode, 0x03);
    EXPECT_EQ(line.options.backend,
              app::exe_backend_available() ? app::Backend::Exe : app::Backend::Native);
}

TEST(OptionsTest, scripted_run_options) {
    app::CommandLine line = parse({"--board", "/tmp/b", "--native", "--keys", "down ahead:enter",
                                   "--screen", "--report", "r.json"});
    ASSERT_FALSE(line.exit_status) << line.message;
    EXPECT_EQ(line.options.board_folder, "/tmp/b");
    EXPECT_EQ(line.options.backend, app::Backend::Native);
    ASSERT_TRUE(line.options.keys.has_value());
    ASSERT_EQ(line.options.keys->size(), 2u);
    EXPECT_EQ((*line.options.keys)[1].code, 0x1C0D);
    EXPECT_TRUE((*line.options.keys)[1].ahead);
    EXPECT_TRUE(line.options.print_screen);
    EXPECT_EQ(line.options.report_file, "r.json");
}

TEST(OptionsTest, empty_keys_is_a_scripted_run_without_keys) {
    app::CommandLine line = parse({"--keys", ""});
    ASSERT_FALSE(line.exit_status) << line.message;
    ASSERT_TRUE(line.options.keys.has_value()) << "--keys '' must not mean interactive";
    EXPECT_TRUE(line.options.keys->empty());
}

struct BoardCase {
    const char* name;
    std::vector<std::string> arguments;
    uint8_t equipment;
    uint8_t video_mode;
};

class BoardOptionTest : public testing::TestWithParam<BoardCase> {};

TEST_P(BoardOptionTest, sets_the_board_config) {
    app::CommandLine line = parse(GetParam().arguments);
    ASSERT_FALSE(line.exit_status) << line.message;
    EXPECT_EQ(line.options.board.equipment, GetParam().equipment);
    EXPECT_EQ(line.options.board.video_mode, GetParam().video_mode);
}

INSTANTIATE_TEST_SUITE_P(
    Options, BoardOptionTest,
    testing::Values(
        BoardCase{"display_mono", {"--display", "mono"}, 0x30, 0x03},
        BoardCase{"display_colour", {"--display", "colour"}, 0x20, 0x03},
        BoardCase{"equipment_raw", {"--equipment", "4D"}, 0x4D, 0x03},
        BoardCase{"equipment_0x_prefix", {"--equipment", "0x61"}, 0x61, 0x03},
        // --display changes only bits 4-5 of the byte --equipment gives.
        BoardCase{"display_over_equipment", {"--display", "mono", "--equipment", "4D"}, 0x7D, 0x03},
        BoardCase{"display_colour_over_equipment",
                  {"--equipment", "FF", "--display", "colour"},
                  0xEF,
                  0x03},
        BoardCase{"video_mode_13", {"--video-mode", "13"}, 0x20, 0x13},
        BoardCase{"video_mode_7_on_mono", {"--video-mode", "7", "--display", "mono"}, 0x30, 0x07}),
    [](const auto& info) { return std::string(info.param.name); });

struct ErrorCase {
    const char* name;
    std::vector<std::string> arguments;
    const char* named;  // what the message must name
};

class OptionErrorTest : public testing::TestWithParam<ErrorCase> {};

TEST_P(OptionErrorTest, exits_2_naming_the_problem) {
    app::CommandLine line = parse(GetParam().arguments);
    ASSERT_TRUE(line.exit_status) << "accepted";
    EXPECT_EQ(*line.exit_status, app::kExitUsage);
    EXPECT_NE(line.message.find(GetParam().named), std::string::npos) << line.message;
}

INSTANTIATE_TEST_SUITE_P(
    Options, OptionErrorTest,
    testing::Values(ErrorCase{"unknown_option", {"--colour"}, "--colour"},
                    ErrorCase{"display_value", {"--display", "green"}, "green"},
                    ErrorCase{"equipment_not_hex", {"--equipment", "3G"}, "3G"},
                    ErrorCase{"equipment_too_wide", {"--equipment", "130"}, "130"},
                    ErrorCase{"video_mode_empty", {"--video-mode", ""}, "--video-mode"},
                    ErrorCase{"video_mode_missing_value", {"--video-mode"}, "--video-mode"},
                    ErrorCase{"bad_key_token", {"--keys", "down enterr"}, "enterr"},
                    ErrorCase{"bad_ahead_token", {"--keys", "ahead:f13"}, "ahead:f13"},
                    ErrorCase{"native_and_exe", {"--native", "--exe", "X.EXE"}, "--native"},
                    ErrorCase{"stray_argument", {"board"}, "board"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(OptionsTest, help_exits_0_with_the_usage) {
    app::CommandLine line = parse({"--help"});
    ASSERT_TRUE(line.exit_status);
    EXPECT_EQ(*line.exit_status, app::kExitOk);
    for (const char* option : {"--board", "--native", "--exe", "--display", "--equipment",
                               "--video-mode", "--keys", "--screen", "--report"}) {
        EXPECT_NE(line.message.find(option), std::string::npos) << option;
    }
}

TEST(OptionsTest, exe_backend_is_chosen_only_when_built) {
    app::CommandLine line = parse({"--exe", FLASHLDR_EXE_PATH, "--keys", ""});
    if (app::exe_backend_available()) {
        ASSERT_FALSE(line.exit_status) << line.message;
        EXPECT_EQ(line.options.backend, app::Backend::Exe);
        EXPECT_EQ(line.options.exe_file, FLASHLDR_EXE_PATH);

        app::CommandLine missing = parse({"--exe", "/nonexistent/OTHER.EXE"});
        ASSERT_TRUE(missing.exit_status);
        EXPECT_EQ(*missing.exit_status, app::kExitUsage);
        EXPECT_NE(missing.message.find("/nonexistent/OTHER.EXE"), std::string::npos)
            << missing.message;
    } else {
        ASSERT_TRUE(line.exit_status);
        EXPECT_EQ(*line.exit_status, app::kExitUsage);
        EXPECT_NE(line.message.find("--exe"), std::string::npos) << line.message;
    }
}

}  // namespace
