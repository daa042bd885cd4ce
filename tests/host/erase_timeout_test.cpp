// The erase timeout end to end on the native backend, at data-sheet timing: a
// block that is still being erased when the loader's 88,080,384-poll wait
// ends. The loader must give up after exactly that wait, find the write
// failed, roll back and say so, with the chip as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "loader/machine/host/native_session.h"
#include "sim/board.h"
#include "sim/session.h"
#include "tests/common/temp_folder.h"

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kImage = 0x20000;
constexpr uint64_t kEraseWaitPolls = 88'080'384;
constexpr uint64_t kPollNs = 1'250;  // a status read and its delay write
constexpr uint16_t kKey3 = 0x0433;
constexpr uint16_t kEnter = 0x1C0D;
constexpr uint16_t kKeyY = 0x1579;

std::string screen_row(const sim::Board& board, int row) {
    std::string text;
    for (int column = 0; column < sim::kScreenColumns; ++column)
        text += char(board.screen_cell(row * sim::kScreenColumns + column) & 0xFF);
    return text;
}

TEST(EraseTimeout, MainBlockStillErasingAfterTheWaitRollsBackAndSaysSo) {
    const test_support::TempFolder temp("erase-timeout");
    const fs::path& disk = temp.path();
    {
        std::ofstream image(disk / "ZL_TRVNX.BIO", std::ios::binary);
        for (uint32_t i = 0; i < kImage; ++i)
            image.put(char(0x3C ^ (i * 11) ^ (i >> 7)));
    }
    sim::BoardConfig config;
    config.dos.disk_dir = disk.string();
    config.flash.faults = {{sim::FlashFaultKind::SlowErase, 0x00000}};
    sim::Board board(config);
    board.trace().set_enabled(false);  // some 180 million accesses
    for (uint32_t c = 0; c < kImage; ++c)
        board.flash().array()[c] = uint8_t(0xA5 ^ (c * 7) ^ (c >> 8));
    const std::vector<uint8_t> before = board.flash().array();

    // The loader's first write after the wait is the moment it gave up.
    std::optional<sim::FlashOperation> erase;
    uint64_t gave_up_ns = 0;
    board.when(sim::Trigger::FlashWriteIgnored, [&] {
        erase = board.flash().last_operation();
        gave_up_ns = board.clock().now_ns();
    });

    std::unique_ptr<sim::Session> session = make_native_session(board);
    const sim::ScriptResult result =
        sim::run_script(*session, {{kKey3, false}, {kEnter, false}, {kKeyY, false}});
    ASSERT_EQ(result.end, sim::RunEnd::WaitingForKey) << session->failure();

    ASSERT_TRUE(erase.has_value()) << "the chip was still busy when the loader wrote";
    EXPECT_EQ(erase->kind, sim::FlashOperationKind::Erase);
    EXPECT_EQ(sim::flash_block_of(erase->chip_offset), sim::FlashBlock::Main);
    // From the confirm: its delay write, then the polls, each a read and a delay write.
    EXPECT_EQ((gave_up_ns - erase->start_ns) / kPollNs - 1, kEraseWaitPolls)
        << "the loader waits exactly its bound";
    EXPECT_LT(gave_up_ns, erase->end_ns) << "and gives up before the erase ends";
    EXPECT_EQ(screen_row(board, 19).substr(23, 46),
              "Not installed.  Original bios image unchanged.");
    EXPECT_EQ(board.flash().array(), before) << "rolled back";
    EXPECT_EQ(board.piix_register(0x4E), 0x03) << "register 4Eh back as it was";
}

}  // namespace
