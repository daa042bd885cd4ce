// What the board publishes of a whole session is the loader's work, not the
// backend's: a Backup and an Install give the same events in the same order
// on both backends, with what a watcher needs in them (the blocks erased in
// the loader's order, every erasable byte programmed, the file calls, the
// reset that ends it).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "sim/board.h"
#include "sim/session.h"
#include "tests/common/temp_folder.h"
#include "tests/scenario/scenario.h"

namespace scenario {
namespace {

namespace fs = std::filesystem;
using sim::BoardEventKind;

// 128 KB, used both as the size of the chip and as the size of the image file that Install reads.
constexpr uint32_t kImage = 0x20000;
// First chip offset of the boot block, which runs to the end of the chip: 0x20000 - 0x1E000 leaves
// 8 KB that must not be programmed.
constexpr uint32_t kBootBlock = 0x1E000;
// DOS function numbers, as a DosFileCall event carries them in its where field.
constexpr uint8_t kDosCreate = 0x3C;
constexpr uint8_t kDosWrite = 0x40;

// An event without its time: the backends' clocks agree only within 1%.
struct Seen {
    BoardEventKind kind;
    // Depends on the kind: a chip offset for the flash events, the DOS function number for a
    // DosFileCall.
    uint32_t where;
    uint32_t value;
    bool failed;
    // Compares the four fields, so two vectors are equal only with the same events in the same
    // order.
    bool operator==(const Seen&) const = default;
};

// Runs one Backup and one Install on a fresh board and returns what the board published. The disk
// folder outlives the call, so files left by one backend are there for the next.
std::vector<Seen> session_events(const std::string& backend, const fs::path& disk) {
    sim::BoardConfig config;
    config.dos.disk_dir = disk.string();
    // Short erase times, 40 us and 20 us, keep the modelled waits small.
    config.flash.timing.main_erase_ns = 40'000;
    config.flash.timing.parameter_erase_ns = 20'000;
    sim::Board board(config);
    for (uint32_t c = 0; c < kImage; ++c)
        board.flash().array()[c] = uint8_t(0xA5 ^ (c * 7) ^ (c >> 8));
    std::vector<Seen> seen;
    // Subscribed before the session is made, so events from its start are recorded too. The lambda
    // writes into seen, which is declared first and so outlives the subscription.
    sim::BoardSubscription watch(board.events(), [&](const sim::BoardEvent& e) {
        seen.push_back(Seen{e.kind, e.where, e.value, e.failed});
    });
    std::unique_ptr<sim::Session> session = make_session(backend, board);
    // 1, Enter, y run the Backup and x acknowledges it; 3, Enter, y run the Install and the last
    // Enter is the key that restarts.
    const sim::ScriptResult result = sim::run_script(*session, {{key::digit(1), false},
                                                                {key::kEnter, false},
                                                                {key::kYLower, false},
                                                                {key::kLetterX, false},
                                                                {key::digit(3), false},
                                                                {key::kEnter, false},
                                                                {key::kYLower, false},
                                                                {key::kEnter, false}});
    EXPECT_EQ(result.end, sim::RunEnd::Restarted) << backend << ": " << session->failure();
    return seen;
}

size_t count(const std::vector<Seen>& seen, BoardEventKind kind) {
    return size_t(
        std::count_if(seen.begin(), seen.end(), [&](const Seen& s) { return s.kind == kind; }));
}

TEST(BoardEventsOfASession, BackupAndInstallPublishTheSameOnBothBackends) {
    const test_support::TempFolder temp("board-events");
    const fs::path& disk = temp.path();
    {
        // The inner block closes the stream, so the image is flushed to disk before a session
        // opens it.
        std::ofstream image(disk / "ZL_TRVNX.BIO", std::ios::binary);
        for (uint32_t i = 0; i < kImage; ++i)
            image.put(char(0x3C ^ (i * 11) ^ (i >> 7)));
    }
    const std::vector<Seen> native = session_events("native", disk);
    // With the first run's backup still there, the second would ask whether to overwrite it, take
    // a key meant for a later step and publish other events.
    fs::remove(disk / "TORVANEX.BAK");
    const std::vector<Seen> exe = session_events("exe", disk);
    ASSERT_FALSE(native.empty());
    // Compared as a bool, so a failure prints the two counts and not two long lists.
    EXPECT_TRUE(native == exe) << native.size() << " events on native, " << exe.size() << " on exe";

    std::vector<uint32_t> erased;
    // One mark for each chip offset; programming a byte twice leaves the same mark.
    std::vector<bool> programmed(kImage, false);
    for (const Seen& s : native) {
        // The probe's mapping test is refused in the locked boot block, nothing else.
        if (s.kind == BoardEventKind::FlashProgramRefused) {
            EXPECT_GE(s.where, kBootBlock);
        }
        EXPECT_NE(s.kind, BoardEventKind::FlashEraseRefused) << "at " << s.where;
        if (s.kind == BoardEventKind::FlashEraseStarted) erased.push_back(s.where);
        if (s.kind == BoardEventKind::FlashProgramStarted) {
            EXPECT_FALSE(s.failed) << "at " << s.where;
            programmed[s.where] = true;
        }
    }
    // The whole list is compared, so an additional erase, or another order, fails as well.
    EXPECT_EQ(erased, (std::vector<uint32_t>{0x1D000, 0x1C000, 0x00000}))
        << "the parameter blocks, then the main block";
    EXPECT_EQ(std::count(programmed.begin(), programmed.begin() + kBootBlock, true), kBootBlock)
        << "every erasable byte";
    EXPECT_EQ(std::count(programmed.begin() + kBootBlock, programmed.end(), true), 0)
        << "nothing in the boot block";
    // The first create call in the session, which must have succeeded.
    const auto create = std::find_if(native.begin(), native.end(), [](const Seen& s) {
        return s.kind == BoardEventKind::DosFileCall && s.where == kDosCreate;
    });
    ASSERT_NE(create, native.end()) << "the Backup creates its file";
    EXPECT_FALSE(create->failed);
    EXPECT_GT(count(native, BoardEventKind::DosFileCall), 3u);
    EXPECT_TRUE(std::any_of(native.begin(), native.end(), [](const Seen& s) {
        return s.kind == BoardEventKind::DosFileCall && s.where == kDosWrite && !s.failed;
    }));
    EXPECT_EQ(count(native, BoardEventKind::ResetRequested), 1u);
    EXPECT_EQ(native.back().kind, BoardEventKind::ResetRequested) << "the restart ends it";
}

}  // namespace
}  // namespace scenario
