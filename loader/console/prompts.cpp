#include "loader/console/prompts.h"

#include "loader/console/screen.h"

namespace {

constexpr uint8_t kStatusFirstColumn = 1;
constexpr uint16_t kStatusCells = 78;

}  // namespace

void clear_status_row(uint8_t row) {
    fill_cells(Position{row, kStatusFirstColumn}, kStatusCells, kBlank, AttrMode::Normal);
}

Key wait_key() {
    // A key typed while a command worked must not answer what comes next.
    while (key_waiting())
        static_cast<void>(read_key());
    return read_key();
}
