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

constexpr FarAddress kBreakHandler{0x0810, 0x0010};
constexpr FarAddress kCriticalHandler{0x0810, 0x0018};

// Answers from a script; an empty script abandons the call.
class ScriptedHandlers final : public sim::HandlerCaller {
public:
    std::optional<sim::BreakReturn> call_break(FarAddress handler) override {
        break_calls.push_back(handler);
        if (break_answers.empty()) return std::nullopt;
        const sim::BreakReturn r = break_answers.front();
        break_answers.pop_front();
        return r;
    }
    std::optional<uint8_t> call_critical_error(FarAddress handler,
                                               const CriticalErrorCall& call) override {
        critical_calls.push_back({handler, call});
        if (critical_answers.empty()) return std::nullopt;
        const uint8_t al = critical_answers.front();
        critical_answers.pop_front();
        return al;
    }

    std::deque<sim::BreakReturn> break_answers;
    std::deque<uint8_t> critical_answers;
    std::vector<FarAddress> break_calls;
    std::vector<std::pair<FarAddress, CriticalErrorCall>> critical_calls;
};

class DosProtocol : public DosDisk {
protected:
    void boot(bool install_break = true, bool install_critical = true) {
        board().dos().set_handler_caller(&handlers_);
        if (install_break) set_vector(0x23, kBreakHandler);
        if (install_critical) set_vector(0x24, kCriticalHandler);
    }
    void set_vector(uint8_t entry, FarAddress a) {
        board().memory().write16(entry * 4u, a.offset);
        board().memory().write16(entry * 4u + 2, a.segment);
    }
    sim::DosReply raw(const sim::DosRequest& request) { return dos().call(request); }
    uint16_t open_file(const std::string& name, uint8_t access = 0) {
        const sim::DosOutcome o = open(name, access);
        EXPECT_TRUE(o.ok()) << name;
        return uint16_t(o.value);
    }

    ScriptedHandlers handlers_;
};

// --- critical errors ------------------------------------------------------------

struct FaultCase {
    const char* name;
    const char* fault;
    // The call that meets it, on a disk with FILE.TXT (1000 bytes) open as handle 5.
    sim::DosRequest request;
    uint8_t ah;
    uint16_t di;
};

void PrintTo(const FaultCase& c, std::ostream* os) {
    *os << c.name;
}

class FaultKindTest : public DosProtocol, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(FaultKindTest, CallsTheHandlerAndFailTurnsIntoError53h) {
    const FaultCase& c = GetParam();
    config_.dos.faults = {*sim::parse_dos_fault(c.fault)};
    put("FILE.TXT", patterned(1000));
    boot();
    if (c.request.handle == 5) {
        ASSERT_EQ(open_file("FILE.TXT", 2), 5);
    }
    handlers_.critical_calls.clear();
    handlers_.critical_answers = {3};

    const sim::DosReply reply = raw(c.request);
    ASSERT_EQ(reply.end, sim::DosCallEnd::Returned);
    EXPECT_EQ(reply.outcome.error, DosError::FailOnInt24);
    ASSERT_EQ(handlers_.critical_calls.size(), 1u);
    const auto& [where, call] = handlers_.critical_calls[0];
    EXPECT_EQ(where, kCriticalHandler) << "the handler in vector 24h";
    EXPECT_EQ(call.ah, c.ah) << "disk error, all answers allowed, area and write bit";
    EXPECT_EQ(call.al, 2) << "drive C:";
    EXPECT_EQ(call.di, c.di);
    EXPECT_EQ(host_file("FILE.TXT"), patterned(1000)) << "a failed call changes nothing";
    EXPECT_EQ(dos().files(), std::vector<std::string>{"FILE.TXT"});
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, FaultKindTest,
    ::testing::Values(
        FaultCase{"read_error_sector_not_found",
                  "read-error@1",
                  {.function = sim::DosFunction::Read, .handle = 5, .count = 10},
                  0x3E,
                  0x08},
        FaultCase{"write_error_write_fault",
                  "write-error@1",
                  {.function = sim::DosFunction::Write, .handle = 5, .count = 10},
                  0x3F,
                  0x0A},
        FaultCase{"not_ready_at_open",
                  "not-ready",
                  {.function = sim::DosFunction::Open, .name = "FILE.TXT"},
                  0x3C,
                  0x02},
        FaultCase{"not_ready_at_create",
                  "not-ready",
                  {.function = sim::DosFunction::Create, .name = "NEW.TXT"},
                  0x3D,
                  0x02},
        FaultCase{"not_ready_at_delete",
                  "not-ready",
                  {.function = sim::DosFunction::Delete, .name = "FILE.TXT"},
                  0x3D,
                  0x02},
        FaultCase{"write_protect_at_create",
                  "write-protect",
                  {.function = sim::DosFunction::Create, .name = "FILE.TXT"},
                  0x3D,
                  0x00},
        FaultCase{"write_protect_at_write",
                  "write-protect",
                  {.function = sim::DosFunction::Write, .handle = 5, .count = 10},
                  0x3F,
                  0x00},
        FaultCase{"write_protect_at_rename",
                  "write-protect",
                  {.function = sim::DosFunction::Rename, .name = "FILE.TXT", .new_name = "B.TXT"},
                  0x3D,
                  0x00}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DosProtocol, WriteProtectLetsReadsThrough) {
    config_.dos.faults = {*sim::parse_dos_fault("write-protect")};
    put("FILE.TXT", patterned(10));
    boot();
    EXPECT_EQ(read(open_file("FILE.TXT"), 10).value, 10u);
    EXPECT_TRUE(handlers_.critical_calls.empty());
}

TEST_F(DosProtocol, BadHandleOrNameFailsBeforeTheDrive) {
    config_.dos.faults = {*sim::parse_dos_fault("not-ready")};
    boot();
    EXPECT_EQ(read(9, 10).error, DosError::InvalidHandle);
    EXPECT_EQ(open("../X").error, DosError::PathNotFound);
    EXPECT_TRUE(handlers_.critical_calls.empty());
}

TEST_F(DosProtocol, TheNthReadCallFaultsNotTheOthers) {
    config_.dos.faults = {*sim::parse_dos_fault("read-error@3")};
    put("FILE.TXT", patterned(100));
    boot();
    const uint16_t h = open_file("FILE.TXT");
    handlers_.critical_answers = {3};
    EXPECT_TRUE(read(h, 10).ok());
    EXPECT_TRUE(read(h, 10).ok());
    EXPECT_EQ(read(h, 10).error, DosError::FailOnInt24);
    EXPECT_EQ(read(h, 10).value, 10u);
    EXPECT_EQ(handlers_.critical_calls.size(), 1u);
}

TEST_F(DosProtocol, RetryRepeatsUntilTheFaultsAttemptsAreUsed) {
    config_.dos.faults = {*sim::parse_dos_fault("read-error@1:2")};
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
    EXPECT_GE(board().clock().now_ns() - before, 2 * sim::kDosDiskFaultNs);
}

TEST_F(DosProtocol, RetryOnAFaultThatStaysCallsTheHandlerAgain) {
    config_.dos.faults = {*sim::parse_dos_fault("not-ready")};
    put("FILE.TXT", patterned(10));
    boot();
    handlers_.critical_answers = {1, 1, 1, 1, 3};
    EXPECT_EQ(open("FILE.TXT").error, DosError::FailOnInt24);
    EXPECT_EQ(handlers_.critical_calls.size(), 5u);
}

TEST_F(DosProtocol, IgnoreGoesOnAsIfNothingHappened) {
    config_.dos.faults = {*sim::parse_dos_fault("write-protect")};
    boot();
    fill_buffer(patterned(8));
    handlers_.critical_answers = {0, 0};
    const sim::DosOutcome created = create("NEW.TXT");
    ASSERT_TRUE(created.ok());
    EXPECT_EQ(write(uint16_t(created.value), 8).value, 8u);
    EXPECT_EQ(host_file("NEW.TXT"), patterned(8));
}

struct AbortCase {
    const char* name;
    bool program_handler;
    uint8_t answer;
};

void PrintTo(const AbortCase& c, std::ostream* os) {
    *os << c.name;
}

class AbortTest : public DosProtocol, public ::testing::WithParamInterface<AbortCase> {};

TEST_P(AbortTest, EndsTheProgramWithoutFinishingTheCall) {
    const AbortCase& c = GetParam();
    config_.dos.faults = {*sim::parse_dos_fault("write-protect")};
    boot(true, c.program_handler);
    handlers_.critical_answers = {c.answer};
    const sim::DosReply reply = raw({.function = sim::DosFunction::Create, .name = "NEW.TXT"});
    EXPECT_EQ(reply.end, sim::DosCallEnd::Terminated);
    EXPECT_EQ(dos().exit_code(), 0);
    EXPECT_EQ(dos().termination(), sim::Termination::CriticalError);
    EXPECT_FALSE(host_file("NEW.TXT"));
    EXPECT_EQ(handlers_.critical_calls.size(), c.program_handler ? 1u : 0u)
        << "DOS's own handler is DOS's business";
}

INSTANTIATE_TEST_SUITE_P(Answers, AbortTest,
                         ::testing::Values(AbortCase{"abort", true, 2},
                                           AbortCase{"unknown_code_7", true, 7},
                                           AbortCase{"no_handler_of_the_programs", false, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DosProtocol, AbandonedHandlerLeavesTheCallAbandoned) {
    config_.dos.faults = {*sim::parse_dos_fault("not-ready")};
    boot();
    const sim::DosReply reply = raw({.function = sim::DosFunction::Open, .name = "X.TXT"});
    EXPECT_EQ(reply.end, sim::DosCallEnd::Abandoned);
    EXPECT_FALSE(dos().exit_code());
}

TEST_F(DosProtocol, OpenErrorFailsEveryOpenWithItsCodeAndNoHandler) {
    config_.dos.faults = {*sim::parse_dos_fault("open-error@5")};
    put("FILE.TXT", patterned(10));
    boot();
    EXPECT_EQ(open("FILE.TXT").error, DosError::AccessDenied);
    EXPECT_EQ(open("NONE.TXT").error, DosError::AccessDenied);
    EXPECT_TRUE(create("NEW.TXT").ok()) << "only opens";
    EXPECT_TRUE(handlers_.critical_calls.empty());
}

// What the program reads is cut, never the host's file: a rehearsal board keeps its copy.
TEST_F(DosProtocol, TruncateCutsTheFileRightAfterItWasMeasured) {
    config_.dos.faults = {*sim::parse_dos_fault("truncate@torvanex.bak:1000")};
    put("TORVANEX.BAK", patterned(131072));
    put("OTHER.BAK", patterned(5000));
    boot();
    const uint16_t other = open_file("OTHER.BAK");
    EXPECT_EQ(seek(other, 2).value, 5000u) << "another file is left alone";
    const uint16_t h = open_file("TORVANEX.BAK");
    EXPECT_EQ(seek(h, 2).value, 131072u) << "the measure sees the whole file";
    seek(h, 0);
    EXPECT_EQ(read(h, 32768).value, 1000u) << "the read after it finds the rest gone";
    EXPECT_EQ(buffer(1000), patterned(1000));
    EXPECT_EQ(host_file("TORVANEX.BAK"), patterned(131072)) << "the host file keeps its bytes";
    EXPECT_EQ(seek(h, 2).value, 1000u) << "once only";
    close(h);
    const uint16_t again = open_file("TORVANEX.BAK");
    EXPECT_EQ(seek(again, 2).value, 1000u) << "cut for the rest of the run, as DOS sees it";
    EXPECT_EQ(dos().file("TORVANEX.BAK"), patterned(1000));
    EXPECT_EQ(host_file("TORVANEX.BAK"), patterned(131072));
}

// --- Ctrl-C ----------------------------------------------------------------------

struct BreakCase {
    const char* name;
    bool break_on;
    bool program_handler;
    sim::BreakReturn back;
    bool handler_called;
    bool goes_on;
};

void PrintTo(const BreakCase& c, std::ostream* os) {
    *os << c.name;
}

class BreakTest : public DosProtocol, public ::testing::WithParamInterface<BreakCase> {};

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
        EXPECT_EQ(handlers_.break_calls.size(), c.handler_called ? 1u : 0u)
            << "the break was taken once";
    } else {
        EXPECT_EQ(reply.end, sim::DosCallEnd::Terminated);
        EXPECT_EQ(dos().exit_code(), 0);
        EXPECT_EQ(dos().termination(), sim::Termination::ControlC);
        EXPECT_EQ(dos().open_handles(), 0u) << "the open never happened";
    }
}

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
    board().type_key(0x0000);
    raw({.function = sim::DosFunction::Close, .handle = 9});
    EXPECT_EQ(handlers_.break_calls.size(), 1u);
}

TEST_F(DosProtocol, AReentrantCallIsAbandoned) {
    // A handler that called DOS again would arrive here while the call is in progress.
    struct Reentering final : sim::HandlerCaller {
        sim::Dos* dos = nullptr;
        sim::DosCallEnd inner = sim::DosCallEnd::Returned;
        std::optional<sim::BreakReturn> call_break(FarAddress) override {
            inner = dos->call({.function = sim::DosFunction::Close, .handle = 9}).end;
            return sim::BreakReturn{};
        }
        std::optional<uint8_t> call_critical_error(FarAddress, const CriticalErrorCall&) override {
            return 3;
        }
    } reentering;
    config_.dos.break_on = true;
    boot();
    reentering.dos = &dos();
    dos().set_handler_caller(&reentering);
    board().type_key(0x2E03);
    EXPECT_EQ(raw({.function = sim::DosFunction::Close, .handle = 9}).end,
              sim::DosCallEnd::Returned);
    EXPECT_EQ(reentering.inner, sim::DosCallEnd::Abandoned);
}

// --- fault texts ----------------------------------------------------------------------

TEST(DosFaultText, ParsesEveryKind) {
    const auto read = sim::parse_dos_fault("read-error@3");
    ASSERT_TRUE(read);
    EXPECT_EQ(read->kind, sim::DosFaultKind::ReadError);
    EXPECT_EQ(read->call, 3u);
    EXPECT_EQ(read->attempts, 1u) << "one failing attempt unless told";
    EXPECT_EQ(sim::parse_dos_fault("write-error@2:5")->attempts, 5u);
    EXPECT_EQ(sim::parse_dos_fault("open-error@4")->code, 4);
    EXPECT_EQ(sim::parse_dos_fault("not-ready")->kind, sim::DosFaultKind::NotReady);
    EXPECT_EQ(sim::parse_dos_fault("write-protect")->kind, sim::DosFaultKind::WriteProtected);
    const auto cut = sim::parse_dos_fault("truncate@TORVANEX.BAK:131071");
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->name, "TORVANEX.BAK");
    EXPECT_EQ(cut->size, 131071u);
}

TEST(DosFaultText, RefusesMalformedOnes) {
    for (const char* text :
         {"", "read-error", "read-error@", "read-error@0", "read-error@x", "read-error@2:0",
          "open-error@0", "open-error@70000", "not-ready@1", "truncate@A.BAK",
          "truncate@../A.BAK:10", "truncate@A.BAK:-1", "program-error@1C000", "Read-Error@1"})
        EXPECT_FALSE(sim::parse_dos_fault(text)) << text;
}

}  // namespace
