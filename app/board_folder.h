// A board that lives in a host folder: flash.bin (the chip's array in chip
// order), cmos.bin (the CMOS bytes) and disk/, the DOS current directory. A
// missing folder, or one that holds none of the three, gets all of them with
// generated, deterministic contents; a folder that holds any of them must
// hold all. Each run loads the board from the folder and saves it back at its
// end, so the next run is the next power-on. A board file that is a symbolic
// link is read and written through it.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "sim/cmos.h"
#include "sim/flash_chip.h"

namespace app {

constexpr const char* kFlashFileName = "flash.bin";
constexpr const char* kCmosFileName = "cmos.bin";
constexpr const char* kDiskFolderName = "disk";
constexpr const char* kDemoImageName = "ZL_TRVNX.BIO";

// Chip layout of the 28F001BX-T: the 8 KB boot block on top.
constexpr uint32_t kBootBlockStart = 0x1E000;
constexpr uint32_t kResetVector = 0x1FFF0;     // chip offset of the processor's first fetch
constexpr uint32_t kFlashImageSwap = 0x10000;  // image offset i holds chip offset i ^ this

// The folder can't be used (wrong file size, not a folder, I/O error); what()
// says why and names the file.
class BoardFolderError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A demo BIOS in chip order, "R86Tk demo BIOS <major>.0". Every version has
// the same boot block, since writing the flash never changes it.
std::vector<uint8_t> demo_bios(int major);

// Chip order to FlashImage order (the chip's upper 64 KB first) and back;
// the exchange is its own inverse.
std::vector<uint8_t> to_flash_image(const std::vector<uint8_t>& chip);

// CMOS contents of a board that has been set up once: clock at 1996-01-01
// 12:00:00, a 1.44 MB drive A:, 640 KB base and 7 MB extended memory, valid
// checksum, chipset set-up bytes above 40h.
std::array<uint8_t, sim::kCmosBytes> default_cmos();

// Whether writing `output` would write one of the board's own files in
// `folder`: flash.bin, cmos.bin, the lock, the record of an interrupted
// write, or anything in disk/ (links
// followed on both sides), which the run reads and saves.
bool names_a_board_file(const std::filesystem::path& output, const std::filesystem::path& folder);

// Makes `folder` itself, not the folders above it: a missing parent is a
// BoardFolderError naming it, as is a folder that can't be made.
void make_board_folder(const std::filesystem::path& folder);

class BoardFolder {
public:
    // Checks the folder. A new board (no folder, or one that holds none of
    // the board's files) gets flash.bin with demo_bios(1), cmos.bin with
    // default_cmos() and disk/ with demo_bios(2) as ZL_TRVNX.BIO. Nothing is
    // created or changed, and BoardFolderError says why, when a board file is
    // missing beside the others, is a link to nothing, has the wrong size, or
    // when two names in disk/ are one name to DOS.
    static BoardFolder open(const std::filesystem::path& folder);

    const std::filesystem::path& folder() const { return folder_; }
    std::filesystem::path flash_file() const { return folder_ / kFlashFileName; }
    std::filesystem::path cmos_file() const { return folder_ / kCmosFileName; }
    std::filesystem::path disk_folder() const { return folder_ / kDiskFolderName; }

    // Throws BoardFolderError.
    void load(sim::FlashChip& flash, sim::Cmos& cmos) const;
    // Each file replaced whole (replace_file.h); throws BoardFolderError, and
    // a file not saved is left as it was.
    void save(const sim::FlashChip& flash, const sim::Cmos& cmos) const;

private:
    explicit BoardFolder(std::filesystem::path folder) : folder_(std::move(folder)) {}
    std::filesystem::path folder_;
};

}  // namespace app
