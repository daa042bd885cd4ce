// --keys tokens against the BIOS codes of a US keyboard (scan code high,
// character low, as interrupt 16h function 10h returns them).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/key_tokens.h"
#include "tests/common/case_name.h"

namespace {

struct TokenCase {
    const char* token;
    uint16_t code;
};

// GoogleTest finds this by the argument's type and shows the token in a failure; without it the
// struct would be printed as raw bytes.
void PrintTo(const TokenCase& c, std::ostream* os) {
    *os << '"' << c.token << '"';
}

class NamedTokenTest : public testing::TestWithParam<TokenCase> {};

TEST_P(NamedTokenTest, GivesBiosCode) {
    sim::ScriptKey key = app::parse_key_token(GetParam().token);
    EXPECT_EQ(key.code, GetParam().code) << GetParam().token;
    EXPECT_FALSE(key.ahead);
}

TEST_P(NamedTokenTest, AheadPrefixKeepsCode) {
    // The prefix may change the ahead mark and nothing else: "ahead:up" must still give 0x4800,
    // like "up" in the test above.
    sim::ScriptKey key = app::parse_key_token(std::string("ahead:") + GetParam().token);
    EXPECT_EQ(key.code, GetParam().code) << GetParam().token;
    EXPECT_TRUE(key.ahead);
}

// GoogleTest wants unique test names made of letters, digits and underscores. The index keeps two
// tokens apart even if case_name gives both the same text.
std::string token_name(const testing::TestParamInfo<TokenCase>& info) {
    return test_support::case_name(info.param.token) + "_" + std::to_string(info.index);
}

// Grey keys differ from their plain partners in the low byte: up is 0x4800, grey-up 0x48E0. A
// shifted pair shares the high byte: y is 0x1579 and Y 0x1559, both scan code 15h. F11 and F12 do
// not continue the run of F1 to F10, which ends at 0x4400.
INSTANTIATE_TEST_SUITE_P(
    Keys, NamedTokenTest,
    testing::Values(TokenCase{"up", 0x4800}, TokenCase{"down", 0x5000}, TokenCase{"left", 0x4B00},
                    TokenCase{"right", 0x4D00}, TokenCase{"grey-up", 0x48E0},
                    TokenCase{"grey-down", 0x50E0}, TokenCase{"grey-left", 0x4BE0},
                    TokenCase{"grey-right", 0x4DE0}, TokenCase{"enter", 0x1C0D},
                    TokenCase{"kp-enter", 0xE00D}, TokenCase{"esc", 0x011B},
                    TokenCase{"space", 0x3920}, TokenCase{"tab", 0x0F09},
                    TokenCase{"backspace", 0x0E08}, TokenCase{"f1", 0x3B00},
                    TokenCase{"f2", 0x3C00}, TokenCase{"f3", 0x3D00}, TokenCase{"f4", 0x3E00},
                    TokenCase{"f5", 0x3F00}, TokenCase{"f6", 0x4000}, TokenCase{"f7", 0x4100},
                    TokenCase{"f8", 0x4200}, TokenCase{"f9", 0x4300}, TokenCase{"f10", 0x4400},
                    TokenCase{"f11", 0x8500}, TokenCase{"f12", 0x8600}, TokenCase{"ctrl-c", 0x2E03},
                    TokenCase{"ctrl-break", 0x0000},
                    // Printable characters carry their key's scan code, shifted or not.
                    TokenCase{"y", 0x1579}, TokenCase{"Y", 0x1559}, TokenCase{"n", 0x316E},
                    TokenCase{"N", 0x314E}, TokenCase{"1", 0x0231}, TokenCase{"3", 0x0433},
                    TokenCase{"0", 0x0B30}, TokenCase{"!", 0x0221}, TokenCase{"a", 0x1E61},
                    TokenCase{"z", 0x2C7A}, TokenCase{"q", 0x1071}, TokenCase{"m", 0x326D},
                    TokenCase{"x", 0x2D78}, TokenCase{"-", 0x0C2D}, TokenCase{"+", 0x0D2B},
                    TokenCase{";", 0x273B}, TokenCase{"\"", 0x2822}, TokenCase{"~", 0x297E},
                    TokenCase{"\\", 0x2B5C}, TokenCase{"|", 0x2B7C}, TokenCase{"/", 0x352F},
                    TokenCase{"?", 0x353F}, TokenCase{".", 0x342E}, TokenCase{"<", 0x333C},
                    TokenCase{"[", 0x1A5B}, TokenCase{"}", 0x1B7D},
                    // Raw codes, either case of hex digit.
                    TokenCase{"0x1C0D", 0x1C0D}, TokenCase{"0xe00d", 0xE00D},
                    TokenCase{"0x0000", 0x0000}, TokenCase{"0xFFFF", 0xFFFF}),
    token_name);

TEST(PrintableKeyTest, EveryPrintableCharacterHasAKey) {
    // Runs from the space to '~', 95 characters. The bound stays below 0x7F, which is DEL and has
    // no printable form.
    for (char c = 0x20; c < 0x7F; ++c) {
        auto code = app::printable_key_code(c);
        ASSERT_TRUE(code.has_value()) << "character " << int(c);
        EXPECT_EQ(*code & 0xFF, uint8_t(c)) << "character byte of " << c;
        EXPECT_NE(*code >> 8, 0) << "scan code of " << c;
    }
    EXPECT_FALSE(app::printable_key_code('\t').has_value());
    // Where char is signed this value is -128, so the range check has to refuse negative
    // characters as well as those past '~'.
    EXPECT_FALSE(app::printable_key_code(char(0x80)).has_value());
}

TEST(KeyListTest, SplitsOnSpacesAndKeepsOrderAndAheadMarks) {
    // Leading, doubled and trailing spaces must not produce empty tokens. The mark on "ahead:n"
    // belongs to key 4 alone and does not carry over to the "y" after it.
    std::vector<sim::ScriptKey> keys = app::parse_keys("  down down 3 enter  ahead:n y ");
    ASSERT_EQ(keys.size(), 6u);
    const uint16_t codes[] = {0x5000, 0x5000, 0x0433, 0x1C0D, 0x316E, 0x1579};
    for (size_t i = 0; i < keys.size(); ++i) {
        EXPECT_EQ(keys[i].code, codes[i]) << "key " << i;
        EXPECT_EQ(keys[i].ahead, i == 4) << "key " << i;
    }
}

// Names in any letter case; one character is typed as written.
TEST(KeyListTest, NamesTakeAnyCaseAndCharactersKeepTheirs) {
    // Folding the whole text to one case would break this: "Ahead:Y" needs its prefix folded but
    // its character kept, giving 0x1559, while the final "y" gives 0x1579. The 0X of a raw code is
    // folded too.
    std::vector<sim::ScriptKey> keys =
        app::parse_keys("ENTER Enter F12 Ctrl-C GREY-UP AHEAD:Esc Ahead:Y 0XE00D Y y");
    const uint16_t codes[] = {0x1C0D, 0x1C0D, 0x8600, 0x2E03, 0x48E0,
                              0x011B, 0x1559, 0xE00D, 0x1559, 0x1579};
    ASSERT_EQ(keys.size(), std::size(codes));
    for (size_t i = 0; i < keys.size(); ++i) {
        EXPECT_EQ(keys[i].code, codes[i]) << "key " << i;
        EXPECT_EQ(keys[i].ahead, i == 5 || i == 6) << "key " << i;
    }
}

TEST(KeyListTest, PowerCutIsNoKeyButACutInItsPlace) {
    // A cut is an entry of the list with its own flag, so it keeps its position among the keys,
    // and it can carry the ahead mark like a key.
    std::vector<sim::ScriptKey> keys = app::parse_keys("y power-cut ahead:POWER-CUT");
    ASSERT_EQ(keys.size(), 3u);
    EXPECT_FALSE(keys[0].power_cut);
    EXPECT_TRUE(keys[1].power_cut);
    EXPECT_FALSE(keys[1].ahead);
    EXPECT_TRUE(keys[2].power_cut);
    EXPECT_TRUE(keys[2].ahead);
}

TEST(KeyListTest, EmptyTextIsNoKeys) {
    EXPECT_TRUE(app::parse_keys("").empty());
    EXPECT_TRUE(app::parse_keys("   ").empty());
}

class BadTokenTest : public testing::TestWithParam<const char*> {};

TEST_P(BadTokenTest, IsRejectedNamingTheToken) {
    // The bad token stands between two good ones, so the error has to pick it out of the list
    // rather than quote the whole text.
    std::string list = std::string("enter ") + GetParam() + " esc";
    try {
        app::parse_keys(list);
        // FAIL records the failure and returns from the test, so the handler below sees just what
        // parse_keys throws.
        FAIL() << "accepted '" << GetParam() << "'";
    } catch (const app::KeyTokenError& error) {
        EXPECT_EQ(error.token(), GetParam());
        EXPECT_NE(std::string(error.what()).find(std::string("'") + GetParam() + "'"),
                  std::string::npos)
            << error.what();
    }
}

// Near misses: part of a name, function keys outside F1 to F12, raw codes with three or five
// digits instead of four, and a prefix with nothing after it or given twice. The last two are DEL
// and a character of two bytes, which are not printable ASCII.
INSTANTIATE_TEST_SUITE_P(Tokens, BadTokenTest,
                         testing::Values("Ente", "F13", "f0", "grey-enter", "yy", "0x", "0x1C0",
                                         "0x1C0D0", "0xGGGG", "ahead:", "ahead:ahead:y", "ahead",
                                         "ctrl-", "power-", "power_cut", "\x7F", "\xC3\xA9"));

}  // namespace
