// The four commands end to end, as a user runs them from the menu: what the
// screen says, what the chip and the disk hold afterwards, and the restart.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <vector>

#include "loader/state/program_state.h"
#include "tests/common/temp_folder.h"
#include "tests/scenario/scenario.h"
#include "tests/sim/host_file_limit.h"

namespace scenario {
namespace {

using sim::RunEnd;
namespace fs = std::filesystem;

// 128 KB: the size of the chip, of a whole backup and of the largest image that Install takes
// here.
constexpr uint32_t kImage = 0x20000;
// Chip offsets from here to the end are the boot block, which Install and Restore must leave as it
// was.
constexpr uint32_t kBootBlock = 0x1E000;

// What the chip holds before a command. The low byte of c * 7 repeats every 256 bytes, and the
// shifted term makes neighbouring pages differ: chip_pattern(0x1234) is 0xA5 ^ 0x6C ^ 0x12 = 0xDB.
uint8_t chip_pattern(uint32_t c) {
    return uint8_t(0xA5 ^ (c * 7) ^ (c >> 8));
}
// Contents for image and backup files, by another formula than the chip's: file_pattern(0) is 0x3C
// and file_pattern(0x80) is 0x3C ^ 0x80 ^ 0x01 = 0xBD.
uint8_t file_pattern(uint32_t i) {
    return uint8_t(0x3C ^ (i * 11) ^ (i >> 7));
}

// Turns chip order into file order by swapping the two 64 KB halves: image byte 0 is chip byte
// 0x10000, and the boot block at chip 0x1E000 lands at image 0xE000. The XOR is its own inverse,
// so the same step leads back. The argument must hold kImage bytes.
std::vector<uint8_t> flash_image_of(const std::vector<uint8_t>& chip) {
    std::vector<uint8_t> image(kImage);
    for (uint32_t i = 0; i < kImage; ++i)
        image[i] = chip[i ^ 0x10000];
    return image;
}

// Common ground for the command tests, run once for each backend. A test puts its files on the
// disk, calls start() to reach the menu, presses keys, then reads the screen, the chip and the
// disk. A test may call start() again for another case; the folder stays, so files of the case
// before must be removed or rewritten.
class CommandTest : public Scenario {
protected:
    // The temporary folder belongs to this class and is destroyed before the base class's members.
    // Ending the session here keeps it from outliving its disk folder.
    void TearDown() override { session_.reset(); }

    // Boots a board with known contents and runs the loader up to the menu's first key wait. The
    // hook is a plain function pointer, so a lambda given to it can't capture; tests that need a
    // varying fault pass it through a static.
    void start(sim::FlashMapping mapping = sim::FlashMapping::Direct,
               void (*more)(sim::BoardConfig&) = nullptr) {
        sim::BoardConfig config;
        config.mapping = mapping;
        config.dos.disk_dir = disk_.string();
        config.flash.timing.main_erase_ns = 40'000;
        config.flash.timing.parameter_erase_ns = 20'000;
        // The hook comes after the defaults, so it can override them, and before boot, which takes
        // the finished configuration.
        if (more) more(config);
        boot(config);
        // The chip is filled again at each start, so what an earlier case wrote is gone unless the
        // test puts it back.
        for (uint32_t c = 0; c < kImage; ++c)
            board_->flash().array()[c] = chip_pattern(c);
        // Values 0x40 to 0xBF: none is zero, so a cleared CMOS byte can be told from one left
        // alone.
        for (uint8_t i = 0; i < 128; ++i)
            board_->cmos().bytes()[i] = uint8_t(0x40 + i);
        // A fatal assertion leaves only this function; the calling test goes on after it.
        ASSERT_EQ(session_->run(), RunEnd::WaitingForKey);
    }

    // Replaces a file of the same name. The stream is a temporary that closes at the end of the
    // statement, so the bytes are on disk when this returns.
    void put_file(const std::string& name, const std::vector<uint8_t>& bytes) {
        std::ofstream(disk_ / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    // No value means the file could not be opened; an empty file gives an empty vector. Compared
    // directly with a vector, a missing file is unequal to whatever is expected.
    std::optional<std::vector<uint8_t>> file(const std::string& name) const {
        std::ifstream in(disk_ / name, std::ios::binary);
        if (!in) return std::nullopt;
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
    }
    std::string result_line() const { return row_text(19); }
    // Compares only as many cells as the text has, so anything that follows it on the row goes
    // unnoticed.
    bool shows(int row, int column, const std::string& s) const {
        return text(row, column, int(s.size())) == s;
    }
    // Rows 18-20 whole, as the menu draws them: the hint alone on row 18,
    // 19 and 20 blank, every cell in the normal attribute.
    void expect_menu_ready(int entry) {
        // The hint is 53 characters from column 13, which leaves 14 blanks to fill the 80 columns.
        const std::string hint = "Press <Enter> when the cursor is on the desired entry";
        const std::string row18 =
            std::string(13, ' ') + hint + std::string(80 - 13 - hint.size(), ' ');
        EXPECT_EQ(row_text(18), row18);
        EXPECT_EQ(row_text(19), std::string(80, ' '));
        EXPECT_EQ(row_text(20), std::string(80, ' '));
        for (int row = 18; row <= 20; ++row)
            for (int column = 0; column < 80; ++column)
                ASSERT_EQ(attr(row, column), 0x1B) << "row " << row << ", column " << column;
        // Entries count from 0 and stand from row 11 down, so entry 3 is on row 14. 0x20 is the
        // highlight, which must be on the command just left.
        EXPECT_EQ(attr(11 + entry, 19), 0x20);
    }

    // Declared before disk_, which is initialised from it.
    test_support::TempFolder temp_{"cmd"};
    fs::path disk_ = temp_.path();
};

// Saves the chip, then lets Verify read that same file back. The array is in chip order under
// either mapping, so the expected file is worked out in the same way for both.
TEST_P(CommandTest, BackupWritesTheChipInFlashImageOrderAndVerifyMatches) {
    for (sim::FlashMapping mapping : {sim::FlashMapping::Direct, sim::FlashMapping::Exchanged}) {
        SCOPED_TRACE(sim::flash_mapping_name(mapping));
        // The backup of the previous mapping would bring up the overwrite question, and the three
        // keys below would not reach the result.
        fs::remove(disk_ / "TORVANEX.BAK");
        start(mapping);
        ASSERT_EQ(press({key::digit(1), key::kEnter, key::kYLower}), RunEnd::WaitingForKey);
        EXPECT_TRUE(shows(19, 13, "Result:"));
        EXPECT_TRUE(shows(19, 22, "Backup is complete.  TORVANEX.BAK created."));
        EXPECT_TRUE(shows(20, 22, "Press any key to acknowledge."));
        EXPECT_EQ(file("TORVANEX.BAK"), flash_image_of(board_->flash().array()));
        EXPECT_FALSE(file("TORVANEX.$$$").has_value()) << "no work file is left";

        // Any key acknowledges the result; the menu must be back before the next command's digit
        // is pressed.
        ASSERT_EQ(press({key::kLetterX}), RunEnd::WaitingForKey);
        expect_menu_ready(0);
        ASSERT_EQ(press({key::digit(2), key::kEnter, key::kYUpper}), RunEnd::WaitingForKey);
        EXPECT_TRUE(shows(19, 22, "Flash compared OK with TORVANEX.BAK backup file."));
        // A handle left open by either command would show here.
        EXPECT_EQ(board_->dos().open_handles(), 0u);
    }
}

// A backup that differs in one bit, or only in its length, must be reported as a mismatch and not
// as a disk error.
TEST_P(CommandTest, VerifyMismatches) {
    struct Case {
        const char* name;
        // An offset in file order. The boot block is compared too: 0xE000 in the file is chip
        // offset 0x1E000.
        int64_t changed_offset;  // -1: none
        uint32_t size;
    };
    const Case cases[] = {
        {"first_byte", 0, kImage},
        {"boot_block_range", 0xE000, kImage},
        {"last_byte", 0x1FFFF, kImage},
        {"second_half", 0x12345, kImage},
        {"size_131071", -1, 131071},
        {"size_131073", -1, 131073},
        {"size_0", -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start();
        std::vector<uint8_t> image = flash_image_of(board_->flash().array());
        // One flipped bit is the smallest difference a byte can have.
        if (c.changed_offset >= 0) image[size_t(c.changed_offset)] ^= 0x01;
        // Cuts the image or pads it with 0x5A. At 131073 the first 131072 bytes still match and
        // only the additional byte is wrong; at 131071 only the last byte is gone; at 0 the file
        // exists but is empty.
        image.resize(c.size, 0x5A);
        put_file("TORVANEX.BAK", image);
        ASSERT_EQ(press({key::digit(2), key::kEnter, key::kYLower}), RunEnd::WaitingForKey);
        EXPECT_TRUE(shows(19, 22, "Failure!  TORVANEX.BAK does NOT match Flash."));
        EXPECT_EQ(board_->dos().open_handles(), 0u);
    }
}

// The folder is new for each test, so no backup is there.
TEST_P(CommandTest, VerifyWithoutABackup) {
    start();
    ASSERT_EQ(press({key::digit(2), key::kEnter, key::kYLower}), RunEnd::WaitingForKey);
    EXPECT_TRUE(shows(19, 22, "Incomplete.  TORVANEX.BAK cannot be found."));
}

// Each case ends with the key that leads back to the menu: a refusal at a question, or the
// acknowledgement of a result. Whatever text the command wrote must then be gone, colours
// included.
TEST_P(CommandTest, EveryWayBackToTheMenuLeavesRows18To20AsTheMenuDrawsThem) {
    struct Case {
        const char* name;
        bool backup_present;
        std::vector<uint16_t> keys;
        // The entry that must be highlighted on return, counted from 0.
        int entry;
    };
    const Case cases[] = {
        {"backup_declined", false, {key::digit(1), key::kEnter, key::kLetterN}, 0},
        {"verify_declined", false, {key::digit(2), key::kEnter, key::kEsc}, 1},
        {"install_declined", false, {key::digit(3), key::kEnter, key::kLetterN}, 2},
        {"restore_declined", false, {key::digit(4), key::kEnter, key::kEnter}, 3},
        {"backup_overwrite_declined",
         true,
         {key::digit(1), key::kEnter, key::kYLower, key::kLetterN},
         0},
        {"backup_done_acknowledged",
         false,
         {key::digit(1), key::kEnter, key::kYLower, key::kEsc},
         0},
        {"verify_match_acknowledged",
         true,
         {key::digit(2), key::kEnter, key::kYLower, key::kEsc},
         1},
        {"verify_not_found_acknowledged",
         false,
         {key::digit(2), key::kEnter, key::kYLower, key::kEsc},
         1},
        {"install_not_found_acknowledged",
         false,
         {key::digit(3), key::kEnter, key::kYUpper, key::kEsc},
         2},
        {"restore_not_found_acknowledged",
         false,
         {key::digit(4), key::kEnter, key::kYLower, key::kLetterA},
         3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(disk_ / "TORVANEX.BAK");
        start();
        // Written after start() because the image is taken from the chip that start() fills;
        // Verify has to find a match in one of the cases.
        if (c.backup_present) put_file("TORVANEX.BAK", flash_image_of(board_->flash().array()));
        ASSERT_EQ(press(c.keys), RunEnd::WaitingForKey);
        expect_menu_ready(c.entry);
        // 25 rows of 80 columns are cells 0 to 1999, so cell 2000 is the first one past the screen
        // and the cursor is out of sight.
        EXPECT_EQ(board_->cursor_cell(), 2000);
    }
}

// The message is overwritten by the result, so it can't be read after the command. A hook reads
// row 19 in the middle of the work instead.
TEST_P(CommandTest, PleaseWaitStandsWhileEachCommandWorks) {
    struct Case {
        const char* name;
        int entry;
        bool backup_present;
        const char* file;       // another file put on the disk, or nullptr
        sim::DosFunction call;  // the moment inside the work the screen is read
        // Set for Restore, whose row is read at the start of the flash write; the call field is
        // then not used.
        bool at_write;          // read when the flash write begins instead
        // Backup and Verify write their messages from column 22, Install and Restore from column
        // 23.
        int column;
    };
    const Case cases[] = {
        {"backup_at_the_create", 0, false, nullptr, sim::DosFunction::Create, false, 22},
        {"backup_after_the_overwrite_question", 0, true, nullptr, sim::DosFunction::Create, false,
         22},
        {"verify_at_the_read", 1, true, nullptr, sim::DosFunction::Read, false, 22},
        {"install_at_the_read", 2, false, "ZL_TRVNX.BIO", sim::DosFunction::Read, false, 23},
        {"restore_when_the_write_begins", 3, true, nullptr, sim::DosFunction::Read, true, 23},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(disk_ / "TORVANEX.BAK");
        fs::remove(disk_ / "ZL_TRVNX.BIO");
        start();
        if (c.backup_present) put_file("TORVANEX.BAK", flash_image_of(board_->flash().array()));
        // A full-sized image gets past the size check, so the command goes on to its work.
        if (c.file) put_file(c.file, std::vector<uint8_t>(kImage, 0x24));
        // Stays empty if the hook never runs, which the test reports apart from a wrong text. If
        // it runs more than once, the last reading counts.
        std::optional<std::string> row19;
        auto look = [&] { row19 = row_text(19); };
        if (c.at_write)
            board_->when(sim::Trigger::FlashWriteBegins, look);
        else
            board_->dos().when_called(c.call, look);
        // The menu's digits count from 1, the entries from 0.
        std::vector<uint16_t> keys = {key::digit(c.entry + 1), key::kEnter, key::kYLower};
        // Only a Backup over an existing file asks a second question, and this y answers it.
        if (c.backup_present && c.entry == 0) keys.push_back(key::kYLower);
        ASSERT_EQ(press(keys), RunEnd::WaitingForKey);
        ASSERT_TRUE(row19.has_value()) << "the moment came";
        // The message is 14 characters long. From column 22 the row is 22 blanks, the text and 44
        // blanks, so remains of an earlier question would fail the comparison.
        EXPECT_EQ(*row19, std::string(size_t(c.column), ' ') + "Please Wait..." +
                              std::string(80 - size_t(c.column) - 14, ' '));
    }
}

TEST_P(CommandTest, BackupReplacesABackupTheExistenceTestMissed) {
    // The open fails with error 2 although the file is there: no question, and
    // the new backup still takes the old one's place.
    put_file("TORVANEX.BAK", std::vector<uint8_t>(kImage, 0x66));
    start(sim::FlashMapping::Direct, [](sim::BoardConfig& c) {
        c.dos.faults = {sim::DosFault{.kind = sim::DosFaultKind::OpenError, .code = 2}};
    });
    // Three keys are enough only because the overwrite question is not asked.
    ASSERT_EQ(press({key::digit(1), key::kEnter, key::kYLower}), RunEnd::WaitingForKey);
    EXPECT_TRUE(shows(19, 22, "Backup is complete.  TORVANEX.BAK created."));
    EXPECT_EQ(file("TORVANEX.BAK"), flash_image_of(board_->flash().array()));
    EXPECT_FALSE(file("TORVANEX.$$$").has_value()) << "no work file is left";
    EXPECT_EQ(board_->dos().open_handles(), 0u);
}

// Any answer but y must keep the old file byte for byte and lead straight back to the menu.
TEST_P(CommandTest, BackupOverAnExistingFile) {
    const std::vector<uint8_t> old(kImage, 0x66);
    struct Case {
        const char* name;
        uint16_t answer;
        bool rewritten;
    };
    for (Case c : {Case{"answer_n_keeps_it", key::kLetterN, false},
                   Case{"answer_esc_keeps_it", key::kEsc, false},
                   Case{"answer_y_rewrites_it", key::kYLower, true}}) {
        SCOPED_TRACE(c.name);
        // Written again for each case, since the answer y replaces it.
        put_file("TORVANEX.BAK", old);
        start();
        ASSERT_EQ(press({key::digit(1), key::kEnter, key::kYLower}), RunEnd::WaitingForKey);
        EXPECT_TRUE(shows(19, 22, "TORVANEX.BAK already exists.  Overwrite? (y/n) "));
        // The question is 47 characters long from column 22, so the cursor waits right behind it,
        // at column 69.
        EXPECT_EQ(board_->cursor_cell(), 19 * 80 + 69);
        ASSERT_EQ(press({c.answer}), RunEnd::WaitingForKey);
        if (c.rewritten) {
            EXPECT_TRUE(shows(19, 22, "Backup is complete.  TORVANEX.BAK created."));
            EXPECT_EQ(file("TORVANEX.BAK"), flash_image_of(board_->flash().array()));
        } else {
            expect_menu_ready(0);
            EXPECT_EQ(file("TORVANEX.BAK"), old);
        }
    }
}

// Runs each test of this suite once for each backend, with the backend in the test's name.
INSTANTIATE_TEST_SUITE_P(Backends, CommandTest, testing::ValuesIn(backends()), backend_name);

// One Install: how the flash is mapped, and the size of the image file.
struct InstallCase {
    const char* name;
    sim::FlashMapping mapping;
    uint32_t size;
};

// A suite of its own with the helpers of CommandTest. The tests defined on CommandTest are not run
// again under this name.
class InstallTest : public CommandTest {};

// Follows a good Install from the file to the reset. The machine must stand still on the result
// until a key is pressed after the write.
TEST_P(InstallTest, InstallWritesTheImageClearsCmosAndRestartsOnAFreshKey) {
    const InstallCase cases[] = {
        {"full_direct", sim::FlashMapping::Direct, kImage},
        {"full_exchanged", sim::FlashMapping::Exchanged, kImage},
        {"64k_direct", sim::FlashMapping::Direct, 0x10000},
        {"64k_exchanged", sim::FlashMapping::Exchanged, 0x10000},
        {"1k_direct", sim::FlashMapping::Direct, 0x400},
        {"1k_exchanged", sim::FlashMapping::Exchanged, 0x400},
    };
    for (const InstallCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> image(c.size);
        for (uint32_t i = 0; i < c.size; ++i)
            image[i] = file_pattern(i);
        put_file("ZL_TRVNX.BIO", image);
        start(c.mapping);
        // Both are copies taken before the command, so they keep the old contents while the board
        // changes.
        const std::vector<uint8_t> before = board_->flash().array();
        const auto cmos_before = board_->cmos().bytes();
        // Keys pressed while the flash is written wait in the controller and
        // must not count as the key that restarts the machine.
        board_->type_when(sim::Trigger::FlashWriteBegins, {key::kLetterX, key::kEnter});
        ASSERT_EQ(press({key::digit(3), key::kEnter, key::kYLower}), RunEnd::WaitingForKey);

        EXPECT_TRUE(shows(19, 13, "Result:"));
        EXPECT_TRUE(shows(19, 23, "Congratulations!  ZL BIOS (r) is now installed!"));
        // On the direct mapping the user is told to move the jumper; on the exchanged one a key is
        // all that is asked.
        if (c.mapping == sim::FlashMapping::Direct)
            EXPECT_TRUE(shows(20, 23, "Turn off your computer and set jumper W10 to 1-2."));
        else
            EXPECT_TRUE(shows(20, 23, "Press any key to restart your computer..."));
        EXPECT_TRUE(shows(18, 13, "Install:")) << "the confirmation stays on row 18";
        // After a good write the program waits for the key with interrupts off; the failure tests
        // below expect them on.
        EXPECT_FALSE(board_->cpu().interrupt_flag);

        // A short image is aligned to the end of the 128 KB. With 0x400 bytes the gap is 0x1FC00:
        // chip 0xFC00 is image offset 0x1FC00 and takes file byte 0, while chip 0 is image offset
        // 0x10000, inside the gap, and stays erased at 0xFF.
        const uint32_t gap = kImage - c.size;
        for (uint32_t chip = 0; chip < kImage; ++chip) {
            const uint32_t i = chip ^ 0x10000;
            uint8_t expected = i >= gap ? file_pattern(i - gap) : 0xFF;
            // The boot block overrides the rule above: it keeps its old bytes even where the file
            // has data for it.
            if (chip >= kBootBlock) expected = before[chip];
            ASSERT_EQ(board_->flash().array()[chip], expected) << "chip offset " << chip;
        }
        // Registers 00h to 0Dh and register 32h keep their values; the others must be zero.
        for (int i = 0; i < 128; ++i) {
            const bool kept = i < 0x0E || i == 0x32;
            EXPECT_EQ(board_->cmos().bytes()[i], kept ? cmos_before[i] : 0) << "CMOS " << i;
        }
        EXPECT_EQ(board_->floppy_dor(0), 0x00);
        EXPECT_EQ(board_->floppy_dor(1), 0x00);
        // Checked while the result is still up: the two keys typed during the write must not have
        // set off the restart.
        EXPECT_FALSE(board_->reset_requested()) << "only a fresh key restarts";
        EXPECT_EQ(board_->dos().open_handles(), 0u);

        EXPECT_EQ(press({key::kLetterA}), RunEnd::Restarted);
        ASSERT_TRUE(board_->reset_snapshot().has_value());
        // The snapshot is of the moment of the reset, so the flash was already complete when the
        // machine went down.
        EXPECT_EQ(board_->reset_snapshot()->flash, board_->flash().array());
    }
}

// The trace from the last write to 3F2h (the restart's first access) on,
// without holding the whole Install before it.
class FromLastDorWrite : public sim::TraceSink {
public:
    void take(const sim::TraceEvent& e) override {
        // Another write to the port discards what was collected so far, so only the last such
        // write and what follows it remain.
        if (e.kind == sim::TraceKind::PortWrite && e.address == 0x3F2) {
            events.clear();
            keeping_ = true;
        }
        if (keeping_) events.push_back(e);
    }
    std::vector<sim::TraceEvent> events;

private:
    // False until the first write to the port, so nothing before it is stored.
    bool keeping_ = false;
};

// The bus from the restart's first access on, each access with the number of
// delay writes that follow it; runs of equal entries as one with "xN".
std::vector<std::string> restart_bus(const std::vector<sim::TraceEvent>& events) {
    // Stays at the end if there is no such write, and the result is then empty.
    size_t first = events.size();
    // Counts down with an unsigned index: the test is made before the decrement, so index 0 is
    // still visited and the loop then ends.
    for (size_t i = events.size(); i-- > 0;) {
        if (events[i].kind == sim::TraceKind::PortWrite && events[i].address == 0x3F2) {
            first = i;
            break;
        }
    }
    struct Access {
        std::string what;
        // Writes to port EBh that came after this access and before the next one.
        uint64_t delays = 0;
    };
    std::vector<Access> accesses;
    for (size_t i = first; i < events.size(); ++i) {
        const sim::TraceEvent& e = events[i];
        // A delay write is counted on the access before it and gets no entry of its own. One that
        // comes before any access is dropped.
        if (e.kind == sim::TraceKind::PortWrite && e.address == 0xEB) {
            if (!accesses.empty()) ++accesses.back().delays;
            continue;
        }
        char text[64];
        // The read of 64h has to be tested before the general read. Only bit 0 of the status is
        // shown, full or empty, so the other status bits can't make two equal waits look
        // different.
        if (e.kind == sim::TraceKind::PortWrite)
            std::snprintf(text, sizeof text, "out %03Xh %02Xh", e.address, e.value);
        else if (e.kind == sim::TraceKind::PortRead && e.address == 0x64)
            std::snprintf(text, sizeof text, "in 064h %s", (e.value & 0x01) ? "full" : "empty");
        else if (e.kind == sim::TraceKind::PortRead)
            std::snprintf(text, sizeof text, "in %03Xh", e.address);
        else
            std::snprintf(text, sizeof text, "%s", e.what.c_str());
        // A new access starts with no delays; the writes that follow raise the count.
        accesses.push_back({text});
    }
    std::vector<std::string> runs;
    for (size_t i = 0; i < accesses.size();) {
        const std::string one =
            accesses[i].what + ", " + std::to_string(accesses[i].delays) + " delays";
        size_t n = 1;
        // Both the text and the delay count must agree. Three reads of an empty status with one
        // delay each become "in 064h empty, 1 delays x3".
        while (i + n < accesses.size() && accesses[i + n].what == accesses[i].what &&
               accesses[i + n].delays == accesses[i].delays)
            ++n;
        runs.push_back(n == 1 ? one : one + " x" + std::to_string(n));
        // Goes on behind the whole run, so no access is listed twice.
        i += n;
    }
    return runs;
}

// Builds the expected bus line by line and compares it with the recorded one. The only line not
// fixed in advance is how often the key wait polls.
TEST_P(InstallTest, TheRestartsBusSequenceIsExact) {
    put_file("ZL_TRVNX.BIO", std::vector<uint8_t>(0x10000, 0x24));
    start();
    FromLastDorWrite restart;
    // Attached after start(), so the probe and the menu are not sent to it.
    board_->trace().stream_to(&restart);
    // Two keys pressed during the write: four bytes in the 8042 to drain.
    board_->type_when(sim::Trigger::FlashWriteBegins, {key::kLetterX, key::kEnter});
    ASSERT_EQ(press({key::digit(3), key::kEnter, key::kYLower}), RunEnd::WaitingForKey);
    ASSERT_EQ(press({key::kLetterA}), RunEnd::Restarted);

    std::vector<std::string> expected = {"out 3F2h 00h, 0 delays", "out 372h 00h, 0 delays"};
    // Registers 0Eh to 7Fh without 32h are 113 registers, each selected and then zeroed, in rising
    // order. The select value has bit 7 set, so register 0Eh appears as 8Eh; on a PC that bit of
    // port 70h masks the NMI.
    for (int index = 0x0E; index <= 0x7F; ++index) {
        if (index == 0x32) continue;
        char select[32];
        std::snprintf(select, sizeof select, "out 070h %02Xh, 1 delays", index | 0x80);
        expected.push_back(select);
        expected.push_back("out 071h 00h, 1 delays");
    }
    // The first status read finds the typed keys waiting.
    expected.push_back("in 064h full, 1 delays");
    // Each byte read is followed by 65536 delay writes and another status read, which is full
    // after the first three bytes and empty after the fourth.
    for (int byte = 0; byte < 4; ++byte) {
        expected.push_back("in 060h, 65536 delays");
        expected.push_back(byte < 3 ? "in 064h full, 1 delays" : "in 064h empty, 1 delays");
    }
    // Detached before the events are read, and before the local sink goes out of scope while the
    // board lives on.
    board_->trace().stream_to(nullptr);
    const std::vector<std::string> bus = restart_bus(restart.events);
    // Guards the indexing below: without enough lines, the read of the recorded line at the same
    // position would run past the end.
    ASSERT_GT(bus.size(), expected.size() + 1);
    // The drain's last status read and the key wait's reads are alike: a run
    // of at least two, as long as the board took to deliver the key.
    expected.back() = bus[expected.size() - 1];
    // The copied line is still checked for its form; only the number after the x is left open.
    EXPECT_TRUE(expected.back().starts_with("in 064h empty, 1 delays x")) << expected.back();
    expected.push_back("in 064h full, 1 delays");
    expected.push_back("out CF9h 00h, 1 delays");
    // The reset takes the machine at this write: what the program would do
    // after it (a delay write, the halt) never reaches the bus.
    expected.push_back("out CF9h 06h, 0 delays");
    expected.push_back(std::string(sim::kBoardNoteResetHard) + ", 0 delays");
    // One line each, so that a failure shows the lines that differ.
    auto lines = [](const std::vector<std::string>& steps) {
        std::string all;
        for (const std::string& step : steps)
            all += step + "\n";
        return all;
    };
    EXPECT_EQ(lines(bus), lines(expected));
}

// Install and Restore must cancel each other out, with a restart in between.
TEST_P(InstallTest, RestoreOfTheBackupPutsTheChipBack) {
    start();
    const std::vector<uint8_t> original = board_->flash().array();
    // Taken from the chip before the Install, in file order, as Backup would write it.
    put_file("TORVANEX.BAK", flash_image_of(original));
    std::vector<uint8_t> image(kImage);
    for (uint32_t i = 0; i < kImage; ++i)
        image[i] = file_pattern(i);
    put_file("ZL_TRVNX.BIO", image);
    ASSERT_EQ(press({key::digit(3), key::kEnter, key::kYLower}), RunEnd::WaitingForKey);
    ASSERT_EQ(press({key::kEnter}), RunEnd::Restarted);
    // If the Install had changed nothing, the check after the Restore would prove nothing.
    EXPECT_NE(board_->flash().array(), original);

    // The next power-on of the same board, with what the write left.
    const std::vector<uint8_t> installed = board_->flash().array();
    // Starting again refills the chip with the start pattern, so the installed contents are put
    // back right after it, before the Restore reads or writes anything.
    start();
    board_->flash().array() = installed;
    ASSERT_EQ(press({key::digit(4), key::kEnter, key::kYLower}), RunEnd::WaitingForKey);
    EXPECT_TRUE(shows(19, 23, "Completed.  Flash restored from backup file."));
    // Restore asks for the key on the direct mapping too, where Install asks for the jumper.
    EXPECT_TRUE(shows(20, 23, "Press any key to restart your computer..."));
    EXPECT_EQ(board_->flash().array(), original);
    EXPECT_EQ(press({key::kEnter}), RunEnd::Restarted);
}

TEST_P(InstallTest, RestoreTakesAShortBackupAsInstallTakesAShortImage) {
    // Restore applies the write size rule, not Verify's exact size.
    std::vector<uint8_t> backup(0x10000);
    for (uint32_t i = 0; i < backup.size(); ++i)
        backup[i] = file_pattern(i);
    put_file("TORVANEX.BAK", backup);
    start();
    ASSERT_EQ(press({key::digit(4), key::kEnter, key::kYLower}), RunEnd::WaitingForKey);
    EXPECT_TRUE(shows(19, 23, "Completed.  Flash restored from backup file."));
    // A 64 KB file fills the second half of the image, from 0x10000 on, which is the first half of
    // the chip. The two swaps cancel, so chip byte 5 is file byte 5.
    for (uint32_t chip = 0; chip < 0x10000; ++chip)
        ASSERT_EQ(board_->flash().array()[chip], backup[chip]) << "chip offset " << chip;
    // The first half of the image has no data in the file, so its part of the chip is erased and
    // not programmed, up to the boot block.
    for (uint32_t chip = 0x10000; chip < kBootBlock; ++chip)
        ASSERT_EQ(board_->flash().array()[chip], 0xFF) << "left erased: " << chip;
}

// The file must be refused before the first erase. Among the sizes, 1025 and 131071 are no whole
// number of KB, 132096 is 129 KB and so larger than the chip, and 0 is an empty file.
TEST_P(InstallTest, FailuresLeaveTheFlashUntouched) {
    struct Case {
        const char* name;
        int entry;     // 2 Install, 3 Restore
        int64_t size;  // -1: no file
        const char* message;
    };
    const Case cases[] = {
        {"install_no_file", 2, -1, "Not installed.  ZL_TRVNX.BIO cannot be found."},
        {"install_100000", 2, 100000, "Not installed.  ZL_TRVNX.BIO filesize is wrong."},
        {"install_132096", 2, 132096, "Not installed.  ZL_TRVNX.BIO filesize is wrong."},
        {"install_1025", 2, 1025, "Not installed.  ZL_TRVNX.BIO filesize is wrong."},
        {"install_empty_refused", 2, 0, "Not installed.  ZL_TRVNX.BIO filesize is wrong."},
        {"restore_no_file", 3, -1, "Not restored.  TORVANEX.BAK cannot be found."},
        {"restore_131071", 3, 131071, "Not restored.  TORVANEX.BAK filesize is wrong."},
        {"restore_empty_refused", 3, 0, "Not restored.  TORVANEX.BAK filesize is wrong."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(disk_ / "ZL_TRVNX.BIO");
        fs::remove(disk_ / "TORVANEX.BAK");
        // A size of -1 creates nothing; 0 creates an empty file, which gives another message than
        // a missing one.
        if (c.size >= 0)
            put_file(c.entry == 2 ? "ZL_TRVNX.BIO" : "TORVANEX.BAK",
                     std::vector<uint8_t>(size_t(c.size), 0x42));
        start();
        const std::vector<uint8_t> before = board_->flash().array();
        ASSERT_EQ(press({key::digit(c.entry + 1), key::kEnter, key::kYLower}),
                  RunEnd::WaitingForKey);
        EXPECT_TRUE(shows(19, 23, c.message));
        EXPECT_TRUE(shows(20, 23, "Press any key to acknowledge."));
        EXPECT_EQ(board_->flash().array(), before);
        EXPECT_EQ(board_->dos().open_handles(), 0u);
        // Still on, since the command gave up before the write.
        EXPECT_TRUE(board_->cpu().interrupt_flag);
        ASSERT_EQ(press({key::kEsc}), RunEnd::WaitingForKey);
        expect_menu_ready(c.entry);
    }
}

// A fault in the middle of the write must set off the rollback. The result depends on whether the
// fault strikes once, so that the rollback succeeds, or keeps coming back.
TEST_P(InstallTest, AFailedWriteRollsBackAndSaysSo) {
    struct Case {
        const char* name;
        sim::FlashFault fault;
        const char* message;
        const char* closing;
        // Whether the chip must hold its old contents afterwards, byte for byte.
        bool restored;
        // Most cases are Installs and leave this out.
        int entry = 2;  // 2 Install, 3 Restore
    };
    const Case cases[] = {
        {"program_error",
         {sim::FlashFaultKind::ProgramError, 0x10010},
         "Not installed.  Original bios image unchanged.",
         "Press any key to acknowledge.",
         true},
        // A cell that never takes its byte: the rollback passes run out.
        {"worn_out_cell",
         {sim::FlashFaultKind::BadByte, 0x00200},
         "Failure!  The Flash could not be put back.",
         "Do not power off; press a key and run Restore.",
         false},
        // The first erase of the main block stops part way; the rollback's erases it whole.
        {"erase_error_main_block",
         {sim::FlashFaultKind::EraseError, 0x00000},
         "Not installed.  Original bios image unchanged.",
         "Press any key to acknowledge.",
         true},
        {"erase_error_parameter_block",
         {sim::FlashFaultKind::EraseError, 0x1C000},
         "Not installed.  Original bios image unchanged.",
         "Press any key to acknowledge.",
         true},
        // Every erase of a parameter block stops part way: the bytes it left
        // 00h can't be programmed back.
        {"bad_parameter_block",
         {sim::FlashFaultKind::BadBlock, 0x1D000},
         "Failure!  The Flash could not be put back.",
         "Do not power off; press a key and run Restore.",
         false},
        // A byte that programs with a clean status and does not take: only
        // the compare after the write sees it, in either pass.
        {"silent_first_pass",
         {sim::FlashFaultKind::Silent, 0x14000},
         "Not installed.  Original bios image unchanged.",
         "Press any key to acknowledge.",
         true},
        {"silent_second_pass",
         {sim::FlashFaultKind::Silent, 0x00200},
         "Not installed.  Original bios image unchanged.",
         "Press any key to acknowledge.",
         true},
        {"restore_silent_first_pass",
         {sim::FlashFaultKind::Silent, 0x1C800},
         "Not installed.  Original bios image unchanged.",
         "Press any key to acknowledge.",
         true,
         3},
        {"restore_silent_second_pass",
         {sim::FlashFaultKind::Silent, 0x0FFFF},
         "Not installed.  Original bios image unchanged.",
         "Press any key to acknowledge.",
         true,
         3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both files are there in each case, with different bytes, so that either command finds
        // its input.
        put_file("ZL_TRVNX.BIO", std::vector<uint8_t>(kImage, 0x24));
        put_file("TORVANEX.BAK", std::vector<uint8_t>(kImage, 0x42));
        // Static because the lambda given to start() can't capture. It is assigned on each pass,
        // since a static's initialiser would run only once.
        static sim::FlashFault fault;
        fault = c.fault;
        start(sim::FlashMapping::Direct,
              [](sim::BoardConfig& config) { config.flash.faults = {fault}; });
        const std::vector<uint8_t> before = board_->flash().array();
        ASSERT_EQ(press({key::digit(c.entry + 1), key::kEnter, key::kYLower}),
                  RunEnd::WaitingForKey);
        EXPECT_TRUE(shows(19, 23, c.message));
        EXPECT_TRUE(shows(20, 23, c.closing));
        EXPECT_EQ(board_->flash().array() == before, c.restored);
        // What the fault leaves is what the part can leave: a worn-out byte
        // keeps the saved byte's ones (erased, then partly programmed); a bad
        // block holds the saved bytes but for those its last erase left 00h.
        const bool block = c.fault.kind == sim::FlashFaultKind::BadBlock;
        // The erase block that holds the faulty offset; used below only for a bad block.
        const sim::FlashBlockRange range =
            sim::flash_block_range(sim::flash_block_of(c.fault.offset));
        for (uint32_t i = 0; i < kImage; ++i) {
            const uint8_t now = board_->flash().array()[i];
            // When the rollback succeeded, no byte gets past this line. The checks below are for
            // the two cases that could not be put back.
            if (now == before[i]) continue;
            if (block) {
                ASSERT_TRUE(i >= range.first && i < range.first + range.size)
                    << "outside the bad block: " << std::hex << i;
                ASSERT_EQ(now, 0x00) << "chip offset " << std::hex << i;
            } else {
                ASSERT_EQ(i, c.fault.offset) << "only the worn-out byte differs";
                // The bits set in the old byte must still be set. At 0x00200 the old byte is 0xA7;
                // an erased 0xFF passes, since 0xFF & 0xA7 is 0xA7, while a value with one of
                // those bits cleared would fail.
                EXPECT_EQ(now & before[i], before[i]) << "a program only clears bits";
            }
        }
        EXPECT_TRUE(board_->cpu().interrupt_flag) << "enabled again before the result";
        ASSERT_EQ(press({key::kEsc}), RunEnd::WaitingForKey) << "a key, and the menu is back";
        expect_menu_ready(c.entry);
    }
}

INSTANTIATE_TEST_SUITE_P(Backends, InstallTest, testing::ValuesIn(backends()), backend_name);

// Covers trouble on the disk side: each command must end in its own message, with the flash
// untouched and no handle open.
class DiskFaultTest : public CommandTest {};

// DOS would normally ask the user what to do about some of these errors. The program must answer
// them itself and go on to its result line.
TEST_P(DiskFaultTest, DiskTroubleEndsInTheCommandsDiskErrorWithoutADosPrompt) {
    struct Case {
        const char* name;
        int entry;
        // Where a call number is given, the fault strikes at that call of its kind, so the error
        // can come after some of the file has already been handled.
        sim::DosFault fault;
        const char* message;
    };
    const Case cases[] = {
        {"verify_read_error", 1, sim::DosFault{.kind = sim::DosFaultKind::ReadError, .call = 1},
         "Disk error.  Compare was not completed."},
        {"verify_not_ready", 1, sim::DosFault{.kind = sim::DosFaultKind::NotReady},
         "Disk error.  Compare was not completed."},
        {"verify_open_error", 1, sim::DosFault{.kind = sim::DosFaultKind::OpenError, .code = 5},
         "Disk error.  Compare was not completed."},
        {"backup_write_error", 0, sim::DosFault{.kind = sim::DosFaultKind::WriteError, .call = 2},
         "Disk error.  TORVANEX.BAK was not generated."},
        {"backup_write_protected", 0, sim::DosFault{.kind = sim::DosFaultKind::WriteProtected},
         "Disk error.  TORVANEX.BAK was not generated."},
        // No backup before it: the work file's close is the run's first.
        {"backup_close_error", 0, sim::DosFault{.kind = sim::DosFaultKind::CloseError, .call = 1},
         "Disk error.  TORVANEX.BAK was not generated."},
        {"install_read_error", 2, sim::DosFault{.kind = sim::DosFaultKind::ReadError, .call = 3},
         "Disk error.  The BIOS was not installed."},
        {"install_cut_short", 2,
         sim::DosFault{.kind = sim::DosFaultKind::Truncate, .name = "zl_trvnx.bio", .size = 1000},
         "Disk error.  The BIOS was not installed."},
        {"restore_open_error", 3, sim::DosFault{.kind = sim::DosFaultKind::OpenError, .code = 4},
         "Disk error.  The BIOS was not restored."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(disk_ / "TORVANEX.BAK");
        put_file("ZL_TRVNX.BIO", std::vector<uint8_t>(kImage, 0x24));
        // Only Verify and Restore read the backup. For Backup it must be absent, or the overwrite
        // question would come up and change the count of closes.
        if (c.entry == 1 || c.entry == 3)
            put_file("TORVANEX.BAK", std::vector<uint8_t>(kImage, 0x24));
        // Static for the same reason as in the flash fault test: the lambda may not capture.
        static sim::DosFault fault;
        fault = c.fault;
        start(sim::FlashMapping::Direct,
              [](sim::BoardConfig& config) { config.dos.faults = {fault}; });
        const std::vector<uint8_t> before = board_->flash().array();
        ASSERT_EQ(press({key::digit(c.entry + 1), key::kEnter, key::kYLower}),
                  RunEnd::WaitingForKey);
        EXPECT_TRUE(shows(19, c.entry < 2 ? 22 : 23, c.message));
        // The whole screen is searched, as a DOS prompt could appear on any row.
        for (int row = 0; row < 25; ++row)
            EXPECT_EQ(row_text(row).find("Abort"), std::string::npos) << "no DOS prompt";
        EXPECT_EQ(board_->flash().array(), before);
        EXPECT_EQ(board_->dos().open_handles(), 0u);
        // A Backup that fails with no earlier copy must leave the disk without either file.
        if (c.entry == 0) {
            EXPECT_FALSE(file("TORVANEX.BAK").has_value()) << "no partial backup";
            EXPECT_FALSE(fs::exists(disk_ / "TORVANEX.$$$")) << "no work file left";
        }
    }
}

// Whatever goes wrong while the new backup is written, the old one must survive unchanged. The
// causes come from the simulated DOS and from the host's own file system.
TEST_P(DiskFaultTest, AFailedBackupKeepsThePreviousOne) {
    const std::vector<uint8_t> old(kImage, 0x66);
    struct Case {
        const char* name;
        // May be null; start() then runs with its defaults.
        void (*configure)(sim::BoardConfig&);
        rlim_t host_file_limit;  // 0: none; else the host disk fills up there
        bool work_name_is_a_directory;
    };
    const Case cases[] = {
        {"disk_fills_up", [](sim::BoardConfig& c) { c.dos.free_bytes = 50'000; }, 0, false},
        {"read_only_backup", [](sim::BoardConfig& c) { c.dos.read_only = {"torvanex.bak"}; }, 0,
         false},
        {"host_disk_fills_up_at_72_KB", nullptr, 73'728, false},
        {"host_directory_named_like_the_work_file", nullptr, 0, true},
        // Close 1 is the existence test's, close 2 the work file's: the size
        // never reaches its directory entry, so the file holds nothing.
        {"work_file_close_fails",
         [](sim::BoardConfig& c) {
             c.dos.faults = {sim::DosFault{.kind = sim::DosFaultKind::CloseError, .call = 2}};
         },
         0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        put_file("TORVANEX.BAK", old);
        // Removes a file or a directory alike, and does nothing if the name is free.
        fs::remove_all(disk_ / "TORVANEX.$$$");
        if (c.work_name_is_a_directory) fs::create_directory(disk_ / "TORVANEX.$$$");
        start(sim::FlashMapping::Direct, c.configure);
        // Set only after the old backup is written and the board has started. 73,728 bytes is 72
        // KB, short of the 128 KB a backup needs, so the write fails part way.
        std::optional<dos_test::HostFileLimit> limit;
        if (c.host_file_limit) limit.emplace(c.host_file_limit);
        // The second y agrees to the overwrite, so the old file is truly at stake.
        ASSERT_EQ(press({key::digit(1), key::kEnter, key::kYLower, key::kYLower}),
                  RunEnd::WaitingForKey);
        // Lifted at once, so that the limit can't affect the files written for the next case.
        limit.reset();
        EXPECT_TRUE(shows(19, 22, "Disk error.  TORVANEX.BAK was not generated."));
        EXPECT_EQ(file("TORVANEX.BAK"), old) << "the user's copy is still there";
        // The directory was not made by the program, so it has to be left in place; in the other
        // cases the name must be free again.
        EXPECT_EQ(fs::is_directory(disk_ / "TORVANEX.$$$"), c.work_name_is_a_directory);
        EXPECT_FALSE(fs::is_regular_file(disk_ / "TORVANEX.$$$")) << "no partial work file";
        EXPECT_EQ(board_->dos().open_handles(), 0u);
    }
}

// DOS cannot hold a file of 4 GiB or more: measured modulo 2^32 one would pass
// for a 64 KB image or a whole backup. The open refuses it (error 5).
TEST_P(DiskFaultTest, FilesOf4GiBOrMoreAreDiskErrors) {
    struct Case {
        const char* name;
        int entry;
        const char* file;
        uint64_t size;
        const char* message;
    };
    const Case cases[] = {
        {"install_4_GiB_and_64_KB", 2, "ZL_TRVNX.BIO", 0x100010000,
         "Disk error.  The BIOS was not installed."},
        {"verify_4_GiB_and_128_KB", 1, "TORVANEX.BAK", 0x100020000,
         "Disk error.  Compare was not completed."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(disk_ / "ZL_TRVNX.BIO");
        fs::remove(disk_ / "TORVANEX.BAK");
        // Creates an empty file, since resizing needs one that exists.
        std::ofstream(disk_ / c.file, std::ios::binary).close();
        fs::resize_file(disk_ / c.file, c.size);  // a hole: no disk space taken
        start();
        const std::vector<uint8_t> before = board_->flash().array();
        ASSERT_EQ(press({key::digit(c.entry + 1), key::kEnter, key::kYLower}),
                  RunEnd::WaitingForKey);
        EXPECT_TRUE(shows(19, c.entry < 2 ? 22 : 23, c.message)) << result_line();
        EXPECT_EQ(board_->flash().array(), before);
        // A refused open must not cut the file short either.
        EXPECT_EQ(fs::file_size(disk_ / c.file), c.size);
        fs::remove(disk_ / c.file);
    }
}

// Between DOS and the backend: what the program's Ctrl-C handler hands back.
class BreakAnswers final : public sim::HandlerCaller {
public:
    // Holds only a reference: the wrapped caller must live longer than this object.
    explicit BreakAnswers(sim::HandlerCaller& backend) : backend_(backend) {}
    // Passes the call on, notes the answer and returns it unchanged, so DOS behaves as it would
    // without this object. A call that gives no answer is noted too.
    std::optional<sim::BreakReturn> call_break(sim::FarAddress handler) override {
        const std::optional<sim::BreakReturn> back = backend_.call_break(handler);
        answers.push_back(back);
        return back;
    }
    std::optional<uint8_t> call_critical_error(sim::FarAddress handler,
                                               const sim::CriticalErrorCall& call) override {
        return backend_.call_critical_error(handler, call);
    }
    // Lets the test put the original caller back.
    sim::HandlerCaller& backend() { return backend_; }
    std::vector<std::optional<sim::BreakReturn>> answers;

private:
    sim::HandlerCaller& backend_;
};

// A break that arrives during a Backup must be taken by the program's own handler, which tells DOS
// to carry on, and the Backup must still finish.
TEST_P(DiskFaultTest, BreakKeysDuringFileWorkDoNotEndTheProgram) {
    // Ctrl-C typed with the answer waits behind it; Ctrl-Break empties the BIOS
    // buffer, so it is pressed at the menu, whose keys it does not disturb.
    // Either way DOS finds the break pending at the command's first file call.
    const std::vector<sim::ScriptKey> ctrl_c = {
        {key::digit(1), false}, {key::kEnter, false}, {key::kYLower, false}, {0x2E03, true}};
    const std::vector<sim::ScriptKey> ctrl_break = {
        {key::digit(1), false}, {0x0000, false}, {key::kEnter, false}, {key::kYLower, false}};
    for (const auto* keys : {&ctrl_c, &ctrl_break}) {
        SCOPED_TRACE(keys == &ctrl_c ? "ctrl-c" : "ctrl-break");
        fs::remove(disk_ / "TORVANEX.BAK");
        // With the break check on, DOS looks for a pending break at its file calls too, not only
        // at console input.
        start(sim::FlashMapping::Direct, [](sim::BoardConfig& c) { c.dos.break_on = true; });
        // Wrapped after start(), because the caller to wrap is that of the board just booted.
        BreakAnswers answers(*board_->dos().handler_caller());
        board_->dos().set_handler_caller(&answers);
        EXPECT_EQ(sim::run_script(*session_, *keys).end, RunEnd::WaitingForKey);
        // The recorder is local to this pass, so DOS must stop pointing to it before it goes.
        board_->dos().set_handler_caller(&answers.backend());
        EXPECT_TRUE(shows(19, 22, "Backup is complete.  TORVANEX.BAK created."));
        EXPECT_FALSE(session_->exit_code().has_value());
        EXPECT_FALSE(board_->take_break_pending()) << "DOS took the break";
        // CLC; RETF 2: carry clear, the flags word dropped, on either backend.
        ASSERT_EQ(answers.answers.size(), 1u) << "one break, one handler call";
        // The answer must exist before its fields are read below.
        ASSERT_TRUE(answers.answers[0].has_value());
        EXPECT_FALSE(answers.answers[0]->carry);
        EXPECT_FALSE(answers.answers[0]->flags_left);
    }
}

INSTANTIATE_TEST_SUITE_P(Backends, DiskFaultTest, testing::ValuesIn(backends()), backend_name);

// Runs the loader with its recovery flag set, in which it goes straight to Restore without the
// menu or a question.
class RecoveryTest : public CommandTest {
protected:
    // Nothing in the program turns the recovery mode on; the test does, once
    // the probe has identified the chip (which clears the flag): its mapping
    // test opens with the first Clear Status the chip takes.
    void start_in_recovery() {
        // Does not use start(), which runs on to the first key wait: here the hook has to be set
        // between the boot and the run.
        sim::BoardConfig config;
        config.dos.disk_dir = disk_.string();
        config.flash.timing.main_erase_ns = 40'000;
        config.flash.timing.parameter_erase_ns = 20'000;
        boot(config);
        for (uint32_t c = 0; c < kImage; ++c)
            board_->flash().array()[c] = chip_pattern(c);
        // Runs in the middle of the session, at the first Clear Status. Set any earlier, the flag
        // would be wiped by the probe.
        board_->when(sim::Trigger::FlashStatusCleared, [this] {
            ASSERT_TRUE(
                session_->write_program_byte("state", offsetof(ProgramState, recovery_flag), 0xFF));
        });
    }
};

// With no backup on the disk the first try fails. A key then repeats the restore instead of
// leading to the menu, and the second try finds the file.
TEST_P(RecoveryTest, RestoresWithoutConfirmationAndRetriesAfterAFailure) {
    start_in_recovery();
    ASSERT_EQ(session_->run(), RunEnd::WaitingForKey);
    EXPECT_TRUE(shows(18, 13, "Recovery: Automatic Flash Recovery-Mode in effect."));
    EXPECT_TRUE(shows(19, 23, "Not restored.  TORVANEX.BAK cannot be found."));
    EXPECT_EQ(attr(14, 19), 0x20) << "\" 4. Restore \" is highlighted";
    // Interrupt vector 24h, the DOS critical error handler, lies at address 0x90, with its offset
    // in the low word and its segment in the high word. In recovery it must point to the handler
    // that retries.
    const uint32_t v24 = board_->memory().read32(0x24 * 4);
    EXPECT_EQ(session_->symbol_at(uint16_t(v24 >> 16), uint16_t(v24)), "retry_critical_error");

    // The user puts the backup in place and acknowledges: the restore runs again.
    std::vector<uint8_t> backup(kImage);
    // Recovery restores a whole image in file order, so the check below looks up each chip byte
    // with the halves swapped.
    for (uint32_t i = 0; i < kImage; ++i)
        backup[i] = file_pattern(i);
    put_file("TORVANEX.BAK", backup);
    ASSERT_EQ(press({key::kEnter}), RunEnd::WaitingForKey);
    EXPECT_TRUE(shows(19, 23, "Completed.  Flash restored from backup file."));
    EXPECT_TRUE(shows(18, 13, "Recovery: Automatic Flash Recovery-Mode in effect."));
    // Stops at the boot block, which the restore does not write.
    for (uint32_t chip = 0; chip < kBootBlock; ++chip)
        ASSERT_EQ(board_->flash().array()[chip], backup[chip ^ 0x10000]) << chip;
    EXPECT_EQ(press({key::kEnter}), RunEnd::Restarted);
    // The screen as the restart left it must hold no trace of the question that the menu's
    // commands ask.
    for (int row = 0; row < 25; ++row)
        EXPECT_EQ(row_text(row).find("Press Y"), std::string::npos) << "no confirmation";
}

INSTANTIATE_TEST_SUITE_P(Backends, RecoveryTest, testing::ValuesIn(backends()), backend_name);

}  // namespace
}  // namespace scenario
