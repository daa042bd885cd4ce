// The board options' values as the command line spells them (app/board_grammar.h):
// each kind of fault, a power cut's moment, the chip's timing, the mapping and
// the hex and decimal numbers inside them, what each text reads as and what
// it refuses, and the texts the report and the panel write reading back.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

#include "app/board_grammar.h"
#include "tests/common/case_name.h"

namespace {

using sim::FlashConfig;
using sim::FlashFaultKind;
using sim::PowerCut;
using sim::PowerCutAt;

// --- numbers --------------------------------------------------------------------------

TEST(HexText, AChipOffsetWithOrWithoutItsMarks) {
    EXPECT_EQ(app::parse_hex("1C000"), 0x1C000u);
    EXPECT_EQ(app::parse_hex("0x1c000"), 0x1C000u);
    EXPECT_EQ(app::parse_hex("0X1C000"), 0x1C000u);
    EXPECT_EQ(app::parse_hex("1C000h"), 0x1C000u);
    EXPECT_EQ(app::parse_hex("0"), 0u);
    // Sixteen digits fill 64 bits. The refused text of seventeen digits below is 2^64, which would
    // wrap to 0 if the overflow went unnoticed.
    EXPECT_EQ(app::parse_hex("FFFFFFFFFFFFFFFF"), UINT64_MAX);
    // Marks need digits, so "h" and "0x" alone are refused, and only one mark may be used: "0x1Ch"
    // has both. Signs and inner spaces are refused as well.
    for (const char* text :
         {"", "h", "0x", "0x1Ch", "1C 000", "-1", "+1", "1G", "10000000000000000"})
        EXPECT_FALSE(app::parse_hex(text)) << '"' << text << '"';
}

TEST(HexText, AFieldTakesExactlyItsWidth) {
    EXPECT_EQ(app::parse_hex_field("30", 2), 0x30u);
    // The width counts the digits after an optional 0x, so "0x30" fills two while "0x7" has only
    // one. A trailing h is refused here although parse_hex takes it.
    EXPECT_EQ(app::parse_hex_field("0x30", 2), 0x30u);
    EXPECT_EQ(app::parse_hex_field("122E8086", 8), 0x122E8086u);
    for (const char* text : {"7", "070", "0x7", "30h", "0x", "3g", ""})
        EXPECT_FALSE(app::parse_hex_field(text, 2)) << '"' << text << '"';
}

TEST(DecimalText, DigitsOnly) {
    EXPECT_EQ(app::parse_decimal("640"), 640u);
    EXPECT_EQ(app::parse_decimal("18446744073709551615"), UINT64_MAX);
    // The last text is one more than UINT64_MAX and must be refused, not wrapped to 0.
    for (const char* text : {"", "-1", "+1", "1.5", "0x10", "12k", "18446744073709551616"})
        EXPECT_FALSE(app::parse_decimal(text)) << '"' << text << '"';
}

TEST(MappingText, TheTwoMappingsByName) {
    EXPECT_EQ(app::parse_flash_mapping("direct"), sim::FlashMapping::Direct);
    EXPECT_EQ(app::parse_flash_mapping("exchanged"), sim::FlashMapping::Exchanged);
    EXPECT_FALSE(app::parse_flash_mapping("swapped"));
    EXPECT_FALSE(app::parse_flash_mapping("Direct"));
}

// --- power cuts -------------------------------------------------------------------------

struct TextCase {
    const char* text;
    // When false, the fields after it are placeholders that the test never reads.
    bool ok;
    PowerCutAt at;
    // Nanoseconds for a time, a count starting at 1 for a program, a chip offset for an offset.
    uint64_t value;
    double fraction;
};
void PrintTo(const TextCase& c, std::ostream* os) {
    *os << '"' << c.text << '"';
}

class PowerCutTextTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(PowerCutTextTest, KindAtValueWithAFraction) {
    const TextCase& c = GetParam();
    const std::optional<PowerCut> cut = app::parse_power_cut(c.text);
    // This also guards the dereferences below, since reading an empty optional is undefined. A
    // text that was rightly refused has nothing more to check.
    ASSERT_EQ(cut.has_value(), c.ok) << c.text;
    if (!c.ok) return;
    EXPECT_EQ(cut->at, c.at);
    EXPECT_EQ(cut->value, c.value);
    // Compared without a tolerance: "0.9" has to parse to the very double the compiler makes of
    // 0.9.
    EXPECT_EQ(cut->fraction, c.fraction);
    // Only the value is compared after writing the cut as text and parsing it again; the moment's
    // kind and the fraction are not.
    EXPECT_EQ(app::parse_power_cut(app::power_cut_text(*cut))->value, c.value) << "round trip";
}

// A bare time is in nanoseconds and a unit scales it: 250us is 250 x 1000 = 250000. Offsets are
// hex and end at 1FFFFh, so 20000 is one past the chip. A fraction is 0.5 unless given, may be 0
// but neither 1 nor negative, and is refused after a time. Programs count from 1, so program@0 is
// refused.
INSTANTIATE_TEST_SUITE_P(
    Texts, PowerCutTextTest,
    ::testing::Values(TextCase{"time@1500", true, PowerCutAt::Time, 1500, 0.5},
                      TextCase{"time@250us", true, PowerCutAt::Time, 250'000, 0.5},
                      TextCase{"time@40ms", true, PowerCutAt::Time, 40'000'000, 0.5},
                      TextCase{"time@2s", true, PowerCutAt::Time, 2'000'000'000, 0.5},
                      TextCase{"program@1000", true, PowerCutAt::Program, 1000, 0.5},
                      TextCase{"program@7:0.25", true, PowerCutAt::Program, 7, 0.25},
                      TextCase{"offset@1C000", true, PowerCutAt::ChipOffset, 0x1C000, 0.5},
                      TextCase{"offset@0x0E000:0", true, PowerCutAt::ChipOffset, 0xE000, 0.0},
                      TextCase{"offset@1FFFFh:0.9", true, PowerCutAt::ChipOffset, 0x1FFFF, 0.9},
                      TextCase{"offset@20000", false, {}, 0, 0},
                      TextCase{"offset@1C000:1", false, {}, 0, 0},
                      TextCase{"offset@1C000:-0.1", false, {}, 0, 0},
                      TextCase{"program@0", false, {}, 0, 0}, TextCase{"program@", false, {}, 0, 0},
                      TextCase{"time@5min", false, {}, 0, 0},
                      TextCase{"time@1ms:0.5", false, {}, 0, 0},
                      TextCase{"melt@100", false, {}, 0, 0}, TextCase{"offset", false, {}, 0, 0}),
    [](const auto& info) { return test_support::case_name(info.param.text); });

// --- the chip's timing ------------------------------------------------------------------

struct TimingTextCase {
    const char* text;
    bool ok;
    sim::FlashTimingMode mode;
    uint64_t seed;  // after parsing into a config whose seed was 7
    // The text written back carries the seed even where the input left it out: "max" comes back as
    // "max:7".
    const char* shown;
};
void PrintTo(const TimingTextCase& c, std::ostream* os) {
    *os << '"' << c.text << '"';
}

class FlashTimingTextTest : public ::testing::TestWithParam<TimingTextCase> {};

TEST_P(FlashTimingTextTest, ModeAndOptionalSeed) {
    const TimingTextCase& c = GetParam();
    FlashConfig config;
    // Setting a seed beforehand separates two cases: "spread" leaves it at 7, while "spread:42"
    // replaces it.
    config.seed = 7;
    ASSERT_EQ(app::parse_flash_timing(c.text, config), c.ok);
    if (!c.ok) {
        // A refused text must not be half applied: "spread:x" names a valid mode, yet the mode may
        // not change because the seed after it is bad.
        EXPECT_EQ(config.timing_mode, sim::FlashTimingMode::Typical) << "left as it was";
        EXPECT_EQ(config.seed, 7u);
        return;
    }
    EXPECT_EQ(config.timing_mode, c.mode);
    EXPECT_EQ(config.seed, c.seed);
    EXPECT_EQ(app::flash_timing_text(config), c.shown);
    FlashConfig again;
    ASSERT_TRUE(app::parse_flash_timing(app::flash_timing_text(config), again));
    EXPECT_EQ(again.timing_mode, c.mode) << "the text reads back";
    EXPECT_EQ(again.seed, c.seed);
}

// Zero counts as a given seed, so "max:0" replaces the 7. The largest 64-bit seed is accepted and
// one more is refused. A colon with nothing after it is an error, not a missing seed, and mode
// names must match in case.
INSTANTIATE_TEST_SUITE_P(
    Texts, FlashTimingTextTest,
    ::testing::Values(
        TimingTextCase{"typical", true, sim::FlashTimingMode::Typical, 7, "typical:7"},
        TimingTextCase{"max", true, sim::FlashTimingMode::Max, 7, "max:7"},
        TimingTextCase{"spread", true, sim::FlashTimingMode::Spread, 7, "spread:7"},
        TimingTextCase{"spread:42", true, sim::FlashTimingMode::Spread, 42, "spread:42"},
        TimingTextCase{"max:0", true, sim::FlashTimingMode::Max, 0, "max:0"},
        TimingTextCase{"typical:18446744073709551615", true, sim::FlashTimingMode::Typical,
                       18446744073709551615u, "typical:18446744073709551615"},
        TimingTextCase{"spread:", false, {}, 0, ""}, TimingTextCase{"spread:x", false, {}, 0, ""},
        TimingTextCase{"spread:-1", false, {}, 0, ""},
        TimingTextCase{"spread:18446744073709551616", false, {}, 0, ""},
        TimingTextCase{"Spread", false, {}, 0, ""}, TimingTextCase{"fast", false, {}, 0, ""},
        TimingTextCase{"", false, {}, 0, ""}),
    [](const auto& info) {
        // GoogleTest does not accept an empty test name, so a text whose first character is the
        // terminator is called "empty" instead.
        return *info.param.text ? test_support::case_name(info.param.text) : std::string("empty");
    });

// --- chip faults ------------------------------------------------------------------------

struct ParseCase {
    const char* text;
    bool ok;
    FlashFaultKind kind;
    uint32_t offset;
};

void PrintTo(const ParseCase& c, std::ostream* os) {
    *os << '"' << c.text << '"';
}

class FlashFaultParseTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(FlashFaultParseTest, KindAtHexOffset) {
    const ParseCase& c = GetParam();
    auto fault = app::parse_flash_fault(c.text);
    ASSERT_EQ(fault.has_value(), c.ok) << c.text;
    if (!c.ok) return;
    EXPECT_EQ(fault->kind, c.kind);
    EXPECT_EQ(fault->offset, c.offset);
    // Checks that flash_fault_name gives back the spelling that was parsed. The substring runs up
    // to and including the '@': in "slow-erase@1D000" that is index 10, so the first 11 characters
    // are compared.
    EXPECT_EQ(std::string(app::flash_fault_name(fault->kind)) + "@",
              std::string(c.text).substr(0, std::string(c.text).find('@') + 1));
}

// The whole kind name has to be matched, since "slow" and "slow-erase" are different faults.
// Offsets are hex, so bad-block@100 means 256; 0 is valid, 1FFFFh is the last byte and 20000 is
// refused. Each kind needs an offset, so a bare "silent" is refused.
INSTANTIATE_TEST_SUITE_P(
    Texts, FlashFaultParseTest,
    ::testing::Values(ParseCase{"program-error@1C000", true, FlashFaultKind::ProgramError, 0x1C000},
                      ParseCase{"bad-byte@0", true, FlashFaultKind::BadByte, 0},
                      ParseCase{"slow@0x0E123", true, FlashFaultKind::Slow, 0xE123},
                      ParseCase{"stuck@1FFFFh", true, FlashFaultKind::Stuck, 0x1FFFF},
                      ParseCase{"slow-erase@1D000", true, FlashFaultKind::SlowErase, 0x1D000},
                      ParseCase{"erase-error@1D000", true, FlashFaultKind::EraseError, 0x1D000},
                      ParseCase{"bad-block@100", true, FlashFaultKind::BadBlock, 0x100},
                      ParseCase{"verify@abc", true, FlashFaultKind::Verify, 0xABC},
                      ParseCase{"silent@1BFFF", true, FlashFaultKind::Silent, 0x1BFFF},
                      ParseCase{"silent", false, {}, 0}, ParseCase{"verify@20000", false, {}, 0},
                      ParseCase{"verify@", false, {}, 0}, ParseCase{"verify", false, {}, 0},
                      ParseCase{"melt@100", false, {}, 0}, ParseCase{"slow@12g", false, {}, 0}),
    [](const auto& info) { return test_support::case_name(info.param.text); });

// --- disk faults ----------------------------------------------------------------------

TEST(DosFaultText, ParsesEveryKind) {
    const auto read = app::parse_dos_fault("read-error@3");
    ASSERT_TRUE(read);
    EXPECT_EQ(read->kind, sim::DosFaultKind::ReadError);
    EXPECT_EQ(read->call, 3u);
    EXPECT_EQ(read->attempts, 1u) << "one failing attempt unless told";
    // The number before the colon is the call and the one after it the attempts: here call 2 and
    // five attempts.
    EXPECT_EQ(app::parse_dos_fault("write-error@2:5")->attempts, 5u);
    // For open-error the number after the '@' is the error code, not a call as in the read, write
    // and close faults.
    EXPECT_EQ(app::parse_dos_fault("open-error@4")->code, 4);
    EXPECT_EQ(app::parse_dos_fault("not-ready")->kind, sim::DosFaultKind::NotReady);
    EXPECT_EQ(app::parse_dos_fault("write-protect")->kind, sim::DosFaultKind::WriteProtected);
    const auto close = app::parse_dos_fault("close-error@4:2");
    ASSERT_TRUE(close);
    EXPECT_EQ(close->kind, sim::DosFaultKind::CloseError);
    EXPECT_EQ(close->call, 4u);
    EXPECT_EQ(close->attempts, 2u);
    // Here a file name follows the '@' and the new size the colon; 131071 is one byte short of a
    // 128 KB image.
    const auto cut = app::parse_dos_fault("truncate@TORVANEX.BAK:131071");
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->name, "TORVANEX.BAK");
    EXPECT_EQ(cut->size, 131071u);
}

TEST(DosFaultText, RefusesMalformedOnes) {
    // Calls, attempts and error codes start at 1, so 0 is refused. not-ready takes no argument,
    // and truncate needs both a size and a name without a path. program-error is a chip fault,
    // which parse_flash_fault reads instead. Kept in 32 bits, 4294967297 would wrap to call 1 and
    // 4294967296 to size 0.
    for (const char* text :
         {"", "read-error", "read-error@", "read-error@0", "read-error@x", "read-error@2:0",
          "close-error", "close-error@0", "close-error@1:0", "open-error@0", "open-error@70000",
          "not-ready@1", "truncate@A.BAK", "truncate@../A.BAK:10", "truncate@A.BAK:-1",
          "program-error@1C000", "Read-Error@1",
          // past nine digits, rather than wrapped to a small call or size
          "read-error@4294967297", "truncate@A.BAK:4294967296"})
        EXPECT_FALSE(app::parse_dos_fault(text)) << text;
}

}  // namespace
