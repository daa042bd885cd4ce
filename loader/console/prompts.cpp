#include "loader/console/prompts.h"

#include "loader/console/screen.h"
#include "loader/shell/menu.h"

namespace {

constexpr uint8_t kStatusFirstColumn = 1;
constexpr uint16_t kStatusCells = 78;
constexpr uint8_t kYes = 0x59;
constexpr uint8_t kYesLower = 0x79;

}  // namespace

void clear_status_row(uint8_t row) {
    fill_cells(Position{row, kStatusFirstColumn}, kStatusCells, kBlank, AttrMode::Normal);
}

Key wait_key() {
    // A key typed while a command worked must not answer what comes next.
    while (key_waiting())
        read_key();
    return read_key();
}

bool confirm_command(const TextGroup& group) {
    clear_status_row(kPromptRow);
    return ask_yes(show_group(group));
}

bool ask_yes(Position after_question) {
    set_cursor(cell_index(after_question));
    const uint8_t character = uint8_t(wait_key());
    hide_cursor();
    if (character == kYes || character == kYesLower) {
        fill_cells(after_question, 1, kYes, AttrMode::Normal);
        return true;
    }
    menu_ready();
    return false;
}

void show_result(const TextGroup& group) {
    clear_status_row(kWorkRow);
    show_group(group);
    wait_key();
    clear_status_row(kCloseRow);
    clear_status_row(kWorkRow);
    menu_ready();
}
