// Flat (4 GB) data segments set up as a 486 does it: a descriptor table, CR0.PE
// on, selector 08h into DS/ES/FS/GS, PE off; real-mode loads afterwards keep
// the limit ("unreal mode"). The flash window is reached through the board.
//
// The emulator itself enforces no segment limit in real mode: a 32-bit offset
// beyond FFFFh works with or without the switch. The backend watches the
// switch instead and hands the limits to the board, which faults an access
// above 1 MB without them, as a 486 would (FlatAccessWithoutTheSwitchFaults).
// Still unchecked on this backend: a 32-bit offset beyond FFFFh that stays
// below 1 MB (the buffers), which is plain RAM the board never sees; the host
// build's segment rules cover that path.
#include <gtest/gtest.h>

#include "tests/emu/exe_fixture.h"

namespace emu_test {
namespace {

using sim::RunEnd;
using sim::TraceKind;

struct Access {
    TraceKind kind;
    uint8_t width;
    uint32_t address;
    uint32_t value;
};

std::vector<Access> flash_window_accesses(const sim::Trace& trace) {
    std::vector<Access> accesses;
    for (const sim::TraceEvent& e : trace.events())
        if (e.kind == TraceKind::MemoryRead || e.kind == TraceKind::MemoryWrite)
            accesses.push_back({e.kind, e.width, e.address, e.value});
    return accesses;
}

class FlatMode : public ExeRun {
protected:
    void expect_flash_window_reached() {
        const std::vector<Access> seen = flash_window_accesses(board_->trace());
        ASSERT_EQ(seen.size(), 6u);
        const std::vector<std::tuple<TraceKind, uint8_t, uint32_t>> expected = {
            {TraceKind::MemoryRead, 4, 0xFFFE0000},  {TraceKind::MemoryRead, 1, 0xFFFFFFF0},
            {TraceKind::MemoryRead, 2, 0xFFFF0002},  {TraceKind::MemoryWrite, 1, 0xFFFE0000},
            {TraceKind::MemoryWrite, 2, 0xFFFF0002}, {TraceKind::MemoryWrite, 4, 0xFFFF0004}};
        for (size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(seen[i].kind, std::get<0>(expected[i])) << "access " << i;
            EXPECT_EQ(seen[i].width, std::get<1>(expected[i])) << "access " << i;
            EXPECT_EQ(seen[i].address, std::get<2>(expected[i])) << "access " << i;
        }
        EXPECT_EQ(result32(0x0), seen[0].value) << "the dword the board answered";
        EXPECT_EQ(result16(0x4) & 0xFF, seen[1].value) << "the byte the board answered";
        EXPECT_EQ(result16(0x6), seen[2].value) << "the word the board answered";
        EXPECT_EQ(seen[3].value, 0x55u);
        EXPECT_EQ(seen[4].value, 0xAA55u);
        EXPECT_EQ(seen[5].value, 0x12345678u);
    }
};

TEST_F(FlatMode, UnrealModeReachesTheFlashWindow) {
    load(unreal_mode_program());
    ASSERT_EQ(session_->run(), RunEnd::Exited) << session_->failure();
    EXPECT_TRUE(board_->processor().flat_limits) << "the switch handed the limits to the board";
    expect_flash_window_reached();
    EXPECT_EQ(result16(0x8) & sim::kMswProtectionEnable, 0) << "back in real mode";
    EXPECT_EQ(result16(0xA), load_segment()) << "DS reloaded in real mode";
    EXPECT_EQ(result16(0xC), 0) << "ES := 0 in real mode after the switch";
    EXPECT_EQ(board_->memory().read32(0x40010), 0x11223344u)
        << "a real-mode DS load takes the new base";
}

TEST_F(FlatMode, FlatAccessWithoutTheSwitchFaults) {
    load(real_mode_flat_access_program());
    ASSERT_EQ(session_->run(), RunEnd::Failed);
    EXPECT_NE(session_->failure().find("without 4 GB limits at FFFE0000h"), std::string::npos)
        << session_->failure();
    // Where the program stood, to the block: the engine keeps no exact IP
    // inside a memory-mapped access.
    EXPECT_NE(session_->failure().find(", instruction "), std::string::npos)
        << session_->failure();
    EXPECT_NE(session_->failure().find(" 0810:00"), std::string::npos)
        << "in the program's code: " << session_->failure();
    EXPECT_TRUE(flash_window_accesses(board_->trace()).empty()) << "nothing reached the window";
    EXPECT_FALSE(board_->processor().flat_limits);
}

}  // namespace
}  // namespace emu_test
