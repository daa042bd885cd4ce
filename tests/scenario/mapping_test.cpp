// The probe's mapping tests against a weak byte where they program: every
// flash fault kind at chip 0E000h (the main block's test byte) and 1E000h
// (the boot block's), on both mappings. The run finds the board's true
// mapping, shown by a Backup that equals the chip in image order, or refuses
// at start-up with the chip and the disk as they were; never a wrong mapping.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/common/files.h"
#include "tests/common/temp_folder.h"
#include "tests/scenario/scenario.h"

namespace scenario {
namespace {

using sim::FlashFaultKind;
using sim::RunEnd;
namespace fs = std::filesystem;

constexpr uint32_t kImage = 0x20000;
constexpr uint8_t kReg4e = 0x03;

const std::vector<std::string> kMappingError = {
    "The Flash chip did not answer the mapping test clearly.",
    "The Flash was not changed.  Please check the board,", "and then restart this program."};

uint8_t chip_pattern(uint32_t c) {
    return uint8_t(0x5A ^ (c * 7) ^ (c >> 9));
}

std::vector<uint8_t> flash_image_of(const std::vector<uint8_t>& chip) {
    std::vector<uint8_t> image(kImage);
    for (uint32_t i = 0; i < kImage; ++i)
        image[i] = chip[i ^ 0x10000];
    return image;
}

std::vector<std::string> disk_files(const fs::path& disk) {
    std::vector<std::string> names;
    for (const fs::directory_entry& e : fs::directory_iterator(disk))
        names.push_back(e.path().filename().string());
    return names;
}

class MappingTest : public Scenario {
protected:
    test_support::TempFolder temp_{"mapping"};
    fs::path disk_ = temp_.path();
};

TEST_P(MappingTest, AWeakTestByteGivesTheTrueMappingOrTheRefusal) {
    struct Kind {
        const char* name;
        FlashFaultKind kind;
        // Whether it can spoil a program of the main block's test byte: the
        // boot block refuses before any fault of its own byte fires.
        bool spoils_a_program;
    };
    const Kind kinds[] = {
        {"program-error", FlashFaultKind::ProgramError, true},
        {"bad-byte", FlashFaultKind::BadByte, true},
        {"slow", FlashFaultKind::Slow, true},
        {"stuck", FlashFaultKind::Stuck, true},
        {"verify", FlashFaultKind::Verify, true},
        // The test programs the byte with its own value: a program that does
        // not take leaves the same byte, and the mapping stands.
        {"silent", FlashFaultKind::Silent, false},
        {"erase-error", FlashFaultKind::EraseError, false},
    };
    struct Case {
        std::string name;
        std::vector<sim::FlashFault> faults;
        sim::FlashMapping mapping;
        bool refused;
    };
    std::vector<Case> cases;
    for (sim::FlashMapping mapping : {sim::FlashMapping::Direct, sim::FlashMapping::Exchanged}) {
        const std::string board = sim::flash_mapping_name(mapping);
        cases.push_back({"fault_free_" + board, {}, mapping, false});
        for (const Kind& k : kinds) {
            cases.push_back({std::string(k.name) + "@0E000_" + board,
                             {{k.kind, 0x0E000}},
                             mapping,
                             k.spoils_a_program});
            cases.push_back(
                {std::string(k.name) + "@1E000_" + board, {{k.kind, 0x1E000}}, mapping, false});
        }
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(disk_);
        fs::create_directories(disk_);
        sim::BoardConfig config;
        config.mapping = c.mapping;
        config.flash.faults = c.faults;
        config.piix.xbcs = kReg4e;
        config.dos.disk_dir = disk_.string();
        boot(config);
        for (uint32_t i = 0; i < kImage; ++i)
            board_->flash().array()[i] = chip_pattern(i);
        const std::vector<uint8_t> chip = board_->flash().array();
        ASSERT_EQ(session_->run(), RunEnd::WaitingForKey);
        EXPECT_EQ(board_->piix_register(0x4E), kReg4e);
        EXPECT_EQ(board_->flash().array(), chip) << "the probe changes no byte";

        if (!c.refused) {
            ASSERT_EQ(text(18, 13, 53), "Press <Enter> when the cursor is on the desired entry")
                << "the menu";
            ASSERT_EQ(press({key::digit(1), key::kEnter, key::kYLower}), RunEnd::WaitingForKey);
            EXPECT_EQ(text(19, 22, 42), "Backup is complete.  TORVANEX.BAK created.");
            EXPECT_EQ(test_support::read_bytes(disk_ / "TORVANEX.BAK"), flash_image_of(chip))
                << "read through the board's true mapping, in image order";
            continue;
        }
        for (size_t i = 0; i < kMappingError.size(); ++i) {
            const std::string row = std::string(15, ' ') + kMappingError[i];
            EXPECT_EQ(row_text(18 + int(i)), row + std::string(80 - row.size(), ' '));
        }
        EXPECT_EQ(attr(15, 19), 0x20) << "\" 5. Exit \" is highlighted";
        EXPECT_EQ(attr(11, 19), 0x1B) << "Backup is not";
        EXPECT_EQ(press({key::digit(1), key::kEnter, key::kYLower}), RunEnd::Exited)
            << "one key ends the program, whichever it is";
        EXPECT_EQ(session_->exit_code(), 0);
        EXPECT_EQ(board_->video_mode(), 0x03);
        EXPECT_EQ(board_->flash().array(), chip) << "the chip byte for byte as it was";
        EXPECT_EQ(disk_files(disk_), std::vector<std::string>{}) << "no file written";
    }
}

INSTANTIATE_TEST_SUITE_P(Backends, MappingTest, testing::ValuesIn(backends()), backend_name);

}  // namespace
}  // namespace scenario
