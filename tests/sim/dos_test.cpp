// The DOS stand-in: the program segment prefix and termination.
#include <gtest/gtest.h>

#include <string>

#include "sim/board.h"

namespace {

using sim::Board;

struct PspCase {
    const char* name;
    // A paragraph number; the PSP starts at segment * 16, so 0x1234 gives address 0x12340.
    uint16_t segment;
    uint16_t memory_top;
};

void PrintTo(const PspCase& c, std::ostream* os) {
    *os << c.name;
}

class PspTest : public ::testing::TestWithParam<PspCase> {};

TEST_P(PspTest, HoldsInt20hMemoryTopAndAnEmptyCommandTail) {
    const PspCase& c = GetParam();
    Board b;
    b.trace().keep_all();
    const uint32_t base = uint32_t(c.segment) * 16;
    // Marks the 256 bytes of the PSP and 16 beyond. A byte that still holds 0xA5 afterwards was
    // not written, which shows both gaps inside and writes past the end.
    for (uint32_t i = 0; i < 0x110; ++i)
        b.memory().write8(base + i, 0xA5);

    b.dos().create_psp(c.segment, c.memory_top);

    EXPECT_EQ(b.memory().read8(base + 0), 0xCD) << "INT 20h at PSP:0000h";
    EXPECT_EQ(b.memory().read8(base + 1), 0x20);
    EXPECT_EQ(b.memory().read16(base + 2), c.memory_top) << "first paragraph past the block";
    EXPECT_EQ(b.memory().read8(base + 0x80), 0) << "no command line";
    // The length byte before this is 0, and the tail still ends with a carriage return.
    EXPECT_EQ(b.memory().read8(base + 0x81), 0x0D);
    // Offset and segment are compared in one read, as both places hold them as four bytes in the
    // same order.
    EXPECT_EQ(b.memory().read32(base + 0x0E), b.memory().read32(0x23 * 4))
        << "the Ctrl-Break vector as DOS found it";
    EXPECT_EQ(b.memory().read32(base + 0x12), b.memory().read32(0x24 * 4));
    for (uint32_t i = 0x82; i < 0x100; ++i)
        ASSERT_NE(b.memory().read8(base + i), 0xA5) << "PSP byte " << i << " left as it was";
    EXPECT_EQ(b.memory().read8(base + 0x100), 0xA5) << "the PSP is 256 bytes";
    EXPECT_EQ(b.dos().psp_segment(), c.segment);
    EXPECT_EQ(b.dos().memory_top(), c.memory_top);
}

INSTANTIATE_TEST_SUITE_P(Blocks, PspTest,
                         ::testing::Values(PspCase{"at_0800h_640kb", 0x0800, 0xA000},
                                           PspCase{"at_1234h_512kb", 0x1234, 0x8000},
                                           PspCase{"at_0800h_small_block", 0x0800, 0x1C00}),
                         [](const auto& info) { return std::string(info.param.name); });

// The PSP both backends load the program under: its block ends at memory_kb,
// and no further than the last paragraph a word can name.
TEST(ProgramPsp, FollowsTheBoardsSegmentAndMemory) {
    const struct {
        uint16_t psp;
        uint32_t memory_kb;
        uint16_t memory_top;
    } cases[] = {{0x0800, 640, 0xA000}, {0x1234, 64, 0x1000}, {0x0800, 1024, 0xFFFF}};
    for (const auto& c : cases) {
        // Names the row by its memory size when a check in the loop fails.
        SCOPED_TRACE(c.memory_kb);
        sim::BoardConfig config;
        config.psp_segment = c.psp;
        config.memory_kb = c.memory_kb;
        Board b(config);
        b.dos().create_program_psp();
        EXPECT_EQ(b.dos().psp_segment(), c.psp);
        EXPECT_EQ(b.dos().memory_top(), c.memory_top);
        EXPECT_EQ(b.memory().read16(uint32_t(c.psp) * 16 + 2), c.memory_top);
    }
}

TEST(Terminate, KeepsTheReturnCodeAndIsTraced) {
    Board b;
    b.trace().keep_all();
    // No code yet, which is different from a code of 0.
    EXPECT_FALSE(b.dos().exit_code().has_value());
    b.dos().terminate(0x2A);
    EXPECT_EQ(b.dos().exit_code(), 0x2A);
    // Exactly one event shows that a new board traces nothing before the termination, and it
    // guards the index below.
    ASSERT_EQ(b.trace().events().size(), 1u);
    EXPECT_EQ(b.trace().events()[0].what, "int21.4C");
    EXPECT_EQ(b.trace().events()[0].address, 0x4C2Au) << "AH 4Ch, AL the return code";
}

}  // namespace
