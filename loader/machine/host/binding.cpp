// The machine services' binding to the board: every call first gives the
// session its checkpoint (run limit, teardown), ends the run if the power is
// off, and is an interrupt window; every bus access then does what the
// board answers (take_answer).
//
// DOS's calls of the program's handlers: the board's simulated DOS runs them
// through NativeHandlers. A vector at one of the host build's handlers gets
// what that handler's code does (handlers.h), DOS's own vectors DOS's answer;
// a vector anywhere else is code the host build can't run, and the run ends
// Failed.
#include <cstdio>
#include <stdexcept>
#include <string>

#include "loader/machine/host/binding.h"
#include "loader/machine/host/handlers.h"
#include "loader/machine/host/service_entry.h"

namespace host {

sim::Board* g_bound_board = nullptr;
SessionLink* g_session_link = nullptr;

namespace {

// The program's handlers as the simulated DOS calls them: each answer is
// what handlers.h says the handler's code does when DOS calls it.
class NativeHandlers final : public sim::HandlerCaller {
public:
    std::optional<sim::BreakReturn> call_break(sim::FarAddress handler) override {
        checkpoint();
        const std::optional<BreakAnswer> answer = answer_break(psp(), pointer(handler));
        if (!answer) return not_runnable(handler);
        return sim::BreakReturn{.carry = *answer == BreakAnswer::Terminate, .flags_left = false};
    }

    std::optional<uint8_t> call_critical_error(sim::FarAddress handler,
                                               const sim::CriticalErrorCall& call) override {
        checkpoint();
        const std::optional<uint8_t> action =
            answer_critical_error(psp(), pointer(handler), call.al);
        if (!action) return not_runnable(handler);
        return action;
    }

    // Why the last call could not be made.
    const std::string& failure() const { return failure_; }

private:
    // A handler that answers Retry for ever is a loop in DOS: the run limit
    // ends it (each failed attempt costs the disk's time).
    static void checkpoint() {
        if (g_session_link) {
            g_session_link->checkpoint();
        } else if (g_bound_board->clock().now_ns() > g_bound_board->config().run_limit_ns) {
            throw ProgramEnd{sim::RunEnd::Stuck};
        }
    }
    static uint16_t psp() { return g_bound_board->config().psp_segment; }
    static FarPointer pointer(sim::FarAddress a) { return FarPointer{a.offset, a.segment}; }

    std::nullopt_t not_runnable(sim::FarAddress handler) {
        char text[96];
        std::snprintf(text, sizeof text,
                      "DOS called a handler at %04X:%04X, which the host build can't run",
                      handler.segment, handler.offset);
        failure_ = text;
        return std::nullopt;
    }

    std::string failure_;
};

NativeHandlers g_handlers;

}  // namespace

bool g_flat_segment_selected = false;

void bind(sim::Board* board, SessionLink* link) {
    if (g_bound_board) g_bound_board->dos().set_handler_caller(nullptr);
    g_bound_board = board;
    g_session_link = link;
    g_flat_segment_selected = false;
    if (g_bound_board) g_bound_board->dos().set_handler_caller(&g_handlers);
}

void no_board_bound() {
    throw std::logic_error("machine services called with no board bound");
}

sim::Board& bound_board() {
    if (!g_bound_board) no_board_bound();
    return *g_bound_board;
}

void checkpoint(sim::Board& board) {
    if (g_session_link) g_session_link->checkpoint();
    end_if_power_lost(board);
}

void end_if_power_lost(sim::Board& board) {
    if (!board.check_power()) throw ProgramEnd{sim::RunEnd::PowerCut};
}

void take_answer(sim::Board& board, sim::BoardAnswer answer) {
    const std::optional<sim::RunEnd> end = sim::run_end_for(answer);
    if (!end) return;
    // Idle like a read_key with an empty buffer; run again, the program goes
    // on behind the access (a poll of the 8042 reads the status afresh).
    if (*end == sim::RunEnd::WaitingForKey) return wait_for_key();
    throw ProgramEnd(*end, *end == sim::RunEnd::Failed ? board.fault_text() : std::string());
}

void wait_for_key() {
    if (!g_session_link) throw ProgramEnd{sim::RunEnd::WaitingForKey};
    g_session_link->wait_for_key();
    g_session_link->checkpoint();
}

const std::string& handler_failure() {
    return g_handlers.failure();
}

}  // namespace host
