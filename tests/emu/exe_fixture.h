// An MZ file built around a test program, written to a temporary file and
// run as the exe backend on a fresh board.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "emu/exe_session.h"
#include "sim/board.h"
#include "tests/emu/programs.h"

namespace emu_test {

struct MzLayout {
    uint16_t ip = 0;
    uint16_t cs = 0;
    uint16_t ss = 0x30;  // paragraphs into the module, above every program's results
    uint16_t sp = 0x100;
    uint16_t min_alloc = 0x40;
    std::vector<std::pair<uint16_t, uint16_t>> relocations;  // offset, segment
};

std::vector<uint8_t> mz_file(const Program& module, const MzLayout& layout = {});
std::string write_temp_file(const std::string& name, const std::vector<uint8_t>& bytes);

class ExeRun : public ::testing::Test {
protected:
    // Builds the board, writes the program as NAME.EXE and makes the session.
    void load(const Program& program, const MzLayout& layout = {}, sim::BoardConfig config = {});
    void load_file(const std::string& path, sim::BoardConfig config = {},
                   const std::string& map_path = {});

    uint16_t load_segment() const { return uint16_t(board_->config().psp_segment + 0x10); }
    uint32_t module_linear(uint32_t offset) const { return uint32_t(load_segment()) * 16 + offset; }
    uint16_t result16(uint32_t offset) const {
        return board_->memory().read16(module_linear(kResults + offset));
    }
    uint32_t result32(uint32_t offset) const {
        return board_->memory().read32(module_linear(kResults + offset));
    }
    size_t services_named(const std::string& name) const;

    std::unique_ptr<sim::Board> board_;
    std::unique_ptr<sim::Session> session_;
};

}  // namespace emu_test
