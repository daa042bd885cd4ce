// The exe backend on hand-assembled programs: DOS's load, the BIOS and DOS
// calls, the pause for a key, the interrupt flag and every way a run ends.
#include <gtest/gtest.h>

#include "tests/emu/exe_fixture.h"

namespace emu_test {
namespace {

using sim::RunEnd;

// IF is bit 9 of FLAGS and ZF bit 6.
constexpr uint16_t kFlagsInterrupt = 0x0200;
constexpr uint16_t kFlagsZero = 0x0040;
// Key words as the BIOS returns them in AX: scan code in the high byte, character in the low one,
// here 'a' and Enter.
constexpr uint16_t kKeyA = 0x1E61;
constexpr uint16_t kKeyEnter = 0x1C0D;

// The program stores its entry registers and the relocated words among its results before it
// exits. The layout differs from the defaults in IP, SS and SP, so the checks can't pass by
// falling back on them.
TEST_F(ExeRun, EntersAsDosLeavesIt) {
    MzLayout layout;
    layout.ip = kEntryIp;
    layout.ss = 0x20;
    layout.sp = 0x01FE;
    // Both entries name a place by segment and offset from the module's start. The second takes
    // 100h off the offset and gives segment 10h, which is 100h bytes, so it still points at
    // kEntryDataWord.
    layout.relocations = {{kEntryImmediate, 0}, {kEntryDataWord - 0x100, 0x10}};
    load(entry_program(), layout);

    ASSERT_EQ(session_->run(), RunEnd::Exited) << session_->failure();
    EXPECT_EQ(session_->exit_code(), 7);
    const uint16_t psp = board_->config().psp_segment;
    const uint16_t load = load_segment();
    EXPECT_EQ(result16(0x0), psp) << "DS is the PSP at entry";
    EXPECT_EQ(result16(0x2), psp) << "ES is the PSP at entry";
    EXPECT_EQ(result16(0x4), load + 0x20) << "SS is relative to the load segment";
    EXPECT_EQ(result16(0x6), 0x01FE);
    EXPECT_EQ(result16(0x8), load) << "CS is relative to the load segment";
    // The loader adds the load segment to the word in the file: 2 becomes load + 2, and 5 becomes
    // load + 5 below.
    EXPECT_EQ(result16(0xA), load + 2) << "relocated immediate, segment 0 entry";
    EXPECT_EQ(board_->memory().read16(module_linear(kEntryDataWord)), load + 5)
        << "relocated word addressed through a nonzero segment";
    EXPECT_TRUE(result16(0xC) & kFlagsInterrupt) << "DOS starts programs with IF set";

    const uint32_t psp_linear = uint32_t(psp) * 16;
    // The bytes CDh 20h, read as a little-endian word.
    EXPECT_EQ(board_->memory().read16(psp_linear), 0x20CD) << "PSP starts with INT 20h";
    // The first segment behind memory: 640 KB at 64 paragraphs each is A000h.
    EXPECT_EQ(board_->memory().read16(psp_linear + 2), 640 * 64) << "memory top word";
}

// Tries both sides of the limit. The PSP is at 800h and takes 10h paragraphs, so 1000h - 810h =
// 7F0h are left. The module fills one of them, which makes 7EFh the largest minimum that fits.
TEST_F(ExeRun, RefusesProgramWhoseMinimumAllocationDoesNotFit) {
    sim::BoardConfig config;
    config.memory_kb = 64;  // block ends at 1000h: 7F0h paragraphs behind the PSP
    MzLayout layout;
    layout.min_alloc = 0x7F0;  // one paragraph of module too many
    load(halt_program(false), layout, config);

    EXPECT_EQ(session_->run(), RunEnd::Failed);
    EXPECT_NE(session_->failure().find("Program too big to fit in memory"), std::string::npos)
        << session_->failure();
    EXPECT_EQ(session_->run(), RunEnd::Failed) << "a final end stays";

    layout.min_alloc = 0x7EF;
    // A second load in the same test replaces both the board and the session, so the failed end
    // above doesn't carry over.
    load(halt_program(false), layout, config);
    EXPECT_EQ(session_->run(), RunEnd::Halted) << "module plus minimum just fits";
}

// A file that isn't a loadable program, and a part of the reason the failure must give.
struct BadFileCase {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* says;
};

void PrintTo(const BadFileCase& c, std::ostream* os) {
    *os << c.name;
}

class BadFile : public ExeRun, public ::testing::WithParamInterface<BadFileCase> {};

// Goes straight to load_file, as load would put a valid header in front of the bytes. The session
// is made even for a bad file; the error shows at the first run.
TEST_P(BadFile, FailsWithReason) {
    load_file(write_temp_file(std::string(GetParam().name) + ".EXE", GetParam().bytes));
    EXPECT_EQ(session_->run(), RunEnd::Failed);
    EXPECT_NE(session_->failure().find(GetParam().says), std::string::npos) << session_->failure();
}

// The header is written for 32 + 600 = 632 bytes, then the file is cut to 532, so just the length
// is wrong.
std::vector<uint8_t> truncated() {
    std::vector<uint8_t> file = mz_file(Program(600, 0x90));
    file.resize(file.size() - 100);
    return file;
}

std::vector<uint8_t> relocations_past_end() {
    std::vector<uint8_t> file = mz_file(Program(16, 0x90));
    // Sets the low byte of the relocation count. 64 entries of four bytes from 1Ch would end at
    // 11Ch.
    file[0x06] = 0x40;  // 64 relocations, table at 1Ch: beyond the 48-byte file
    return file;
}

// Each file passes the checks that come before the one it is meant for: the text file, for
// instance, is long enough for a header and fails by its signature.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadFile,
    ::testing::Values(BadFileCase{"empty", {}, "file too short"},
                      BadFileCase{"text", std::vector<uint8_t>(64, 'A'), "no MZ signature"},
                      BadFileCase{"truncated", truncated(), "file shorter than its header says"},
                      BadFileCase{"relocations_past_end", relocations_past_end(),
                                  "relocation table"}),
    [](const auto& info) { return std::string(info.param.name); });

// As with a bad file, the session exists and the missing file is reported by run.
TEST_F(ExeRun, MissingFileFails) {
    load_file(::testing::TempDir() + "no_such_program.exe");
    EXPECT_EQ(session_->run(), RunEnd::Failed);
    EXPECT_NE(session_->failure().find("cannot read"), std::string::npos) << session_->failure();
}

TEST_F(ExeRun, VideoServicesReachTheBios) {
    load(video_program());
    ASSERT_EQ(session_->run(), RunEnd::Exited) << session_->failure();
    EXPECT_EQ(result16(0x0), 0x5003) << "fn 0Fh: AH = 80 columns, AL = mode 03h";
    EXPECT_EQ(result16(0x2), 0x00FF) << "fn 0Fh: BH = page 0, BL untouched";
    EXPECT_EQ(result16(0x4), 0x5007) << "fn 00h set mode 07h";
    EXPECT_EQ(board_->video_mode(), 0x07);
    // The trace names a service by interrupt and function number, both in hex.
    EXPECT_EQ(services_named("int10.00"), 1u);
    EXPECT_EQ(services_named("int21.4C"), 1u);
}

// A read with no key ends run with WaitingForKey and leaves the program at its INT. Each further
// call of run carries out that INT again until a key is there.
TEST_F(ExeRun, KeyboardReadPausesAndTheSameIntRunsAgain) {
    load(keyboard_program());
    ASSERT_EQ(session_->run(), RunEnd::WaitingForKey) << session_->failure();
    EXPECT_EQ(result16(0x0) & kFlagsZero, kFlagsZero) << "fn 11h: ZF set with no key";
    // Running again without a key must change nothing: the counter and the trace checked at the
    // end would show a repeat.
    EXPECT_EQ(session_->run(), RunEnd::WaitingForKey) << "still no key";

    // Two keys, because the program reads one, looks at the next without taking it, then reads
    // that one too.
    board_->type_key(kKeyA);
    board_->type_key(kKeyEnter);
    ASSERT_EQ(session_->run(), RunEnd::Exited) << session_->failure();
    EXPECT_EQ(result16(0xA), 1) << "the code before the INT ran once";
    EXPECT_EQ(result16(0x2), kKeyA) << "fn 10h: the first key";
    EXPECT_EQ(result16(0x4) & kFlagsZero, 0) << "fn 11h: ZF clear with a key waiting";
    EXPECT_EQ(result16(0x6), kKeyEnter) << "fn 11h: AX is the waiting key";
    EXPECT_EQ(result16(0x8), kKeyEnter) << "fn 11h left the key for fn 10h";
    EXPECT_EQ(board_->bios().keys_buffered(), 0u);
    // One for each key read. The two runs that ended waiting for a key leave no read in the trace.
    EXPECT_EQ(services_named("int16.10"), 2u) << "a read is on record once, with its key";
}

// The program stops at two key reads and a HLT, and the test looks at the CPU's interrupt flag at
// each stop. One key lets it run on to the next stop.
TEST_F(ExeRun, InterruptFlagFollowsTheProgram) {
    load(interrupt_flag_program());
    ASSERT_EQ(session_->run(), RunEnd::WaitingForKey) << session_->failure();
    EXPECT_TRUE(result16(0x0) & kFlagsInterrupt) << "INT ... IRET keeps IF set";
    EXPECT_FALSE(result16(0x2) & kFlagsInterrupt) << "INT ... IRET keeps IF clear";
    EXPECT_FALSE(board_->cpu().interrupt_flag) << "waiting after CLI";

    board_->type_key(kKeyA);
    ASSERT_EQ(session_->run(), RunEnd::WaitingForKey) << session_->failure();
    EXPECT_TRUE(board_->cpu().interrupt_flag) << "waiting after POPF set IF";

    board_->type_key(kKeyA);
    ASSERT_EQ(session_->run(), RunEnd::Halted) << session_->failure();
    EXPECT_FALSE(board_->cpu().interrupt_flag) << "CLI before HLT";
}

// The parameter picks the program's first instruction: STI for true, CLI for false.
class HaltCase : public ExeRun, public ::testing::WithParamInterface<bool> {};

TEST_P(HaltCase, HltHalts) {
    load(halt_program(GetParam()));
    EXPECT_EQ(session_->run(), RunEnd::Halted) << session_->failure();
    EXPECT_TRUE(board_->cpu().halted);
    // HLT ends the run in both cases; the flag tells whether an interrupt could have woken the
    // CPU.
    EXPECT_EQ(board_->cpu().interrupt_flag, GetParam());
    EXPECT_EQ(exe_counters(*session_).instructions, 2u) << "STI or CLI, then HLT";
    EXPECT_EQ(session_->run(), RunEnd::Halted) << "a final end stays";
    EXPECT_EQ(exe_counters(*session_).instructions, 2u) << "nothing runs after a final end";
}

INSTANTIATE_TEST_SUITE_P(Interrupts, HaltCase, ::testing::Bool(), [](const auto& info) {
    return std::string(info.param ? "enabled" : "disabled");
});

// The program is given as a function, called when the test runs. Lambdas that capture nothing
// convert to the same pointer type, which lets the table pass an index to
// unsupported_call_program.
struct FailureCase {
    const char* name;
    Program (*program)();
    std::vector<const char*> says;
};

void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

class FailureEnd : public ExeRun, public ::testing::WithParamInterface<FailureCase> {};

// Each part in says must occur somewhere in the failure text, in no particular order.
TEST_P(FailureEnd, FailsWithTheAddress) {
    load(GetParam().program());
    EXPECT_EQ(session_->run(), RunEnd::Failed);
    for (const char* part : GetParam().says)
        EXPECT_NE(session_->failure().find(part), std::string::npos)
            << "failure: " << session_->failure() << "\nexpected: " << part;
}

// Programs load at segment 0810h, the PSP's 0800h plus 10h. Offset 0003h there is linear 8100h + 3
// = 08103h. Moving the default PSP changes these texts.
INSTANTIATE_TEST_SUITE_P(
    Cases, FailureEnd,
    ::testing::Values(
        FailureCase{"invalid_opcode",
                    invalid_opcode_program,
                    {"invalid instruction 0F 0B", "0810:0003", "linear 08103h"}},
        FailureCase{"divide_error", divide_error_program, {"processor exception 00h", "0810:"}},
        FailureCase{"unmapped_read",
                    unmapped_read_program,
                    {"read from unmapped memory at 00200000h", "0810:"}},
        FailureCase{
            "unmapped_fetch", unmapped_fetch_program, {"fetch from unmapped memory at 00100000h"}},
        FailureCase{"dos_get_date",
                    [] { return unsupported_call_program(0); },
                    {"int 21h function 2Ah", "0810:0003"}},
        FailureCase{"video_cursor_shape",
                    [] { return unsupported_call_program(1); },
                    {"int 10h function 01h", "0810:0003"}},
        FailureCase{"keyboard_old_read",
                    [] { return unsupported_call_program(2); },
                    {"int 16h function 00h", "0810:0003"}},
        FailureCase{"disk_read",
                    [] { return unsupported_call_program(3); },
                    {"int 13h function 02h", "0810:0003"}}),
    [](const auto& info) { return std::string(info.param.name); });

// A call that isn't supported ends the run, and its reason has to be the last event in the trace,
// in the same words as failure().
TEST_F(ExeRun, UnsupportedServiceIsOnRecord) {
    load(unsupported_call_program(0));
    ASSERT_EQ(session_->run(), RunEnd::Failed);
    const auto& events = board_->trace().events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().kind, sim::TraceKind::Note);
    EXPECT_EQ(events.back().what, session_->failure());
}

// Instructions cost no board time (the host build could not count them), so a
// loop that never reaches the board meets the limit in instructions: 40 ms at
// an estimated 30 ns each is 1,333,333, two slices.
TEST_F(ExeRun, EndlessLoopIsStuckAfterTheRunLimitInInstructions) {
    sim::BoardConfig config;
    config.run_limit_ns = 40'000'000;
    load(endless_loop_program(), {}, config);
    // Read after load, as that builds the board and its clock.
    const uint64_t start = board_->clock().now_ns();
    EXPECT_EQ(session_->run(), RunEnd::Stuck) << session_->failure();
    EXPECT_EQ(board_->clock().now_ns(), start) << "no board time passed";
    EXPECT_GE(exe_counters(*session_).instructions, 1'333'333u);
    // The limit is noticed at the end of a slice, so the count may run past it, but by less than
    // the limit itself.
    EXPECT_LT(exe_counters(*session_).instructions, 2 * 1'333'333u)
        << "stopped soon after the limit";
}

// A program that resets the machine through one of the board's devices, and the kind of reset the
// board must report.
struct ResetCase {
    const char* name;
    Program (*program)();
    sim::ResetRequest kind;
};

void PrintTo(const ResetCase& c, std::ostream* os) {
    *os << c.name;
}

class ResetEnd : public ExeRun, public ::testing::WithParamInterface<ResetCase> {};

// The run must end at the reset itself. If the program kept running, it would reach its loop and
// end as Stuck.
TEST_P(ResetEnd, ResetThroughTheBoardRestarts) {
    sim::BoardConfig config;
    config.run_limit_ns = 40'000'000;  // the loop behind the reset is stuck if it runs
    load(GetParam().program(), {}, config);
    EXPECT_EQ(session_->run(), RunEnd::Restarted) << session_->failure();
    EXPECT_EQ(board_->reset_kind(), GetParam().kind);
    EXPECT_EQ(session_->run(), RunEnd::Restarted) << "a final end stays";
}

INSTANTIATE_TEST_SUITE_P(Cases, ResetEnd,
                         ::testing::Values(ResetCase{"piix_reset_control", chipset_reset_program,
                                                     sim::ResetRequest::Hard},
                                           ResetCase{"kbc_reset_line",
                                                     keyboard_controller_reset_program,
                                                     sim::ResetRequest::Soft}),
                         [](const auto& info) { return std::string(info.param.name); });

// Runs the same program with and without v86 set in the board's configuration; the parameter is
// that setting.
class MachineStatusWord : public ExeRun, public ::testing::WithParamInterface<bool> {};

TEST_P(MachineStatusWord, SmswShowsProtectionEnableOnlyUnderAMemoryManager) {
    sim::BoardConfig config;
    config.v86 = GetParam();
    load(smsw_program(), {}, config);
    ASSERT_EQ(session_->run(), RunEnd::Exited) << session_->failure();
    // Protection enable is bit 0, so the masked word is 1 or 0. The 16-bit and the 32-bit form of
    // SMSW are both checked.
    EXPECT_EQ(result16(0x0) & sim::kMswProtectionEnable, GetParam() ? 1 : 0) << "SMSW AX";
    EXPECT_EQ(result32(0x4) & sim::kMswProtectionEnable, GetParam() ? 1u : 0u) << "SMSW EBX";
    // The count is the same in both modes: an SMSW that the emulator hooks is neither left out nor
    // added twice.
    EXPECT_EQ(exe_counters(*session_).instructions, 8u) << "each SMSW counted once";
}

INSTANTIATE_TEST_SUITE_P(Modes, MachineStatusWord, ::testing::Bool(), [](const auto& info) {
    return std::string(info.param ? "v86" : "real_mode");
});

// Hook calls are counted apart from instructions. An INT appears in both: it is one of the 12
// instructions and causes one of the four hook calls.
TEST_F(ExeRun, CountsInstructionsAndHooks) {
    load(video_program());
    ASSERT_EQ(session_->run(), RunEnd::Exited) << session_->failure();
    const ExeCounters counters = exe_counters(*session_);
    EXPECT_EQ(counters.instructions, 12u) << "the program's instructions, the last INT included";
    EXPECT_EQ(counters.hook_calls, 4u) << "three video calls and the exit";
}

// Counted a block at a time: a slice that ends past its budget, inside what
// one loop turn runs, loses and repeats nothing.
TEST_F(ExeRun, CountsEveryInstructionAcrossSlices) {
    load(long_loop_program());
    ASSERT_EQ(session_->run(), RunEnd::Exited) << session_->failure();
    // An exact count, so one block lost or run twice where two slices meet would fail the test.
    EXPECT_EQ(exe_counters(*session_).instructions, 1'200'007u);
}

// The map holds a hex offset and a name on each line; the line "xx" fits neither and must be
// skipped without losing the symbol behind it. Symbols are looked up without running the program.
TEST_F(ExeRun, NamesHandlersFromTheMap) {
    const std::string map = write_temp_file(
        "names.MAP", {'0', '0', '1', '0', ' ', 'e', 'n', 't', 'r', 'y', '\n', 'x', 'x', '\n',
                      '0', '1', '0', '0', ' ', 'r', 'e', 's', 'u', 'l', 't',  's', '\n'});
    load_file(write_temp_file("names.EXE", mz_file(halt_program(false))), {}, map);
    const uint16_t cs = load_segment();
    EXPECT_EQ(session_->symbol_at(cs, 0x10), "entry");
    EXPECT_EQ(session_->symbol_at(cs, 0x100), "results");
    EXPECT_EQ(session_->symbol_at(cs, 0x11), "") << "no symbol starts there";
    // Segment cs + 1 with offset 0 is the same linear address as cs:0010h, where "entry" starts.
    // It still has no name, because the lookup goes by segment and offset.
    EXPECT_EQ(session_->symbol_at(uint16_t(cs + 1), 0x00), "") << "not the program's CS";
    EXPECT_STREQ(session_->backend(), "exe");
}

}  // namespace
}  // namespace emu_test
