#include "loader/shell/menu.h"

#include "loader/commands/commands.h"
#include "loader/console/dialogue.h"
#include "loader/console/prompts.h"
#include "loader/console/texts.h"
#include "loader/machine/services.h"
#include "loader/shell/display.h"
#include "loader/state/program_state.h"

namespace {

// BIOS key codes: scan code high, character low.
constexpr Key kKeypadDown = 0x5000;
constexpr Key kArrowDown = 0x50E0;
constexpr Key kKeypadUp = 0x4800;
constexpr Key kArrowUp = 0x48E0;
constexpr Key kEnter = 0x1C0D;
constexpr Key kKeypadEnter = 0xE00D;
constexpr uint8_t kDigitOne = 0x31;
constexpr uint8_t kDigitFive = 0x35;

constexpr uint8_t kRecoveryOn = 0xFF;
constexpr uint8_t kRunningAttribute = 0x71;  // blue on light grey

// The entries before Exit, which leaves the menu instead.
using Command = const TextGroup* (*)();
const Command commands[kExitEntry] = {cmd_backup, cmd_verify, cmd_install, cmd_restore};

}  // namespace

void draw_menu_item(AttrMode mode) {
    show_item(menu_entry_items[state.menu_index], mode);
}

void menu_ready() {
    draw_menu_item(AttrMode::Highlight);
    clear_status_row(kPromptRow);
    show_item(menu_hint_item, AttrMode::Normal);
}

void move_selection(int8_t step) {
    int8_t next = int8_t(state.menu_index + step);
    if (next < 0) next = kMenuEntries - 1;
    if (next > kMenuEntries - 1) next = 0;
    select_entry(MenuEntry(next));
}

void select_entry(MenuEntry entry) {
    draw_menu_item(AttrMode::Normal);
    state.menu_index = entry;
    draw_menu_item(AttrMode::Highlight);
}

bool run_entry() {
    if (colour_display()) {
        const uint8_t normal = state.attr_normal;
        const uint8_t highlight = state.attr_highlight;
        state.attr_highlight = kRunningAttribute;
        draw_menu_item(AttrMode::Highlight);
        state.attr_normal = normal;
        state.attr_highlight = highlight;
    }
    if (state.menu_index == kExitEntry) return false;
    if (const TextGroup* result = commands[state.menu_index]()) show_result(*result);
    menu_ready();
    return true;
}

void menu_loop() {
    for (;;) {
        const Key key = read_key();
        const uint8_t character = uint8_t(key);
        if (key == kKeypadDown || key == kArrowDown) {
            move_selection(+1);
        } else if (key == kKeypadUp || key == kArrowUp) {
            move_selection(-1);
        } else if (key == kEnter || key == kKeypadEnter) {
            if (!run_entry()) return;
        } else if (character >= kDigitOne && character <= kDigitFive) {
            select_entry(MenuEntry(character - kDigitOne));
        }
    }
}

void recovery_loop() {
    // DOS repeats a failing disk operation instead of failing it.
    disable_interrupts();
    write_vector(kCriticalErrorVector, handler_address(Handler::RetryCriticalError));
    enable_interrupts();
    state.menu_index = kRestoreEntry;
    draw_menu_item(AttrMode::Highlight);
    for (;;) {
        show_item(recovery_item, AttrMode::Normal);
        show_item(restore_wait_item, AttrMode::Normal);
        show_result(*load_and_write(state.backup_name));
        menu_ready();
        clear_status_row(kPromptRow);
    }
}

void menu_start() {
    if (state.recovery_flag == kRecoveryOn) recovery_loop();
    state.menu_index = kBackupEntry;
    menu_ready();
    menu_loop();
}
