#include "loader/commands/commands.h"
#include "loader/commands/image_files.h"
#include "loader/console/dialogue.h"
#include "loader/console/prompts.h"
#include "loader/console/texts.h"
#include "loader/flash/flash.h"
#include "loader/state/program_state.h"

namespace {

// The new backup is written beside the old one and takes its place only once
// complete: a disk that fills up must not cost the user the copy they had.
const char kBackupWorkName[] = "TORVANEX.$$$";

// Asks before an existing backup is replaced; false: the user declined.
bool overwrite_agreed() {
    clear_status_row(kWorkRow);
    const bool yes = ask_yes(show_item(overwrite_question_item, AttrMode::Normal));
    clear_status_row(kWorkRow);
    if (yes) show_item(backup_wait_item, AttrMode::Normal);
    return yes;
}

// Frees the backup's name for the rename; nothing there is fine too.
bool backup_name_free() {
    const DosResult deleted = file_delete(state.backup_name);
    return deleted.ok || deleted.value == kFileNotFound;
}

// Writes the flash into the work file and puts it in place of the backup.
// Whatever stands under the backup's name is deleted right before the rename,
// whether or not the existence test found it (an open can fail on a file
// that is there).
bool write_backup() {
    const DosResult created = file_create(kBackupWorkName);
    if (!created.ok) return false;
    read_flash();
    const bool written = write_chunks(created.value);
    // DOS writes the file's size into its directory entry at the close: a
    // close that failed leaves a file shorter than what was written.
    const bool closed = file_close(created.value).ok;
    if (!written || !closed || !backup_name_free()) {
        static_cast<void>(file_delete(kBackupWorkName));
        return false;
    }
    // Should the rename fail, the complete new backup stays under the work name.
    return file_rename(kBackupWorkName, state.backup_name).ok;
}

}  // namespace

const TextGroup* cmd_backup() {
    if (!confirm_command(backup_confirm_group)) return nullptr;
    show_item(backup_wait_item, AttrMode::Normal);

    const OpenedFile existing = open_image_file(state.backup_name);
    if (existing.outcome == OpenOutcome::DiskError) return &backup_disk_error_group;
    if (existing.outcome == OpenOutcome::Opened) {
        static_cast<void>(file_close(existing.handle));
        if (!overwrite_agreed()) return nullptr;
    }
    return write_backup() ? &backup_done_group : &backup_disk_error_group;
}

const TextGroup* cmd_verify() {
    if (!confirm_command(verify_confirm_group)) return nullptr;
    show_item(verify_wait_item, AttrMode::Normal);

    const OpenedFile file = open_image_file(state.backup_name);
    if (file.outcome != OpenOutcome::Opened)
        return file.outcome == OpenOutcome::NotFound ? &verify_not_found_group
                                                     : &verify_disk_error_group;
    const FileSize size = measure_file(file.handle);
    if (!size.ok || !compare_size_ok(size.bytes)) {
        static_cast<void>(file_close(file.handle));
        return &verify_mismatch_group;
    }
    rewind_file(file.handle);
    const bool read = read_chunks(file.handle, kFlashImageBytes);
    static_cast<void>(file_close(file.handle));
    if (!read) return &verify_disk_error_group;
    return compare_flash() ? &verify_match_group : &verify_mismatch_group;
}
