// Every text the program shows, as constant data: counted strings in one
// pool, items that place a string at a screen position, and groups of items
// shown together.
#pragma once

#include <stdint.h>

#include "loader/console/screen.h"

// Position word: row in the high byte, column in the low byte. Text: offset of
// its counted string (length byte, then the characters) in the text pool.
struct TextItem {
    uint16_t position;
    uint16_t text;
};

// The status rows below the menu: the hint or a command's prompt, its work
// and result message, the result's closing line.
constexpr uint8_t kPromptRow = 18;
constexpr uint8_t kWorkRow = 19;
constexpr uint8_t kCloseRow = 20;

constexpr uint8_t kMaxGroupMembers = 10;

// Count, then that many item references (indices into text_items).
struct TextGroup {
    uint8_t count;
    uint16_t members[kMaxGroupMembers];
};

// Items, by name; a value is the item's index in text_items.
enum TextItemId : uint16_t {
    banner_title_item,
    banner_notice_item,
    menu_backup_item,
    menu_backup_description_item,
    menu_verify_item,
    menu_verify_description_item,
    menu_install_item,
    menu_install_description_item,
    menu_restore_item,
    menu_restore_description_item,
    menu_exit_item,
    menu_exit_description_item,
    board_error_item,
    protected_mode_error1_item,
    protected_mode_error2_item,
    protected_mode_error3_item,
    memory_error1_item,
    memory_error2_item,
    memory_error3_item,
    vpp_error1_item,
    vpp_error2_item,
    vpp_error3_item,
    mapping_error1_item,
    mapping_error2_item,
    mapping_error3_item,
    menu_hint_item,
    backup_wait_item,
    verify_wait_item,
    install_wait_item,
    restore_wait_item,
    overwrite_question_item,
    recovery_item,
    backup_caption_item,
    backup_prompt_item,
    verify_caption_item,
    verify_prompt_item,
    install_caption_item,
    install_prompt_item,
    restore_caption_item,
    restore_prompt_item,
    result_caption_item,
    backup_acknowledge_item,
    verify_acknowledge_item,
    install_acknowledge_item,
    restore_acknowledge_item,
    backup_done_item,
    backup_disk_error_item,
    verify_match_item,
    verify_mismatch_item,
    verify_disk_error_item,
    verify_not_found_item,
    install_done_item,
    install_disk_error_item,
    install_size_error_item,
    write_failed_item,
    install_not_found_item,
    restore_done_item,
    restore_disk_error_item,
    restore_size_error_item,
    restore_not_found_item,
    install_restart_item,
    install_jumper_item,
    restore_restart_item,
    rollback_failed_item,
    rollback_warning_item,
    kTextItemCount
};

extern const TextItem text_items[kTextItemCount];
const uint8_t* counted_string(uint16_t text);  // the pool's string at that offset

// The menu entry texts, indexed by menu_index (a MenuEntry).
extern const uint16_t menu_entry_items[];

// Start-up.
extern const TextGroup banner_group;
extern const TextGroup menu_group;
extern const TextGroup board_error_group;
extern const TextGroup protected_mode_error_group;
extern const TextGroup memory_error_group;
extern const TextGroup vpp_error_group;      // a mapping test found no programming voltage
extern const TextGroup mapping_error_group;  // the mapping tests did not agree

// Confirmation.
extern const TextGroup backup_confirm_group;
extern const TextGroup verify_confirm_group;
extern const TextGroup install_confirm_group;
extern const TextGroup restore_confirm_group;

// Results.
extern const TextGroup backup_done_group;
extern const TextGroup backup_disk_error_group;
extern const TextGroup verify_match_group;
extern const TextGroup verify_mismatch_group;
extern const TextGroup verify_disk_error_group;
extern const TextGroup verify_not_found_group;
extern const TextGroup install_done_restart_group;
extern const TextGroup install_done_jumper_group;
extern const TextGroup install_disk_error_group;
extern const TextGroup install_size_error_group;
extern const TextGroup write_failed_group;
extern const TextGroup install_not_found_group;
extern const TextGroup restore_done_group;
extern const TextGroup restore_disk_error_group;
extern const TextGroup restore_size_error_group;
extern const TextGroup restore_not_found_group;
extern const TextGroup rollback_failed_group;  // the rollback passes ran out

// Showing them.
Position show_item(uint16_t item, AttrMode mode);
Position show_group(const TextGroup& group);  // every member in order, normal mode
