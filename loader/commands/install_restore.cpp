/*
 * Runs Install and Restore, which differ only in their confirmation, their file name and their
 * table of results. The whole file is read into image_buffer and closed before write_flash starts,
 * so no disk error can interrupt a flash write. A failure goes back to the caller as a text group,
 * while success ends in restart_machine and does not return.
 */
#include "loader/commands/commands.h"
#include "loader/commands/image_files.h"
#include "loader/commands/restart.h"
#include "loader/console/dialogue.h"
#include "loader/console/prompts.h"
#include "loader/console/texts.h"
#include "loader/flash/flash.h"
#include "loader/machine/services.h"
#include "loader/state/program_state.h"

namespace {

// Each command's outcomes in a fixed order.
enum ResultEntry : uint8_t { kNotFound, kDiskError, kSizeError, kDone, kDoneJumper };

// Indexed by ResultEntry, so the order must follow that enum.
const TextGroup* const install_results[] = {&install_not_found_group, &install_disk_error_group,
                                            &install_size_error_group, &install_done_restart_group,
                                            &install_done_jumper_group};
const TextGroup* const restore_results[] = {&restore_not_found_group, &restore_disk_error_group,
                                            &restore_size_error_group, &restore_done_group};

}  // namespace

const TextGroup* load_and_write(const char* name) {
    // The menu entry, not the name, selects the result table, so both must belong to the same
    // command.
    const bool install = state.menu_index == kInstallEntry;
    const TextGroup* const* results = install ? install_results : restore_results;

    const OpenedFile file = open_image_file(name);
    if (file.outcome != OpenOutcome::Opened)
        return results[file.outcome == OpenOutcome::NotFound ? kNotFound : kDiskError];
    const FileSize size = measure_file(file.handle);
    if (!size.ok || !write_size_ok(size.bytes)) {
        static_cast<void>(file_close(file.handle));
        return results[kSizeError];
    }
    state.image_size = size.bytes;
    rewind_file(file.handle);
    const bool read = read_chunks(file.handle, state.image_size);
    // Closed before the read result is examined, so the handle is released either way.
    static_cast<void>(file_close(file.handle));
    if (!read) return results[kDiskError];

    const WriteOutcome written = write_flash();
    if (written != WriteOutcome::Written) {
        // The caller goes back to waiting for keys, which needs interrupts on again.
        enable_interrupts();
        return written == WriteOutcome::RolledBack ? &write_failed_group : &rollback_failed_group;
    }
    // Interrupts stay masked from here into the restart, which reads the
    // user's key at the keyboard controller.
    clear_status_row(kWorkRow);
    // Only Install may select kDoneJumper: restore_results has four entries, and index 4 would lie
    // past its end.
    const uint8_t done = install && state.swap_mask == 0 ? kDoneJumper : kDone;
    show_group(*results[done]);
    restart_machine();
}

const TextGroup* cmd_install() {
    if (!confirm_command(install_confirm_group)) return nullptr;
    show_item(install_wait_item, AttrMode::Normal);
    return load_and_write(state.image_name);
}

const TextGroup* cmd_restore() {
    if (!confirm_command(restore_confirm_group)) return nullptr;
    show_item(restore_wait_item, AttrMode::Normal);
    return load_and_write(state.backup_name);
}
