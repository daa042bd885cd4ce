// The host build's DOS file services on a board's disk, and the host
// handlers answering the simulated DOS's critical-error and Ctrl-C calls.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "loader/machine/host/binding.h"
#include "loader/machine/host/handlers.h"
#include "loader/machine/services.h"
#include "sim/board.h"
#include "tests/common/temp_folder.h"

namespace {

namespace fs = std::filesystem;

// The four write windows of 8000h bytes start here, at linear 20000h, and end at 3FFFFh, clear of
// 50000h, where the backup test reads its file back.
constexpr uint16_t kBufferSegment = 0x2000;
constexpr uint16_t kWindow = 0x8000;

// The product repeats after 256 bytes, so the shifted term tells 512-byte blocks apart: byte 0 is
// A5h, byte 200h is A4h. The four windows of the backup test start with A5h, E5h, 25h and 65h, so
// windows written in the wrong order would not match.
uint8_t pattern(uint32_t i) {
    return uint8_t(0xA5 ^ (i * 7) ^ (i >> 9));
}

// A test completes config_ and puts its files on the disk, then calls boot(), which builds the
// board from config_ and binds it. The services called after that act on the bound board, and
// host_file() looks at the result from the host's side.
class DosServices : public ::testing::Test {
protected:
    void SetUp() override { config_.dos.disk_dir = disk_.string(); }
    void TearDown() override {
        // Unbind first, so that the binding does not point at a destroyed board.
        host::bind(nullptr);
        board_.reset();
    }
    sim::Board& boot() {
        board_ = std::make_unique<sim::Board>(config_);
        board_->trace().keep_all();
        host::bind(board_.get());
        return *board_;
    }
    // Writes straight to the host folder, without the DOS services, so a test can start from a
    // file that no simulated call made. The stream is a temporary: it is closed, and the bytes
    // flushed, by the end of the statement.
    void put(const std::string& name, uint32_t size) {
        std::vector<char> bytes(size);
        for (uint32_t i = 0; i < size; ++i)
            bytes[i] = char(pattern(i));
        std::ofstream(disk_ / name, std::ios::binary).write(bytes.data(), size);
    }
    // A file that can't be opened gives nullopt and an empty one gives a vector of size 0, so
    // tests can tell "not there" from "length 0".
    std::optional<std::vector<uint8_t>> host_file(const std::string& name) const {
        std::ifstream in(disk_ / name, std::ios::binary);
        if (!in) return std::nullopt;
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
    }
    // Puts the handler's far address into the simulated interrupt vector, where the simulated DOS
    // finds it when it raises the interrupt.
    void install(uint8_t entry, Handler handler) { write_vector(entry, handler_address(handler)); }
    // What the services threw, if they ended the program.
    std::optional<host::ProgramEnd> ending(const std::function<void()>& work) {
        // Other exceptions pass through and fail the test. Work that comes to its normal end gives
        // nullopt.
        try {
            work();
        } catch (const host::ProgramEnd& e) {
            return e;
        }
        return std::nullopt;
    }

    sim::BoardConfig config_;
    test_support::TempFolder temp_{"host-dos"};
    // Initialised from temp_, so it must stay declared after it.
    fs::path disk_ = temp_.path();
    std::unique_ptr<sim::Board> board_;
};

TEST_F(DosServices, BackupShapedRunThroughTheServices) {
    sim::Board& b = boot();
    for (uint32_t i = 0; i < 4u * kWindow; ++i)
        b.memory().write8(uint32_t(kBufferSegment) * 16 + i, pattern(i));

    // Created in lower case and renamed in upper case: the name has to be matched without regard
    // to case.
    const DosResult created = file_create("torvanex.$$$");
    ASSERT_TRUE(created.ok);
    for (uint16_t w = 0; w < 4; ++w) {
        // The buffer advances by segment, not by offset: 8000h / 16 = 800h paragraphs, so the
        // writes come from 2000h, 2800h, 3000h and 3800h, at offset 0 of each.
        const DosResult written =
            file_write(created.value, uint16_t(kBufferSegment + w * (kWindow / 16)), kWindow);
        ASSERT_TRUE(written.ok);
        EXPECT_EQ(written.value, kWindow) << "window " << w << " at segment:0000";
    }
    EXPECT_TRUE(file_close(created.value).ok);
    EXPECT_TRUE(file_rename("TORVANEX.$$$", "TORVANEX.BAK").ok);
    EXPECT_EQ(host_file("TORVANEX.BAK")->size(), 4u * kWindow);
    EXPECT_FALSE(host_file("TORVANEX.$$$"));

    const DosResult opened = file_open("TORVANEX.BAK");
    ASSERT_TRUE(opened.ok);
    // Seeking to the end returns the new position, which is the file's size. The seek back to the
    // start is needed before reading, or the read would begin at the end.
    const DosSeekResult size = file_seek(opened.value, SeekOrigin::End);
    EXPECT_TRUE(size.ok);
    EXPECT_EQ(size.position, 4u * kWindow);
    EXPECT_EQ(file_seek(opened.value, SeekOrigin::Start).position, 0u);
    // Clears the target, so that the comparison below sees what the read delivered and not older
    // contents.
    for (uint32_t i = 0; i < kWindow; ++i)
        b.memory().write8(0x50000 + i, 0);
    EXPECT_EQ(file_read(opened.value, 0x5000, kWindow).value, kWindow);
    // A sample every 997 bytes, 33 in all; the stride shares no factor with 256 or 512, so the
    // samples fall at changing places within the blocks.
    for (uint32_t i = 0; i < kWindow; i += 997)
        ASSERT_EQ(b.memory().read8(0x50000 + i), pattern(i)) << i;
    EXPECT_TRUE(file_close(opened.value).ok);
    EXPECT_EQ(b.dos().open_handles(), 0u);
    EXPECT_TRUE(file_delete("TORVANEX.BAK").ok);
    EXPECT_EQ(file_delete("TORVANEX.BAK").value, 2) << "file not found the second time";
}

// On failure value carries the DOS error code instead of a handle or a count: 2 file not found, 5
// access denied, 6 invalid handle. A seek has a separate error field, since its position is a
// value of its own.
TEST_F(DosServices, ErrorsComeBackAsDosCodes) {
    config_.dos.read_only = {"TORVANEX.BAK"};
    put("TORVANEX.BAK", 10);
    boot();
    EXPECT_EQ(file_open("ZL_TRVNX.BIO").value, 2);
    EXPECT_FALSE(file_create("TORVANEX.BAK").ok);
    EXPECT_EQ(file_create("TORVANEX.BAK").value, 5);
    // Handle 33 was not returned by any open or create here.
    EXPECT_EQ(file_read(33, kBufferSegment, 10).value, 6);
    const DosSeekResult seek = file_seek(33, SeekOrigin::End);
    EXPECT_FALSE(seek.ok);
    EXPECT_EQ(seek.error, 6);
}

// The close is where DOS writes the file's size: a failed one is a result like a failed write's.
TEST_F(DosServices, AFailedCloseComesBackAsFailOnInt24) {
    // The first close fails. The create and the write before it succeed, so the error below can
    // come from the close alone.
    config_.dos.faults = {sim::DosFault{.kind = sim::DosFaultKind::CloseError, .call = 1}};
    sim::Board& b = boot();
    install(0x24, Handler::FailCriticalError);
    const DosResult created = file_create("NEW.BIN");
    ASSERT_TRUE(created.ok);
    ASSERT_EQ(file_write(created.value, kBufferSegment, 100).value, 100);
    const DosResult closed = file_close(created.value);
    EXPECT_FALSE(closed.ok);
    EXPECT_EQ(closed.value, 0x53) << "fail on INT 24h";
    EXPECT_EQ(b.dos().open_handles(), 0u) << "the handle is freed all the same";
    EXPECT_EQ(host_file("NEW.BIN")->size(), 0u) << "the entry of a created file: length 0";
    EXPECT_EQ(file_close(created.value).value, 6) << "invalid handle the second time";
}

// When ends is true the test returns before it looks at ok, which then has no effect.
struct CriticalCase {
    const char* name;
    std::optional<Handler> handler;  // nullopt: DOS's own vector left in place
    bool ends;
    bool ok;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of its raw
// bytes.
void PrintTo(const CriticalCase& c, std::ostream* os) {
    *os << c.name;
}

class CriticalErrorTest : public DosServices, public ::testing::WithParamInterface<CriticalCase> {};

TEST_P(CriticalErrorTest, HostHandlerAnswersTheSimulatedDos) {
    const CriticalCase& c = GetParam();
    // The fault hits the first read alone. A handler that answers Retry therefore gets a second
    // attempt that succeeds, and the caller sees all 100 bytes; one that answers Fail gives 53h.
    config_.dos.faults = {sim::DosFault{.kind = sim::DosFaultKind::ReadError, .call = 1}};
    put("FILE.BIN", 100);
    sim::Board& b = boot();
    if (c.handler) install(0x24, *c.handler);
    const DosResult opened = file_open("FILE.BIN");
    ASSERT_TRUE(opened.ok);

    DosResult read{};
    const std::optional<host::ProgramEnd> end =
        ending([&] { read = file_read(opened.value, kBufferSegment, 100); });
    if (c.ends) {
        ASSERT_TRUE(end);
        // An abort by DOS counts as a normal exit of the run, with exit code 0; the termination
        // type is what tells it from a program that ended itself.
        EXPECT_EQ(end->end, sim::RunEnd::Exited);
        EXPECT_EQ(b.dos().exit_code(), 0);
        EXPECT_EQ(b.dos().termination(), sim::Termination::CriticalError);
        return;
    }
    ASSERT_FALSE(end);
    EXPECT_EQ(read.ok, c.ok);
    EXPECT_EQ(read.value, c.ok ? 100 : 0x53) << "the bytes read, or fail on INT 24h";
}

INSTANTIATE_TEST_SUITE_P(
    Handlers, CriticalErrorTest,
    ::testing::Values(CriticalCase{"fail_critical_error", Handler::FailCriticalError, false, false},
                      CriticalCase{"retry_critical_error", Handler::RetryCriticalError, false,
                                   true},
                      // CLC; RETF 2 leaves AL as DOS set it: 2, the drive, which is Abort.
                      CriticalCase{"ignore_break_in_24h", Handler::IgnoreBreak, true, false},
                      CriticalCase{"none_installed", std::nullopt, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DosServices, RetryForEverOnADriveNotReadyMeetsTheRunLimit) {
    // No call number is given, unlike the faults above: the drive has to stay not ready for the
    // retries to go on until the limit.
    config_.dos.faults = {sim::DosFault{.kind = sim::DosFaultKind::NotReady}};
    // Room for about twenty failed attempts. The check below asks for more than ten, which leaves
    // a margin for other time that passes.
    config_.run_limit_ns = 20 * sim::kDosDiskFaultNs;
    sim::Board& b = boot();
    install(0x24, Handler::RetryCriticalError);
    const std::optional<host::ProgramEnd> end = ending([] { file_open("FILE.BIN"); });
    ASSERT_TRUE(end);
    EXPECT_EQ(end->end, sim::RunEnd::Stuck);
    size_t calls = 0;
    for (const sim::TraceEvent& e : b.trace().events())
        calls += e.kind == sim::TraceKind::Service && e.what == "int24";
    EXPECT_GT(calls, 10u) << "DOS kept retrying, one handler call per failed attempt";
}

TEST_F(DosServices, VectorAtCodeTheHostCannotRunFailsTheRun) {
    config_.dos.faults = {sim::DosFault{.kind = sim::DosFaultKind::NotReady}};
    boot();
    // FarPointer takes the offset first, then the segment, so this is F000:FF53, as the failure
    // message prints it.
    write_vector(0x24, FarPointer{0xFF53, 0xF000});
    const std::optional<host::ProgramEnd> end = ending([] { file_open("FILE.BIN"); });
    ASSERT_TRUE(end);
    EXPECT_EQ(end->end, sim::RunEnd::Failed);
    EXPECT_NE(end->failure.find("F000:FF53"), std::string::npos) << end->failure;
}

// DOS's Ctrl-C call reaches the host build's handlers as its critical-error
// call does: a vector the host can't run fails the run, naming it; past the
// run limit the run ends there, before DOS goes on with the call.
TEST_F(DosServices, CtrlCAtCodeTheHostCannotRunFailsTheRun) {
    // With BREAK on, DOS checks for Ctrl-C during file calls too, so the create below notices the
    // key.
    config_.dos.break_on = true;
    sim::Board& b = boot();
    write_vector(0x23, FarPointer{0xFF53, 0xF000});
    // Scan code 2Eh in the high byte and character 03h in the low byte: Ctrl-C. It must be waiting
    // before the file call, which is where DOS looks for it.
    b.type_key(0x2E03);
    const std::optional<host::ProgramEnd> end = ending([] { file_create("NEW.BIN"); });
    ASSERT_TRUE(end);
    EXPECT_EQ(end->end, sim::RunEnd::Failed);
    EXPECT_NE(end->failure.find("F000:FF53"), std::string::npos) << end->failure;
    EXPECT_FALSE(host_file("NEW.BIN")) << "DOS did not go on with the call";
}

TEST_F(DosServices, CtrlCPastTheRunLimitEndsTheRunAtTheHandler) {
    config_.dos.break_on = true;
    config_.run_limit_ns = 1'000;
    sim::Board& b = boot();
    install(0x23, Handler::IgnoreBreak);
    // The clock is at least 2,000 ns on, already past the limit of 1,000, before DOS calls the
    // handler. IgnoreBreak alone would let the create go on, so Stuck can come from the limit
    // alone.
    b.clock().advance(2'000);
    b.type_key(0x2E03);
    const std::optional<host::ProgramEnd> end = ending([] { file_create("NEW.BIN"); });
    ASSERT_TRUE(end);
    EXPECT_EQ(end->end, sim::RunEnd::Stuck);
    EXPECT_FALSE(host_file("NEW.BIN")) << "DOS did not go on with the call";
}

struct BreakCase {
    const char* name;
    std::optional<Handler> handler;
    bool ends;
};

void PrintTo(const BreakCase& c, std::ostream* os) {
    *os << c.name;
}

class CtrlCTest : public DosServices, public ::testing::WithParamInterface<BreakCase> {};

// Ctrl-C is already waiting when the open starts. Either the handler lets DOS finish the open, or
// DOS ends the program and opened keeps its initial value, so the result is checked in the first
// case only.
TEST_P(CtrlCTest, DuringAFileCall) {
    const BreakCase& c = GetParam();
    config_.dos.break_on = true;
    put("FILE.BIN", 100);
    sim::Board& b = boot();
    if (c.handler) install(0x23, *c.handler);
    b.type_key(0x2E03);
    DosResult opened{};
    const std::optional<host::ProgramEnd> end = ending([&] { opened = file_open("FILE.BIN"); });
    if (c.ends) {
        ASSERT_TRUE(end);
        EXPECT_EQ(end->end, sim::RunEnd::Exited);
        EXPECT_EQ(b.dos().termination(), sim::Termination::ControlC);
        return;
    }
    ASSERT_FALSE(end);
    EXPECT_TRUE(opened.ok) << "the call went on";
}

INSTANTIATE_TEST_SUITE_P(Handlers, CtrlCTest,
                         ::testing::Values(BreakCase{"ignore_break", Handler::IgnoreBreak, false},
                                           // MOV AL; IRET: an IRET always lets DOS go on.
                                           BreakCase{"fail_critical_error_in_23h",
                                                     Handler::FailCriticalError, false},
                                           BreakCase{"none_installed", std::nullopt, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The counterpart of the none_installed case above: the same key and the same call, but break_on
// keeps its default, and the open succeeds.
TEST_F(DosServices, BreakOffNeverCallsTheHandler) {
    put("FILE.BIN", 100);
    sim::Board& b = boot();  // no handler: a break taken would end the program
    b.type_key(0x2E03);
    EXPECT_TRUE(file_open("FILE.BIN").ok);
}

}  // namespace
