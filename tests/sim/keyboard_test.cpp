// The keyboard as hardware on the board: a keystroke's make and break codes
// in the 8042, the BIOS's keyboard interrupt taking them only while
// interrupts are enabled, the break flag for DOS, the board's view of a poll
// of the empty controller, and keys typed when the flash write begins.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/board.h"

namespace {

using sim::Board;

constexpr uint16_t kData = 0x60;
// Reading this port gives the controller's status, while writing it sends a controller command, so
// the tests below use the same constant for both.
constexpr uint16_t kStatus = 0x64;
constexpr uint8_t kOutputFull = 0x01;
constexpr uint16_t kDelay = 0xEB;

// A key word holds the scan code in its high byte and the ASCII code in its low byte: 1E61h is
// scan code 1Eh with 'a', 61h. Ctrl-Break is the word 0000h, which holds neither.
constexpr uint16_t kKeyA = 0x1E61;
constexpr uint16_t kKeyB = 0x3062;
constexpr uint16_t kKeyY = 0x1579;
constexpr uint16_t kEnter = 0x1C0D;
constexpr uint16_t kCtrlC = 0x2E03;
constexpr uint16_t kCtrlBreak = 0x0000;

// A board whose processor runs with interrupts masked, as the flash routines do.
struct MaskedBoard : Board {
    // The base constructor has already run here, so the cleared flag replaces the enabled state a
    // plain Board starts with.
    MaskedBoard() { cpu().interrupt_flag = false; }
};

// The program's side: every byte the controller holds, through 60h, as long
// as 64h shows one.
std::vector<uint8_t> read_out(Board& b) {
    std::vector<uint8_t> bytes;
    // The loop needs one status read more than there are bytes: 1Eh and 9Eh take two data reads
    // and three status reads. That last read finds the controller empty and counts towards the
    // idle rule tested further down.
    while (b.port_read(kStatus, 1) & kOutputFull)
        bytes.push_back(uint8_t(b.port_read(kData, 1)));
    return bytes;
}

// Empties the BIOS buffer through the read service. The service also takes keys still waiting in
// the controller, even with interrupts masked, so a test that wants the raw bytes must call
// read_out first.
std::vector<uint16_t> bios_keys(Board& b) {
    std::vector<uint16_t> keys;
    // The loop tests whether a key was returned, not its value, so a buffered Ctrl-Break, 0000h,
    // does not end it early.
    while (auto key = b.bios().read_key())
        keys.push_back(*key);
    return keys;
}

// --- make and break codes ----------------------------------------------------------

struct CodesCase {
    const char* name;
    uint16_t key;
    // A break code is the make code with bit 7 set, 1Eh giving 9Eh. An E0h prefix comes before
    // both, as in E0h 48h E0h C8h.
    std::vector<uint8_t> bytes;  // make code, then break code
};

// GoogleTest finds this by the argument's namespace and prints the case name in a failure instead
// of the raw bytes of the struct.
void PrintTo(const CodesCase& c, std::ostream* os) {
    *os << c.name;
}

class ScanCodesTest : public ::testing::TestWithParam<CodesCase> {};

TEST_P(ScanCodesTest, KeystrokeIsMakeThenBreakInTheController) {
    const CodesCase& c = GetParam();
    MaskedBoard b;
    b.type_key(c.key);
    // This looks at the buffer count rather than reading a key, because the read service would
    // itself pull the bytes out of the controller.
    EXPECT_EQ(b.bios().keys_buffered(), 0u) << "interrupts masked: nothing reaches the BIOS";
    EXPECT_EQ(read_out(b), c.bytes);
    EXPECT_EQ(b.port_read(kStatus, 1) & kOutputFull, 0u) << "drained";
    EXPECT_EQ(bios_keys(b), std::vector<uint16_t>{}) << "bytes the program took are gone";
}

TEST_P(ScanCodesTest, WithInterruptsEnabledTheBiosGetsTheKeyTyped) {
    const CodesCase& c = GetParam();
    Board b;
    ASSERT_TRUE(b.cpu().interrupt_flag);
    b.type_key(c.key);
    EXPECT_EQ(b.kbc().output_queued(), 0u) << "the keyboard interrupt took every byte";
    EXPECT_EQ(b.port_read(kStatus, 1) & kOutputFull, 0u);
    const std::vector<uint16_t> expected{c.key};
    EXPECT_EQ(bios_keys(b), expected) << "one key, whatever the bytes";
}

// The make code can't be taken from the high byte alone. F11 is 8500h but sends 57h, and keypad
// Enter is E00Dh but sends E0h 1Ch. A low byte of E0h tells the grey arrow 48E0h from the keypad's
// 4800h, and only the grey one has the prefix.
INSTANTIATE_TEST_SUITE_P(
    Keys, ScanCodesTest,
    ::testing::Values(CodesCase{"a_1E61h", kKeyA, {0x1E, 0x9E}},
                      CodesCase{"enter_1C0Dh", kEnter, {0x1C, 0x9C}},
                      CodesCase{"esc_011Bh", 0x011B, {0x01, 0x81}},
                      CodesCase{"keypad_up_4800h", 0x4800, {0x48, 0xC8}},
                      CodesCase{"grey_up_48E0h", 0x48E0, {0xE0, 0x48, 0xE0, 0xC8}},
                      CodesCase{"grey_right_4DE0h", 0x4DE0, {0xE0, 0x4D, 0xE0, 0xCD}},
                      CodesCase{"keypad_enter_E00Dh", 0xE00D, {0xE0, 0x1C, 0xE0, 0x9C}},
                      CodesCase{"keypad_slash_E02Fh", 0xE02F, {0xE0, 0x35, 0xE0, 0xB5}},
                      CodesCase{"f1_3B00h", 0x3B00, {0x3B, 0xBB}},
                      CodesCase{"f11_8500h", 0x8500, {0x57, 0xD7}},
                      CodesCase{"f12_8600h", 0x8600, {0x58, 0xD8}},
                      CodesCase{"ctrl_c_2E03h", kCtrlC, {0x2E, 0xAE}},
                      CodesCase{"ctrl_break_0000h", kCtrlBreak, {0xE0, 0x46, 0xE0, 0xC6}}),
    [](const auto& info) { return std::string(info.param.name); });

// --- when the BIOS takes them ------------------------------------------------------------

TEST(KeyboardInterrupt, WaitsInTheControllerUntilInterruptsAreEnabled) {
    MaskedBoard b;
    b.type_key(kKeyA);
    b.type_key(kKeyB);
    b.interrupt_window();
    // Two keys at two bytes each, make and break, are four bytes.
    EXPECT_EQ(b.kbc().output_queued(), 4u) << "IF clear: no keyboard interrupt";
    EXPECT_TRUE(b.port_read(kStatus, 1) & kOutputFull);
    EXPECT_EQ(b.bios().keys_buffered(), 0u);

    b.cpu().interrupt_flag = true;
    // Setting the flag is only an assignment. The window is the point at which the waiting bytes
    // are handed to the BIOS.
    b.interrupt_window();
    EXPECT_EQ(b.kbc().output_queued(), 0u);
    EXPECT_EQ(bios_keys(b), (std::vector<uint16_t>{kKeyA, kKeyB}));
}

TEST(KeyboardInterrupt, BiosKeyboardServicesTakeKeysEvenWhenCalledMasked) {
    MaskedBoard b;
    b.type_key(kKeyY);
    // Peeking leaves the key in the buffer, which is why the read after it returns the same key.
    EXPECT_EQ(b.bios().peek_key(), kKeyY) << "the service enables interrupts while it looks";
    EXPECT_EQ(b.bios().read_key(), kKeyY);
    EXPECT_EQ(b.kbc().output_queued(), 0u);
}

TEST(KeyboardInterrupt, KeyOrderHoldsAcrossTheController) {
    Board b;
    b.type_key(kKeyA);  // straight into the BIOS
    b.cpu().interrupt_flag = false;
    b.type_key(kKeyB);  // waits in the controller
    b.type_key(kEnter);
    // No interrupt window is opened here, so the bytes of B and Enter are still queued when Y is
    // typed behind them.
    b.cpu().interrupt_flag = true;
    b.type_key(kKeyY);  // its interrupt takes the waiting ones first
    EXPECT_EQ(bios_keys(b), (std::vector<uint16_t>{kKeyA, kKeyB, kEnter, kKeyY}));
}

TEST(KeyboardInterrupt, KeyWhoseMakeCodeTheProgramReadIsLost) {
    MaskedBoard b;
    b.type_key(kKeyA);
    b.type_key(kKeyB);
    // This leaves 9Eh, 30h and B0h queued. The lone 9Eh yields no key, and 30h then gives B as
    // usual.
    EXPECT_EQ(b.port_read(kData, 1), 0x1Eu) << "the program takes A's make code";
    b.cpu().interrupt_flag = true;
    b.interrupt_window();
    EXPECT_EQ(bios_keys(b), std::vector<uint16_t>{kKeyB}) << "A's break code alone is no key";
}

TEST(KeyboardInterrupt, ControllerReplyAtTheFrontWaitsForTheProgram) {
    MaskedBoard b;
    b.port_write(kStatus, 0x20, 1);  // read command byte
    // The command sits in the input buffer until the controller takes it, and the status reads let
    // time pass. Typing the key before that would put its codes ahead of the reply.
    while (b.kbc().input_full())
        b.port_read(kStatus, 1);
    b.type_key(kKeyA);
    b.cpu().interrupt_flag = true;
    b.interrupt_window();
    EXPECT_EQ(b.bios().keys_buffered(), 0u) << "the reply stands before the key";
    // 45h has bit 0 set, so the keyboard interrupt is on and only the reply at the front was
    // holding the key back.
    EXPECT_EQ(b.port_read(kData, 1), 0x45u) << "the program gets its command byte";
    b.interrupt_window();
    EXPECT_EQ(bios_keys(b), std::vector<uint16_t>{kKeyA});
}

TEST(KeyboardInterrupt, CommandByteWithoutTheKeyboardInterruptKeepsKeysInTheController) {
    sim::BoardConfig config;
    // The default command byte 45h with bit 0 cleared. The processor's interrupt flag stays set,
    // so this bit alone keeps the BIOS from the key.
    config.kbc.command_byte = 0x44;  // bit 0 clear: no IRQ 1
    Board b(config);
    b.type_key(kKeyA);
    EXPECT_EQ(b.bios().keys_buffered(), 0u);
    EXPECT_EQ(read_out(b), (std::vector<uint8_t>{0x1E, 0x9E}));
}

// --- Ctrl-C and Ctrl-Break ----------------------------------------------------------------

struct BreakCase {
    const char* name;
    std::vector<uint16_t> typed;
    bool pending;
    // What bios_keys must return afterwards, oldest key first.
    std::vector<uint16_t> buffer;
};

void PrintTo(const BreakCase& c, std::ostream* os) {
    *os << c.name;
}

class BreakKeyTest : public ::testing::TestWithParam<BreakCase> {};

TEST_P(BreakKeyTest, LeavesABreakPendingForDos) {
    const BreakCase& c = GetParam();
    Board b;
    for (uint16_t key : c.typed)
        b.type_key(key);
    EXPECT_EQ(b.take_break_pending(), c.pending);
    EXPECT_FALSE(b.take_break_pending()) << "taking it clears it";
    EXPECT_EQ(bios_keys(b), c.buffer);
}

// Both keys set the flag but treat the buffer differently. Ctrl-C queues behind the keys before
// it, while Ctrl-Break throws out a and b and then stores 0000h, so only keys typed later follow
// it.
INSTANTIATE_TEST_SUITE_P(
    Keys, BreakKeyTest,
    ::testing::Values(
        BreakCase{"plain_keys", {kKeyA, kEnter}, false, {kKeyA, kEnter}},
        BreakCase{"ctrl_c_stays_in_the_buffer", {kKeyA, kCtrlC}, true, {kKeyA, kCtrlC}},
        BreakCase{
            "ctrl_break_empties_it_then_0000h", {kKeyA, kKeyB, kCtrlBreak}, true, {kCtrlBreak}},
        BreakCase{"keys_after_ctrl_break_follow_it",
                  {kKeyA, kCtrlBreak, kKeyB},
                  true,
                  {kCtrlBreak, kKeyB}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BreakKey, MaskedCtrlCIsPendingOnlyOnceTheBiosTakesIt) {
    MaskedBoard b;
    b.type_key(kCtrlC);
    EXPECT_FALSE(b.take_break_pending()) << "still in the controller";
    b.cpu().interrupt_flag = true;
    b.interrupt_window();
    // Taking the flag also clears it, so the second half starts with no break pending and a
    // leftover can't be mistaken for the Ctrl-Break.
    EXPECT_TRUE(b.take_break_pending());

    b.cpu().interrupt_flag = false;
    b.type_key(kCtrlBreak);
    read_out(b);  // a drain reads it away
    b.cpu().interrupt_flag = true;
    b.interrupt_window();
    EXPECT_FALSE(b.take_break_pending()) << "a Ctrl-Break the program read at 60h";
}

// --- a poll of the empty controller ---------------------------------------------------------

// Status reads, each followed by a delay write, as the restart's key wait polls.
void poll(Board& b, uint32_t reads) {
    for (uint32_t i = 0; i < reads; ++i) {
        b.port_read(kStatus, 1);
        // This write must not count as other activity, or it would end the run of empty reads
        // after every single read.
        b.port_write(kDelay, 0, 2);
    }
}

struct PollCase {
    const char* name;
    void (*between)(Board&);  // after the first reads, before the rest
    bool interrupts;
    uint32_t reads_before;
    uint32_t reads_after;
    bool waiting;
};

void PrintTo(const PollCase& c, std::ostream* os) {
    *os << c.name;
}

void nothing(Board&) {}
void read_data_port(Board& b) {
    b.port_read(kData, 1);
}
void write_cmos_index(Board& b) {
    b.port_write(0x70, 0x8E, 1);
}
void service_call(Board& b) {
    b.record_service("int16.11", 0x1100);
}
void flash_window_read(Board& b) {
    // The address read is near the top of the 4 GB space, so the flat limits are loaded first.
    b.load_flat_limits();
    b.phys_read(0xFFFFFFF0, 1);
}

class KbcPollTest : public ::testing::TestWithParam<PollCase> {};

// Two polls with one action between them on a fresh board. Only the state after the second poll is
// checked.
TEST_P(KbcPollTest, IsAWaitForAKeyOnlyAfterEnoughUnbrokenEmptyReadsWithIfClear) {
    const PollCase& c = GetParam();
    Board b;
    b.cpu().interrupt_flag = c.interrupts;
    poll(b, c.reads_before);
    c.between(b);
    poll(b, c.reads_after);
    EXPECT_EQ(b.waiting_for_key_at_kbc(), c.waiting);
}

// Taken from the simulator so that the cases follow its rule. The tests need it to lie between 2
// and 10: kIdle - 2 is unsigned and would wrap below that, and the busy-controller test asserts
// the upper bound.
constexpr uint32_t kIdle = sim::kKbcIdleStatusReads;

// In the cases with kIdle - 1 reads and then 1, the total is enough, so they come out false only
// because the action between them restarts the count. With 3 reads before and kIdle after, the
// count is reached afresh and the wait is seen.
INSTANTIATE_TEST_SUITE_P(
    Polls, KbcPollTest,
    ::testing::Values(
        PollCase{"enough_reads", nothing, false, 0, kIdle, true},
        PollCase{"one_read_short", nothing, false, 0, kIdle - 1, false},
        PollCase{"interrupts_enabled", nothing, true, 0, 4 * kIdle, false},
        PollCase{"data_port_read_between", read_data_port, false, kIdle - 1, 1, false},
        PollCase{"data_port_read_then_enough", read_data_port, false, 3, kIdle, true},
        PollCase{"cmos_write_between", write_cmos_index, false, kIdle - 1, 1, false},
        PollCase{"service_call_between", service_call, false, kIdle - 1, 1, false},
        PollCase{"flash_read_between", flash_window_read, false, kIdle - 1, 1, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(KbcPoll, ReadsWhileTheInputBufferIsFullAreAWaitForTheController) {
    MaskedBoard b;
    b.port_write(kStatus, 0xD1, 1);  // write output port: IBF until taken, then its data byte
    // The controller takes 20 us; a poll (a status read and its delay write) 2 us.
    const uint32_t busy = 10;
    ASSERT_GE(busy, kIdle) << "the case needs a busy time longer than the idle rule";
    // Ten polls of 2 us fill the 20 us the controller needs, so no read in this run sees the input
    // buffer empty and none counts.
    poll(b, busy);
    EXPECT_FALSE(b.waiting_for_key_at_kbc()) << "IBF set on every read so far";
    poll(b, kIdle);
    EXPECT_TRUE(b.waiting_for_key_at_kbc()) << "taken, and both buffers empty since";
}

TEST(KbcPoll, TypedKeyEndsTheWaitAndADrainComesBackToIt) {
    MaskedBoard b;
    poll(b, kIdle);
    ASSERT_TRUE(b.waiting_for_key_at_kbc());
    b.type_key(kEnter);
    poll(b, 1);
    EXPECT_FALSE(b.waiting_for_key_at_kbc()) << "the status shows the make code";
    read_out(b);  // its last status read finds the controller empty: the first of the run
    // With the drain's last read this makes kIdle - 1 empty reads in a row, one short. The single
    // poll below completes the run.
    poll(b, kIdle - 2);
    EXPECT_FALSE(b.waiting_for_key_at_kbc());
    poll(b, 1);
    EXPECT_TRUE(b.waiting_for_key_at_kbc()) << "the drain's last read counted";
}

// --- keys typed when the flash write begins ------------------------------------------------

constexpr uint32_t kMainBlock = 0xFFFF0000;  // chip offset 10000h on the direct mapping

sim::BoardConfig flash_writable() {
    sim::BoardConfig config;
    config.piix.xbcs = 0x47;        // whole BIOS range decoded, writes let through
    config.kbc.output_port = 0xDF;  // A20 open
    // 40 us of simulated time, which keeps the number of status reads in wait_ready small.
    config.flash.timing.main_erase_ns = 40'000;
    return config;
}

// Spins until bit 7 of the chip's status reads as set. It works only while the chip answers with
// its status, as after a program or an erase, and relies on the reads themselves letting simulated
// time pass.
void wait_ready(Board& b) {
    while (!(b.phys_read(kMainBlock, 1) & 0x80)) {
    }
}

// Follows one armed list of keys through a program, a first erase and a second erase setup.
// Interrupts stay masked, so the controller's queue shows exactly when the keys were typed.
TEST(TypeWhen, FlashWriteBeginsAtTheFirstEraseSetupNotAtAProgram) {
    Board b(flash_writable());
    b.cpu().interrupt_flag = false;  // as the flash routines run
    b.load_flat_limits();
    b.type_when(sim::Trigger::FlashWriteBegins, {kKeyA, kEnter});

    b.phys_write(kMainBlock, 0x90, 1);  // identifier
    b.phys_write(kMainBlock, 0x40, 1);  // a single program, as a probe makes
    // Here FFh is the data byte of the program begun by 40h, not a command. Programming can only
    // clear bits, so it changes nothing in the chip.
    b.phys_write(kMainBlock, 0xFF, 1);
    wait_ready(b);
    EXPECT_EQ(b.kbc().output_queued(), 0u) << "no erase yet";

    // The setup byte alone fires the trigger. The erase itself starts only with the D0h
    // confirmation below.
    b.phys_write(kMainBlock, 0x20, 1);
    EXPECT_EQ(b.kbc().output_queued(), 4u) << "both keys typed, waiting in the controller";
    EXPECT_EQ(b.bios().keys_buffered(), 0u);
    b.phys_write(kMainBlock, 0xD0, 1);
    wait_ready(b);

    b.phys_write(kMainBlock + 0x10, 0x20, 1);
    // Typing the list a second time would make this eight.
    EXPECT_EQ(b.kbc().output_queued(), 4u) << "typed once";
    EXPECT_EQ(read_out(b), (std::vector<uint8_t>{0x1E, 0x9E, 0x1C, 0x9C}));
}

TEST(TypeWhen, PowerOnForgetsKeysNotYetTyped) {
    Board b(flash_writable());
    b.type_when(sim::Trigger::FlashWriteBegins, {kKeyA});
    b.power_on();
    // Cleared after power_on so that the setting holds for the write. With interrupts masked a
    // typed key would stay queued, so an empty queue means none was typed.
    b.cpu().interrupt_flag = false;
    b.load_flat_limits();
    b.phys_write(kMainBlock, 0x20, 1);
    EXPECT_EQ(b.kbc().output_queued(), 0u);
}

}  // namespace
