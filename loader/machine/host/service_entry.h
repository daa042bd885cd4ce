// What the host build's service files share: the board the services act on,
// the session that paces the loader's thread and the DOS handler caller
// (binding.cpp), and the nominal load image (image.cpp).
#pragma once

#include <stdint.h>

#include <string>

#include "loader/machine/host/binding.h"

namespace host {

// Every service starts here: the session's checkpoint (run limit, teardown)
// and the power, then a point where the processor could take an interrupt:
// with IF set, keys waiting in the 8042 reach the BIOS.
inline sim::Board& enter();

// A power cut (sim/board.h) ends the run PowerCut at the service or access
// that finds it; the board served nothing from the cut on.
void end_if_power_lost(sim::Board& board);

// After every bus access: the board's answer ends the run there (a power
// cut, a reset, a fault) or makes it wait for a key; None goes on.
void take_answer(sim::Board& board, sim::BoardAnswer answer);
inline void after_access(sim::Board& board) {
    const sim::BoardAnswer answer = board.answer();
    if (answer != sim::BoardAnswer::None) take_answer(board, answer);
}

// Idle until a key is typed and the session runs again; without a session
// (loader unit tests) the run ends WaitingForKey.
void wait_for_key();

// Whether select_flat_segment has run since the last bind.
extern bool g_flat_segment_selected;
inline bool& flat_segment_selected() {
    return g_flat_segment_selected;
}

// Why the simulated DOS could not call the program's handler.
const std::string& handler_failure();

// A linear address inside the nominal load image, the same for one object.
uint32_t linear_in_image(sim::Board& board, const void* data);

// What bind() set; enter() is every service's first step, so it is inline.
extern sim::Board* g_bound_board;
extern SessionLink* g_session_link;
[[noreturn]] void no_board_bound();
void checkpoint(sim::Board& board);  // ends the run when the session or the power says so

inline sim::Board& enter() {
    sim::Board* board = g_bound_board;
    if (!board) no_board_bound();
    SessionLink* link = g_session_link;
    if ((link && link->checkpoint_due(*board)) || !board->check_power()) checkpoint(*board);
    board->interrupt_window();
    return *board;
}

// For a status poll's accesses, whose short ways on the board check the power
// themselves (Board::quick_status_read, quick_delay_write): the board when
// enter() would do nothing else, no checkpoint due and IF clear; null: enter().
inline sim::Board* quick_entry() {
    sim::Board* board = g_bound_board;
    if (!board || board->cpu().interrupt_flag) return nullptr;
    SessionLink* link = g_session_link;
    if (link && link->checkpoint_due(*board)) return nullptr;
    return board;
}

}  // namespace host
