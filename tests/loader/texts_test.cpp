// The screen texts against the published screen layout: every item's
// position and exact wording, how groups are made of items, and what items
// share.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "loader/console/texts.h"

namespace {

std::string text_of(uint16_t item) {
    const uint8_t* s = counted_string(text_items[item].text);
    return std::string(reinterpret_cast<const char*>(s + 1), s[0]);
}
int row_of(uint16_t item) {
    return text_items[item].position >> 8;
}
int column_of(uint16_t item) {
    return text_items[item].position & 0xFF;
}

struct Expected {
    int row;
    int column;
    std::string text;
};

void expect_group(const char* name, const TextGroup& group, const std::vector<Expected>& members) {
    SCOPED_TRACE(name);
    ASSERT_EQ(group.count, members.size());
    for (size_t i = 0; i < members.size(); ++i) {
        SCOPED_TRACE("member " + std::to_string(i + 1));
        EXPECT_EQ(row_of(group.members[i]), members[i].row);
        EXPECT_EQ(column_of(group.members[i]), members[i].column);
        EXPECT_EQ(text_of(group.members[i]), members[i].text);
    }
}

const std::string kPrompt = "Press Y to commence, any other key to abort ";
const std::string kAck = "Press any key to acknowledge.";
const std::string kRestart = "Press any key to restart your computer...";

TEST(ScreenTexts, StartupGroups) {
    expect_group("banner", banner_group,
                 {{4, 22, "Torvanex R86Tk Flash Loader Utility"},
                  {6, 20, text_of(banner_group.members[1])}});
    EXPECT_EQ(text_of(banner_group.members[1]).size(), 40u) << "the notice line is 40 characters";
    EXPECT_NE(text_of(banner_group.members[1]).find("Torvanex"), std::string::npos)
        << "the notice names the publisher";
    expect_group("menu", menu_group,
                 {{11, 19, " 1. Backup "},
                  {11, 33, "Copy Flash into backup file"},
                  {12, 19, " 2. Verify "},
                  {12, 33, "Compare Flash to backup file"},
                  {13, 19, " 3. Install "},
                  {13, 33, "Load ZL BIOS (r) into Flash"},
                  {14, 19, " 4. Restore "},
                  {14, 33, "Load backup file into Flash"},
                  {15, 19, " 5. Exit "},
                  {15, 33, "Quit this program"}});
    expect_group("board error", board_error_group,
                 {{18, 12, "This program can only be used with an R86Tk motherboard."}});
    expect_group("protected mode", protected_mode_error_group,
                 {{18, 17, "This program cannot be run from Protected-Mode."},
                  {19, 17, "Please disable your Memory Manager (or whatever"},
                  {20, 17, "enabled P.M.), and then restart this program."}});
    expect_group("memory", memory_error_group,
                 {{18, 15, "There is insufficient memory to run this program."},
                  {19, 15, "Please remove some programs from your AUTOEXEC.BAT"},
                  {20, 15, "and/or CONFIG.SYS, and then restart this program."}});
    expect_group("programming voltage", vpp_error_group,
                 {{18, 15, "The Flash programming voltage is switched off."},
                  {19, 15, "Please enable writing to the Flash on the board,"},
                  {20, 15, "and then restart this program."}});
    expect_group("mapping", mapping_error_group,
                 {{18, 15, "The Flash chip did not answer the mapping test clearly."},
                  {19, 15, "The Flash was not changed.  Please check the board,"},
                  {20, 15, "and then restart this program."}});
}

TEST(ScreenTexts, SingleItems) {
    const std::vector<std::pair<uint16_t, Expected>> items = {
        {menu_hint_item, {18, 13, "Press <Enter> when the cursor is on the desired entry"}},
        {backup_wait_item, {19, 22, "Please Wait..."}},
        {verify_wait_item, {19, 22, "Please Wait..."}},
        {install_wait_item, {19, 23, "Please Wait..."}},
        {restore_wait_item, {19, 23, "Please Wait..."}},
        {overwrite_question_item, {19, 22, "TORVANEX.BAK already exists.  Overwrite? (y/n) "}},
        {recovery_item, {18, 13, "Recovery: Automatic Flash Recovery-Mode in effect."}},
    };
    for (const auto& [item, e] : items) {
        SCOPED_TRACE(e.text);
        EXPECT_EQ(row_of(item), e.row);
        EXPECT_EQ(column_of(item), e.column);
        EXPECT_EQ(text_of(item), e.text);
    }
    // The menu entries are the odd members of the menu group.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(menu_entry_items[i], menu_group.members[2 * i]);
}

TEST(ScreenTexts, ConfirmationGroups) {
    expect_group("backup", backup_confirm_group, {{18, 13, "Backup:"}, {18, 22, kPrompt}});
    expect_group("verify", verify_confirm_group, {{18, 13, "Verify:"}, {18, 22, kPrompt}});
    expect_group("install", install_confirm_group, {{18, 13, "Install:"}, {18, 23, kPrompt}});
    expect_group("restore", restore_confirm_group, {{18, 13, "Restore:"}, {18, 23, kPrompt}});
    // The cursor and the echo stand in the cell after the prompt's trailing blank.
    EXPECT_EQ(22 + kPrompt.size(), 66u);
    EXPECT_EQ(text_of(overwrite_question_item).size(), 47u);
}

TEST(ScreenTexts, ResultGroups) {
    struct Case {
        const char* name;
        const TextGroup& group;
        int column;
        std::string message;
        std::string closing;
    };
    const Case cases[] = {
        {"backup_done", backup_done_group, 22, "Backup is complete.  TORVANEX.BAK created.", kAck},
        {"backup_disk_error", backup_disk_error_group, 22,
         "Disk error.  TORVANEX.BAK was not generated.", kAck},
        {"verify_match", verify_match_group, 22, "Flash compared OK with TORVANEX.BAK backup file.",
         kAck},
        {"verify_mismatch", verify_mismatch_group, 22,
         "Failure!  TORVANEX.BAK does NOT match Flash.", kAck},
        {"verify_disk_error", verify_disk_error_group, 22,
         "Disk error.  Compare was not completed.", kAck},
        {"verify_not_found", verify_not_found_group, 22,
         "Incomplete.  TORVANEX.BAK cannot be found.", kAck},
        {"install_done_restart", install_done_restart_group, 23,
         "Congratulations!  ZL BIOS (r) is now installed!", kRestart},
        {"install_done_jumper", install_done_jumper_group, 23,
         "Congratulations!  ZL BIOS (r) is now installed!",
         "Turn off your computer and set jumper W10 to 1-2."},
        {"install_disk_error", install_disk_error_group, 23,
         "Disk error.  The BIOS was not installed.", kAck},
        {"install_size_error", install_size_error_group, 23,
         "Not installed.  ZL_TRVNX.BIO filesize is wrong.", kAck},
        {"write_failed", write_failed_group, 23, "Not installed.  Original bios image unchanged.",
         kAck},
        {"install_not_found", install_not_found_group, 23,
         "Not installed.  ZL_TRVNX.BIO cannot be found.", kAck},
        {"restore_done", restore_done_group, 23, "Completed.  Flash restored from backup file.",
         kRestart},
        {"restore_disk_error", restore_disk_error_group, 23,
         "Disk error.  The BIOS was not restored.", kAck},
        {"restore_size_error", restore_size_error_group, 23,
         "Not restored.  TORVANEX.BAK filesize is wrong.", kAck},
        {"restore_not_found", restore_not_found_group, 23,
         "Not restored.  TORVANEX.BAK cannot be found.", kAck},
        // Shown instead of write_failed when the rollback passes run out.
        {"rollback_failed", rollback_failed_group, 23, "Failure!  The Flash could not be put back.",
         "Do not power off; press a key and run Restore."},
    };
    for (const Case& c : cases) {
        expect_group(c.name, c.group,
                     {{19, 13, "Result:"}, {19, c.column, c.message}, {20, c.column, c.closing}});
        EXPECT_EQ(c.group.members[0], result_caption_item)
            << c.name << " opens with the caption item";
    }
}

TEST(ScreenTexts, SharingOfStringsAndItems) {
    // One string placed by four items each.
    const std::vector<std::vector<uint16_t>> shared = {
        {backup_prompt_item, verify_prompt_item, install_prompt_item, restore_prompt_item},
        {backup_wait_item, verify_wait_item, install_wait_item, restore_wait_item},
        {backup_acknowledge_item, verify_acknowledge_item, install_acknowledge_item,
         restore_acknowledge_item},
    };
    for (const auto& items : shared) {
        std::set<uint16_t> strings, distinct_items(items.begin(), items.end());
        for (uint16_t item : items)
            strings.insert(text_items[item].text);
        EXPECT_EQ(strings.size(), 1u) << text_of(items[0]) << " is one string";
        EXPECT_EQ(distinct_items.size(), 4u) << text_of(items[0]) << " is placed by four items";
    }
    // Each command's result groups share one acknowledge item; both Install
    // successes share one message item.
    EXPECT_EQ(backup_done_group.members[2], backup_disk_error_group.members[2]);
    EXPECT_EQ(verify_match_group.members[2], verify_not_found_group.members[2]);
    EXPECT_EQ(install_disk_error_group.members[2], write_failed_group.members[2]);
    EXPECT_EQ(restore_disk_error_group.members[2], restore_not_found_group.members[2]);
    EXPECT_EQ(install_done_restart_group.members[1], install_done_jumper_group.members[1]);
    // The two flash refusals end in one string, placed by two items.
    EXPECT_EQ(text_items[vpp_error_group.members[2]].text,
              text_items[mapping_error_group.members[2]].text);
    EXPECT_NE(vpp_error_group.members[2], mapping_error_group.members[2]);
    // The two restart lines are two equal strings, not one.
    EXPECT_NE(text_items[install_restart_item].text, text_items[restore_restart_item].text);
    EXPECT_EQ(text_of(install_restart_item), text_of(restore_restart_item));
}

TEST(ScreenTexts, StoredFormCounts) {
    // 48 strings and 57 items, the two of the rollback-failure result, the
    // three of the programming-voltage refusal and the mapping refusal's
    // three items over two strings of its own; each string stored once,
    // counted.
    std::set<uint16_t> strings;
    for (uint16_t i = 0; i < kTextItemCount; ++i)
        strings.insert(text_items[i].text);
    EXPECT_EQ(strings.size(), 48u + 2u + 3u + 2u);
    EXPECT_EQ(unsigned(kTextItemCount), 57u + 2u + 3u + 3u);
    for (uint16_t i = 0; i < kTextItemCount; ++i) {
        const uint8_t* s = counted_string(text_items[i].text);
        EXPECT_GE(s[0], 1) << "item " << i;
        for (int k = 1; k <= s[0]; ++k)
            EXPECT_TRUE(s[k] >= 0x20 && s[k] <= 0x7E) << "item " << i;
    }
}

TEST(ScreenTexts, RowAndColumnInvariants) {
    for (uint16_t i = 0; i < kTextItemCount; ++i) {
        SCOPED_TRACE(text_of(i));
        EXPECT_LE(column_of(i) + text_of(i).size(), 80u) << "every text ends on its own row";
        if (row_of(i) >= 18 && row_of(i) <= 20) {
            EXPECT_GE(column_of(i), 12);
            EXPECT_LE(column_of(i) + int(text_of(i).size()) - 1, 71);
        }
    }
}

}  // namespace
