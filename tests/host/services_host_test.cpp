// The host machine services called directly, with a board bound and no
// loader thread: what each one does to the board.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

#include "loader/machine/host/binding.h"
#include "loader/machine/host/handlers.h"
#include "loader/machine/services.h"
#include "sim/board.h"

namespace {

using sim::TraceKind;

// The services are free functions that take no board, so they act on whichever one is bound. SetUp
// binds the fixture's board before each test, and TearDown unbinds it while the board still
// exists, so no binding is left pointing at a destroyed object.
class ServicesTest : public ::testing::Test {
protected:
    void SetUp() override {
        board_.trace().keep_all();
        host::bind(&board_);
    }
    void TearDown() override { host::bind(nullptr); }

    // Needs at least one recorded event, as back() on an empty list is undefined. Call it after a
    // service that leaves a trace entry.
    const sim::TraceEvent& last_event() { return board_.trace().events().back(); }

    sim::Board board_;
};

// The service call is wrapped in a function so that the test body can mask interrupts before it
// runs.
struct BiosCall {
    const char* name;
    std::function<void(sim::Board&)> call;
};

void PrintTo(const BiosCall& c, std::ostream* os) {
    *os << c.name;
}

class BiosCallTest : public ServicesTest, public ::testing::WithParamInterface<BiosCall> {};

TEST_P(BiosCallTest, ReturnsWithInterruptsEnabled) {
    // read_key needs a key here: with none typed and no session to wait in, it throws ProgramEnd
    // instead of returning. The other calls do not depend on it.
    board_.type_key(0x1C0D);
    disable_interrupts();
    // Confirms that the flag really was clear, so finding it set afterwards can be credited to the
    // call under test.
    ASSERT_FALSE(interrupts_enabled());
    GetParam().call(board_);
    EXPECT_TRUE(board_.cpu().interrupt_flag) << "the backend's `int; sti`";
}

INSTANTIATE_TEST_SUITE_P(
    Calls, BiosCallTest,
    ::testing::Values(BiosCall{"get_video_mode", [](auto&) { get_video_mode(); }},
                      BiosCall{"set_video_mode", [](auto&) { set_video_mode(0x03); }},
                      BiosCall{"read_key", [](auto&) { read_key(); }},
                      BiosCall{"key_waiting", [](auto&) { key_waiting(); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ServicesTest, OtherServicesLeaveTheInterruptFlagAlone) {
    disable_interrupts();
    port_write8(0x3D4, 0x0E);
    io_delay();
    put_cell(0xB800, 0, 0x1B20);
    write_vector(0x23, FarPointer{0x0010, 0x0810});
    read_equipment_byte();
    EXPECT_FALSE(board_.cpu().interrupt_flag);
    enable_interrupts();
    EXPECT_TRUE(interrupts_enabled());
}

TEST_F(ServicesTest, BiosVideoCallsReachTheBios) {
    set_video_mode(0x07);
    EXPECT_EQ(board_.video_mode(), 0x07);
    EXPECT_EQ(last_event().what, "int10.00");
    EXPECT_EQ(get_video_mode(), 0x07);
    EXPECT_EQ(last_event().what, "int10.0F");
}

TEST_F(ServicesTest, KeysComeOutInOrderAndKeyWaitingRemovesNone) {
    EXPECT_FALSE(key_waiting());
    board_.type_key(0x5000);
    board_.type_key(0x0231);
    // Asked twice on purpose: a check that consumed the key would leave the reads below one short
    // or out of order.
    EXPECT_TRUE(key_waiting());
    EXPECT_TRUE(key_waiting());
    EXPECT_EQ(read_key(), 0x5000);
    EXPECT_EQ(read_key(), 0x0231);
    EXPECT_FALSE(key_waiting());
}

TEST_F(ServicesTest, ReadKeyWithNoKeyAndNoSessionEndsWaiting) {
    try {
        read_key();
        FAIL() << "read_key returned without a key";
    } catch (const host::ProgramEnd& end) {
        EXPECT_EQ(end.end, sim::RunEnd::WaitingForKey);
    }
}

TEST_F(ServicesTest, EquipmentByteIsReadFromTheBiosDataArea) {
    board_.memory().write8(0x410, 0x6F);
    EXPECT_EQ(read_equipment_byte(), 0x6F);
}

TEST_F(ServicesTest, VectorsAreOffsetWordThenSegmentWordAtFourTimesTheEntry) {
    // Entry 24h occupies 90h to 93h. The dwords on both sides, 8Ch for 23h and 94h for 25h, are
    // saved first so that a write of the wrong width or place shows up.
    const uint32_t break_vector = board_.memory().read32(0x8C);
    const uint32_t after = board_.memory().read32(0x94);
    write_vector(0x24, FarPointer{0x1234, 0xABCD});
    EXPECT_EQ(board_.memory().read8(0x90), 0x34);
    EXPECT_EQ(board_.memory().read8(0x91), 0x12);
    EXPECT_EQ(board_.memory().read8(0x92), 0xCD);
    EXPECT_EQ(board_.memory().read8(0x93), 0xAB);
    EXPECT_EQ(board_.memory().read32(0x8C), break_vector) << "neighbours untouched";
    EXPECT_EQ(board_.memory().read32(0x94), after);

    // The reverse direction: the dword's low word, 6996h, is the offset and its high word, 5AA5h,
    // the segment.
    board_.memory().write32(0x8C, 0x5AA56996);
    const FarPointer p = read_vector(0x23);
    EXPECT_EQ(p.offset, 0x6996);
    EXPECT_EQ(p.segment, 0x5AA5);
}

TEST_F(ServicesTest, PutCellStoresAt16TimesSegmentPlusTwiceTheCell) {
    // B800h x 16 is B8000h, and cell 81 adds 162 bytes, or A2h, giving B80A2h. Below, cell 1999
    // adds F9Eh to B0000h, the last cell of an 80 x 25 screen.
    put_cell(0xB800, 81, 0x1B41);
    EXPECT_EQ(board_.memory().read8(0xB80A2), 0x41) << "character low";
    EXPECT_EQ(board_.memory().read8(0xB80A3), 0x1B) << "attribute high";
    put_cell(0xB000, 1999, 0x0742);
    EXPECT_EQ(board_.memory().read16(0xB0F9E), 0x0742);
}

TEST_F(ServicesTest, PortServicesAreBusCyclesOfTheirWidth) {
    struct Expected {
        TraceKind kind;
        uint8_t width;
        uint32_t port;
        uint32_t value;
    };
    port_write8(0x3D4, 0x0F);
    EXPECT_EQ(port_read8(0x3D4), 0x0F);
    // The address written to CF8h has the enable bit set and selects bus 0, device 7, function 0,
    // register 00h. It must come before the read at CFCh, which returns the register selected
    // last.
    port_write32(0xCF8, 0x80003800);
    EXPECT_EQ(port_read32(0xCFC), 0x122E8086u) << "the PIIX's identity at register 00h";
    io_delay();
    // One entry per service call above, in call order. The last is io_delay, seen on the bus as a
    // 16-bit write to port EBh.
    const Expected expected[] = {{TraceKind::PortWrite, 1, 0x3D4, 0x0F},
                                 {TraceKind::PortRead, 1, 0x3D4, 0x0F},
                                 {TraceKind::PortWrite, 4, 0xCF8, 0x80003800},
                                 {TraceKind::PortRead, 4, 0xCFC, 0x122E8086},
                                 {TraceKind::PortWrite, 2, 0xEB, 0}};
    const auto& events = board_.trace().events();
    // A fatal check, because the loop indexes the expected table by event number and would run
    // past its end if there were more events.
    ASSERT_EQ(events.size(), std::size(expected));
    for (size_t i = 0; i < events.size(); ++i) {
        SCOPED_TRACE("event " + std::to_string(i));
        EXPECT_EQ(events[i].kind, expected[i].kind);
        EXPECT_EQ(events[i].width, expected[i].width);
        EXPECT_EQ(events[i].address, expected[i].port);
        if (i != 4) {  // the delay write's value is any
            EXPECT_EQ(events[i].value, expected[i].value);
        }
    }
}

TEST_F(ServicesTest, TerminateRecordsTheCodeAndEndsTheRun) {
    try {
        terminate_program(0);
        FAIL() << "terminate_program returned";
    } catch (const host::ProgramEnd& end) {
        EXPECT_EQ(end.end, sim::RunEnd::Exited);
    }
    EXPECT_EQ(board_.dos().exit_code(), 0);
    EXPECT_EQ(last_event().what, "int21.4C");
}

TEST_F(ServicesTest, HaltStopsTheProcessor) {
    try {
        halt_processor();
        FAIL() << "halt_processor returned";
    } catch (const host::ProgramEnd& end) {
        EXPECT_EQ(end.end, sim::RunEnd::Halted);
    }
    EXPECT_TRUE(board_.cpu().halted);
}

TEST_F(ServicesTest, MemoryTopIsThePspWordAtOffsetTwo) {
    board_.dos().create_psp(0x1234, 0x9FC0);
    EXPECT_EQ(memory_top(0x1234), 0x9FC0);
    // Overwriting the word, at 1234h x 16 + 2 = 12342h, and asking again shows that memory_top
    // reads memory each time and does not keep the value given to create_psp.
    board_.memory().write16(0x12342, 0x4321);
    EXPECT_EQ(memory_top(0x1234), 0x4321);
}

TEST_F(ServicesTest, NoBoardBoundIsAnError) {
    host::bind(nullptr);
    EXPECT_THROW(port_read8(0x60), std::logic_error);
}

// For PSP 0A5Ch the sum is A6Ch x 16 = A6C0h, plus 6000h, which makes 106C0h.
struct LoadCase {
    const char* name;
    uint16_t psp;
    uint32_t image_end;  // (PSP + 10h) x 16 + 6000h
};

void PrintTo(const LoadCase& c, std::ostream* os) {
    *os << c.name;
}

// Does not build on ServicesTest because the board must be constructed with each case's PSP. The
// body therefore binds and unbinds its own board, and its checks are non-fatal so that a failed
// one still reaches the unbinding.
class LoadTest : public ::testing::TestWithParam<LoadCase> {};

TEST_P(LoadTest, ImageEndsOneNominalModuleAboveThePsp) {
    const LoadCase& c = GetParam();
    sim::BoardConfig config;
    config.psp_segment = c.psp;
    sim::Board board(config);
    board.trace().keep_all();
    host::bind(&board);
    EXPECT_EQ(entry_psp_segment(), c.psp);
    EXPECT_EQ(load_image_end(), c.image_end);
    EXPECT_EQ(load_image_end() % 16, 0u) << "ProgramState ends on a paragraph";
    for (Handler h :
         {Handler::IgnoreBreak, Handler::FailCriticalError, Handler::RetryCriticalError}) {
        const FarPointer p = handler_address(h);
        EXPECT_EQ(p.segment, c.psp + 0x10) << "in the program's code segment";
        EXPECT_LT(uint32_t(p.segment) * 16 + p.offset, c.image_end) << "inside the load image";
    }
    host::bind(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Psps, LoadTest,
                         ::testing::Values(LoadCase{"psp_0800h", 0x0800, 0xE100},
                                           LoadCase{"psp_1000h", 0x1000, 0x16100},
                                           LoadCase{"psp_0A5Ch", 0x0A5C, 0x106C0}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- the handlers' DOS protocol answers ---------------------------------------------

TEST(Handlers, AnswerAsDosExpects) {
    EXPECT_EQ(host::ignore_break(), host::BreakAnswer::Continue);
    EXPECT_EQ(host::fail_critical_error(), 3) << "action code 3: Fail";
    EXPECT_EQ(host::retry_critical_error(), 1) << "action code 1: Retry";
}

// The answers the simulated DOS gets on the native backend: each handler's
// code as DOS runs it through either vector. ignore_break's RETF 2 in 24h
// leaves AL, the drive (here C:, 02h), which DOS takes as Abort.
struct HandlerCase {
    // An empty optional stands for a vector that does not point at one of the program's handlers.
    // The cases here all expect an answer.
    Handler handler;
    const char* name;
    std::optional<host::BreakAnswer> on_break;
    std::optional<uint8_t> on_critical_error;
};

TEST(Handlers, VectorsAreAnsweredByTheHandlerTheyPointAt) {
    constexpr uint16_t kPsp = 0x0800;
    constexpr uint8_t kDriveC = 0x02;
    const HandlerCase cases[] = {
        {Handler::IgnoreBreak, "ignore_break", host::BreakAnswer::Continue, kDriveC},
        {Handler::FailCriticalError, "fail_critical_error", host::BreakAnswer::Continue, 3},
        {Handler::RetryCriticalError, "retry_critical_error", host::BreakAnswer::Continue, 1},
    };
    for (const HandlerCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each handler makes a round trip: to its address, back to the handler, then to its name
        // and its answers through both vectors. On a break the three answer alike; on a critical
        // error they differ.
        const FarPointer p = host::handler_pointer(kPsp, c.handler);
        EXPECT_EQ(host::handler_at(kPsp, p), c.handler);
        EXPECT_STREQ(host::handler_name(c.handler), c.name);
        EXPECT_EQ(host::answer_break(kPsp, p), c.on_break);
        EXPECT_EQ(host::answer_critical_error(kPsp, p, kDriveC), c.on_critical_error);
        // The pointer's segment is 0810h, while a program with PSP 0900h has its code at 0910h, so
        // the same address matches nothing there.
        EXPECT_EQ(host::handler_at(0x0900, p), std::nullopt) << "another program's segment";
    }
    // Addresses outside the program give no answer at all, not a default one. FarPointer lists the
    // offset first, so the second one is F000:FF53.
    const FarPointer dos_default{0x0456, 0x0290};
    EXPECT_EQ(host::answer_critical_error(kPsp, dos_default, kDriveC), std::nullopt);
    EXPECT_EQ(host::answer_break(kPsp, FarPointer{0xFF53, 0xF000}), std::nullopt);
}

// Comparing offsets is enough, as the three share one segment. handler_at could not tell two
// handlers apart if they had the same address.
TEST(Handlers, EachHasItsOwnAddress) {
    const FarPointer a = host::handler_pointer(0x0800, Handler::IgnoreBreak);
    const FarPointer b = host::handler_pointer(0x0800, Handler::FailCriticalError);
    const FarPointer c = host::handler_pointer(0x0800, Handler::RetryCriticalError);
    EXPECT_NE(a.offset, b.offset);
    EXPECT_NE(b.offset, c.offset);
    EXPECT_NE(a.offset, c.offset);
}

}  // namespace
