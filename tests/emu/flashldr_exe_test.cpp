// The real FLASHLDR.EXE, built alongside, on the emulated CPU: start-up to the
// menu and out again through Exit.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/emu/exe_fixture.h"

namespace emu_test {
namespace {

using sim::RunEnd;

// Key words are laid out as INT 16h returns them, scan code in the high byte and ASCII in the low
// one: Up is 48h with no character, Enter is 1Ch with 0Dh.
constexpr uint16_t kKeyUp = 0x4800;
constexpr uint16_t kKeyEnter = 0x1C0D;
constexpr uint8_t kBreakVector = 0x23;
constexpr uint8_t kCriticalErrorVector = 0x24;

class FlashLdrExe : public ExeRun {
protected:
    void SetUp() override {
        ASSERT_TRUE(std::filesystem::exists(FLASHLDR_EXE_PATH))
            << FLASHLDR_EXE_PATH << " not built";
        load_file(FLASHLDR_EXE_PATH, {}, FLASHLDR_MAP_PATH);
    }

    // Row and column count from 0. The low byte of a cell is its character; the attribute above it
    // is masked off. A length past the end of the row runs on into the next one.
    std::string text(int row, int column, int length) const {
        std::string s;
        for (int i = 0; i < length; ++i)
            s += char(board_->screen_cell(row * sim::kScreenColumns + column + i) & 0xFF);
        return s;
    }
    std::string vector_owner(uint8_t vector) const {
        // A real-mode vector is four bytes, offset first and then segment: for 23h the offset is
        // read at 8Ch and the segment at 8Eh.
        const uint32_t entry = 4 * uint32_t(vector);
        return session_->symbol_at(board_->memory().read16(entry + 2),
                                   board_->memory().read16(entry));
    }
};

TEST_F(FlashLdrExe, StartsUpToTheMenuAndExits) {
    // Both vectors have to be read before the first run, while they still hold what the program
    // found; the checks after the exit compare against them.
    const uint32_t dos_break = board_->memory().read32(4 * kBreakVector);
    const uint32_t dos_critical = board_->memory().read32(4 * kCriticalErrorVector);

    ASSERT_EQ(session_->run(), RunEnd::WaitingForKey) << session_->failure();
    EXPECT_EQ(text(4, 22, 35), "Torvanex R86Tk Flash Loader Utility");
    EXPECT_EQ(vector_owner(kBreakVector), "ignore_break");
    EXPECT_EQ(vector_owner(kCriticalErrorVector), "fail_critical_error");
    EXPECT_TRUE(board_->cpu().interrupt_flag) << "the menu waits with interrupts enabled";

    // Up from the first entry wraps to Exit.
    ASSERT_EQ(sim::run_script(*session_, {{kKeyUp, false}, {kKeyEnter, false}}).end, RunEnd::Exited)
        << session_->failure();
    EXPECT_EQ(session_->exit_code(), 0);
    EXPECT_EQ(board_->memory().read32(4 * kBreakVector), dos_break) << "vector 23h restored";
    EXPECT_EQ(board_->memory().read32(4 * kCriticalErrorVector), dos_critical)
        << "vector 24h restored";
    const ExeCounters counters = exe_counters(*session_);
    EXPECT_GT(counters.instructions, 0u);
    EXPECT_GT(counters.hook_calls, 0u);
}

}  // namespace
}  // namespace emu_test
