/*
 * Builds the board folders that cases start from, reads them back as a FolderState, and works out
 * what a flash write should leave in the chip. write_board turns a name into a chip, CMOS and disk
 * files, all from the demo BIOSes, so a name gives the same contents each time. Chip contents and
 * image files differ in byte order; app::to_flash_image converts between the two in both
 * directions.
 */
#include <algorithm>
#include <cctype>
#include <charconv>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "app/board_folder.h"
#include "bench/campaign/campaign.h"

namespace campaign {
namespace fs = std::filesystem;
namespace {

constexpr uint32_t kKb = 1024;
constexpr uint32_t kImageBytes = 128 * kKb;

void write_file(const fs::path& file, const std::vector<uint8_t>& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    // Closing flushes the buffer, so the test after it also catches data that could not be written
    // until then.
    out.close();
    if (!out)
        throw fs::filesystem_error("cannot write", file, std::make_error_code(std::errc::io_error));
}

struct BoardSetup {
    const char* name;
    uint32_t image_bytes;
    int backup_bios;  // 0: no backup file
    uint32_t backup_bytes;
};

constexpr BoardSetup kBoards[] = {
    // The sizes the write size rule takes that place an image differently: the
    // whole chip; one KB short (the first KB erased); one KB over a half (its
    // first KB in the boot block's range, never written); a half; one piece
    // and a KB (two reads); the smallest.
    {"image-128k", 128 * kKb, kOldBackupBios, 128 * kKb},
    {"image-127k", 127 * kKb, kOldBackupBios, 127 * kKb},
    {"image-65k", 65 * kKb, kOldBackupBios, 65 * kKb},
    {"image-64k", 64 * kKb, kOldBackupBios, 64 * kKb},
    {"image-33k", 33 * kKb, kOldBackupBios, 33 * kKb},
    {"image-1k", 1 * kKb, kOldBackupBios, 1 * kKb},
    {"fresh", kImageBytes, 0, 0},
    {"backed-up", kImageBytes, kStartBios, kImageBytes},
    {"old-backup", kImageBytes, kOldBackupBios, kImageBytes},
};

std::vector<uint8_t> read_whole(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + file.string());
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The cast matters because toupper is undefined for negative values, which a plain char above 7Fh
// can have.
std::string upper(std::string text) {
    for (char& c : text)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

bool same_dos_name(const std::string& a, const std::string& b) {
    return upper(a) == upper(b);
}

const std::vector<uint8_t>* FolderState::file(const std::string& name) const {
    for (const auto& [host_name, bytes] : disk)  // byte order, as the map keeps it
        if (same_dos_name(host_name, name)) return &bytes;
    return nullptr;
}

FolderState read_folder(const fs::path& folder) {
    FolderState state;
    state.flash = read_whole(folder / app::kFlashFileName);
    state.cmos = read_whole(folder / app::kCmosFileName);
    // With the error code, a missing disk folder yields an empty iterator instead of a throw, and
    // so an empty disk map.
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder / app::kDiskFolderName, error))
        if (entry.is_regular_file())
            state.disk[entry.path().filename().string()] = read_whole(entry);
    state.interrupted_write = app::load_cut_record(folder);
    return state;
}

const std::vector<uint8_t>& start_chip() {
    // Made on the first call and kept for the rest of the run, so the returned reference stays
    // valid.
    static const std::vector<uint8_t> chip = app::demo_bios(kStartBios);
    return chip;
}

std::vector<uint8_t> image_file(int bios, uint32_t bytes) {
    const std::vector<uint8_t> image = app::to_flash_image(app::demo_bios(bios));
    // A short file is the tail of the full image: 1 KB is its last 1,024 bytes. The count must not
    // exceed the image's size.
    return std::vector<uint8_t>(image.end() - bytes, image.end());
}

std::vector<uint8_t> chip_after_write(const std::vector<uint8_t>& before,
                                      const std::vector<uint8_t>& file) {
    // The file must not be over 128 KB, or this subtraction would wrap. A 127 KB file gets 1,024
    // bytes of FFh ahead of it.
    std::vector<uint8_t> image(kImageBytes - file.size(), 0xFF);
    image.insert(image.end(), file.begin(), file.end());
    std::vector<uint8_t> chip = app::to_flash_image(image);  // its own inverse
    // Done last, so the old boot block replaces whatever the image held there. Both chips must
    // have the same length.
    std::copy(before.begin() + app::kBootBlockStart, before.end(),
              chip.begin() + app::kBootBlockStart);
    return chip;
}

// Chips of different lengths compare unequal, since both ends are given; each must reach at least
// to the start of the boot block.
bool boot_block_equal(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    return std::equal(a.begin() + app::kBootBlockStart, a.end(), b.begin() + app::kBootBlockStart,
                      b.end());
}

namespace {

// The last `bytes` of a FlashImage, as a short image stands; past 128 KB the
// file starts with that many FFh more.
std::vector<uint8_t> sized(int bios, uint64_t bytes) {
    if (bytes <= kImageBytes) return image_file(bios, uint32_t(bytes));
    std::vector<uint8_t> file(bytes - kImageBytes, 0xFF);
    const std::vector<uint8_t> image = image_file(bios, kImageBytes);
    file.insert(file.end(), image.begin(), image.end());
    return file;
}

// A decimal or (hex) number after `prefix` in `name`, the whole rest of it.
std::optional<uint64_t> number_after(const std::string& name, const std::string& prefix, int base) {
    // A bare prefix is no number, so "image-bytes-" alone is an unknown name.
    if (!name.starts_with(prefix) || name.size() == prefix.size()) return std::nullopt;
    uint64_t value = 0;
    const char* first = name.data() + prefix.size();
    const char* last = name.data() + name.size();
    auto [end, error] = std::from_chars(first, last, value, base);
    // Overflow, a sign or trailing characters give nullopt; in base 16 a 0x prefix is refused too,
    // as parsing stops at the x.
    if (error != std::errc{} || end != last) return std::nullopt;
    return value;
}

}  // namespace

bool write_board(const std::string& name, const fs::path& folder) {
    const BoardSetup* setup = nullptr;
    for (const BoardSetup& b : kBoards)
        if (name == b.name) setup = &b;
    // The files sweep's boards: backed-up, with one file changed.
    const std::optional<uint64_t> flip = number_after(name, "backup-flip-", 16);
    const std::optional<uint64_t> backup_bytes = number_after(name, "backup-bytes-", 10);
    const std::optional<uint64_t> image_bytes = number_after(name, "image-bytes-", 10);
    constexpr uint64_t kMostBytes = 4 * kImageBytes;
    // All names are checked before the folder is touched, so a refused one leaves it as it was.
    // The highest flip is 1FFFF, the last byte of 128 KB, and the largest file 524,288 bytes.
    if ((flip && *flip >= kImageBytes) || (backup_bytes && *backup_bytes > kMostBytes) ||
        (image_bytes && *image_bytes > kMostBytes))
        return false;
    // The three prefixes exclude one another, so at most one value is set, and it overrides a
    // single property of the backed-up board.
    if (flip || backup_bytes || image_bytes)
        for (const BoardSetup& b : kBoards)
            if (std::string_view(b.name) == "backed-up") setup = &b;
    if (!setup) return false;
    // Everything an earlier case left goes first, including an interrupted-write record, which
    // read_folder would otherwise pick up.
    fs::remove_all(folder);
    fs::create_directories(folder / app::kDiskFolderName);
    write_file(folder / app::kFlashFileName, start_chip());
    const auto cmos = app::default_cmos();
    write_file(folder / app::kCmosFileName, std::vector<uint8_t>(cmos.begin(), cmos.end()));
    write_file(folder / app::kDiskFolderName / kImageName,
               sized(kImageBios, image_bytes.value_or(setup->image_bytes)));
    if (setup->backup_bios) {
        // A size from the name wins over the table's. For backup-bytes-131073 the file is one FFh
        // followed by the full image; for 0 it is empty but still there, unlike on the fresh
        // board.
        std::vector<uint8_t> backup =
            sized(setup->backup_bios, backup_bytes.value_or(setup->backup_bytes));
        // A flip name never carries a size, so the backup has its full 131,072 bytes here and the
        // offset lies within it.
        if (flip) backup[*flip] ^= 0x01;
        write_file(folder / app::kDiskFolderName / kBackupName, backup);
    }
    return true;
}

}  // namespace campaign
