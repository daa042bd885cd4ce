// What a bus access answers (Board::answer) and what each backend makes of
// it: one table of accesses at the board, then each answer met by a small
// program on both backends, which must end its run the way sim::run_end_for
// says.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "emu/exe_session.h"
#include "loader/machine/host/native_session.h"
#include "loader/machine/services.h"
#include "sim/board.h"
#include "sim/session.h"
#include "tests/emu/exe_fixture.h"
#include "tests/emu/programs.h"

namespace sim {
// Kept in namespace sim, where the enum lives, because GoogleTest looks these printers up through
// the argument's namespace. Failures then show names and not numbers.
static void PrintTo(BoardAnswer answer, std::ostream* os) {
    *os << board_answer_name(answer);
}
static void PrintTo(RunEnd end, std::ostream* os) {
    *os << run_end_name(end);
}
}  // namespace sim

namespace {

using sim::Board;
using sim::BoardAnswer;
using sim::RunEnd;

constexpr uint16_t kNothingPort = 0x80;  // decodes to no device
// Writes here may stand between status reads without breaking the board's count of an idle poll; a
// write to kNothingPort does break it.
constexpr uint16_t kDelayPort = 0xEB;
constexpr uint16_t kKbcData = 0x60;
constexpr uint16_t kKbcStatus = 0x64;
constexpr uint8_t kKbcPulseReset = 0xFE;
constexpr uint16_t kResetControl = 0xCF9;
// Above 1 MB, so reaching it takes a segment with 4 GB limits.
constexpr uint32_t kWindow = 0xFFFE0000;
// The cut times below are worked out from this: access number n of a run of port accesses ends at
// n * 1000 ns.
constexpr uint64_t kPortCycleNs = 1000;  // the cost model's ISA cycle
// A key as type_key takes it: scan code in the high byte, character in the low. The keyboard
// controller hands over the scan code, kMakeA.
constexpr uint16_t kKeyA = 0x1E61;
constexpr uint8_t kMakeA = 0x1E;

// Arms a cut at a moment of the board's own clock, in nanoseconds. The access during which the
// clock passes it answers PowerLost.
sim::PowerCut cut_at(uint64_t ns) {
    return sim::PowerCut{sim::PowerCutAt::Time, ns, 0.5};
}

// --- the board ---------------------------------------------------------------------

struct AnswerCase {
    const char* name;
    // Runs before the board is built, as the board takes its configuration in the constructor.
    std::function<void(sim::BoardConfig&)> configure;
    // Makes the accesses; returns the answer after each of them, in order.
    std::function<std::vector<BoardAnswer>(Board&)> accesses;
    // Compared as a whole with what accesses returns, so the number of answers has to match too.
    std::vector<BoardAnswer> expected;
};

void PrintTo(const AnswerCase& c, std::ostream* os) {
    *os << c.name;
}

// Gives two answers a round, the read's at even indexes and the delay write's at odd ones, so n
// rounds make 2n entries.
std::vector<BoardAnswer> status_reads(Board& b, int n) {
    std::vector<BoardAnswer> answers;
    for (int i = 0; i < n; ++i) {
        b.port_read(kKbcStatus, 1);
        answers.push_back(b.answer());
        b.port_write(kDelayPort, 0, 2);
        answers.push_back(b.answer());
    }
    return answers;
}

std::vector<BoardAnswer> repeated(BoardAnswer answer, size_t n) {
    return std::vector<BoardAnswer>(n, answer);
}

// Takes a by value, so the caller's list is left alone while b is appended to the copy.
std::vector<BoardAnswer> joined(std::vector<BoardAnswer> a, const std::vector<BoardAnswer>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const AnswerCase kAnswerCases[] = {
    {"plain_accesses_go_on",
     [](sim::BoardConfig&) {},
     [](Board& b) {
         b.port_read(kNothingPort, 1);
         // answer() speaks of the latest access, so each answer is kept before the next access can
         // replace it.
         const BoardAnswer port = b.answer();
         b.phys_write(0x5000, 0x1234, 2);
         const BoardAnswer ram = b.answer();
         b.port_read(kKbcStatus, 1);
         return std::vector<BoardAnswer>{port, ram, b.answer()};
     },
     {BoardAnswer::None, BoardAnswer::None, BoardAnswer::None}},
    // The third cycle ends past the armed moment: it is the one that answers.
    {"cut_falling_due_during_an_access",
     [](sim::BoardConfig& c) { c.power_cut = cut_at(2500); },
     [](Board& b) {
         std::vector<BoardAnswer> answers;
         // The reads end at 1000, 2000, 3000 and 4000 ns. The cut at 2500 falls in the third, and
         // the fourth shows that the answer stands.
         for (int i = 0; i < 4; ++i) {
             b.port_read(kNothingPort, 1);
             answers.push_back(b.answer());
         }
         return answers;
     },
     {BoardAnswer::None, BoardAnswer::None, BoardAnswer::PowerLost, BoardAnswer::PowerLost}},
    {"cut_asked_for_between_accesses",
     [](sim::BoardConfig&) {},
     [](Board& b) {
         b.port_write(kNothingPort, 1, 1);
         const BoardAnswer before = b.answer();
         // The cut is asked for outside any access; the next one, here a plain memory read,
         // carries the answer.
         b.cut_power();
         b.phys_read(0x5000, 1);
         return std::vector<BoardAnswer>{before, b.answer()};
     },
     {BoardAnswer::None, BoardAnswer::PowerLost}},
    {"reset_through_0cf9h_holds",
     [](sim::BoardConfig&) {},
     [](Board& b) {
         // A write of 00h to the same port must not reset, so the value matters and not the access
         // alone.
         b.port_write(kResetControl, 0x00, 1);
         const BoardAnswer cleared = b.answer();
         b.port_write(kResetControl, 0x06, 1);
         const BoardAnswer reset = b.answer();
         // A harmless read after the reset must still answer Reset: the answer holds until
         // power-on.
         b.port_read(kNothingPort, 1);
         return std::vector<BoardAnswer>{cleared, reset, b.answer()};
     },
     {BoardAnswer::None, BoardAnswer::Reset, BoardAnswer::Reset}},
    // The 8042 pulses its reset line once it has taken the command, during
    // a later status read: that read answers.
    {"reset_by_the_8042_at_the_read_that_sees_it",
     [](sim::BoardConfig&) {},
     [](Board& b) {
         b.port_write(kKbcStatus, kKbcPulseReset, 1);
         std::vector<BoardAnswer> answers{b.answer()};
         // How many reads it takes is left open. The limit of 64 answers ends the loop if no reset
         // comes, and the last answer is then None, which fails the comparison.
         while (answers.back() == BoardAnswer::None && answers.size() < 64) {
             b.port_read(kKbcStatus, 1);
             answers.push_back(b.answer());
         }
         return std::vector<BoardAnswer>{answers.front(), answers.back()};
     },
     {BoardAnswer::None, BoardAnswer::Reset}},
    {"power_lost_before_a_reset_in_the_same_access",
     [](sim::BoardConfig& c) { c.power_cut = cut_at(kPortCycleNs + kPortCycleNs / 2); },
     [](Board& b) {
         // The cut is armed at 1500 ns. This write ends at 1000, the next spans 1000 to 2000, so
         // cut and reset fall in one access and the power loss must win.
         b.port_write(kResetControl, 0x00, 1);
         const BoardAnswer first = b.answer();
         b.port_write(kResetControl, 0x06, 1);
         return std::vector<BoardAnswer>{first, b.answer()};
     },
     {BoardAnswer::None, BoardAnswer::PowerLost}},
    {"flash_window_without_4gb_limits_faults_and_holds",
     [](sim::BoardConfig&) {},
     [](Board& b) {
         b.phys_read(kWindow, 1);
         const BoardAnswer fault = b.answer();
         b.port_read(kNothingPort, 1);
         return std::vector<BoardAnswer>{fault, b.answer()};
     },
     {BoardAnswer::Fault, BoardAnswer::Fault}},
    {"fault_a_backend_raises",
     [](sim::BoardConfig&) {},
     [](Board& b) {
         // No access is made here: raising the fault sets the answer by itself.
         b.raise_fault("processor: test fault", 0x10000, 1);
         return std::vector<BoardAnswer>{b.answer()};
     },
     {BoardAnswer::Fault}},
    // Eight status reads of the empty 8042 with IF clear, delay writes
    // between: the eighth read answers; a delay write never does, and the
    // next read answers again.
    {"kbc_idle_poll_waits_for_a_key", [](sim::BoardConfig&) {},
     [](Board& b) {
         b.cpu().interrupt_flag = false;
         // Nine rounds give 18 answers. The first seven make 14 times None, the eighth read is
         // entry 14 counted from 0, the ninth is entry 16, and the delay writes after them answer
         // None.
         return status_reads(b, 9);
     },
     joined(repeated(BoardAnswer::None, 14), {BoardAnswer::WaitingForKey, BoardAnswer::None,
                                              BoardAnswer::WaitingForKey, BoardAnswer::None})},
    {"kbc_poll_broken_by_another_access_or_a_key", [](sim::BoardConfig&) {},
     [](Board& b) {
         b.cpu().interrupt_flag = false;
         std::vector<BoardAnswer> answers = status_reads(b, 7);
         // Seven reads are one short of the eight that count as waiting. This write starts the
         // count anew, so seven more still go on, and the typed key keeps the last read from
         // completing it: 14 + 1 + 14 + 1 = 30 answers.
         b.port_write(kNothingPort, 0, 1);
         answers.push_back(b.answer());
         answers = joined(answers, status_reads(b, 7));
         b.type_key(kKeyA);
         b.port_read(kKbcStatus, 1);
         answers.push_back(b.answer());
         return answers;
     },
     repeated(BoardAnswer::None, 30)},
    {"kbc_poll_with_interrupts_enabled_goes_on", [](sim::BoardConfig&) {},
     [](Board& b) { return status_reads(b, 9); }, repeated(BoardAnswer::None, 18)},
};

class BoardAnswerTest : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(BoardAnswerTest, EachAccessAnswers) {
    const AnswerCase& c = GetParam();
    sim::BoardConfig config;
    c.configure(config);
    Board b(config);
    // The accesses run on a board that has not been powered on yet, which leaves the power_on
    // below as the one that has to clear a standing answer.
    EXPECT_EQ(c.accesses(b), c.expected) << "one answer per access, in order";
    b.power_on();
    EXPECT_EQ(b.answer(), BoardAnswer::None) << "power-on forgets what stood";
}

INSTANTIATE_TEST_SUITE_P(Accesses, BoardAnswerTest, ::testing::ValuesIn(kAnswerCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BoardAnswer, EachGivesTheRunItsEnd) {
    // None gives no end at all, which is how a backend knows to go on.
    EXPECT_EQ(sim::run_end_for(BoardAnswer::None), std::nullopt);
    EXPECT_EQ(sim::run_end_for(BoardAnswer::PowerLost), RunEnd::PowerCut);
    EXPECT_EQ(sim::run_end_for(BoardAnswer::Reset), RunEnd::Restarted);
    EXPECT_EQ(sim::run_end_for(BoardAnswer::Fault), RunEnd::Failed);
    EXPECT_EQ(sim::run_end_for(BoardAnswer::WaitingForKey), RunEnd::WaitingForKey);
}

// --- the backends --------------------------------------------------------------------

// What the native entries saw, for the test to check afterwards.
uint8_t g_byte_read = 0;

// Has no way out of its own: the run ends only when the board's answer stops it, or at the run
// limit.
void native_port_read_loop() {
    for (;;)
        port_read8(kNothingPort);
}
// The loop after the reset write keeps the program from exiting, so a missed reset cannot pass for
// a normal end.
void native_chipset_reset() {
    port_write8(kResetControl, 0x06);
    native_port_read_loop();
}
// Selects the flat segment without raising its limits, so the read must fault. The exit is reached
// only if the fault did not stop the run, and then the end is Exited instead of Failed.
void native_flat_access_without_limits() {
    select_flat_segment();
    phys_read8(kWindow);
    terminate_program(0);
}
void native_key_poll() {
    // Must come before the poll, as the board takes status reads for waiting only while interrupts
    // are off.
    disable_interrupts();
    // Bit 0 of the status says a byte is ready. The loop spans two runs: the session stops inside
    // it with WaitingForKey and goes on from there once a key is typed.
    while (!(port_read8(kKbcStatus) & 1))
        io_delay();
    g_byte_read = port_read8(kKbcData);
    terminate_program(0);
}
// The control case: accesses that answer None must leave the program to reach its own exit.
void native_port_reads() {
    port_read8(kKbcStatus);
    port_read8(kNothingPort);
    terminate_program(0);
}

// One behaviour written twice, as a native entry and as an exe program, with the same ends
// expected of both backends.
struct BackendCase {
    const char* name;
    NativeEntry native;
    emu_test::Program (*exe)();
    std::optional<sim::PowerCut> cut;
    RunEnd first;                     // the first run's end
    // Empty when the first end is final and the session is not run again.
    std::optional<RunEnd> after_key;  // the end once a key is typed and the run goes on
};

const BackendCase kBackendCases[] = {
    {"goes_on_to_its_exit", native_port_reads, emu_test::port_reads_program, std::nullopt,
     RunEnd::Exited, std::nullopt},
    {"power_cut_at_an_access", native_port_read_loop, emu_test::port_read_loop_program,
     cut_at(5 * kPortCycleNs + kPortCycleNs / 2), RunEnd::PowerCut, std::nullopt},
    {"reset_through_0cf9h", native_chipset_reset, emu_test::chipset_reset_program, std::nullopt,
     RunEnd::Restarted, std::nullopt},
    {"fault_stops_the_machine", native_flat_access_without_limits,
     emu_test::real_mode_flat_access_program, std::nullopt, RunEnd::Failed, std::nullopt},
    {"kbc_poll_waits_then_goes_on", native_key_poll, emu_test::key_poll_program, std::nullopt,
     RunEnd::WaitingForKey, RunEnd::Exited},
};

struct BackendParam {
    BackendCase c;
    bool exe;
};

void PrintTo(const BackendParam& p, std::ostream* os) {
    *os << p.c.name << (p.exe ? " on exe" : " on native");
}

class BackendAnswerTest : public emu_test::ExeRun,
                          public ::testing::WithParamInterface<BackendParam> {
protected:
    // Builds board_ and session_ for either backend, so the test body need not know which one it
    // runs.
    void start() {
        const BackendParam& p = GetParam();
        sim::BoardConfig config;
        config.power_cut = p.c.cut;
        // Room for 1000 port cycles of 1000 ns, far more than the programs here need.
        config.run_limit_ns = 1'000'000;  // a run that misses its end is stuck at once
        // A global outlives the test, so a byte from an earlier case could otherwise pass for this
        // one's.
        g_byte_read = 0;
        if (p.exe) {
            load(p.c.exe(), {}, config);
        } else {
            // The board comes first because the session is made on a reference to it.
            board_ = std::make_unique<Board>(config);
            session_ = make_native_session(*board_, p.c.native);
        }
    }
    // The exe program leaves its byte in result word 0, the native entry in the global.
    uint8_t byte_read() const { return GetParam().exe ? uint8_t(result16(0)) : g_byte_read; }
};

TEST_P(BackendAnswerTest, TheRunEndsAsTheBoardAnswers) {
    const BackendCase& c = GetParam().c;
    start();
    ASSERT_EQ(session_->run(), c.first) << session_->failure();
    switch (c.first) {
        case RunEnd::PowerCut:
            EXPECT_EQ(board_->power_cut_ns(), c.cut->value) << "the cut fell where it was armed";
            // The cut is armed at 5500 ns. Five reads end by 5000 and the sixth spans 5000 to
            // 6000, so a seventh would mean the program ran on without power.
            EXPECT_EQ(board_->trace().count(sim::TraceKind::PortRead), 6u)
                << "the access the cut fell in was the last";
            break;
        case RunEnd::Restarted:
            EXPECT_TRUE(board_->reset_requested());
            break;
        case RunEnd::Failed:
            // Both backends have to give this same text, address included, so a change of wording
            // in one shows here.
            EXPECT_NE(session_->failure().find(
                          "processor: access above 1 MB without 4 GB limits at FFFE0000h"),
                      std::string::npos)
                << session_->failure();
            break;
        default:
            break;
    }
    if (!c.after_key) return;
    EXPECT_TRUE(board_->waiting_for_key_at_kbc());
    // Running again without a key must neither fail nor get past the poll; the session can be
    // resumed as often as needed.
    EXPECT_EQ(session_->run(), RunEnd::WaitingForKey) << "nothing typed: still waiting";
    board_->type_key(kKeyA);
    ASSERT_EQ(session_->run(), *c.after_key) << session_->failure();
    EXPECT_EQ(byte_read(), kMakeA) << "the poll went on where it was and read the key";
}

// Each case goes in twice, native first, so five cases make ten tests. It is called during static
// initialisation, which works because kBackendCases is defined earlier in this same file.
std::vector<BackendParam> backend_params() {
    std::vector<BackendParam> params;
    for (const BackendCase& c : kBackendCases) {
        params.push_back({c, false});
        params.push_back({c, true});
    }
    return params;
}

INSTANTIATE_TEST_SUITE_P(Answers, BackendAnswerTest, ::testing::ValuesIn(backend_params()),
                         [](const auto& info) {
                             // The suffix keeps the two tests of one case apart, as GoogleTest
                             // needs unique names within a suite.
                             return std::string(info.param.c.name) +
                                    (info.param.exe ? "_exe" : "_native");
                         });

}  // namespace
