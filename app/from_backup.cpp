/*
 * Turns a backup file into a board folder with its chip, the demo CMOS and an empty disk, and
 * returns text telling the user how to go on. make_board_from_backup reads and size-checks the
 * backup, settles whether an existing folder may be replaced, takes the board lock, and only then
 * deletes and writes. That order matters: a check that fails leaves an existing board's chip, CMOS
 * and disk as they were.
 */
#include "app/from_backup.h"

#include <algorithm>
#include <fstream>
#include <optional>
#include <sstream>
#include <system_error>
#include <vector>

#include "app/board_folder.h"
#include "app/board_lock.h"
#include "app/cut_record.h"
#include "app/replace_file.h"
#include "sim/cmos.h"
#include "sim/flash_chip.h"

namespace app {
namespace fs = std::filesystem;
namespace {

std::string folder_entry(const fs::path& path) {
    return path.filename().string();
}

// Entries a board folder may hold: its files, its disk, the lock of the
// simulator that last ran on it (this one holds it now) and the temporaries
// of an interrupted save.
bool board_entry(const fs::directory_entry& entry) {
    std::string name = folder_entry(entry.path());
    if (name == kDiskFolderName) return entry.is_directory();
    // is_regular_file follows links, so a link to a file needs the separate test to be turned
    // down.
    if (name == kLockFileName) return entry.is_regular_file() && !entry.is_symlink();
    if (name == kFlashFileName || name == kCmosFileName || name == kCutRecordFileName)
        return entry.is_regular_file();
    // With flash.bin, the names flash.bin.new and .flash.bin.1 pass, while flash.bin.old does not
    // and so blocks the replacement.
    for (const char* file : {kFlashFileName, kCmosFileName, kCutRecordFileName}) {
        if (name == std::string(file) + ".new") return true;               // an older save's name
        if (name.starts_with("." + std::string(file) + ".")) return true;  // replace_file's
    }
    return false;
}

std::vector<uint8_t> read_backup(const fs::path& file) {
    std::error_code error;
    if (!fs::is_regular_file(file, error)) {
        throw BoardFolderError("--from-backup: no such file: " + file.string());
    }
    uintmax_t size = fs::file_size(file, error);
    if (error) throw BoardFolderError("cannot read " + file.string() + ": " + error.message());
    // Only a whole chip will do: a shorter file would leave part of the new board's flash
    // undefined.
    if (size != sim::kFlashBytes) {
        throw BoardFolderError(file.string() + " has " + std::to_string(size) +
                               " bytes; a backup that Backup wrote (TORVANEX.BAK) has " +
                               std::to_string(sim::kFlashBytes) + "; no board made");
    }
    std::vector<uint8_t> bytes(sim::kFlashBytes);
    std::ifstream in(file, std::ios::binary);
    in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
    if (!in) throw BoardFolderError("cannot read " + file.string());
    return bytes;
}

// Turns replace_file's FileError into the BoardFolderError that make_board_from_backup promises
// its caller.
void write_file(const fs::path& file, const uint8_t* bytes, size_t size) {
    try {
        replace_file(file, bytes, size);
    } catch (const FileError& error) {
        throw BoardFolderError(error.what());
    }
}

// What --force may replace: a folder holding nothing but a board.
void check_replaceable(const FromBackup& request) {
    std::error_code error;
    if (!fs::is_directory(request.folder, error)) {
        throw BoardFolderError(request.folder.string() + " is not a folder; not replaced");
    }
    for (const fs::directory_entry& entry : fs::directory_iterator(request.folder, error)) {
        if (!board_entry(entry)) {
            throw BoardFolderError(request.folder.string() + " holds " +
                                   folder_entry(entry.path()) +
                                   ", which is no part of a board; not replaced, even with "
                                   "--force");
        }
    }
    // An iterator that could not open the folder equals the end one, so the loop above did
    // nothing; without this test an unreadable folder would pass as an empty one.
    if (error) {
        throw BoardFolderError("cannot read " + request.folder.string() + ": " + error.message());
    }
    // Resolves links and dots first, so that two spellings of one place compare alike.
    fs::path folder = fs::weakly_canonical(request.folder, error);
    fs::path backup = fs::weakly_canonical(request.backup, error);
    // Compares path components, not characters. With folder /b/one, the backup /b/one/disk/X uses
    // up every component of the folder and is refused, while /b/one2/X differs at the second name
    // and passes.
    auto [end, unused] = std::mismatch(folder.begin(), folder.end(), backup.begin(), backup.end());
    if (end == folder.end()) {
        throw BoardFolderError(request.backup.string() + " lies inside " + request.folder.string() +
                               ", which --force would empty; copy it elsewhere first");
    }
}

// Counts folders as well as files, at every depth. An error ends the count early or leaves it at
// 0, which matters little because the number only goes into the closing message.
size_t count_files(const fs::path& folder) {
    std::error_code error;
    size_t count = 0;
    for (auto it = fs::recursive_directory_iterator(folder, error);
         it != fs::recursive_directory_iterator(); it.increment(error)) {
        if (error) break;
        ++count;
    }
    return count;
}

}  // namespace

std::string make_board_from_backup(const FromBackup& request) {
    // Read into memory before the folder is touched, so a bad backup leaves no half-made board
    // behind.
    std::vector<uint8_t> chip = to_flash_image(read_backup(request.backup));  // self-inverse

    std::error_code error;
    // symlink_status does not follow links, so a dangling link counts as existing and needs
    // --force instead of being taken for a free name.
    bool replacing = fs::exists(fs::symlink_status(request.folder, error));
    if (replacing && !request.force) {
        throw BoardFolderError(request.folder.string() +
                               " exists; --force replaces the board in it (flash.bin, cmos.bin "
                               "and everything in disk/)");
    }
    if (replacing) {
        check_replaceable(request);  // before the lock is taken: a refused folder gets no .lock
    } else {
        make_board_folder(request.folder);
    }
    // No simulator may run on the board while it is made; a lock none holds
    // is only what the last one left.
    std::optional<BoardLock> lock;
    // The optional lets the lock be taken inside the try block and still be held until the
    // function returns.
    try {
        std::ostringstream unused;  // the folder exists: nothing to tell
        lock.emplace(BoardLock::acquire(request.folder, unused));
    } catch (const BoardInUse& error) {
        throw BoardFolderError(std::string(error.what()) + "; not replaced");
    }
    size_t removed = 0;
    fs::path disk = request.folder / kDiskFolderName;
    if (replacing) {
        // Has to be counted before remove_all empties it.
        removed = count_files(disk);
        fs::remove_all(disk, error);
        if (error) throw BoardFolderError("cannot empty " + disk.string() + ": " + error.message());
    }
    // Reports no error when the folder is already there, so it works for a new board and a
    // replaced one.
    fs::create_directory(disk, error);
    if (error) throw BoardFolderError("cannot create " + disk.string() + ": " + error.message());
    // A record of a write cut short on the old chip says nothing of this one.
    const fs::path record = request.folder / kCutRecordFileName;
    // Goes before the new flash.bin is written: if the run stopped between the two in the other
    // order, the new chip would stand beside a record of the old one. A missing record is no
    // error.
    fs::remove(record, error);
    if (error) throw BoardFolderError("cannot remove " + record.string() + ": " + error.message());
    write_file(request.folder / kFlashFileName, chip.data(), chip.size());
    auto cmos = default_cmos();
    write_file(request.folder / kCmosFileName, cmos.data(), cmos.size());

    // The mapping changes only the commands printed below; the files are the same for both
    // mappings.
    bool exchanged = request.mapping == sim::FlashMapping::Exchanged;
    std::string folder = request.folder.string();
    std::string text = (replacing ? "Replaced the board in " : "Made the board ") + folder +
                       " from " + request.backup.string() + ":\n";
    text += "  " + std::string(kFlashFileName) +
            "  the chip that backup was read from (131,072 bytes, in chip order)\n";
    text += "  " + std::string(kCmosFileName) + "   the demo CMOS\n";
    text += "  " + std::string(kDiskFolderName) + "/      empty" +
            (removed ? " (" + std::to_string(removed) + " old entries removed)" : "") + "\n";
    std::string image = folder + "/disk/" + kDemoImageName;
    text += "To rehearse the update, copy your new image to " + image + "\n";
    text += "(and the backup to " + folder + "/disk/TORVANEX.BAK, for Verify and Restore),\n";
    text += "see what it would change with\n";
    text += "  flashldr-sim inspect " + image + " --board " + folder +
            (exchanged ? " --mapping exchanged" : "") + "\n";
    text += "and run the session as on the board:\n";
    text += "  flashldr-sim --board " + folder + (exchanged ? " --mapping exchanged" : "") + "\n";
    return text;
}

}  // namespace app
