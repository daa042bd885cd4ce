// The keyboard as hardware under the native session: keys held in the 8042
// while the loader masks interrupts, taken by the BIOS when it enables them,
// and the restart's wait at the controller as an idle wait for a key. The
// stand-in entries make the restart's port accesses through the services, in
// the order the restart makes them.
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "loader/commands/restart.h"
#include "loader/flash/flash.h"
#include "loader/flash/flash_access.h"
#include "loader/machine/host/native_session.h"
#include "loader/machine/services.h"
#include "sim/board.h"
#include "sim/session.h"

namespace {

using sim::RunEnd;

constexpr uint16_t kKbcData = 0x60;
constexpr uint16_t kKbcStatus = 0x64;
constexpr uint8_t kOutputFull = 0x01;
constexpr uint32_t kDrainDelays = 65536;
constexpr uint16_t kResetControl = 0xCF9;
constexpr uint32_t kParameterBlock1 = 0xFFFFC000;  // chip offset 1C000h, direct mapping

constexpr uint16_t kKeyA = 0x1E61;
constexpr uint16_t kKeyY = 0x1579;
constexpr uint16_t kEnter = 0x1C0D;
constexpr uint16_t kGreyUp = 0x48E0;

// Drain, wait for a key at the controller, reset, halt: with interrupts masked.
void drain_wait_and_reset() {
    uint8_t status = port_read8(kKbcStatus);
    io_delay();
    while (status & kOutputFull) {
        port_read8(kKbcData);
        for (uint32_t i = 0; i < kDrainDelays; ++i)
            io_delay();
        status = port_read8(kKbcStatus);
        io_delay();
    }
    do {
        status = port_read8(kKbcStatus);
        io_delay();
    } while (!(status & kOutputFull));
    port_write8(kResetControl, 0x00);
    io_delay();
    port_write8(kResetControl, 0x06);
    io_delay();
    halt_processor();
}

void masked_restart() {
    disable_interrupts();
    drain_wait_and_reset();
}

// A block erase first, as a write into the flash starts; then the restart.
void erase_then_restart() {
    const uint8_t saved = flash_setup();
    erase_block(kParameterBlock1);
    bios_write_restore(saved);
    drain_wait_and_reset();
}

// What the loader's thread saw, for the test to check afterwards.
struct Seen {
    size_t queued_masked = 0;
    bool key_before_sti = false;
    size_t queued_after_sti = 0;
    std::vector<uint16_t> keys;
};
Seen g_seen;
sim::Board* g_board = nullptr;  // the board the session's entry runs on

void read_after_enabling_interrupts() {
    disable_interrupts();
    port_read8(0x80);  // any service: with IF clear no interrupt is taken
    sim::Board& board = *g_board;
    g_seen.queued_masked = board.kbc().output_queued();
    g_seen.key_before_sti = board.bios().keys_buffered() != 0;
    enable_interrupts();
    g_seen.queued_after_sti = board.kbc().output_queued();
    while (key_waiting())
        g_seen.keys.push_back(read_key());
    terminate_program(0);
}

class KeyboardRestartTest : public ::testing::Test {
protected:
    void boot(NativeEntry entry, sim::BoardConfig config = {}) {
        session_.reset();
        config.flash.timing.parameter_erase_ns = 20'000;
        board_ = std::make_unique<sim::Board>(config);
        board_->trace().keep_all();
        g_board = board_.get();
        session_ = make_native_session(*board_, entry);
    }
    void TearDown() override {
        session_.reset();
        g_board = nullptr;
    }

    size_t port_accesses(sim::TraceKind kind, uint16_t port) const {
        size_t n = 0;
        for (const sim::TraceEvent& e : board_->trace().events())
            n += e.kind == kind && e.address == port;
        return n;
    }

    std::unique_ptr<sim::Board> board_;
    std::unique_ptr<sim::Session> session_;
};

struct DrainCase {
    const char* name;
    std::vector<uint16_t> typed_masked;  // waiting in the 8042 when the restart begins
    size_t bytes;
};

void PrintTo(const DrainCase& c, std::ostream* os) {
    *os << c.name;
}

class NativeRestartWaitTest : public KeyboardRestartTest,
                              public ::testing::WithParamInterface<DrainCase> {};

TEST_P(NativeRestartWaitTest, DrainsWhatWaitsThenIdlesUntilAFreshKey) {
    boot(masked_restart);
    board_->cpu().interrupt_flag = false;
    for (uint16_t key : GetParam().typed_masked)
        board_->type_key(key);

    ASSERT_EQ(session_->run(), RunEnd::WaitingForKey) << session_->failure();
    EXPECT_EQ(port_accesses(sim::TraceKind::PortRead, kKbcData), GetParam().bytes)
        << "every waiting byte drained, none of them a reason to reset";
    EXPECT_FALSE(board_->reset_requested());
    EXPECT_EQ(port_accesses(sim::TraceKind::PortRead, kKbcStatus),
              GetParam().bytes + sim::kKbcIdleStatusReads)
        << "one status read per byte, then the empty reads that make the wait";

    EXPECT_EQ(session_->run(), RunEnd::WaitingForKey) << "no key typed: still waiting";
    EXPECT_FALSE(board_->reset_requested());

    board_->type_key(kEnter);
    EXPECT_EQ(board_->kbc().output_queued(), 2u) << "interrupts masked: the key stays in the 8042";
    ASSERT_EQ(session_->run(), RunEnd::Restarted) << session_->failure();
    EXPECT_EQ(board_->reset_kind(), sim::ResetRequest::Hard);
    EXPECT_TRUE(board_->reset_snapshot().has_value());
    EXPECT_EQ(port_accesses(sim::TraceKind::PortRead, kKbcData), GetParam().bytes)
        << "the fresh key is seen in the status, never read";
}

INSTANTIATE_TEST_SUITE_P(
    Waiting, NativeRestartWaitTest,
    ::testing::Values(DrainCase{"controller_empty", {}, 0},
                      DrainCase{"one_key_make_and_break", {kKeyA}, 2},
                      DrainCase{"grey_key_with_prefixes_and_a_letter", {kGreyUp, kKeyY}, 6}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(KeyboardRestartTest, ScriptedKeyEndsTheWait) {
    boot(masked_restart);
    const sim::ScriptResult result = sim::run_script(*session_, {{kKeyY, false}});
    EXPECT_EQ(result.end, RunEnd::Restarted) << session_->failure();
    EXPECT_EQ(result.keys_unused, 0u);
}

TEST_F(KeyboardRestartTest, KeysTypedWhileTheFlashIsErasedAreDrainedNotTakenForTheKey) {
    boot(erase_then_restart);
    board_->flash().array()[0x1C000] = 0x5A;
    session_->type_when(sim::Trigger::FlashWriteBegins, {kKeyA, kEnter});

    ASSERT_EQ(session_->run(), RunEnd::WaitingForKey) << session_->failure();
    EXPECT_EQ(port_accesses(sim::TraceKind::PortRead, kKbcData), 4u) << "A and Enter drained";
    EXPECT_EQ(board_->bios().keys_buffered(), 0u) << "interrupts stayed masked";
    EXPECT_EQ(board_->flash().array()[0x1C000], 0xFF) << "the erase ran";
    EXPECT_FALSE(board_->reset_requested());

    board_->type_key(kKeyY);
    EXPECT_EQ(session_->run(), RunEnd::Restarted) << session_->failure();
}

TEST_F(KeyboardRestartTest, KeysWaitInTheControllerUntilTheLoaderEnablesInterrupts) {
    g_seen = {};
    boot(read_after_enabling_interrupts);
    board_->cpu().interrupt_flag = false;
    board_->type_key(kKeyA);
    board_->type_key(kGreyUp);
    ASSERT_EQ(session_->run(), RunEnd::Exited) << session_->failure();
    EXPECT_EQ(g_seen.queued_masked, 6u) << "make and break codes, E0h prefixes included";
    EXPECT_FALSE(g_seen.key_before_sti);
    EXPECT_EQ(g_seen.queued_after_sti, 0u) << "enable_interrupts lets the keyboard interrupt in";
    EXPECT_EQ(g_seen.keys, (std::vector<uint16_t>{kKeyA, kGreyUp}));
}

// --- register 4Eh before the restart ---------------------------------------------------
// The loader's own restart after a 4Eh write that sets or clobbers the 8042's
// and the CMOS's chip selects (bits 1 and 0).

uint8_t g_reg4e = 0;

void write_4eh_then_restart() {
    disable_interrupts();
    port_write32(0xCF8, 0x8000384C);
    port_write8(0xCFE, g_reg4e);
    restart_machine();
}

struct Reg4eCase {
    const char* name;
    uint8_t written;
    bool cmos_cleared;
    bool restarts;  // the restart drains the 8042 and takes the fresh key
};

void PrintTo(const Reg4eCase& c, std::ostream* os) {
    *os << c.name;
}

class Reg4eRestartTest : public KeyboardRestartTest,
                         public ::testing::WithParamInterface<Reg4eCase> {};

TEST_P(Reg4eRestartTest, RestartReachesCmosAndKeyOnlyThroughTheirDecodes) {
    const Reg4eCase& c = GetParam();
    g_reg4e = c.written;
    sim::BoardConfig config;
    config.run_limit_ns = 300'000'000;  // a few of the drain's 65 ms rounds
    boot(write_4eh_then_restart, config);
    for (size_t i = 0; i < sim::kCmosBytes; ++i)
        board_->cmos().bytes()[i] = 0xA5;
    board_->cpu().interrupt_flag = false;
    board_->type_key(kKeyA);  // pressed during the write: waits in the 8042

    const RunEnd first = session_->run();
    EXPECT_EQ(board_->cmos().bytes()[0x0E] == 0x00, c.cmos_cleared);
    EXPECT_EQ(board_->cmos().bytes()[0x7F] == 0x00, c.cmos_cleared);
    if (c.restarts) {
        ASSERT_EQ(first, RunEnd::WaitingForKey) << session_->failure();
        board_->type_key(kEnter);
        EXPECT_EQ(session_->run(), RunEnd::Restarted) << session_->failure();
        return;
    }
    EXPECT_EQ(first, RunEnd::Stuck)
        << "status floats at FFh: the drain never ends and no key is ever seen";
    EXPECT_EQ(board_->kbc().output_queued(), 2u) << "the waiting key was never read";
    EXPECT_FALSE(board_->reset_requested());
}

INSTANTIATE_TEST_SUITE_P(Writes, Reg4eRestartTest,
                         ::testing::Values(Reg4eCase{"ored_47h", 0x47, true, true},
                                           Reg4eCase{"plain_44h", 0x44, false, false},
                                           Reg4eCase{"rtc_decode_lost_46h", 0x46, false, true},
                                           Reg4eCase{"kbc_decode_lost_45h", 0x45, true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- the 8042's output port before the restart ----------------------------------------
// The loader's own restart after an A20 write that gets the output port's
// other lines wrong, or sends its byte without the D1h command.

struct A20Write {
    bool command = true;  // D1h first
    uint8_t value = 0xDF;
};
A20Write g_a20;

void kbc_wait_input_empty() {
    for (uint32_t i = 0; i < 65536; ++i)
        if (!(port_read8(kKbcStatus) & 0x02)) return;
}

void write_a20_then_restart() {
    disable_interrupts();
    kbc_wait_input_empty();
    if (g_a20.command) port_write8(kKbcStatus, 0xD1);
    io_delay();
    kbc_wait_input_empty();
    port_write8(kKbcData, g_a20.value);
    io_delay();
    kbc_wait_input_empty();
    restart_machine();
}

struct A20WriteCase {
    const char* name;
    A20Write write;
    bool a20;
    RunEnd first;       // with a key typed during the write
    size_t drained;     // bytes the restart read at 60h: the key typed before, and replies
    bool key_restarts;  // a fresh key then restarts the board
};
void PrintTo(const A20WriteCase& c, std::ostream* os) {
    *os << c.name;
}

class A20WriteRestartTest : public KeyboardRestartTest,
                            public ::testing::WithParamInterface<A20WriteCase> {};

TEST_P(A20WriteRestartTest, OnlyDFhThroughD1hLeavesTheRestartItsKey) {
    const A20WriteCase& c = GetParam();
    g_a20 = c.write;
    boot(write_a20_then_restart);
    for (size_t i = 0; i < sim::kCmosBytes; ++i)
        board_->cmos().bytes()[i] = 0xA5;
    board_->cpu().interrupt_flag = false;
    board_->type_key(kKeyA);

    ASSERT_EQ(session_->run(), c.first) << session_->failure();
    EXPECT_EQ(board_->a20_enabled(), c.a20);
    if (c.first == RunEnd::Restarted) {
        EXPECT_EQ(board_->reset_kind(), sim::ResetRequest::Soft) << "the 8042's reset line";
        EXPECT_EQ(board_->cmos().bytes()[0x0E], 0xA5) << "reset before the restart began";
        return;
    }
    EXPECT_EQ(port_accesses(sim::TraceKind::PortRead, kKbcData), c.drained);
    board_->type_key(kEnter);
    EXPECT_EQ(session_->run(), c.key_restarts ? RunEnd::Restarted : RunEnd::WaitingForKey)
        << session_->failure();
    EXPECT_EQ(board_->reset_requested(), c.key_restarts);
}

INSTANTIATE_TEST_SUITE_P(
    Writes, A20WriteRestartTest,
    ::testing::Values(
        A20WriteCase{"DFh", {true, 0xDF}, true, RunEnd::WaitingForKey, 2, true},
        A20WriteCase{"DEh_reset_line_low", {true, 0xDE}, true, RunEnd::Restarted, 0, false},
        A20WriteCase{"9Fh_keyboard_clock_low", {true, 0x9F}, true, RunEnd::WaitingForKey, 2, false},
        A20WriteCase{"5Fh_keyboard_data_low", {true, 0x5F}, true, RunEnd::WaitingForKey, 2, false},
        A20WriteCase{"03h_only_A20_and_reset", {true, 0x03}, true, RunEnd::WaitingForKey, 2, false},
        // DFh goes to the keyboard: A20 stays masked and its FEh is drained with the key.
        A20WriteCase{"DFh_without_D1h", {false, 0xDF}, false, RunEnd::WaitingForKey, 3, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
