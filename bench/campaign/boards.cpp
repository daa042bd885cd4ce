#include <algorithm>
#include <fstream>

#include "app/board_folder.h"
#include "bench/campaign/campaign.h"

namespace campaign {
namespace fs = std::filesystem;
namespace {

constexpr uint32_t kKb = 1024;
constexpr uint32_t kImageBytes = 128 * kKb;
constexpr const char* kImageName = "ZL_TRVNX.BIO";
constexpr const char* kBackupName = "TORVANEX.BAK";

void write_file(const fs::path& file, const std::vector<uint8_t>& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    out.close();
    if (!out) throw fs::filesystem_error("cannot write", file, std::make_error_code(std::errc::io_error));
}

struct BoardSetup {
    const char* name;
    uint32_t image_bytes;
    int backup_bios;  // 0: no backup file
    uint32_t backup_bytes;
};

constexpr BoardSetup kBoards[] = {
    {"image-128k", 128 * kKb, kOldBackupBios, 128 * kKb},
    {"image-64k", 64 * kKb, kOldBackupBios, 64 * kKb},
    {"image-1k", 1 * kKb, kOldBackupBios, 1 * kKb},
    {"fresh", kImageBytes, 0, 0},
    {"backed-up", kImageBytes, kStartBios, kImageBytes},
    {"old-backup", kImageBytes, kOldBackupBios, kImageBytes},
};

}  // namespace

const std::vector<uint8_t>& start_chip() {
    static const std::vector<uint8_t> chip = app::demo_bios(kStartBios);
    return chip;
}

std::vector<uint8_t> image_file(int bios, uint32_t bytes) {
    const std::vector<uint8_t> image = app::to_flash_image(app::demo_bios(bios));
    return std::vector<uint8_t>(image.end() - bytes, image.end());
}

std::vector<uint8_t> chip_after_write(const std::vector<uint8_t>& before,
                                      const std::vector<uint8_t>& file) {
    std::vector<uint8_t> image(kImageBytes - file.size(), 0xFF);
    image.insert(image.end(), file.begin(), file.end());
    std::vector<uint8_t> chip = app::to_flash_image(image);  // its own inverse
    std::copy(before.begin() + app::kBootBlockStart, before.end(),
              chip.begin() + app::kBootBlockStart);
    return chip;
}

bool boot_block_equal(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    return std::equal(a.begin() + app::kBootBlockStart, a.end(), b.begin() + app::kBootBlockStart,
                      b.end());
}

const std::vector<std::string>& board_names() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> v;
        for (const BoardSetup& b : kBoards)
            v.push_back(b.name);
        return v;
    }();
    return names;
}

bool write_board(const std::string& name, const fs::path& folder) {
    const BoardSetup* setup = nullptr;
    for (const BoardSetup& b : kBoards)
        if (name == b.name) setup = &b;
    if (!setup) return false;
    fs::remove_all(folder);
    fs::create_directories(folder / app::kDiskFolderName);
    write_file(folder / app::kFlashFileName, start_chip());
    const auto cmos = app::default_cmos();
    write_file(folder / app::kCmosFileName, std::vector<uint8_t>(cmos.begin(), cmos.end()));
    write_file(folder / app::kDiskFolderName / kImageName,
               image_file(kImageBios, setup->image_bytes));
    if (setup->backup_bios)
        write_file(folder / app::kDiskFolderName / kBackupName,
                   image_file(setup->backup_bios, setup->backup_bytes));
    return true;
}

}  // namespace campaign
