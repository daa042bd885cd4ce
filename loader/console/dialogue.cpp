/*
 * Draws the text first and only then waits for a key, so the answer follows what the user has just
 * seen. The end position returned by show_group places both the cursor and the echoed Y.
 */
#include "loader/console/dialogue.h"

#include "loader/console/prompts.h"
#include "loader/console/screen.h"

namespace {

constexpr uint8_t kYes = 0x59;
constexpr uint8_t kYesLower = 0x79;

}  // namespace

bool confirm_command(const TextGroup& group) {
    clear_status_row(kPromptRow);
    return ask_yes(show_group(group));
}

bool ask_yes(Position after_question) {
    set_cursor(cell_index(after_question));
    // The low byte of the key holds the character.
    const uint8_t character = uint8_t(wait_key());
    hide_cursor();
    if (character == kYes || character == kYesLower) {
        fill_cells(after_question, 1, kYes, AttrMode::Normal);
        return true;
    }
    return false;
}

void show_result(const TextGroup& group) {
    clear_status_row(kWorkRow);
    show_group(group);
    static_cast<void>(wait_key());  // any key acknowledges
    clear_status_row(kCloseRow);
    clear_status_row(kWorkRow);
}
