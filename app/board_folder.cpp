/*
 * Opens, checks, creates, loads and saves a board kept as files in a host folder.
 * BoardFolder::open runs its checks before it writes, then either accepts a folder that holds
 * flash.bin, cmos.bin and disk/, or fills one that holds none of them with demo contents that come
 * out the same each time. load copies the two files into the simulated devices, and save writes
 * them back through replacement files. A FileError from the replacing code is passed on as a
 * BoardFolderError. The chip is handled in chip order; the demo image put in disk/ is the one
 * thing reordered.
 */
#include "app/board_folder.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string_view>
#include <system_error>

#include "app/board_lock.h"
#include "app/cut_record.h"
#include "app/replace_file.h"
#include "sim/dos_files.h"

namespace app {
namespace fs = std::filesystem;
namespace {

constexpr uint32_t kParameterBlocksStart = 0x1C000;
constexpr uint32_t kUpperHalfStart = 0x10000;

// Deterministic filler that never yields 00h or FFh, so that erased or
// zeroed flash can't pass for demo content.
class Filler {
public:
    explicit Filler(uint32_t seed) : state_(seed) {}
    uint8_t next() {
        state_ = state_ * 1664525u + 1013904223u;
        // Uses the top byte of the state, because the low bits of such a generator repeat after
        // short periods. The remainder is 0 to 253, so the result is 1 to 254: a top byte of 255
        // gives 1 + 1 = 2.
        return uint8_t(1 + (state_ >> 24) % 254);
    }

private:
    uint32_t state_;
};

// Fills from begin up to but not including end. Each call starts a new Filler, so a range's bytes
// depend on its seed and length alone, not on what was filled before.
void fill(std::vector<uint8_t>& chip, uint32_t begin, uint32_t end, uint32_t seed) {
    Filler filler(seed);
    for (uint32_t i = begin; i < end; ++i)
        chip[i] = filler.next();
}

// Copies the characters without a terminating zero over what is there, so it must come after fill,
// and offset plus length must stay within the chip.
void put_text(std::vector<uint8_t>& chip, uint32_t offset, std::string_view text) {
    std::memcpy(chip.data() + offset, text.data(), text.size());
}

std::vector<uint8_t> read_whole(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::vector<uint8_t> bytes(fs::file_size(file));
    in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
    // A failed open and a short read both leave the stream in a failed state, so this one test
    // covers them and a partly read buffer is not returned.
    if (!in) throw BoardFolderError("cannot read " + file.string());
    return bytes;
}

// Replaced whole, so that a failed or interrupted save leaves the old file.
void write_whole(const fs::path& file, const uint8_t* bytes, size_t size) {
    try {
        replace_file(file, bytes, size);
    } catch (const FileError& error) {
        throw BoardFolderError(error.what());
    }
}

// A board file that is a link to nothing is a board file gone missing.
void refuse_dangling_link(const fs::path& path) {
    std::error_code error;
    // symlink_status looks at the link itself, status at its target. The later checks follow
    // links, so without this one a dangling link would count as an absent file, and a folder of
    // such links as a new board.
    if (!fs::is_symlink(fs::symlink_status(path, error)) || fs::exists(fs::status(path, error)))
        return;
    throw BoardFolderError(path.string() + " is a symbolic link to " +
                           fs::read_symlink(path, error).string() +
                           ", which does not exist; put the file back or mend the link");
}

// True when the file exists; throws when it exists with another size or is no file.
bool check_file(const fs::path& file, uintmax_t size) {
    std::error_code error;
    fs::file_status status = fs::status(file, error);
    // An absent file is no error here: open decides from all three entries whether it means a new
    // board or a lost file.
    if (!fs::exists(status)) return false;
    if (!fs::is_regular_file(status)) {
        throw BoardFolderError(file.string() + " is not a file");
    }
    uintmax_t actual = fs::file_size(file, error);
    if (error) throw BoardFolderError("cannot read " + file.string() + ": " + error.message());
    if (actual != size) {
        throw BoardFolderError(file.string() + " has " + std::to_string(actual) +
                               " bytes, a board's needs " + std::to_string(size) +
                               "; refusing to use the folder");
    }
    return true;
}

std::string listed(const std::vector<std::string>& names) {
    std::string text;
    for (size_t i = 0; i < names.size(); ++i)
        text += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
    return text;
}

// DOS keeps one file per name: host names it would see as one are no disk it made.
void refuse_clashing_names(const fs::path& disk) {
    const auto clashes = sim::DosFiles::clashing_names(disk.string());
    if (clashes.empty()) return;
    std::vector<std::string> pairs;
    for (const auto& [first, second] : clashes) {
        pairs.push_back(first + " and " + second + " (both " +
                        *sim::DosFiles::canonical_name(first) + ")");
    }
    throw BoardFolderError(disk.string() + " holds names that DOS sees as one file: " +
                           listed(pairs) + "; rename or remove one of each before the run");
}

}  // namespace

std::vector<uint8_t> demo_bios(int major) {
    std::vector<uint8_t> chip(sim::kFlashBytes);
    std::string name = "R86Tk demo BIOS " + std::to_string(major) + ".0";

    fill(chip, 0, kBootBlockStart, 0x5EED0000u + uint32_t(major));
    put_text(chip, 0, name + " lower half");
    put_text(chip, kUpperHalfStart, name + " upper half");
    put_text(chip, kParameterBlocksStart, name + " parameter blocks");

    fill(chip, kBootBlockStart, sim::kFlashBytes, 0xB007B10Cu);
    put_text(chip, kBootBlockStart, "R86Tk demo boot block");
    // JMP FAR F000:E05B, then the BIOS date, as at the top of a PC BIOS.
    constexpr uint8_t kResetJump[] = {0xEA, 0x5B, 0xE0, 0x00, 0xF0};
    std::memcpy(chip.data() + kResetVector, kResetJump, sizeof kResetJump);
    put_text(chip, kResetVector + sizeof kResetJump, "01/01/96");
    return chip;
}

// Image offset 0 takes chip offset 0x10000, and image offset 0x10000 takes chip offset 0. The
// index stays in range when the size is a multiple of 0x20000, twice the exchanged half.
std::vector<uint8_t> to_flash_image(const std::vector<uint8_t>& chip) {
    std::vector<uint8_t> image(chip.size());
    for (size_t i = 0; i < chip.size(); ++i)
        image[i] = chip[i ^ kFlashImageSwap];
    return image;
}

std::array<uint8_t, sim::kCmosBytes> default_cmos() {
    std::array<uint8_t, sim::kCmosBytes> cmos{};
    // Clock (BCD): 12:00:00, Monday 1996-01-01; status A: 32.768 kHz base,
    // 1024 Hz rate; B: 24-hour, BCD; D: battery good.
    const uint8_t clock[] = {0x00, 0x00, 0x00, 0x00, 0x12, 0x00, 0x02,
                             0x01, 0x01, 0x96, 0x26, 0x02, 0x00, 0x80};
    std::memcpy(cmos.data(), clock, sizeof clock);
    cmos[0x10] = 0x40;  // drive A: 1.44 MB, no drive B:
    cmos[0x14] = 0x21;  // one floppy drive, 80 x 25 colour display
    // Sizes are stored low byte first: 0x0280 at 15h and 16h is 640, and 0x1C00 at 17h and 18h is
    // 7168, with 17h left at zero.
    cmos[0x15] = 0x80;  // base memory 640 KB
    cmos[0x16] = 0x02;
    cmos[0x18] = 0x1C;  // extended memory 7168 KB
    cmos[0x31] = 0x1C;
    cmos[0x32] = 0x19;  // century
    // The checksum covers 10h to 2Dh, so it must be taken after those bytes are set. Here it is
    // 40h + 21h + 80h + 02h + 1Ch = 00FFh, stored high byte first: 2Eh gets 00h and 2Fh gets FFh.
    // The clock and the bytes from 30h on lie outside the sum and can change without spoiling it.
    uint16_t sum = 0;
    for (int i = 0x10; i <= 0x2D; ++i)
        sum = uint16_t(sum + cmos[i]);
    cmos[0x2E] = uint8_t(sum >> 8);
    cmos[0x2F] = uint8_t(sum);
    Filler setup(0xC0150000u);
    for (size_t i = 0x40; i < cmos.size(); ++i)
        cmos[i] = setup.next();
    return cmos;
}

bool names_a_board_file(const fs::path& output, const fs::path& folder) {
    std::error_code ignored;
    const auto resolved = [&](const fs::path& path) {
        // weakly_canonical also resolves a path whose last parts do not exist yet, as may be the
        // case for an output file.
        return fs::weakly_canonical(fs::absolute(final_target(path), ignored), ignored);
    };
    const fs::path written = resolved(output);
    for (const char* name : {kFlashFileName, kCmosFileName, kLockFileName, kCutRecordFileName}) {
        if (written == resolved(folder / name)) return true;
    }
    const fs::path disk = resolved(folder / kDiskFolderName);
    // Compares whole path components: with the disk at /b/disk, an output of /b/disk/x reaches
    // disk.end() and matches, while /b/disk2/x stops at the differing component. Passing both ends
    // lets either path be the shorter one.
    const auto [end, ignored_rest] =
        std::mismatch(disk.begin(), disk.end(), written.begin(), written.end());
    return end == disk.end();
}

void make_board_folder(const fs::path& folder) {
    fs::path own = folder.lexically_normal();
    // The normal form of "a/b/c/" ends in an empty file name, so parent_path gives a/b/c here and
    // a/b on the next line. Without this step the folder would be taken for its own parent.
    if (!own.has_filename()) own = own.parent_path();  // "a/b/c/"
    const fs::path parent = own.parent_path().empty() ? fs::path(".") : own.parent_path();
    std::error_code error;
    if (!fs::is_directory(parent, error)) {
        throw BoardFolderError("cannot make the board folder " + folder.string() + ": " +
                               parent.string() +
                               " does not exist (only the board's own folder is made)");
    }
    fs::create_directory(own, error);
    if (error) throw BoardFolderError("cannot create " + folder.string() + ": " + error.message());
}

BoardFolder BoardFolder::open(const fs::path& folder) {
    std::error_code error;
    fs::file_status status = fs::status(folder, error);
    if (fs::exists(status) && !fs::is_directory(status)) {
        throw BoardFolderError(folder.string() + " is not a folder");
    }
    BoardFolder board(folder);
    // Every check before the first change.
    const fs::path entries[] = {board.flash_file(), board.cmos_file(), board.disk_folder()};
    for (const fs::path& entry : entries)
        refuse_dangling_link(entry);
    bool have_flash = check_file(board.flash_file(), sim::kFlashBytes);
    bool have_cmos = check_file(board.cmos_file(), sim::kCmosBytes);
    fs::file_status disk = fs::status(board.disk_folder(), error);
    if (fs::exists(disk) && !fs::is_directory(disk)) {
        throw BoardFolderError(board.disk_folder().string() + " is not a folder");
    }
    const bool have_disk = fs::exists(disk);
    // A board that lost a file is not made whole with a demo chip or CMOS:
    // that would pass for the board's own at the next power-on.
    if (have_flash || have_cmos || have_disk) {
        const bool have[] = {have_flash, have_cmos, have_disk};
        const std::string names[] = {kFlashFileName, kCmosFileName,
                                     std::string(kDiskFolderName) + "/"};
        std::vector<std::string> missing, held;
        for (size_t i = 0; i < std::size(have); ++i) {
            if (have[i]) {
                held.push_back(names[i]);
            } else {
                missing.push_back((folder / names[i]).string());
            }
        }
        if (!missing.empty()) {
            throw BoardFolderError(listed(missing) + (missing.size() == 1 ? " is" : " are") +
                                   " missing from the board in " + folder.string() +
                                   " (which holds " + listed(held) +
                                   "); a board's lost file is not made anew: put it back, or "
                                   "give a new --board");
        }
        // An existing disk/ needs this check; a new one gets a single file, which can clash with
        // nothing.
        refuse_clashing_names(board.disk_folder());
        return board;
    }

    // From here on none of the three entries exists, so the writes below replace no board file.
    // The folder itself may be there already, empty or with other files in it.
    if (!fs::exists(status)) make_board_folder(folder);
    std::vector<uint8_t> chip = demo_bios(1);
    write_whole(board.flash_file(), chip.data(), chip.size());
    auto cmos = default_cmos();
    write_whole(board.cmos_file(), cmos.data(), cmos.size());
    fs::create_directory(board.disk_folder(), error);
    if (error) {
        throw BoardFolderError("cannot create " + board.disk_folder().string() + ": " +
                               error.message());
    }
    std::vector<uint8_t> image = to_flash_image(demo_bios(2));
    write_whole(board.disk_folder() / kDemoImageName, image.data(), image.size());
    return board;
}

void BoardFolder::load(sim::FlashChip& flash, sim::Cmos& cmos) const {
    // Sizes are checked again because the files can have changed since open. The copy below takes
    // cmos.bytes().size() bytes, so a shorter cmos.bin has to be refused before it.
    check_file(flash_file(), sim::kFlashBytes);
    check_file(cmos_file(), sim::kCmosBytes);
    flash.array() = read_whole(flash_file());
    std::vector<uint8_t> bytes = read_whole(cmos_file());
    std::memcpy(cmos.bytes().data(), bytes.data(), cmos.bytes().size());
}

void BoardFolder::save(const sim::FlashChip& flash, const sim::Cmos& cmos) const {
    // open and load refuse a flash.bin of another size, so writing one would make the board
    // unusable at its next run.
    if (flash.array().size() != sim::kFlashBytes) {
        throw BoardFolderError("the board's flash array has " +
                               std::to_string(flash.array().size()) + " bytes; not saved");
    }
    // Both written before either is renamed: a full disk or a write error
    // leaves both files as they were.
    try {
        ReplacingFile flash_out(flash_file());
        ReplacingFile cmos_out(cmos_file());
        flash_out.write(flash.array().data(), flash.array().size());
        cmos_out.write(cmos.bytes().data(), cmos.bytes().size());
        flash_out.commit();
        cmos_out.commit();
    } catch (const FileError& error) {
        throw BoardFolderError(error.what());
    }
}

}  // namespace app
