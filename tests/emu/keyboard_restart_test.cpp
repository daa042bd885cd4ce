// The keyboard as hardware under the exe backend: keys held in the 8042 while
// the program masks interrupts and taken by the BIOS once it sets IF again,
// and the restart's poll of the controller as an idle wait for a key that
// the next run resumes exactly where it paused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/emu/exe_fixture.h"

namespace emu_test {
namespace {

using sim::RunEnd;

constexpr uint16_t kKbcData = 0x60;
constexpr uint16_t kKbcStatus = 0x64;
constexpr uint8_t kOutputFull = 0x01;
constexpr uint16_t kResetControl = 0xCF9;

constexpr uint16_t kKeyA = 0x1E61;
constexpr uint16_t kKeyY = 0x1579;
constexpr uint16_t kEnter = 0x1C0D;
constexpr uint16_t kKeypadEnter = 0xE00D;

class ExeKeyboard : public ExeRun {
protected:
    size_t port_accesses(sim::TraceKind kind, uint16_t port) const {
        size_t n = 0;
        for (const sim::TraceEvent& e : board_->trace().events())
            n += e.kind == kind && e.address == port;
        return n;
    }
    // Keys typed before the first run, the processor's IF clear so that they
    // stay in the 8042, as keys typed while the flash is written do.
    void type_masked(const std::vector<uint16_t>& keys) {
        board_->cpu().interrupt_flag = false;
        for (uint16_t key : keys)
            board_->type_key(key);
    }
};

struct DrainCase {
    const char* name;
    std::vector<uint16_t> waiting;
    size_t bytes;
};

void PrintTo(const DrainCase& c, std::ostream* os) {
    *os << c.name;
}

class ExeRestartWait : public ExeKeyboard, public ::testing::WithParamInterface<DrainCase> {};

TEST_P(ExeRestartWait, DrainsThenPausesInThePollAndResumesItExactly) {
    load(restart_wait_program());
    type_masked(GetParam().waiting);
    // The drain's last status read, which found the controller empty, is the
    // first of the reads that make the wait.
    const uint32_t polls = sim::kKbcIdleStatusReads - 1;

    ASSERT_EQ(session_->run(), RunEnd::WaitingForKey) << session_->failure();
    EXPECT_EQ(port_accesses(sim::TraceKind::PortRead, kKbcData), GetParam().bytes)
        << "every waiting byte drained";
    EXPECT_EQ(result16(0), polls) << "paused right after the status read that made the wait";
    EXPECT_EQ(port_accesses(sim::TraceKind::PortRead, kKbcStatus),
              GetParam().bytes + sim::kKbcIdleStatusReads)
        << "one status read per byte, then the empty reads that make the wait";
    EXPECT_FALSE(board_->reset_requested());

    ASSERT_EQ(session_->run(), RunEnd::WaitingForKey) << session_->failure();
    EXPECT_EQ(result16(0), polls + 1) << "the poll went on: exactly one more status read";

    board_->type_key(kEnter);
    EXPECT_EQ(board_->kbc().output_queued(), 2u) << "IF clear: the key stays in the 8042";
    ASSERT_EQ(session_->run(), RunEnd::Restarted) << session_->failure();
    EXPECT_EQ(result16(0), polls + 2) << "the read that found the key ended the wait";
    EXPECT_EQ(board_->reset_kind(), sim::ResetRequest::Hard);
    EXPECT_TRUE(board_->reset_snapshot().has_value());
    EXPECT_EQ(port_accesses(sim::TraceKind::PortRead, kKbcData), GetParam().bytes)
        << "the fresh key was seen in the status, never read";
    EXPECT_EQ(port_accesses(sim::TraceKind::PortWrite, kResetControl), 2u);
}

INSTANTIATE_TEST_SUITE_P(Waiting, ExeRestartWait,
                         ::testing::Values(DrainCase{"controller_empty", {}, 0},
                                           DrainCase{"one_key_make_and_break", {kKeyA}, 2},
                                           DrainCase{"keypad_enter_with_prefixes_and_a_letter",
                                                     {kKeypadEnter, kKeyY},
                                                     6}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ExeKeyboard, ScriptedKeyEndsTheWait) {
    load(restart_wait_program());
    const sim::ScriptResult result = sim::run_script(*session_, {{kKeyY, false}});
    EXPECT_EQ(result.end, RunEnd::Restarted) << session_->failure();
    EXPECT_EQ(result.keys_unused, 0u);
}

TEST_F(ExeKeyboard, KeysWaitInTheControllerUntilTheProgramSetsIfAgain) {
    load(keyboard_interrupt_flag_program());
    type_masked({kKeyA});
    ASSERT_EQ(session_->run(), RunEnd::Exited) << session_->failure();
    EXPECT_TRUE(board_->memory().read8(module_linear(kResults)) & kOutputFull)
        << "IF clear: the make code waits in the output buffer";
    EXPECT_FALSE(board_->memory().read8(module_linear(kResults + 1)) & kOutputFull)
        << "IF set: the keyboard interrupt has taken make and break code";
    EXPECT_EQ(result16(2), kKeyA) << "the BIOS has the key";
    EXPECT_EQ(port_accesses(sim::TraceKind::PortRead, kKbcData), 0u) << "the program read no 60h";
}

}  // namespace
}  // namespace emu_test
