// The BIOS services through the board's BIOS stand-in. The video and keyboard
// calls return with interrupts enabled, as the DOS backend's `int; sti` does;
// a read_key with an empty buffer is idle until a key is typed.
#include "loader/machine/host/service_entry.h"
#include "loader/machine/services.h"

using host::enter;

namespace {

void sti_after_bios(sim::Board& board) {
    board.cpu().interrupt_flag = true;
}

}  // namespace

uint8_t get_video_mode() {
    sim::Board& board = enter();
    const uint8_t mode = board.bios().get_video_mode();
    sti_after_bios(board);
    return mode;
}

void set_video_mode(uint8_t mode) {
    sim::Board& board = enter();
    board.bios().set_video_mode(mode);
    sti_after_bios(board);
}

uint8_t read_equipment_byte() {
    return enter().memory().read8(sim::kEquipmentByte);
}

Key read_key() {
    sim::Board& board = enter();
    while (!board.bios().key_ready_for_read())
        host::wait_for_key();
    const Key key = *board.bios().read_key();
    sti_after_bios(board);
    return key;
}

bool key_waiting() {
    sim::Board& board = enter();
    const bool waiting = board.bios().peek_key().has_value();
    sti_after_bios(board);
    return waiting;
}
