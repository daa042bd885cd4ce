// The --report JSON and the --screen text of a board in a known state, over
// a fake session so that only the front end is under test.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "app/report.h"
#include "app/screen_text.h"
#include "sim/board.h"
#include "tests/common/fake_session.h"

namespace {

// With a failure text, which a report shows only for a failed run.
class FakeSession : public test_support::FakeSession {
public:
    using test_support::FakeSession::FakeSession;
    std::string failure() const override { return "jump into nowhere at 1234:5678"; }
};

app::RunOutcome ended(sim::RunEnd end, size_t keys_unused = 0, std::string failure = {}) {
    app::RunOutcome outcome;
    outcome.end = end;
    outcome.keys_unused = keys_unused;
    outcome.failure = std::move(failure);
    return outcome;
}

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
    const app::RunOutcome outcome = ended(sim::RunEnd::WaitingForKey, 3);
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
    EXPECT_EQ(report["open_files"], 0);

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

TEST_F(ReportTest, counts_every_access_of_the_run_by_kind) {
    sim::Board& board = session_.board();
    board.trace().clear();
    for (int i = 0; i < 3 * int(sim::Trace::kRecentEvents); ++i)
        board.port_read(0x64, 1);  // more than the board keeps of the trace
    board.port_write(0x80, 0x5A, 1);
    board.port_write(0x80, 0xA5, 1);
    nlohmann::json counts = app::make_report(session_, {})["trace_counts"];
    EXPECT_EQ(counts, (nlohmann::json{{"port-read", 3 * sim::Trace::kRecentEvents},
                                      {"port-write", 2},
                                      {"memory-read", 0},
                                      {"memory-write", 0},
                                      {"service", 0},
                                      {"note", 0}}));
}

TEST_F(ReportTest, exited_run_has_its_code) {
    session_.board().dos().terminate(7);
    const app::RunOutcome outcome = ended(sim::RunEnd::Exited);
    nlohmann::json report = nlohmann::json::parse(app::make_report(session_, outcome).dump());
    EXPECT_EQ(report["end"], "exited");
    EXPECT_EQ(report["exit_code"], 7);
}

TEST_F(ReportTest, failed_run_says_why) {
    const app::RunOutcome outcome =
        ended(sim::RunEnd::Failed, 1, "jump into nowhere at 1234:5678");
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

// The flash-side fields, with the board driven through its buses as the
// loader would leave it.
struct FlashSideCase {
    const char* name;
    void (*drive)(sim::Board& board);
    const char* piix_4e;
    const char* config_address;
    bool a20;
    const char* flash_mode;
};

void PrintTo(const FlashSideCase& c, std::ostream* os) {
    *os << c.name;
}

constexpr uint16_t kConfigAddressPort = 0xCF8;
constexpr uint16_t kKbcData = 0x60;
constexpr uint16_t kKbcStatus = 0x64;

void kbc_write(sim::Board& board, uint16_t port, uint8_t value) {
    for (int reads = 0; reads < 1000 && (board.port_read(kKbcStatus, 1) & 0x02); ++reads) {
    }
    board.port_write(port, value, 1);
}

class FlashSideReportTest : public testing::TestWithParam<FlashSideCase> {};

TEST_P(FlashSideReportTest, shows_the_board_as_left) {
    FakeSession session;
    GetParam().drive(session.board());
    nlohmann::json report =
        nlohmann::json::parse(app::make_report(session, app::RunOutcome{}).dump());
    EXPECT_EQ(report["piix_4e"], GetParam().piix_4e);
    EXPECT_EQ(report["config_address"], GetParam().config_address);
    EXPECT_EQ(report["a20"], GetParam().a20);
    EXPECT_EQ(report["flash_mode"], GetParam().flash_mode);
}

INSTANTIATE_TEST_SUITE_P(
    Board, FlashSideReportTest,
    testing::Values(
        FlashSideCase{"power_on", [](sim::Board&) {}, "03", "00000000", false, "read-array"},
        // Register 4Eh written as a byte at 0CFEh: the latch shows its
        // read-write bits, the reserved ones read 0.
        FlashSideCase{"reg4e_written_latch_shows_its_bits",
                      [](sim::Board& b) {
                          b.port_write(kConfigAddressPort, 0xFF00384F, 4);
                          b.port_write(0xCFE, 0x47, 1);
                      },
                      "47", "8000384C", false, "read-array"},
        FlashSideCase{"a20_through_the_8042",
                      [](sim::Board& b) {
                          kbc_write(b, kKbcStatus, 0xD1);
                          kbc_write(b, kKbcData, 0xDF);
                          kbc_write(b, kKbcStatus, 0xFF);  // wait for the port to be taken
                      },
                      "03", "00000000", true, "read-array"},
        FlashSideCase{"identifier_mode", [](sim::Board& b) { b.flash().write(0x1FFFF, 0x90); },
                      "03", "00000000", false, "read-identifier"},
        FlashSideCase{"status_mode", [](sim::Board& b) { b.flash().write(0, 0x70); }, "03",
                      "00000000", false, "read-status"},
        FlashSideCase{"program_setup", [](sim::Board& b) { b.flash().write(0, 0x40); }, "03",
                      "00000000", false, "program-setup"},
        FlashSideCase{"erase_setup", [](sim::Board& b) { b.flash().write(0, 0x20); }, "03",
                      "00000000", false, "erase-setup"},
        // A program started and left: status mode, not read-array.
        FlashSideCase{"program_left_running",
                      [](sim::Board& b) {
                          b.flash().write(0x100, 0x40);
                          b.flash().write(0x100, 0x5A);
                      },
                      "03", "00000000", false, "read-status"},
        FlashSideCase{"back_to_read_array",
                      [](sim::Board& b) {
                          b.flash().write(0, 0x90);
                          b.flash().write(0, 0xFF);
                      },
                      "03", "00000000", false, "read-array"}),
    [](const auto& info) { return std::string(info.param.name); });

// The options' settings are what the board starts from.
TEST(FlashSideReportTest, starts_from_the_configured_latch_and_4eh) {
    sim::BoardConfig config;
    config.piix.xbcs = 0x44;
    config.piix.config_address = 0x80003800;
    FakeSession session(config);
    nlohmann::json report =
        nlohmann::json::parse(app::make_report(session, app::RunOutcome{}).dump());
    EXPECT_EQ(report["piix_4e"], "44");
    EXPECT_EQ(report["config_address"], "80003800");
}

// The chip's timing mode and seed, in the form --chip-timing takes.
TEST(ChipTimingReportTest, says_which_timing_and_seed_the_chip_had) {
    struct Case {
        sim::FlashTimingMode mode;
        uint64_t seed;
        const char* shown;
    };
    for (const Case& c : {Case{sim::FlashTimingMode::Typical, 1, "typical:1"},
                          Case{sim::FlashTimingMode::Max, 1, "max:1"},
                          Case{sim::FlashTimingMode::Spread, 90210, "spread:90210"}}) {
        sim::BoardConfig config;
        config.flash.timing_mode = c.mode;
        config.flash.seed = c.seed;
        FakeSession session(config);
        EXPECT_EQ(app::make_report(session, app::RunOutcome{})["chip_timing"], c.shown);
    }
}

// CMOS, the floppy DORs and the reset's snapshot, written through the ports
// the way the commands leave them before a restart.
class RestartReportTest : public testing::Test {
protected:
    void SetUp() override {
        sim::Board& b = session_.board();
        for (size_t i = 0; i < sim::kCmosBytes; ++i)
            b.cmos().bytes()[i] = uint8_t(0xA0 + i);
        cmos_write(0x0E, 0x00);
        cmos_write(0x7F, 0x5C);
        b.port_write(0x3F2, 0x00, 1);
        b.port_write(0x372, 0x1C, 1);
        b.flash().array()[0x1FFFF] = 0x3C;
    }
    void cmos_write(uint8_t index, uint8_t value) {
        session_.board().port_write(0x70, 0x80 | index, 1);  // NMI masked, as the loader does
        session_.board().port_write(0x71, value, 1);
    }
    void hard_reset() {
        session_.board().port_write(0xCF9, 0x02, 1);
        session_.board().port_write(0xCF9, 0x06, 1);
    }
    nlohmann::json report(sim::RunEnd end) {
        return nlohmann::json::parse(
            app::make_report(session_, ended(end)).dump());
    }
    FakeSession session_;
};

TEST_F(RestartReportTest, cmos_and_dors_as_written) {
    nlohmann::json r = report(sim::RunEnd::WaitingForKey);
    std::string cmos = r["cmos"];
    ASSERT_EQ(cmos.size(), 256u);
    EXPECT_EQ(cmos.substr(0, 4), "A0A1") << "byte 00h first, uppercase";
    EXPECT_EQ(cmos.substr(0x0E * 2, 2), "00");
    EXPECT_EQ(cmos.substr(0x0F * 2, 2), "AF");
    EXPECT_EQ(cmos.substr(0x7F * 2), "5C");
    EXPECT_EQ(r["floppy_dor"]["3F2"], "00");
    EXPECT_EQ(r["floppy_dor"]["372"], "1C");
    EXPECT_FALSE(r.contains("reset")) << "only a restarted run has one";
}

TEST_F(RestartReportTest, power_on_dors) {
    FakeSession fresh;
    nlohmann::json r = nlohmann::json::parse(app::make_report(fresh, app::RunOutcome{}).dump());
    EXPECT_EQ(r["floppy_dor"]["3F2"], "0C");
    EXPECT_EQ(r["floppy_dor"]["372"], "0C");
}

TEST_F(RestartReportTest, restarted_run_has_the_board_at_the_reset) {
    hard_reset();
    // What happens after the reset request is not what the next boot finds.
    cmos_write(0x10, 0x77);
    session_.board().flash().array()[0x1FFFF] = 0x00;
    nlohmann::json r = report(sim::RunEnd::Restarted);
    ASSERT_TRUE(r.contains("reset"));
    std::string cmos = r["reset"]["cmos"];
    ASSERT_EQ(cmos.size(), 256u);
    EXPECT_EQ(cmos.substr(0x0E * 2, 2), "00");
    EXPECT_EQ(cmos.substr(0x10 * 2, 2), "B0") << "the write after the reset is not in it";
    EXPECT_EQ(r["cmos"].get<std::string>().substr(0x10 * 2, 2), "77") << "cmos is the board now";
    std::string flash = r["reset"]["flash"];
    ASSERT_EQ(flash.size(), 2u * 131072) << "the whole chip, two digits a byte";
    EXPECT_EQ(flash.substr(0, 2), "FF") << "chip order: offset 0 first";
    EXPECT_EQ(flash.substr(flash.size() - 2), "3C");
}

TEST_F(RestartReportTest, no_reset_field_without_a_reset_request) {
    nlohmann::json r = report(sim::RunEnd::Restarted);
    EXPECT_FALSE(r.contains("reset")) << "nothing was taken to report";
    hard_reset();
    EXPECT_FALSE(report(sim::RunEnd::Exited).contains("reset"));
}

struct GlyphCase {
    uint8_t byte;
    const char* utf8;
};

void PrintTo(const GlyphCase& c, std::ostream* os) {
    *os << testing::PrintToString(c.byte);
}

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
