// Board time is counted only where both backends see the program alike (bus
// cycles, services, the chip's busy time on the clock), so one session takes
// the same modelled time on either: a Backup, then an Install that fails a
// byte and rolls back.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "sim/board.h"
#include "sim/session.h"
#include "tests/common/temp_folder.h"
#include "tests/scenario/scenario.h"

namespace scenario {
namespace {

namespace fs = std::filesystem;

constexpr uint32_t kImage = 0x20000;

uint64_t session_board_ns(const std::string& backend, const fs::path& disk) {
    sim::BoardConfig config;
    config.dos.disk_dir = disk.string();
    config.flash.timing.main_erase_ns = 40'000;
    config.flash.timing.parameter_erase_ns = 20'000;
    config.flash.faults = {{sim::FlashFaultKind::ProgramError, 0x00100}};
    sim::Board board(config);
    for (uint32_t c = 0; c < kImage; ++c)
        board.flash().array()[c] = uint8_t(0xA5 ^ (c * 7) ^ (c >> 8));
    std::unique_ptr<sim::Session> session = make_session(backend, board);
    const sim::ScriptResult result = sim::run_script(*session, {{key::digit(1), false},
                                                                {key::kEnter, false},
                                                                {key::kYLower, false},
                                                                {key::kLetterX, false},
                                                                {key::digit(3), false},
                                                                {key::kEnter, false},
                                                                {key::kYLower, false}});
    EXPECT_EQ(result.end, sim::RunEnd::WaitingForKey) << backend << ": " << session->failure();
    EXPECT_EQ(result.keys_unused, 0u) << backend;
    return board.clock().now_ns();
}

TEST(BoardTime, OneSessionTakesTheSameBoardTimeOnBothBackends) {
    const test_support::TempFolder temp("board-time");
    const fs::path& disk = temp.path();
    {
        std::ofstream image(disk / "ZL_TRVNX.BIO", std::ios::binary);
        for (uint32_t i = 0; i < kImage; ++i)
            image.put(char(0x3C ^ (i * 11) ^ (i >> 7)));
    }
    const uint64_t native = session_board_ns("native", disk);
    fs::remove(disk / "TORVANEX.BAK");
    const uint64_t exe = session_board_ns("exe", disk);
    EXPECT_GT(native, 1'000'000'000u) << "a save, a write and a whole rollback pass";
    EXPECT_NEAR(double(exe), double(native), double(native) / 100) << "within 1%";
}

}  // namespace
}  // namespace scenario
