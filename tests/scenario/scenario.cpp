/*
 * Runs a loader session on a simulated board and reads the result back from the board's screen
 * cells. boot() must come first, since it creates the board and session that the other methods
 * use; each later press continues the same session. Cells are numbered row * 80 + column, with the
 * character in the low byte and the attribute in the high byte.
 */
#include "tests/scenario/scenario.h"

#include "emu/exe_session.h"
#include "loader/machine/host/native_session.h"

namespace scenario {

std::vector<std::string> backends() {
    return {"native", "exe"};
}

std::unique_ptr<sim::Session> make_session(const std::string& backend, sim::Board& board) {
    if (backend == "native") return make_native_session(board);
    if (backend == "exe") return make_exe_session(board, FLASHLDR_EXE_PATH, FLASHLDR_MAP_PATH);
    ADD_FAILURE() << "unknown backend " << backend;
    return nullptr;
}

std::string backend_name(const ::testing::TestParamInfo<std::string>& info) {
    return info.param;
}

void Scenario::boot(sim::BoardConfig config) {
    // The old session was made on the old board, so it has to go before the next line destroys
    // that board.
    session_.reset();
    board_ = std::make_unique<sim::Board>(config);
    if (keep_trace_) board_->trace().keep_all();
    session_ = make_session(GetParam(), *board_);
    // An unknown backend name yields null, which stops boot() here.
    ASSERT_NE(session_, nullptr);
}

sim::RunEnd Scenario::press(const std::vector<uint16_t>& keys) {
    std::vector<sim::ScriptKey> script;
    for (uint16_t k : keys)
        script.push_back({k, false});
    return sim::run_script(*session_, script).end;
}

sim::RunEnd Scenario::press_ahead(uint16_t first, uint16_t ahead) {
    return sim::run_script(*session_, {{first, false}, {ahead, true}}).end;
}

std::string Scenario::text(int row, int column, int length) const {
    std::string s;
    for (int i = 0; i < length; ++i)
        s += char(board_->screen_cell(row * 80 + column + i) & 0xFF);
    return s;
}

uint8_t Scenario::attr(int row, int column) const {
    return uint8_t(board_->screen_cell(row * 80 + column) >> 8);
}

uint8_t Scenario::character(int row, int column) const {
    return uint8_t(board_->screen_cell(row * 80 + column));
}

std::vector<uint16_t> Scenario::screen() const {
    std::vector<uint16_t> cells;
    for (int i = 0; i < sim::kScreenCells; ++i)
        cells.push_back(board_->screen_cell(i));
    return cells;
}

}  // namespace scenario
