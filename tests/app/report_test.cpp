// The --report JSON and the --screen text of a board in a known state, over
// a fake session so that only the front end is under test.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "app/report.h"
#include "app/screen_text.h"
#include "sim/board.h"

namespace {

class FakeSession : public sim::Session {
public:
    explicit FakeSession(sim::BoardConfig config = {}) : board_(config) { board_.power_on(); }
    sim::RunEnd run() override { return sim::RunEnd::WaitingForKey; }
    const char* backend() const override { return "native"; }
    sim::Board& board() override { return board_; }
    std::string failure() const override { return "jump into nowhere at 1234:5678"; }
    std::string symbol_at(uint16_t, uint16_t) const override { return {}; }

private:
    sim::Board board_;
};

// Counts UTF-8 code points.
size_t characters(const std::string& text) {
    size_t count = 0;
    for (unsigned char c : text)
        count += (c & 0xC0) != 0x80;
    return count;
}

void put(sim::Board& board, int cell, uint8_t character, uint8_t attribute) {
    board.memory().write16(board.text_base() + uint32_t(cell) * 2,
                           uint16_t(attribute << 8 | character));
}

class ReportTest : public testing::Test {
protected:
    void SetUp() override {
        sim::Board& board = session_.board();
        put(board, 0, 0xC9, 0x78);                 // ╔ at row 0, column 0
        put(board, 79, 0xBB, 0x1B);                // ╗ at the end of row 0
        put(board, 80 + 5, 'A', 0x9F);             // blink bit set
        put(board, 1999, 0xB0, 0x07);              // ░ in the last cell
        board.memory().write16(0x23 * 4, 0x0123);  // offset
        board.memory().write16(0x23 * 4 + 2, 0x0ABC);
        board.memory().write16(0x24 * 4, 0xFFEE);
        board.memory().write16(0x24 * 4 + 2, 0x0800);
        board.crtc().set_cursor_cell(1840);
        board.cpu().interrupt_flag = true;
    }
    FakeSession session_;
};

TEST_F(ReportTest, has_every_field_in_its_shape) {
    app::RunOutcome outcome{sim::RunEnd::WaitingForKey, 3, {}};
    nlohmann::json report = nlohmann::json::parse(app::make_report(session_, outcome).dump());

    EXPECT_EQ(report["end"], "waiting-for-key");
    EXPECT_TRUE(report["exit_code"].is_null()) << "no exit yet";
    EXPECT_EQ(report["backend"], "native");
    EXPECT_EQ(report["video_mode"], 3);
    EXPECT_EQ(report["cursor"], 1840);
    EXPECT_EQ(report["interrupts_enabled"], true);
    EXPECT_EQ(report["vectors"]["23"], "0ABC:0123") << "segment first, then offset";
    EXPECT_EQ(report["vectors"]["24"], "0800:FFEE");
    EXPECT_EQ(report["keys_unused"], 3);
    EXPECT_TRUE(report["sim_time_ns"].is_number_unsigned());
    EXPECT_FALSE(report.contains("failure")) << "only a failed run has one";

    ASSERT_EQ(report["screen"].size(), 25u);
    ASSERT_EQ(report["attributes"].size(), 25u);
    for (int row = 0; row < 25; ++row) {
        EXPECT_EQ(characters(report["screen"][row]), 80u) << "row " << row;
        EXPECT_EQ(report["attributes"][row].get<std::string>().size(), 160u) << "row " << row;
    }
    std::string top = report["screen"][0];
    EXPECT_EQ(top.substr(0, 3), "\u2554");
    EXPECT_EQ(top.substr(top.size() - 3), "\u2557");
    EXPECT_EQ(report["screen"][1].get<std::string>().substr(5, 1), "A");
    std::string last = report["screen"][24];
    EXPECT_EQ(last.substr(last.size() - 3), "\u2591");

    EXPECT_EQ(report["attributes"][0].get<std::string>().substr(0, 2), "78");
    EXPECT_EQ(report["attributes"][0].get<std::string>().substr(158), "1B");
    EXPECT_EQ(report["attributes"][1].get<std::string>().substr(10, 2), "9F")
        << "uppercase hex, one byte a cell";
}

TEST_F(ReportTest, exited_run_has_its_code) {
    session_.board().dos().terminate(7);
    app::RunOutcome outcome{sim::RunEnd::Exited, 0, {}};
    nlohmann::json report = nlohmann::json::parse(app::make_report(session_, outcome).dump());
    EXPECT_EQ(report["end"], "exited");
    EXPECT_EQ(report["exit_code"], 7);
}

TEST_F(ReportTest, failed_run_says_why) {
    app::RunOutcome outcome{sim::RunEnd::Failed, 1, "jump into nowhere at 1234:5678"};
    nlohmann::json report = nlohmann::json::parse(app::make_report(session_, outcome).dump());
    EXPECT_EQ(report["end"], "failed");
    EXPECT_EQ(report["failure"], "jump into nowhere at 1234:5678");
}

TEST(MonoReportTest, screen_comes_from_the_monochrome_buffer_in_mode_7) {
    sim::BoardConfig config;
    config.equipment = sim::kEquipmentMono;
    config.video_mode = 0x07;
    FakeSession session(config);
    sim::Board& board = session.board();
    board.memory().write16(sim::kMonoTextBase, 0x7041);    // 'A' reverse
    board.memory().write16(sim::kColourTextBase, 0x1B42);  // 'B' in the other buffer
    nlohmann::json report =
        nlohmann::json::parse(app::make_report(session, app::RunOutcome{}).dump());
    EXPECT_EQ(report["video_mode"], 7);
    EXPECT_EQ(report["screen"][0].get<std::string>().substr(0, 1), "A");
    EXPECT_EQ(report["attributes"][0].get<std::string>().substr(0, 2), "70");
}

struct GlyphCase {
    uint8_t byte;
    const char* utf8;
};

class Cp437Test : public testing::TestWithParam<GlyphCase> {};

TEST_P(Cp437Test, decodes_to_the_glyph) {
    EXPECT_EQ(app::cp437().glyph(GetParam().byte), GetParam().utf8)
        << "byte " << int(GetParam().byte);
}

INSTANTIATE_TEST_SUITE_P(
    Bytes, Cp437Test,
    testing::Values(GlyphCase{0x00, " "}, GlyphCase{0x20, " "}, GlyphCase{0x41, "A"},
                    GlyphCase{0x7E, "~"}, GlyphCase{0x01, "\uFFFD"}, GlyphCase{0x1F, "\uFFFD"},
                    GlyphCase{0x80, "\u00C7"}, GlyphCase{0xB0, "\u2591"}, GlyphCase{0xB1, "\u2592"},
                    GlyphCase{0xB2, "\u2593"}, GlyphCase{0xB3, "\u2502"}, GlyphCase{0xC4, "\u2500"},
                    GlyphCase{0xC9, "\u2554"}, GlyphCase{0xCD, "\u2550"}, GlyphCase{0xDA, "\u250C"},
                    GlyphCase{0xD9, "\u2518"}, GlyphCase{0xDB, "\u2588"}, GlyphCase{0xE1, "\u00DF"},
                    GlyphCase{0xFA, "\u00B7"}, GlyphCase{0xFF, "\u00A0"}),
    [](const testing::TestParamInfo<GlyphCase>& info) {
        static const char kHex[] = "0123456789ABCDEF";
        return std::string("byte_") + kHex[info.param.byte >> 4] + kHex[info.param.byte & 0xF];
    });

TEST(Cp437AllTest, every_byte_is_one_character) {
    for (int byte = 0; byte < 256; ++byte) {
        EXPECT_EQ(characters(app::cp437().glyph(uint8_t(byte))), 1u) << "byte " << byte;
    }
}

}  // namespace
