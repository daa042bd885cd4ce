// --from-backup: a board folder whose chip is a backup's contents, for
// rehearsing an update on an exact copy of one's own board.
//
// Backup writes the chip as a FlashImage (its upper 64 KB first) on either
// mapping: the loader's probe finds the mapping and every read applies it, so
// image offset i is chip offset i ^ 10000h whichever way the board presents
// the halves. The folder keeps the chip in chip order, so the conversion is
// the same exchange on both mappings; the mapping is the board's, given again
// on each run.
#pragma once

#include <filesystem>
#include <string>

#include "sim/flash_window.h"

namespace app {

struct FromBackup {
    std::filesystem::path folder;
    std::filesystem::path backup;
    sim::FlashMapping mapping = sim::FlashMapping::Direct;
    bool force = false;  // replace an existing board folder
};

// Makes the folder (not its parents): flash.bin from the backup, the demo
// CMOS, an empty disk/. With `force` it replaces a folder that holds nothing
// but a board and the .lock a simulator left, unless one holds that lock
// now; it holds the lock itself while it works. Checks everything before it
// changes anything. Returns what it made, for the user; throws
// BoardFolderError.
std::string make_board_from_backup(const FromBackup& request);

}  // namespace app
