/*
 * Builds the text data at compile time and draws it on request. The strings are packed into one
 * pool, each behind its length byte, and the items pair a screen position with an offset into that
 * pool. Groups list items by index, so showing a group goes from group to item to pool and ends in
 * write_string. The three tables are tied together only by position: StringId must follow the
 * order of kStrings, and TextItemId the order of text_items.
 */
#include "loader/console/texts.h"

namespace {

// The distinct strings. Several items share one (the Y prompt, "Please
// Wait...", the acknowledge line, the last line of the two flash refusals); the
// two restart lines are two equal strings.
enum StringId : uint8_t {
    s_banner_title,
    s_banner_notice,
    s_menu_backup,
    s_menu_backup_description,
    s_menu_verify,
    s_menu_verify_description,
    s_menu_install,
    s_menu_install_description,
    s_menu_restore,
    s_menu_restore_description,
    s_menu_exit,
    s_menu_exit_description,
    s_board_error,
    s_protected_mode_error1,
    s_protected_mode_error2,
    s_protected_mode_error3,
    s_memory_error1,
    s_memory_error2,
    s_memory_error3,
    s_vpp_error1,
    s_vpp_error2,
    s_restart_this_program,
    s_mapping_error1,
    s_mapping_error2,
    s_menu_hint,
    s_please_wait,
    s_overwrite_question,
    s_recovery,
    s_backup_caption,
    s_verify_caption,
    s_install_caption,
    s_restore_caption,
    s_y_prompt,
    s_result_caption,
    s_acknowledge,
    s_backup_done,
    s_backup_disk_error,
    s_verify_match,
    s_verify_mismatch,
    s_verify_disk_error,
    s_verify_not_found,
    s_install_done,
    s_install_disk_error,
    s_install_size_error,
    s_write_failed,
    s_install_not_found,
    s_restore_done,
    s_restore_disk_error,
    s_restore_size_error,
    s_restore_not_found,
    s_install_restart,
    s_install_jumper,
    s_restore_restart,
    s_rollback_failed,
    s_rollback_warning,
    // Must stay last, because it sizes both the string table and the offset table.
    kStringCount
};

// One string for each StringId, in the same order. Leaving one out at the end puts a null pointer
// in the table and stops the build when its length is taken, but two strings in swapped places
// compile and show the wrong text.
constexpr const char* kStrings[kStringCount] = {
    "Torvanex R86Tk Flash Loader Utility",
    "Copyright (C) 1996 Torvanex Systems Inc.",
    " 1. Backup ",
    "Copy Flash into backup file",
    " 2. Verify ",
    "Compare Flash to backup file",
    " 3. Install ",
    "Load ZL BIOS (r) into Flash",
    " 4. Restore ",
    "Load backup file into Flash",
    " 5. Exit ",
    "Quit this program",
    "This program can only be used with an R86Tk motherboard.",
    "This program cannot be run from Protected-Mode.",
    "Please disable your Memory Manager (or whatever",
    "enabled P.M.), and then restart this program.",
    "There is insufficient memory to run this program.",
    "Please remove some programs from your AUTOEXEC.BAT",
    "and/or CONFIG.SYS, and then restart this program.",
    "The Flash programming voltage is switched off.",
    "Please enable writing to the Flash on the board,",
    "and then restart this program.",
    "The Flash chip did not answer the mapping test clearly.",
    "The Flash was not changed.  Please check the board,",
    "Press <Enter> when the cursor is on the desired entry",
    "Please Wait...",
    "TORVANEX.BAK already exists.  Overwrite? (y/n) ",
    "Recovery: Automatic Flash Recovery-Mode in effect.",
    "Backup:",
    "Verify:",
    "Install:",
    "Restore:",
    "Press Y to commence, any other key to abort ",
    "Result:",
    "Press any key to acknowledge.",
    "Backup is complete.  TORVANEX.BAK created.",
    "Disk error.  TORVANEX.BAK was not generated.",
    "Flash compared OK with TORVANEX.BAK backup file.",
    "Failure!  TORVANEX.BAK does NOT match Flash.",
    "Disk error.  Compare was not completed.",
    "Incomplete.  TORVANEX.BAK cannot be found.",
    "Congratulations!  ZL BIOS (r) is now installed!",
    "Disk error.  The BIOS was not installed.",
    "Not installed.  ZL_TRVNX.BIO filesize is wrong.",
    "Not installed.  Original bios image unchanged.",
    "Not installed.  ZL_TRVNX.BIO cannot be found.",
    "Completed.  Flash restored from backup file.",
    "Disk error.  The BIOS was not restored.",
    "Not restored.  TORVANEX.BAK filesize is wrong.",
    "Not restored.  TORVANEX.BAK cannot be found.",
    "Press any key to restart your computer...",
    "Turn off your computer and set jumper W10 to 1-2.",
    "Press any key to restart your computer...",
    "Failure!  The Flash could not be put back.",
    "Do not power off; press a key and run Restore.",
};

// Counts the characters before the terminating zero, which does not go into the pool.
constexpr uint16_t length_of(const char* s) {
    uint16_t n = 0;
    while (s[n] != '\0')
        ++n;
    return n;
}

// Each string needs its characters and one length byte. The sum must match what build_pool writes,
// so a change to the storage format has to be made in both functions.
constexpr uint16_t pool_bytes() {
    uint16_t total = 0;
    for (const char* s : kStrings)
        total = uint16_t(total + 1 + length_of(s));
    return total;
}

// Offsets are 16 bits wide, so the whole pool must stay below 64 KB.
struct TextPool {
    uint8_t bytes[pool_bytes()];
    uint16_t offset[kStringCount];
};

// Packs the strings one after another and notes where each begins. The first has 35 characters and
// takes bytes 0 to 35, the second starts at 36 with 40 characters, and the third starts at 77.
constexpr TextPool build_pool() {
    TextPool pool{};
    uint16_t at = 0;
    for (uint8_t id = 0; id < kStringCount; ++id) {
        const uint16_t length = length_of(kStrings[id]);
        pool.offset[id] = at;
        // The length has a single byte, so a string may have at most 255 characters.
        pool.bytes[at++] = uint8_t(length);
        for (uint16_t i = 0; i < length; ++i)
            pool.bytes[at++] = uint8_t(kStrings[id][i]);
    }
    return pool;
}

// Declared constexpr so that the compiler does the packing: a write past the end of the pool would
// be a build error, and no start-up code has to run before the texts can be shown.
constexpr TextPool kPool = build_pool();

// Packs row and column into one word: row 18 and column 13 become 0x120D, which show_item takes
// apart again.
constexpr TextItem item(uint8_t row, uint8_t column, StringId id) {
    return TextItem{uint16_t(row << 8 | column), kPool.offset[id]};
}

// Backup and Verify write at column 22, Install and Restore at 23.
constexpr uint8_t kBackupColumn = 22;
// One column further right because "Install:" and "Restore:" are a character longer than "Backup:"
// and "Verify:"; both pairs leave two blanks between caption and prompt. A status text starting
// here may have at most 56 characters, since clear_status_row blanks no further than column 78.
constexpr uint8_t kInstallColumn = 23;
constexpr uint8_t kCaptionColumn = 13;
constexpr uint8_t kMenuColumn = 19;
// The longest menu entries have 12 characters and end in column 30, which leaves two blanks before
// the description.
constexpr uint8_t kDescriptionColumn = 33;

// Puts the shared "Result:" caption ahead of the message on the work row; the closing line goes on
// the row below.
constexpr TextGroup result(uint16_t message, uint16_t closing) {
    return TextGroup{3, {result_caption_item, message, closing}};
}

}  // namespace

// Entry i belongs to the TextItemId with value i, so both lists must be extended at the same
// place. An entry missing at the end would be zero-filled and show the banner title at row 0,
// column 0, without any error from the compiler.
const TextItem text_items[kTextItemCount] = {
    item(4, 22, s_banner_title),
    item(6, 20, s_banner_notice),
    item(11, kMenuColumn, s_menu_backup),
    item(11, kDescriptionColumn, s_menu_backup_description),
    item(12, kMenuColumn, s_menu_verify),
    item(12, kDescriptionColumn, s_menu_verify_description),
    item(13, kMenuColumn, s_menu_install),
    item(13, kDescriptionColumn, s_menu_install_description),
    item(14, kMenuColumn, s_menu_restore),
    item(14, kDescriptionColumn, s_menu_restore_description),
    item(15, kMenuColumn, s_menu_exit),
    item(15, kDescriptionColumn, s_menu_exit_description),
    item(kPromptRow, 12, s_board_error),
    item(kPromptRow, 17, s_protected_mode_error1),
    item(kWorkRow, 17, s_protected_mode_error2),
    item(kCloseRow, 17, s_protected_mode_error3),
    item(kPromptRow, 15, s_memory_error1),
    item(kWorkRow, 15, s_memory_error2),
    item(kCloseRow, 15, s_memory_error3),
    item(kPromptRow, 15, s_vpp_error1),
    item(kWorkRow, 15, s_vpp_error2),
    item(kCloseRow, 15, s_restart_this_program),
    item(kPromptRow, 15, s_mapping_error1),
    item(kWorkRow, 15, s_mapping_error2),
    item(kCloseRow, 15, s_restart_this_program),
    item(kPromptRow, kCaptionColumn, s_menu_hint),
    item(kWorkRow, kBackupColumn, s_please_wait),
    item(kWorkRow, kBackupColumn, s_please_wait),
    item(kWorkRow, kInstallColumn, s_please_wait),
    item(kWorkRow, kInstallColumn, s_please_wait),
    item(kWorkRow, kBackupColumn, s_overwrite_question),
    item(kPromptRow, kCaptionColumn, s_recovery),
    item(kPromptRow, kCaptionColumn, s_backup_caption),
    item(kPromptRow, kBackupColumn, s_y_prompt),
    item(kPromptRow, kCaptionColumn, s_verify_caption),
    item(kPromptRow, kBackupColumn, s_y_prompt),
    item(kPromptRow, kCaptionColumn, s_install_caption),
    item(kPromptRow, kInstallColumn, s_y_prompt),
    item(kPromptRow, kCaptionColumn, s_restore_caption),
    item(kPromptRow, kInstallColumn, s_y_prompt),
    item(kWorkRow, kCaptionColumn, s_result_caption),
    item(kCloseRow, kBackupColumn, s_acknowledge),
    item(kCloseRow, kBackupColumn, s_acknowledge),
    item(kCloseRow, kInstallColumn, s_acknowledge),
    item(kCloseRow, kInstallColumn, s_acknowledge),
    item(kWorkRow, kBackupColumn, s_backup_done),
    item(kWorkRow, kBackupColumn, s_backup_disk_error),
    item(kWorkRow, kBackupColumn, s_verify_match),
    item(kWorkRow, kBackupColumn, s_verify_mismatch),
    item(kWorkRow, kBackupColumn, s_verify_disk_error),
    item(kWorkRow, kBackupColumn, s_verify_not_found),
    item(kWorkRow, kInstallColumn, s_install_done),
    item(kWorkRow, kInstallColumn, s_install_disk_error),
    item(kWorkRow, kInstallColumn, s_install_size_error),
    item(kWorkRow, kInstallColumn, s_write_failed),
    item(kWorkRow, kInstallColumn, s_install_not_found),
    item(kWorkRow, kInstallColumn, s_restore_done),
    item(kWorkRow, kInstallColumn, s_restore_disk_error),
    item(kWorkRow, kInstallColumn, s_restore_size_error),
    item(kWorkRow, kInstallColumn, s_restore_not_found),
    item(kCloseRow, kInstallColumn, s_install_restart),
    item(kCloseRow, kInstallColumn, s_install_jumper),
    item(kCloseRow, kInstallColumn, s_restore_restart),
    item(kWorkRow, kInstallColumn, s_rollback_failed),
    item(kCloseRow, kInstallColumn, s_rollback_warning),
};

// The offset must come from a TextItem. Any other value could land in the middle of a string,
// where a character would be taken for the length.
const uint8_t* counted_string(uint16_t text) {
    return kPool.bytes + text;
}

// Holds the entry items without their descriptions, in menu order. Each entry text has a blank at
// both ends, and these take the attribute too, so a highlighted entry extends one cell past its
// words on either side.
const uint16_t menu_entry_items[] = {menu_backup_item, menu_verify_item, menu_install_item,
                                     menu_restore_item, menu_exit_item};

// The count is written by hand and must match the list. Unused slots are zero, the index of the
// banner title, so too high a count would draw that title again.
const TextGroup banner_group = {2, {banner_title_item, banner_notice_item}};
// Fills all ten slots of a TextGroup; another menu line needs a larger kMaxGroupMembers.
const TextGroup menu_group = {
    10,
    {menu_backup_item, menu_backup_description_item, menu_verify_item, menu_verify_description_item,
     menu_install_item, menu_install_description_item, menu_restore_item,
     menu_restore_description_item, menu_exit_item, menu_exit_description_item}};
const TextGroup board_error_group = {1, {board_error_item}};
const TextGroup protected_mode_error_group = {
    3, {protected_mode_error1_item, protected_mode_error2_item, protected_mode_error3_item}};
const TextGroup memory_error_group = {3,
                                      {memory_error1_item, memory_error2_item, memory_error3_item}};
const TextGroup vpp_error_group = {3, {vpp_error1_item, vpp_error2_item, vpp_error3_item}};
const TextGroup mapping_error_group = {
    3, {mapping_error1_item, mapping_error2_item, mapping_error3_item}};

// The prompt must come last in a confirmation group. confirm_command puts the cursor where the
// last member ended, and the prompt's trailing blank sets the answer off from the text: 44
// characters from column 22 leave the cursor in column 66.
const TextGroup backup_confirm_group = {2, {backup_caption_item, backup_prompt_item}};
const TextGroup verify_confirm_group = {2, {verify_caption_item, verify_prompt_item}};
const TextGroup install_confirm_group = {2, {install_caption_item, install_prompt_item}};
const TextGroup restore_confirm_group = {2, {restore_caption_item, restore_prompt_item}};

const TextGroup backup_done_group = result(backup_done_item, backup_acknowledge_item);
const TextGroup backup_disk_error_group = result(backup_disk_error_item, backup_acknowledge_item);
const TextGroup verify_match_group = result(verify_match_item, verify_acknowledge_item);
const TextGroup verify_mismatch_group = result(verify_mismatch_item, verify_acknowledge_item);
const TextGroup verify_disk_error_group = result(verify_disk_error_item, verify_acknowledge_item);
const TextGroup verify_not_found_group = result(verify_not_found_item, verify_acknowledge_item);
// Two endings for the same message. load_and_write shows the jumper line when swap_mask is 0 and
// the restart line otherwise; a key restarts the machine in both cases.
const TextGroup install_done_restart_group = result(install_done_item, install_restart_item);
const TextGroup install_done_jumper_group = result(install_done_item, install_jumper_item);
const TextGroup install_disk_error_group =
    result(install_disk_error_item, install_acknowledge_item);
const TextGroup install_size_error_group =
    result(install_size_error_item, install_acknowledge_item);
// Returned for Install and Restore alike when write_flash reports that it rolled back, so its
// wording appears after a failed Restore too.
const TextGroup write_failed_group = result(write_failed_item, install_acknowledge_item);
const TextGroup install_not_found_group = result(install_not_found_item, install_acknowledge_item);
// The only success text of Restore, whatever swap_mask holds.
const TextGroup restore_done_group = result(restore_done_item, restore_restart_item);
const TextGroup restore_disk_error_group =
    result(restore_disk_error_item, restore_acknowledge_item);
const TextGroup restore_size_error_group =
    result(restore_size_error_item, restore_acknowledge_item);
const TextGroup restore_not_found_group = result(restore_not_found_item, restore_acknowledge_item);
// Also shared by both commands. Its closing line replaces the usual acknowledge line, because the
// user has to run Restore before switching off.
const TextGroup rollback_failed_group = result(rollback_failed_item, rollback_warning_item);

// Returns the position just after the text. The index is not checked, so it must be below
// kTextItemCount.
Position show_item(uint16_t item, AttrMode mode) {
    const TextItem& t = text_items[item];
    // The cast to 8 bits drops the row and keeps the column.
    const Position at{uint8_t(t.position >> 8), uint8_t(t.position)};
    return write_string(at, counted_string(t.text), mode);
}

Position show_group(const TextGroup& group) {
    // The result is the end of the last member shown, not the lowest or rightmost one, so the
    // order of members matters to callers that use it. An empty group returns row 0, column 0.
    Position after{0, 0};
    for (uint8_t i = 0; i < group.count; ++i)
        after = show_item(group.members[i], AttrMode::Normal);
    return after;
}
