// DOS's file calls from an emulated program, and the program's own
// critical-error and Ctrl-C handlers executed when the simulated DOS calls
// them. The program installs the handlers the test asks for, creates
// TEST.DAT with four bytes, reads them back, and keeps what each call
// returned.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "tests/common/temp_folder.h"
#include "tests/emu/exe_fixture.h"

// Module layout: code from 0000h; results from 0100h (the critical-error
// handler's from 1120h, in memory behind the module); the name at 0140h, the
// bytes written at 0150h, the install switches at 0158h (23h) and 0159h
// (24h); the critical-error handler at 0160h (its answer the immediate at
// 0161h); the Ctrl-C handler at 01A0h (its return at 01A5h, four bytes); the
// read buffer at 01C0h.
asm(R"(
    .pushsection .rodata.emu16_dos_files, "a"
    .globl emu16_dos_files_begin
emu16_dos_files_begin:
    .code16
    push %cs
    pop %ds
    push %cs
    pop %es
    xor %ax, %ax
    mov %ax, %fs
    cmpb $0, %cs:0x158
    je 1f
    movw $0x1a0, %fs:0x8c
    mov %cs, %fs:0x8e
1:  cmpb $0, %cs:0x159
    je 2f
    movw $0x160, %fs:0x90
    mov %cs, %fs:0x92
2:  mov %sp, %cs:0x114
    mov $0x3c00, %ax
    xor %cx, %cx
    mov $0x140, %dx
    int $0x21
    pushf
    popw %cs:0x100
    mov %ax, %cs:0x102
    mov %ax, %bx
    mov $0x4000, %ax
    mov $4, %cx
    mov $0x150, %dx
    int $0x21
    pushf
    popw %cs:0x104
    mov %ax, %cs:0x106
    mov $0x3e00, %ax
    int $0x21
    pushf
    popw %cs:0x116
    mov %ax, %cs:0x118
    mov $0x3d00, %ax
    mov $0x140, %dx
    int $0x21
    pushf
    popw %cs:0x108
    mov %ax, %cs:0x10a
    mov %ax, %bx
    mov $0x3f00, %ax
    mov $4, %cx
    mov $0x1c0, %dx
    int $0x21
    pushf
    popw %cs:0x10c
    mov %ax, %cs:0x10e
    mov %bx, %cs:0x110
    mov %sp, %cs:0x112
    mov $0x3e00, %ax
    int $0x21
    mov $0x4c00, %ax
    int $0x21

    .org 0x140, 0
    .asciz "test.dat"
    .org 0x150, 0
    .byte 0x5a, 0xc3, 0x3c, 0xa5
    .org 0x158, 0
    .byte 1, 1

    .org 0x160, 0x90
    mov $0x03, %al
    incw %cs:0x1120
    mov %ah, %cs:0x1122
    mov %di, %cs:0x1124
    mov %bp, %cs:0x1126
    mov %si, %cs:0x1128
    mov %ss, %cs:0x112a
    mov %sp, %cs:0x112c
    push %bp
    mov %sp, %bp
    mov 8(%bp), %bp
    mov %bp, %cs:0x112e
    pop %bp
    iret

    .org 0x1a0, 0x90
    incw %cs:0x130
    clc
    lret $2
    .org 0x1c4, 0
    .code64
    .globl emu16_dos_files_end
emu16_dos_files_end:
    .popsection
)");
// The two labels bracket the section's bytes. run_program builds its Program from this range, so
// the patches of a test go into its own copy and the next test starts from the assembled bytes
// again.
extern "C" const uint8_t emu16_dos_files_begin[], emu16_dos_files_end[];

namespace {

namespace fs = std::filesystem;
using emu_test::ExeRun;
using emu_test::Program;
using sim::RunEnd;

// Each offset must match the CS-relative store in the assembly. The gap up to 0140h is filled with
// zeros, and a FLAGS image from PUSHF has bit 1 set at all times, so a flags word that still reads
// 0 means the program never got past that call. Some tests below rely on this to show that a call
// didn't return.
constexpr uint32_t kCreateFlags = 0x100, kCreateAx = 0x102, kWriteFlags = 0x104, kWriteAx = 0x106,
                   kOpenFlags = 0x108, kReadFlags = 0x10C, kReadAx = 0x10E, kBxAfterRead = 0x110,
                   kSpAfter = 0x112, kSpBefore = 0x114, kCloseFlags = 0x116, kCloseAx = 0x118;
// The critical-error handler keeps its findings a page above the code: a
// handler retried a thousand times writing into the page it runs from makes
// the emulator track the page's code (Unicorn 2.0.1 leaked that bitmap; 2.1.1,
// tried with the findings in that page, does not).
constexpr uint32_t kCriticalCalls = 0x1120, kCriticalAh = 0x1122, kCriticalDi = 0x1124,
                   kCriticalBp = 0x1126, kCriticalSi = 0x1128, kCriticalSs = 0x112A,
                   kCriticalSp = 0x112C, kCriticalProgramAx = 0x112E, kBreakCalls = 0x130;
// These are the bytes run_program patches before the load. MOV AL is an opcode and its immediate,
// so the answer lies one byte behind the handler's entry at 0160h. The INCW in front of the Ctrl-C
// handler's return takes five bytes with its CS prefix: 01A0h + 5 = 01A5h. A change to either
// handler's first instructions moves these offsets.
constexpr uint32_t kInstallBreak = 0x158, kInstallCritical = 0x159, kCriticalAnswer = 0x161,
                   kCriticalEntry = 0x160, kBreakReturn = 0x1A5, kReadBuffer = 0x1C0;
constexpr uint16_t kCarry = 0x0001;
// Must stay equal to the four bytes at 0150h, which the program writes and reads back.
const std::vector<uint8_t> kWritten = {0x5A, 0xC3, 0x3C, 0xA5};

// What run_program patches into the program. The defaults repeat the assembled bytes, so a test
// names just what it changes; designated initializers have to follow the order of the fields.
struct Installed {
    bool install_break = true;
    bool install_critical = true;
    uint8_t answer = 3;
    // Four bytes replace the assembled return exactly; a shorter return is padded with NOPs, which
    // are never reached.
    std::vector<uint8_t> break_return = {0xF8, 0xCA, 0x02, 0x00};  // CLC; RETF 2
    // Copied after the answer, so two bytes here replace both the opcode and the immediate of MOV
    // AL and leave the rest of the handler as it is. Empty keeps the assembled entry.
    std::vector<uint8_t> critical_entry{};                         // replaces MOV AL at 0160h
};

// Base of the tests here. A test adds its faults and settings to config_, calls run_program once,
// then checks the words the program left in memory, the host folder and the state of the board's
// DOS. Settings made after run_program have no effect on that run, as the board is built from
// config_ inside it.
class DosExe : public ExeRun {
protected:
    // Runs before the test's body, so the tests can add to config_ without losing the folder.
    void SetUp() override { config_.dos.disk_dir = disk_.string(); }
    // This class's members, temp_ among them, are destroyed before those of ExeRun. Dropping the
    // session here ends it while the folder object still lives.
    void TearDown() override { session_.reset(); }

    // Patches a copy of the program, loads it and runs it to its first end. With type set, the key
    // is already in the keyboard buffer when the program makes its first DOS call.
    RunEnd run_program(const Installed& s, uint16_t key = 0, bool type = false) {
        Program p(emu16_dos_files_begin, emu16_dos_files_end);
        p[kInstallBreak] = s.install_break;
        p[kInstallCritical] = s.install_critical;
        p[kCriticalAnswer] = s.answer;
        std::copy(s.break_return.begin(), s.break_return.end(), p.begin() + kBreakReturn);
        std::copy(s.critical_entry.begin(), s.critical_entry.end(), p.begin() + kCriticalEntry);
        load(p, {}, config_);
        // Only after load, which replaces the board: a key typed earlier would go to the old
        // board, or to none at all.
        if (type) board_->type_key(key);
        return session_->run();
    }
    // Takes an offset into the module, not a linear address. With the load segment at 0810h,
    // offset 0102h is read at 8100h + 0102h = 8202h. The critical-error findings lie behind the
    // module but are reached the same way, as the handler stores them through CS too.
    uint16_t at(uint32_t offset) const { return board_->memory().read16(module_linear(offset)); }
    bool carry(uint32_t offset) const { return at(offset) & kCarry; }
    std::vector<uint8_t> read_back() const {
        std::vector<uint8_t> bytes(4);
        for (uint32_t i = 0; i < 4; ++i)
            bytes[i] = board_->memory().read8(module_linear(kReadBuffer + i));
        return bytes;
    }
    // Tells a missing file from an empty one: nullopt if it can't be opened, an empty vector if it
    // is there with no bytes. The tests of failed creates and closes depend on the difference.
    std::optional<std::vector<uint8_t>> host_file(const std::string& name) const {
        std::ifstream in(disk_ / name, std::ios::binary);
        if (!in) return std::nullopt;
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
    }
    // Holds for a run in which each call succeeded in the end, with or without a critical error on
    // the way.
    void expect_all_calls_done() {
        EXPECT_FALSE(carry(kCreateFlags));
        // Handles 0 to 4 are DOS's standard devices, so 5 is the first one free.
        EXPECT_EQ(at(kCreateAx), 5) << "the first file handle";
        EXPECT_FALSE(carry(kWriteFlags));
        EXPECT_EQ(at(kWriteAx), 4);
        EXPECT_FALSE(carry(kCloseFlags));
        EXPECT_FALSE(carry(kOpenFlags));
        EXPECT_FALSE(carry(kReadFlags));
        EXPECT_EQ(at(kReadAx), 4);
        EXPECT_EQ(read_back(), kWritten) << "read into DS:DX";
        // The program passes the name in lower case; the host file is looked up in upper case.
        EXPECT_EQ(host_file("TEST.DAT"), kWritten);
        EXPECT_EQ(at(kSpAfter), at(kSpBefore)) << "every call left the stack as it found it";
    }

    sim::BoardConfig config_;
    // Declared before disk_, whose initializer takes its path; members are initialized in this
    // order.
    test_support::TempFolder temp_{"exe-dos"};
    fs::path disk_ = temp_.path();
};

TEST_F(DosExe, FileCallsReturnTheirResultsInRegistersAndCarry) {
    ASSERT_EQ(run_program({}), RunEnd::Exited) << session_->failure();
    expect_all_calls_done();
    // BX was loaded from the AX the open returned. That it is 5 again also shows that closing the
    // written file freed its handle.
    EXPECT_EQ(at(kBxAfterRead), 5) << "registers the call doesn't return in are kept";
    // The handler increments this word without clearing it first, so the count relies on a new
    // board's memory reading zero there.
    EXPECT_EQ(at(kCriticalCalls), 0);
    EXPECT_EQ(board_->dos().open_handles(), 0u);
    EXPECT_EQ(services_named("int21.3F"), 1u);
}

TEST_F(DosExe, CarryAndErrorCodeOnAFailedCall) {
    config_.dos.read_only = {"TEST.DAT"};
    std::ofstream(disk_ / "TEST.DAT") << "old";
    ASSERT_EQ(run_program({}), RunEnd::Exited) << session_->failure();
    EXPECT_TRUE(carry(kCreateFlags));
    // With carry set, AX is an error code, here by chance the same number as the first file
    // handle. The program doesn't test carry and goes on with 5 in BX as its handle, so the later
    // calls' results are left unchecked.
    EXPECT_EQ(at(kCreateAx), 5) << "access denied";
    EXPECT_EQ(at(kSpAfter), at(kSpBefore));
}

// Failing the first read makes DOS call the handler, which stores the registers it was entered
// with before it touches the stack.
TEST_F(DosExe, CriticalErrorHandlerGetsDosRegistersAndStack) {
    config_.dos.faults = {sim::DosFault{.kind = sim::DosFaultKind::ReadError, .call = 1}};
    ASSERT_EQ(run_program({.answer = 3}), RunEnd::Exited) << session_->failure();
    EXPECT_EQ(at(kCriticalCalls), 1);
    // Bit 0 clear is a read, bits 1 and 2 both set the data area, and bits 3 to 5 allow fail,
    // retry and ignore: 06h + 38h = 3Eh. The handler stores AH as a byte, so the mask drops the
    // neighbouring byte that the 16-bit read picks up.
    EXPECT_EQ(at(kCriticalAh) & 0xFF, 0x3E) << "disk read in the data area, all answers allowed";
    EXPECT_EQ(at(kCriticalDi), 0x08) << "sector not found";
    EXPECT_EQ(at(kCriticalBp), sim::kDosKernelSegment) << "BP:SI, the device header";
    EXPECT_EQ(at(kCriticalSi), sim::kDosDiskDeviceOffset);
    EXPECT_EQ(at(kCriticalSs), sim::kDosKernelSegment) << "on DOS's stack";
    // Three words for INT 24h, nine registers and three words for INT 21h make 15 words, so SP is
    // 30 bytes below the top.
    EXPECT_EQ(at(kCriticalSp), sim::kDosStackTop - 2 * 15)
        << "INT 24h's frame, nine registers and the INT 21h's frame";
    // After the handler's PUSH BP, its own BP is at offset 0 and INT 24h's IP, CS and FLAGS at 2,
    // 4 and 6. Offset 8 is then the last register DOS pushed, the caller's AX, still holding the
    // read function.
    EXPECT_EQ(at(kCriticalProgramAx), 0x3F00) << "the program's AX at its INT 21h";
}

// One answer to a failing read and how the run must end. read_ok counts only if the read returns
// to the program; the stuck and aborted runs are judged before it is looked at.
struct AnswerCase {
    const char* name;
    sim::DosFault fault;
    bool install;
    uint8_t answer;
    RunEnd end;
    bool read_ok;
};

// GoogleTest finds this overload by the argument's type and prints the case's name instead of the
// struct's bytes.
void PrintTo(const AnswerCase& c, std::ostream* os) {
    *os << c.name;
}

// DosExe is a test fixture already, so only the parameter interface is added; TestWithParam would
// bring in a second Test base.
class CriticalAnswerTest : public DosExe, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(CriticalAnswerTest, DosActsOnTheHandlersAnswer) {
    const AnswerCase& c = GetParam();
    config_.dos.faults = {c.fault};
    ASSERT_EQ(run_program({.install_critical = c.install, .answer = c.answer}), c.end)
        << session_->failure();
    // The program is still inside its read here, so there are no read results to check.
    if (c.end == RunEnd::Stuck) {
        EXPECT_GT(at(kCriticalCalls), 100) << "DOS kept calling the handler";
        return;
    }
    // No answer reached the program: its read never returned and the flags word is still zero. The
    // handler's count depends on whether it was installed.
    if (board_->dos().termination() == sim::Termination::CriticalError) {
        EXPECT_EQ(board_->dos().exit_code(), 0);
        EXPECT_EQ(at(kReadFlags), 0) << "the program never got past the read";
        EXPECT_EQ(at(kCriticalCalls), c.install ? 1 : 0);
        return;
    }
    EXPECT_EQ(carry(kReadFlags), !c.read_ok);
    // 53h is DOS's error for a call failed through INT 24h. Retry and ignore both have to deliver
    // the full four bytes.
    EXPECT_EQ(at(kReadAx), c.read_ok ? 4 : 0x53);
    if (c.read_ok) {
        EXPECT_EQ(read_back(), kWritten);
    }
    EXPECT_EQ(at(kSpAfter), at(kSpBefore));
}

// Answers in AL are 0 ignore, 1 retry, 2 abort and 3 fail. The last case fails far more attempts
// than the run limit leaves time for, so DOS and the handler keep going round until the run is
// stopped.
INSTANTIATE_TEST_SUITE_P(
    Answers, CriticalAnswerTest,
    ::testing::Values(
        AnswerCase{"fail", sim::DosFault{.kind = sim::DosFaultKind::ReadError, .call = 1}, true, 3,
                   RunEnd::Exited, false},
        AnswerCase{"retry", sim::DosFault{.kind = sim::DosFaultKind::ReadError, .call = 1}, true, 1,
                   RunEnd::Exited, true},
        AnswerCase{"ignore", sim::DosFault{.kind = sim::DosFaultKind::ReadError, .call = 1}, true,
                   0, RunEnd::Exited, true},
        AnswerCase{"abort", sim::DosFault{.kind = sim::DosFaultKind::ReadError, .call = 1}, true, 2,
                   RunEnd::Exited, false},
        AnswerCase{"no_handler", sim::DosFault{.kind = sim::DosFaultKind::ReadError, .call = 1},
                   false, 3, RunEnd::Exited, false},
        AnswerCase{
            "retry_for_ever_meets_the_run_limit",
            sim::DosFault{.kind = sim::DosFaultKind::ReadError, .call = 1, .attempts = 100000},
            true, 1, RunEnd::Stuck, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Three attempts fail and the fourth succeeds, so the handler is called three times and the
// program sees an ordinary read.
TEST_F(DosExe, RetryCallsTheHandlerOncePerFailedAttempt) {
    config_.dos.faults = {
        sim::DosFault{.kind = sim::DosFaultKind::ReadError, .call = 1, .attempts = 3}};
    ASSERT_EQ(run_program({.answer = 1}), RunEnd::Exited) << session_->failure();
    EXPECT_EQ(at(kCriticalCalls), 3);
    expect_all_calls_done();
}

TEST_F(DosExe, WriteProtectFailsTheCreate) {
    config_.dos.faults = {sim::DosFault{.kind = sim::DosFaultKind::WriteProtected}};
    ASSERT_EQ(run_program({.answer = 3}), RunEnd::Exited) << session_->failure();
    EXPECT_TRUE(carry(kCreateFlags));
    EXPECT_EQ(at(kCreateAx), 0x53);
    // Bit 0 set is a write and bit 2 alone the directory area: 01h + 04h + 38h = 3Dh. The handler
    // overwrites its findings at each call, so these are the ones of its last call.
    EXPECT_EQ(at(kCriticalAh) & 0xFF, 0x3D) << "a directory write";
    EXPECT_EQ(at(kCriticalDi), 0x00);
    EXPECT_FALSE(host_file("TEST.DAT"));
}

// The close of the written file writes its directory entry; failed, the file
// keeps the length its create gave it.
TEST_F(DosExe, AFailedCloseReturnsCarryAndError53h) {
    config_.dos.faults = {sim::DosFault{.kind = sim::DosFaultKind::CloseError, .call = 1}};
    ASSERT_EQ(run_program({.answer = 3}), RunEnd::Exited) << session_->failure();
    EXPECT_TRUE(carry(kCloseFlags));
    EXPECT_EQ(at(kCloseAx), 0x53) << "fail on INT 24h";
    EXPECT_EQ(at(kCriticalAh) & 0xFF, 0x3D) << "a directory write";
    EXPECT_EQ(at(kCriticalDi), 0x0A) << "write fault";
    EXPECT_FALSE(carry(kOpenFlags)) << "the file is there";
    EXPECT_EQ(at(kReadAx), 0) << "of length 0";
    // An empty vector, not nullopt: the create left a file behind, and the four bytes written
    // never became part of it.
    EXPECT_EQ(host_file("TEST.DAT"), std::vector<uint8_t>{});
    EXPECT_EQ(at(kSpAfter), at(kSpBefore));
}

TEST_F(DosExe, HandlerThatCallsDosFailsTheRun) {
    config_.dos.faults = {sim::DosFault{.kind = sim::DosFaultKind::ReadError, .call = 1}};
    // INT 21h takes the place of the handler's first instruction, so the handler calls DOS while
    // DOS still waits for its answer.
    ASSERT_EQ(run_program({.critical_entry = {0xCD, 0x21}}), RunEnd::Failed);
    EXPECT_NE(session_->failure().find("DOS is not re-entered"), std::string::npos)
        << session_->failure();
}

TEST_F(DosExe, HandlerThatNeverReturnsFailsTheRun) {
    config_.dos.faults = {sim::DosFault{.kind = sim::DosFaultKind::ReadError, .call = 1}};
    // A jump to itself. The run must end as Failed with a reason of its own, not as Stuck like a
    // program that loops.
    ASSERT_EQ(run_program({.critical_entry = {0xEB, 0xFE}}), RunEnd::Failed);  // JMP $
    EXPECT_NE(session_->failure().find("did not return to DOS"), std::string::npos)
        << session_->failure();
}

// back holds the four bytes of the handler's return. goes_on tells whether DOS must carry out the
// interrupted create or end the program.
struct BreakCase {
    const char* name;
    bool break_on;
    bool install;
    std::vector<uint8_t> back;
    bool goes_on;
};

void PrintTo(const BreakCase& c, std::ostream* os) {
    *os << c.name;
}

class CtrlCExeTest : public DosExe, public ::testing::WithParamInterface<BreakCase> {};

TEST_P(CtrlCExeTest, PendingCtrlCAtTheFirstFileCall) {
    const BreakCase& c = GetParam();
    config_.dos.break_on = c.break_on;
    // The key word has character 03h, Ctrl-C, in its low byte. It is typed before the run, so the
    // create is the first call that can notice it.
    const RunEnd end =
        run_program({.install_break = c.install, .break_return = c.back}, 0x2E03, true);
    ASSERT_EQ(end, RunEnd::Exited) << session_->failure();
    EXPECT_EQ(at(kBreakCalls), c.break_on && c.install ? 1 : 0);
    if (c.goes_on) {
        EXPECT_EQ(board_->dos().termination(), sim::Termination::Normal);
        expect_all_calls_done();
    } else {
        EXPECT_EQ(board_->dos().termination(), sim::Termination::ControlC);
        EXPECT_EQ(board_->dos().exit_code(), 0);
        EXPECT_EQ(at(kCreateFlags), 0) << "the create never returned";
        EXPECT_FALSE(host_file("TEST.DAT"));
    }
}

// RETF 2 and IRET take the flags off the stack, and DOS goes on whatever carry is. A plain RETF
// leaves them there, and then carry decides: set ends the program, clear goes on. In break_off the
// handler would end the program if it were called, so going on shows that it wasn't.
INSTANTIATE_TEST_SUITE_P(
    Answers, CtrlCExeTest,
    ::testing::Values(BreakCase{"clc_retf2", true, true, {0xF8, 0xCA, 0x02, 0x00}, true},
                      BreakCase{"stc_retf2", true, true, {0xF9, 0xCA, 0x02, 0x00}, true},
                      BreakCase{"iret", true, true, {0xF8, 0xCF, 0x90, 0x90}, true},
                      BreakCase{"clc_retf", true, true, {0xF8, 0xCB, 0x90, 0x90}, true},
                      BreakCase{"stc_retf", true, true, {0xF9, 0xCB, 0x90, 0x90}, false},
                      BreakCase{"no_handler", true, false, {0xF8, 0xCA, 0x02, 0x00}, false},
                      BreakCase{"break_off", false, true, {0xF9, 0xCB, 0x90, 0x90}, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
