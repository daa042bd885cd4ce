/*
 * Feeds a short symbol map text to the parser and checks which lines become symbols, and how
 * lookups by offset and by name answer for entries that exist and for ones that do not.
 */
#include "emu/symbol_map.h"

#include <gtest/gtest.h>

#include <sstream>

namespace emu {
namespace {

TEST(SymbolMap, ReadsOffsetNameLinesAndSkipsTheRest) {
    std::istringstream in(
        "0000 dos_entry\n"
        "\n"
        "; a comment line\n"
        "01A4 ignore_break\n"
        "01a7 fail_critical_error\n"
        "zz12 not_hex\n"
        "12345 too_wide\n"
        "01A4 alias_of_ignore_break\n"
        "0125 (anonymous namespace)::crtc_write\r\n"
        "0200\n");
    const SymbolMap map = SymbolMap::parse(in);
    // Five lines are accepted, but two share 01A4h, so the size counts offsets, not names.
    EXPECT_EQ(map.size(), 4u);
    EXPECT_EQ(map.name_at(0x0000), "dos_entry");
    EXPECT_EQ(map.name_at(0x01A4), "ignore_break") << "the first name at an offset stays";
    EXPECT_EQ(map.name_at(0x01A7), "fail_critical_error") << "lower-case hex";
    EXPECT_EQ(map.name_at(0x0200), "");
    EXPECT_EQ(map.name_at(0x0125), "(anonymous namespace)::crtc_write")
        << "spaces kept, CR dropped";
    EXPECT_EQ(map.offset_of("alias_of_ignore_break"), 0x01A4);
    EXPECT_EQ(map.offset_of("too_wide"), std::nullopt);
}

}  // namespace
}  // namespace emu
