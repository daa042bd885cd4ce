// Disk faults and the two handler protocols of the simulated DOS, with a
// stand-in backend that answers for the program's handlers.
#include <gtest/gtest.h>

#include <deque>

#include "tests/sim/dos_disk.h"

namespace {

using dos_test::DosDisk;
using dos_test::patterned;
using sim::CriticalErrorCall;
using sim::DosError;
using sim::FarAddress;

// No code lies at these addresses. They go into the vector table, and the tests compare them with
// the address DOS hands to the caller; the two offsets differ, so a mix-up of vectors 23h and 24h
// would show.
constexpr FarAddress kBreakHandler{0x0810, 0x0010};
constexpr FarAddress kCriticalHandler{0x0810, 0x0018};

// Answers from a script; an empty script abandons the call.
class ScriptedHandlers final : public sim::HandlerCaller {
public:
    std::optional<sim::BreakReturn> call_break(FarAddress handler) override {
        // The call is recorded before the script is looked at, so a call that ends up abandoned is
        // still counted.
        break_calls.push_back(handler);
        if (break_answers.empty()) return std::nullopt;
        const sim::BreakReturn r = break_answers.front();
        break_answers.pop_front();
        return r;
    }
    std::optional<uint8_t> call_critical_error(FarAddress handler,
                                               const CriticalErrorCall& call) override {
        // The pair stores a copy of the call, so the test can look at it after the DOS call has
        // ended and the reference is gone.
        critical_calls.push_back({handler, call});
        if (critical_answers.empty()) return std::nullopt;
        const uint8_t al = critical_answers.front();
        critical_answers.pop_front();
        return al;
    }

    // Answers are taken from the front, one per handler call. A test that gives exactly as many as
    // it expects also catches a surplus call, which finds the script empty and is abandoned.
    std::deque<sim::BreakReturn> break_answers;
    std::deque<uint8_t> critical_answers;
    std::vector<FarAddress> break_calls;
    std::vector<std::pair<FarAddress, CriticalErrorCall>> critical_calls;
};

class DosProtocol : public DosDisk {
protected:
    // Tests set config_ and put their files before they come here. A vector that is not installed
    // keeps what the board put there, which stands for a program without a handler of its own.
    void boot(bool install_break = true, bool install_critical = true) {
        board().dos().set_handler_caller(&handlers_);
        if (install_break) set_vector(0x23, kBreakHandler);
        if (install_critical) set_vector(0x24, kCriticalHandler);
    }
    // A vector is four bytes at entry * 4, offset word first, then segment. Vector 24h is at 0x90:
    // the offset 0x0018 goes to 0x90 and the segment 0x0810 to 0x92.
    void set_vector(uint8_t entry, FarAddress a) {
        board().memory().write16(entry * 4u, a.offset);
        board().memory().write16(entry * 4u + 2, a.segment);
    }
    // Gives the whole reply, including how the call ended. Tests need it where a call may be
    // terminated or abandoned rather than return an outcome.
    sim::DosReply raw(const sim::DosRequest& request) { return dos().call(request); }
    // Uses EXPECT, since ASSERT can't be used in a function that returns a value. After a failed
    // open the test therefore runs on with whatever value the outcome held.
    uint16_t open_file(const std::string& name, uint8_t access = 0) {
        const sim::DosOutcome o = open(name, access);
        EXPECT_TRUE(o.ok()) << name;
        return uint16_t(o.value);
    }

    // DOS is given a pointer to this object in boot(), so it is a member that lives as long as the
    // test body runs.
    ScriptedHandlers handlers_;
};

// --- critical errors ------------------------------------------------------------

struct FaultCase {
    // Becomes the last part of the test's name, so it must be unique in its suite and hold just
    // letters, digits and underscores.
    const char* name;
    sim::DosFault fault;
    // The call that meets it, on a disk with FILE.TXT (1000 bytes) open as handle 5.
    sim::DosRequest request;
    // AH as the handler gets it. 0x38 is the three bits that allow ignore, retry and fail; 6 adds
    // the data area or 4 the directory area; bit 0 is set for a write. A data read is 0x38 + 6 =
    // 0x3E, a directory write 0x38 + 4 + 1 = 0x3D.
    uint8_t ah;
    // The device error code the handler gets in DI, such as 0x02 for a drive that is not ready.
    uint16_t di;
};

void PrintTo(const FaultCase& c, std::ostream* os) {
    *os << c.name;
}

class FaultKindTest : public DosProtocol, public ::testing::WithParamInterface<FaultCase> {};

// One call meets the fault, the handler answers 3 (fail), and the call must come back with error
// 53h and leave the disk as it was.
TEST_P(FaultKindTest, CallsTheHandlerAndFailTurnsIntoError53h) {
    const FaultCase& c = GetParam();
    config_.dos.faults = {c.fault};
    put("FILE.TXT", patterned(1000));
    boot();
    // Just the cases that work on a handle open the file first. In the not-ready cases this open
    // would itself meet the fault. 5 is the first free handle, as DOS programs start with 0 to 4
    // taken.
    if (c.request.handle == 5) {
        ASSERT_EQ(open_file("FILE.TXT", 2), 5);
    }
    // From here the record holds the calls made by the request under test and nothing from the
    // setup.
    handlers_.critical_calls.clear();
    handlers_.critical_answers = {3};

    const sim::DosReply reply = raw(c.request);
    ASSERT_EQ(reply.end, sim::DosCallEnd::Returned);
    EXPECT_EQ(reply.outcome.error, DosError::FailOnInt24);
    // ASSERT, because the next line indexes the record and an empty one must stop the test here.
    ASSERT_EQ(handlers_.critical_calls.size(), 1u);
    const auto& [where, call] = handlers_.critical_calls[0];
    EXPECT_EQ(where, kCriticalHandler) << "the handler in vector 24h";
    EXPECT_EQ(call.ah, c.ah) << "disk error, all answers allowed, area and write bit";
    // Drives count from 0 for A:, so 2 is C:.
    EXPECT_EQ(call.al, 2) << "drive C:";
    EXPECT_EQ(call.di, c.di);
    EXPECT_EQ(host_file("FILE.TXT"), patterned(1000)) << "a failed call changes nothing";
    // The exact list also shows that a failed create left no NEW.TXT and a failed rename no B.TXT.
    EXPECT_EQ(dos().files(), std::vector<std::string>{"FILE.TXT"});
}

// A fault without .call, such as the not-ready ones, isn't tied to one numbered call. The
// write-protected create names FILE.TXT itself, so a create that emptied the file before asking
// the handler would fail the contents check.
INSTANTIATE_TEST_SUITE_P(
    Kinds, FaultKindTest,
    ::testing::Values(
        FaultCase{"read_error_sector_not_found",
                  sim::DosFault{.kind = sim::DosFaultKind::ReadError, .call = 1},
                  {.function = sim::DosFunction::Read, .handle = 5, .count = 10},
                  0x3E,
                  0x08},
        FaultCase{"write_error_write_fault",
                  sim::DosFault{.kind = sim::DosFaultKind::WriteError, .call = 1},
                  {.function = sim::DosFunction::Write, .handle = 5, .count = 10},
                  0x3F,
                  0x0A},
        FaultCase{"not_ready_at_open",
                  sim::DosFault{.kind = sim::DosFaultKind::NotReady},
                  {.function = sim::DosFunction::Open, .name = "FILE.TXT"},
                  0x3C,
                  0x02},
        FaultCase{"not_ready_at_create",
                  sim::DosFault{.kind = sim::DosFaultKind::NotReady},
                  {.function = sim::DosFunction::Create, .name = "NEW.TXT"},
                  0x3D,
                  0x02},
        FaultCase{"not_ready_at_delete",
                  sim::DosFault{.kind = sim::DosFaultKind::NotReady},
                  {.function = sim::DosFunction::Delete, .name = "FILE.TXT"},
                  0x3D,
                  0x02},
        FaultCase{"write_protect_at_create",
                  sim::DosFault{.kind = sim::DosFaultKind::WriteProtected},
                  {.function = sim::DosFunction::Create, .name = "FILE.TXT"},
                  0x3D,
                  0x00},
        FaultCase{"write_protect_at_write",
                  sim::DosFault{.kind = sim::DosFaultKind::WriteProtected},
                  {.function = sim::DosFunction::Write, .handle = 5, .count = 10},
                  0x3F,
                  0x00},
        FaultCase{"write_protect_at_rename",
                  sim::DosFault{.kind = sim::DosFaultKind::WriteProtected},
                  {.function = sim::DosFunction::Rename, .name = "FILE.TXT", .new_name = "B.TXT"},
                  0x3D,
                  0x00}),
    [](const auto& info) { return std::string(info.param.name); });

// The script is empty, so if the open or the read did meet the fault, the call would be abandoned
// and the value would not be 10.
TEST_F(DosProtocol, WriteProtectLetsReadsThrough) {
    config_.dos.faults = {sim::DosFault{.kind = sim::DosFaultKind::WriteProtected}};
    put("FILE.TXT", patterned(10));
    boot();
    EXPECT_EQ(read(open_file("FILE.TXT"), 10).value, 10u);
    EXPECT_TRUE(handlers_.critical_calls.empty());
}

// Handle 9 was never opened and the path leads nowhere. Both errors must be found before the drive
// is touched, or the not-ready fault would call the handler first.
TEST_F(DosProtocol, BadHandleOrNameFailsBeforeTheDrive) {
    config_.dos.faults = {sim::DosFault{.kind = sim::DosFaultKind::NotReady}};
    boot();
    EXPECT_EQ(read(9, 10).error, DosError::InvalidHandle);
    EXPECT_EQ(open("../X").error, DosError::PathNotFound);
    EXPECT_TRUE(handlers_.critical_calls.empty());
}

TEST_F(DosProtocol, TheNthReadCallFaultsNotTheOthers) {
    config_.dos.faults = {sim::DosFault{.kind = sim::DosFaultKind::ReadError, .call = 3}};
    put("FILE.TXT", patterned(100));
    boot();
    const uint16_t h = open_file("FILE.TXT");
    // One answer for one fault: if the fourth read faulted too, it would find no answer and not
    // deliver its 10 bytes.
    handlers_.critical_answers = {3};
    EXPECT_TRUE(read(h, 10).ok());
    EXPECT_TRUE(read(h, 10).ok());
    // The four reads ask for 40 of the file's 100 bytes at most, so a short count can't come from
    // the end of the file.
    EXPECT_EQ(read(h, 10).error, DosError::FailOnInt24);
    EXPECT_EQ(read(h, 10).value, 10u);
    EXPECT_EQ(handlers_.critical_calls.size(), 1u);
}

// The fault holds for two attempts of the first read. Attempts 1 and 2 fail and are each answered
// with 1 (retry); attempt 3 succeeds, so the program sees one good read.
TEST_F(DosProtocol, RetryRepeatsUntilTheFaultsAttemptsAreUsed) {
    config_.dos.faults = {
        sim::DosFault{.kind = sim::DosFaultKind::ReadError, .call = 1, .attempts = 2}};
    put("FILE.TXT", patterned(100));
    boot();
    const uint16_t h = open_file("FILE.TXT");
    handlers_.critical_answers = {1, 1};
    const uint64_t before = board().clock().now_ns();
    const sim::DosOutcome o = read(h, 100);
    EXPECT_TRUE(o.ok());
    EXPECT_EQ(o.value, 100u);
    EXPECT_EQ(buffer(100), patterned(100)) << "the retried read delivers the data";
    EXPECT_EQ(handlers_.critical_calls.size(), 2u) << "one handler call per failed attempt";
    // Each failed attempt costs simulated time, at least kDosDiskFaultNs. The bound is a minimum,
    // so it still holds if the successful read takes time as well.
    EXPECT_GE(board().clock().now_ns() - before, 2 * sim::kDosDiskFaultNs);
}

TEST_F(DosProtocol, RetryOnAFaultThatStaysCallsTheHandlerAgain) {
    config_.dos.faults = {sim::DosFault{.kind = sim::DosFaultKind::NotReady}};
    put("FILE.TXT", patterned(10));
    boot();
    // Without .attempts the fault doesn't wear off, so retries alone would never end. Four retries
    // and a final fail make the five handler calls below.
    handlers_.critical_answers = {1, 1, 1, 1, 3};
    EXPECT_EQ(open("FILE.TXT").error, DosError::FailOnInt24);
    EXPECT_EQ(handlers_.critical_calls.size(), 5u);
}

TEST_F(DosProtocol, IgnoreGoesOnAsIfNothingHappened) {
    config_.dos.faults = {sim::DosFault{.kind = sim::DosFaultKind::WriteProtected}};
    boot();
    fill_buffer(patterned(8));
    // One answer 0 (ignore) for the create and one for the write, as write protection meets both.
    handlers_.critical_answers = {0, 0};
    const sim::DosOutcome created = create("NEW.TXT");
    ASSERT_TRUE(created.ok());
    EXPECT_EQ(write(uint16_t(created.value), 8).value, 8u);
    EXPECT_EQ(host_file("NEW.TXT"), patterned(8));
}

// A critical error that ends the program, either by the program's handler or by DOS's own.
struct AbortCase {
    const char* name;
    // False leaves vector 24h as the board set it; the scripted handler must then not be called.
    bool program_handler;
    uint8_t answer;
};

void PrintTo(const AbortCase& c, std::ostream* os) {
    *os << c.name;
}

class AbortTest : public DosProtocol, public ::testing::WithParamInterface<AbortCase> {};

// A terminated program has exit code 0 here, so the termination kind is what tells a critical
// error from a normal end. An answer outside the known codes, such as 7, counts as abort.
TEST_P(AbortTest, EndsTheProgramWithoutFinishingTheCall) {
    const AbortCase& c = GetParam();
    config_.dos.faults = {sim::DosFault{.kind = sim::DosFaultKind::WriteProtected}};
    boot(true, c.program_handler);
    // In the case without a program handler the script holds 0 (ignore). Had DOS asked it, the
    // create would have gone on, so the termination shows that it didn't.
    handlers_.critical_answers = {c.answer};
    const sim::DosReply reply = raw({.function = sim::DosFunction::Create, .name = "NEW.TXT"});
    EXPECT_EQ(reply.end, sim::DosCallEnd::Terminated);
    EXPECT_EQ(dos().exit_code(), 0);
    EXPECT_EQ(dos().termination(), sim::Termination::CriticalError);
    // host_file gives an empty optional for a file that doesn't exist, which differs from a file
    // with no bytes.
    EXPECT_FALSE(host_file("NEW.TXT"));
    EXPECT_EQ(handlers_.critical_calls.size(), c.program_handler ? 1u : 0u)
        << "DOS's own handler is DOS's business";
}

INSTANTIATE_TEST_SUITE_P(Answers, AbortTest,
                         ::testing::Values(AbortCase{"abort", true, 2},
                                           AbortCase{"unknown_code_7", true, 7},
                                           AbortCase{"no_handler_of_the_programs", false, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// The script is left empty, so the handler call gives no answer. The call is then neither returned
// nor terminated, and there is no exit code because the program has not ended.
TEST_F(DosProtocol, AbandonedHandlerLeavesTheCallAbandoned) {
    config_.dos.faults = {sim::DosFault{.kind = sim::DosFaultKind::NotReady}};
    boot();
    const sim::DosReply reply = raw({.function = sim::DosFunction::Open, .name = "X.TXT"});
    EXPECT_EQ(reply.end, sim::DosCallEnd::Abandoned);
    EXPECT_FALSE(dos().exit_code());
}

TEST_F(DosProtocol, OpenErrorFailsEveryOpenWithItsCodeAndNoHandler) {
    config_.dos.faults = {sim::DosFault{.kind = sim::DosFaultKind::OpenError, .code = 5}};
    put("FILE.TXT", patterned(10));
    boot();
    EXPECT_EQ(open("FILE.TXT").error, DosError::AccessDenied);
    // The fault's code wins over the lookup: a file that doesn't exist gets access denied as well,
    // not file not found.
    EXPECT_EQ(open("NONE.TXT").error, DosError::AccessDenied);
    EXPECT_TRUE(create("NEW.TXT").ok()) << "only opens";
    EXPECT_TRUE(handlers_.critical_calls.empty());
}

// What the program reads is cut, never the host's file: a rehearsal board keeps its copy.
TEST_F(DosProtocol, TruncateCutsTheFileRightAfterItWasMeasured) {
    // The fault's name is in lower case and the file's in upper case; they must match all the
    // same.
    config_.dos.faults = {
        sim::DosFault{.kind = sim::DosFaultKind::Truncate, .name = "torvanex.bak", .size = 1000}};
    put("TORVANEX.BAK", patterned(131072));
    put("OTHER.BAK", patterned(5000));
    boot();
    const uint16_t other = open_file("OTHER.BAK");
    // This seek to the end comes before the one on the named file, so it also shows that measuring
    // another file doesn't use up the fault.
    EXPECT_EQ(seek(other, 2).value, 5000u) << "another file is left alone";
    const uint16_t h = open_file("TORVANEX.BAK");
    EXPECT_EQ(seek(h, 2).value, 131072u) << "the measure sees the whole file";
    // The measuring seek left the position at 131072, past the cut, so the read must start again
    // from 0 to get the 1000 bytes that remain.
    seek(h, 0);
    EXPECT_EQ(read(h, 32768).value, 1000u) << "the read after it finds the rest gone";
    EXPECT_EQ(buffer(1000), patterned(1000));
    EXPECT_EQ(host_file("TORVANEX.BAK"), patterned(131072)) << "the host file keeps its bytes";
    EXPECT_EQ(seek(h, 2).value, 1000u) << "once only";
    close(h);
    const uint16_t again = open_file("TORVANEX.BAK");
    EXPECT_EQ(seek(again, 2).value, 1000u) << "cut for the rest of the run, as DOS sees it";
    // file() shows the disk as DOS sees it and host_file() what the host holds. After the cut the
    // two differ on purpose.
    EXPECT_EQ(dos().file("TORVANEX.BAK"), patterned(1000));
    EXPECT_EQ(host_file("TORVANEX.BAK"), patterned(131072));
}

// --- the close fault -------------------------------------------------------------

// What the handle closed by the run's second close did before it.
enum class CloseTarget : uint8_t {
    Created,   // NEW.BIN created, 1000 bytes written
    Extended,  // FILE.TXT (1000 bytes) opened read-write, 500 bytes written at its end
    OnlyRead,  // FILE.TXT opened read-only and read
};

struct CloseCase {
    const char* name;
    // Which close of the run meets the fault, counted from 1. Close 1 is always that of OTHER.TXT,
    // close 2 the one under test.
    uint32_t call;
    // How many attempts of that close fail before it would work.
    uint32_t attempts;
    CloseTarget target;
    // Handler answers in order: 0 ignore, 1 retry, 3 fail. Cases that expect no handler call still
    // give one, so that a wrong call would change the result.
    std::deque<uint8_t> answers;
    size_t handler_calls;
    bool fails;  // carry set, error 53h, and the entry never written
};

void PrintTo(const CloseCase& c, std::ostream* os) {
    *os << c.name;
}

class CloseErrorTest : public DosProtocol, public ::testing::WithParamInterface<CloseCase> {};

// Neither the file's bytes nor the buffer's: a cut can't pass for a write.
std::vector<uint8_t> written_bytes(uint32_t size) {
    std::vector<uint8_t> bytes(size);
    // The cast keeps the low byte. As 7 is odd, i * 7 takes 256 different low bytes before it
    // repeats, so the bytes run 0xA5, 0xA2, 0xAB and so on, and a shifted copy doesn't match.
    for (uint32_t i = 0; i < size; ++i)
        bytes[i] = uint8_t(0xA5 ^ (i * 7));
    return bytes;
}

// Data written through a handle reaches the file's directory entry at the close. If the close
// fails, the file keeps the size of its old entry, but the handle is still given back.
TEST_P(CloseErrorTest, TheNthCloseLosesTheEntryAndFreesTheHandle) {
    const CloseCase& c = GetParam();
    config_.dos.faults = {sim::DosFault{
        .kind = sim::DosFaultKind::CloseError, .call = c.call, .attempts = c.attempts}};
    put("FILE.TXT", patterned(1000));
    put("OTHER.TXT", patterned(10));
    boot();
    // A byte of the pattern depends on its position and not on the size, so a write of 500 from
    // this buffer sends exactly written_bytes(500).
    fill_buffer(written_bytes(1000));
    handlers_.critical_answers = c.answers;

    // Close 1: a file only read; it has no entry to write.
    ASSERT_TRUE(close(open_file("OTHER.TXT")).ok());
    EXPECT_TRUE(handlers_.critical_calls.empty()) << "a close of a file only read meets no fault";

    uint16_t h = 0;
    std::string name = "FILE.TXT";
    std::vector<uint8_t> whole = patterned(1000);  // the file as written, entry and all
    std::vector<uint8_t> entry = patterned(1000);  // what the entry at the open holds
    // Each branch opens the handle and corrects name, whole and entry where they differ from an
    // untouched FILE.TXT.
    switch (c.target) {
        case CloseTarget::Created:
            name = "NEW.BIN";
            h = uint16_t(create(name).value);
            ASSERT_EQ(write(h, 1000).value, 1000u);
            whole = written_bytes(1000);
            // A new file's entry says 0 bytes until a close writes it. The file must then exist
            // and be empty, not be missing.
            entry.clear();
            break;
        case CloseTarget::Extended: {
            h = open_file(name, 2);
            // The write has to start at the end. whole becomes 1000 + 500 = 1500 bytes, while
            // entry stays at the 1000 it had at the open.
            seek(h, 2);
            ASSERT_EQ(write(h, 500).value, 500u);
            const std::vector<uint8_t> tail = written_bytes(500);
            whole.insert(whole.end(), tail.begin(), tail.end());
            break;
        }
        case CloseTarget::OnlyRead:
            h = open_file(name);
            ASSERT_EQ(read(h, 1000).value, 1000u);
            break;
    }

    const sim::DosOutcome closed = close(h);
    EXPECT_EQ(closed.error, c.fails ? DosError::FailOnInt24 : DosError::None);
    ASSERT_EQ(handlers_.critical_calls.size(), c.handler_calls);
    for (const auto& [where, call] : handlers_.critical_calls) {
        EXPECT_EQ(call.ah, 0x3D) << "disk error, all answers allowed, directory area, a write";
        EXPECT_EQ(call.di, 0x0A) << "write fault";
    }
    EXPECT_EQ(host_file(name), c.fails ? entry : whole)
        << "a lost entry leaves the size it had at the open or create";
    EXPECT_EQ(dos().file(name), c.fails ? entry : whole) << "DOS sees what the host holds";
    EXPECT_EQ(dos().open_handles(), 0u) << "the handle is freed, failed or not";
    // A second close finds nothing to free. It would succeed if the failed close had kept the
    // handle.
    EXPECT_EQ(close(h).error, DosError::InvalidHandle);
}

// In the retry cases attempts and answers work together. With 2 attempts and answers 1, 1 the
// third try writes the entry; with 3 attempts and answers 1, 3 the program gives up while the
// fault still holds. Ignore leaves the file whole, as if the entry had been written.
INSTANTIATE_TEST_SUITE_P(
    Closes, CloseErrorTest,
    ::testing::Values(
        CloseCase{"created_fail", 2, 1, CloseTarget::Created, {3}, 1, true},
        CloseCase{"extended_fail", 2, 1, CloseTarget::Extended, {3}, 1, true},
        CloseCase{"only_read_unchanged", 2, 1, CloseTarget::OnlyRead, {3}, 0, false},
        CloseCase{"first_close_read_only_second_whole", 1, 1, CloseTarget::Created, {3}, 0, false},
        CloseCase{"third_close_not_the_second", 3, 1, CloseTarget::Created, {3}, 0, false},
        CloseCase{"retry_works_after_2", 2, 2, CloseTarget::Created, {1, 1}, 2, false},
        CloseCase{"retry_then_fail", 2, 3, CloseTarget::Extended, {1, 3}, 2, true},
        CloseCase{"ignore_closes", 2, 1, CloseTarget::Extended, {0}, 1, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DosProtocol, NotReadyAndWriteProtectLeaveClosesAlone) {
    for (const sim::DosFaultKind kind :
         {sim::DosFaultKind::NotReady, sim::DosFaultKind::WriteProtected}) {
        config_.dos.faults = {sim::DosFault{.kind = kind}};
        // Drops the board of the previous pass, so that this kind of fault runs on a fresh one.
        // The new fault must be in config_ by then.
        board_.reset();
        put("FILE.TXT", patterned(10));
        boot();
        // handlers_ outlives the board, so calls and answers left from the previous pass are
        // cleared by hand.
        handlers_.critical_calls.clear();
        handlers_.critical_answers = {0, 0, 0};
        const uint16_t h = open_file("FILE.TXT", 2);
        // The open may itself meet the fault, as it does when the drive is not ready, and is then
        // ignored. Comparing with the count after it leaves just the close to be judged.
        const size_t before = handlers_.critical_calls.size();
        EXPECT_TRUE(close(h).ok());
        EXPECT_EQ(handlers_.critical_calls.size(), before) << int(kind);
    }
}

// --- Ctrl-C ----------------------------------------------------------------------

struct BreakCase {
    const char* name;
    // Whether DOS looks for Ctrl-C at file calls too. When it is off, the pending key has no
    // effect on the open.
    bool break_on;
    bool program_handler;
    // How the handler came back: first the carry flag, then whether it was a plain far return that
    // left the flags on the stack.
    sim::BreakReturn back;
    bool handler_called;
    bool goes_on;
};

void PrintTo(const BreakCase& c, std::ostream* os) {
    *os << c.name;
}

class BreakTest : public DosProtocol, public ::testing::WithParamInterface<BreakCase> {};

// The key is already waiting when the open starts, so the break is dealt with before the open does
// its work: the call then either goes on in full or ends the program with no file opened.
TEST_P(BreakTest, PendingCtrlCAtAFileCall) {
    const BreakCase& c = GetParam();
    config_.dos.break_on = c.break_on;
    put("FILE.TXT", patterned(10));
    boot(c.program_handler, true);
    handlers_.break_answers = {c.back};
    board().type_key(0x2E03);  // interrupts are enabled: the BIOS takes it at once

    const sim::DosReply reply = raw({.function = sim::DosFunction::Open, .name = "FILE.TXT"});
    EXPECT_EQ(handlers_.break_calls.size(), c.handler_called ? 1u : 0u);
    if (c.handler_called) {
        EXPECT_EQ(handlers_.break_calls[0], kBreakHandler);
    }
    if (c.goes_on) {
        ASSERT_EQ(reply.end, sim::DosCallEnd::Returned);
        EXPECT_EQ(reply.outcome.value, 5u) << "the call went on and opened the file";
        EXPECT_TRUE(open("FILE.TXT").ok());
        // The script held one answer, so a second break would be abandoned and the open before
        // this line would fail.
        EXPECT_EQ(handlers_.break_calls.size(), c.handler_called ? 1u : 0u)
            << "the break was taken once";
    } else {
        EXPECT_EQ(reply.end, sim::DosCallEnd::Terminated);
        EXPECT_EQ(dos().exit_code(), 0);
        EXPECT_EQ(dos().termination(), sim::Termination::ControlC);
        EXPECT_EQ(dos().open_handles(), 0u) << "the open never happened";
    }
}

// Of the four ways back from the handler, just the plain far return with carry set ends the
// program; carry alone doesn't. Without a program handler the break ends it as well, and the
// scripted answer goes unused.
INSTANTIATE_TEST_SUITE_P(
    Answers, BreakTest,
    ::testing::Values(BreakCase{"retf2_carry_clear", true, true, {false, false}, true, true},
                      BreakCase{"iret_or_retf2_carry_set", true, true, {true, false}, true, true},
                      BreakCase{"retf_carry_clear", true, true, {false, true}, true, true},
                      BreakCase{"retf_carry_set", true, true, {true, true}, true, false},
                      BreakCase{"no_handler_of_the_programs", true, false, {}, false, false},
                      BreakCase{"break_off", false, true, {true, true}, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DosProtocol, CtrlBreakIsABreakToo) {
    config_.dos.break_on = true;
    boot();
    handlers_.break_answers = {{false, false}};
    // The BIOS puts a zero word into the key buffer for Ctrl-Break, so this must be taken as a
    // break although it isn't the code of Ctrl-C.
    board().type_key(0x0000);
    // Handle 9 isn't open, so the close changes nothing. It is there to give DOS a call at which
    // to notice the break.
    raw({.function = sim::DosFunction::Close, .handle = 9});
    EXPECT_EQ(handlers_.break_calls.size(), 1u);
}

TEST_F(DosProtocol, AReentrantCallIsAbandoned) {
    // A handler that called DOS again would arrive here while the call is in progress.
    struct Reentering final : sim::HandlerCaller {
        sim::Dos* dos = nullptr;
        // Starts as Returned, so the check at the end fails if the handler never ran.
        sim::DosCallEnd inner = sim::DosCallEnd::Returned;
        std::optional<sim::BreakReturn> call_break(FarAddress) override {
            inner = dos->call({.function = sim::DosFunction::Close, .handle = 9}).end;
            // The outer call goes on after this answer, which shows that the refused inner call
            // did it no harm.
            return sim::BreakReturn{};
        }
        std::optional<uint8_t> call_critical_error(FarAddress, const CriticalErrorCall&) override {
            return 3;
        }
    } reentering;
    config_.dos.break_on = true;
    boot();
    // call_break uses this pointer, so it must be set before the key and the call that lead there.
    // The new caller is set after boot(), which installs handlers_.
    reentering.dos = &dos();
    dos().set_handler_caller(&reentering);
    board().type_key(0x2E03);
    EXPECT_EQ(raw({.function = sim::DosFunction::Close, .handle = 9}).end,
              sim::DosCallEnd::Returned);
    EXPECT_EQ(reentering.inner, sim::DosCallEnd::Abandoned);
}

}  // namespace
