// The flash routines' bus protocol, access by access, from the board's trace:
// the delay write after every single access and none inside bulk runs or
// 8042 waits, the configuration address, the probe's sequence, the cache
// flush points, the erase order and addresses, programming, the rollback,
// register 4Eh written back last and the interrupt flag.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "loader/flash/flash.h"
#include "loader/machine/host/binding.h"
#include "loader/state/program_state.h"
#include "sim/board.h"
#include "tests/loader/access_trace.h"
#include "tests/loader/bound_board.h"

namespace {

using access_trace::hex;
using bound_board::BoundBoardTest;
using bound_board::kBootBlock;
using bound_board::kImageBytes;
using bound_board::pattern;
using Steps = std::vector<std::string>;

constexpr uint8_t kReg4e = 0x03;  // the board's 4Eh before the program runs
constexpr uint32_t kLatchAfterProbe = 0x8000384C;

Steps join(std::initializer_list<Steps> parts) {
    Steps all;
    for (const Steps& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// enable_a20 twice: the last wait of the first call runs straight into the
// first wait of the second, with nothing between them to tell them apart.
const Steps kA20Twice = {"wait 64h",     "out8 64h D1h", "wait 64h",     "out8 60h DFh", "wait 64h",
                         "out8 64h D1h", "wait 64h",     "out8 60h DFh", "wait 64h"};

// The opening of read_flash, compare_flash and write_flash, ending in its flush.
Steps flash_setup(uint8_t reg4e = kReg4e) {
    return join({kA20Twice,
                 {"limits", "in32 0CF8h -> " + hex(kLatchAfterProbe, 8),
                  "out32 0CF8h " + hex(kLatchAfterProbe, 8), "in8 0CFEh -> " + hex(reg4e, 2),
                  "out8 0CFEh " + hex(reg4e | 0x44, 2), "flush"}});
}

std::string restore_4e(uint8_t reg4e = kReg4e) {
    return "out8 0CFEh " + hex(reg4e, 2);
}

std::string erase(uint32_t address) {
    return "erase " + hex(address, 8);
}
std::string program(uint32_t first, uint32_t last) {
    return "program " + hex(first, 8) + "-" + hex(last, 8);
}
std::string bulk(uint32_t address, uint32_t bytes) {
    return "bulk " + hex(address, 8) + "+" + hex(bytes);
}
std::string read_array_at(uint32_t address) {
    return "wr8 " + hex(address, 8) + " FFh";
}

class FlashProtocolTest : public BoundBoardTest {
protected:
    void make_board(const std::function<void(sim::BoardConfig&)>& configure = {}) {
        BoundBoardTest::make_board([&](sim::BoardConfig& config) {
            // Short busy times keep the trace small: two status reads a byte (each
            // read and its delay write take 1.25 us of bus time), a few dozen an erase.
            config.flash.timing.program_ns = 2'000;
            config.piix.xbcs = kReg4e;
            if (configure) configure(config);
        });
    }

    // Runs `routine` with the trace read as it goes; `collapse` condenses
    // programs and erases into single steps.
    access_trace::AccessTrace& traced(bool collapse, const std::function<void()>& routine) {
        tap_ = std::make_unique<access_trace::TraceTap>(*board_, collapse);
        host::bind(board_.get(), tap_.get());
        routine();
        access_trace::AccessTrace& trace = tap_->finish();
        host::bind(board_.get());
        return trace;
    }

    std::unique_ptr<access_trace::TraceTap> tap_;
};

void expect_no_delay_findings(const access_trace::AccessTrace& trace) {
    const access_trace::DelayFindings& d = trace.delays();
    EXPECT_EQ(d.missing, Steps{}) << d.missing_count << " accesses without their delay write";
    EXPECT_EQ(d.extra, Steps{}) << d.extra_count << " delay writes nothing owed";
    EXPECT_EQ(d.wrong_width, 0u) << "the delay write is a 16-bit write to 0EBh";
}

// --- enable_a20 and the configuration address --------------------------------------------

TEST_F(FlashProtocolTest, EnableA20WaitsWithoutDelaysAndDelaysAfterEachWrite) {
    struct Case {
        const char* name;
        bool stuck;
        bool key_waiting;  // a keystroke in the output buffer, interrupts masked
        bool ok;
        Steps steps;
    };
    const Steps kReady = {"wait 64h", "out8 64h D1h", "wait 64h", "out8 60h DFh", "wait 64h"};
    const Case cases[] = {
        {"controller_ready", false, false, true, kReady},
        // Bit 0 is the output buffer: a key waiting there does not fill the input buffer.
        {"key_in_the_output_buffer", false, true, true, kReady},
        // D1h goes out although the buffer never emptied; DFh does not.
        {"input_buffer_never_empties", true, false, false, {"wait 64h", "out8 64h D1h"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        make_board([&](sim::BoardConfig& config) { config.kbc.stuck = c.stuck; });
        if (c.key_waiting) {
            board_->cpu().interrupt_flag = false;
            board_->type_key(0x1E61);
        }
        bool ok = !c.ok;
        access_trace::AccessTrace& trace = traced(false, [&] { ok = enable_a20(); });
        EXPECT_EQ(ok, c.ok);
        EXPECT_EQ(trace.steps(), c.steps);
        expect_no_delay_findings(trace);
        if (c.stuck) {
            EXPECT_EQ(trace.wait_lengths(), std::vector<uint64_t>{65536})
                << "the wait gives up after 65,536 status reads";
        }
        if (c.key_waiting) {
            EXPECT_NE(board_->kbc().output_queued(), 0u) << "the key is not read";
        }
        EXPECT_EQ(tap_->unmasked_accesses(), 0u) << "interrupts are masked before the first read";
        EXPECT_FALSE(board_->cpu().interrupt_flag);
        EXPECT_EQ(board_->a20_enabled(), c.ok);
    }
}

TEST_F(FlashProtocolTest, WriteEnableCarriesLatchBitsAndPutsRegister4eBack) {
    // The program keeps the latch's bits 30-24 and 1-0; the part reads them
    // as 0 whatever was written there, so what it carries is always 0.
    struct Case {
        const char* name;
        uint32_t latch;    // the address port before the program, as asked for
        uint32_t reads;    // what the program reads back from it
        uint8_t reg4e;     // register 4Eh before the program
        uint32_t written;  // the register 4Ch address the program must write
        uint8_t enabled;   // 4Eh with bits 44h set
    };
    const Case cases[] = {
        {"latch_clear", 0x00000000, 0x00000000, 0x03, 0x8000384C, 0x47},
        {"reserved_bits_read_0", 0x7F000003, 0x00000000, 0x03, 0x8000384C, 0x47},
        {"enable_bus_device_function_register_dropped", 0xABCDEF01, 0x80CDEF00, 0x03, 0x8000384C,
         0x47},
        {"reg_4e_already_44h", 0x00000000, 0x00000000, 0x44, 0x8000384C, 0x44},
        {"reg_4e_other_bits_kept", 0x00000002, 0x00000000, 0x83, 0x8000384C, 0xC7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        make_board([&](sim::BoardConfig& config) {
            config.piix.config_address = c.latch;
            config.piix.xbcs = c.reg4e;
        });
        uint8_t saved = 0;
        uint8_t while_enabled = 0;
        access_trace::AccessTrace& trace = traced(false, [&] {
            saved = bios_write_enable();
            while_enabled = board_->piix_register(0x4E);
            bios_write_restore(saved);
        });
        EXPECT_EQ(saved, c.reg4e);
        EXPECT_EQ(while_enabled, c.enabled);
        EXPECT_EQ(trace.steps(),
                  (Steps{"in32 0CF8h -> " + hex(c.reads, 8), "out32 0CF8h " + hex(c.written, 8),
                         "in8 0CFEh -> " + hex(c.reg4e, 2), "out8 0CFEh " + hex(c.enabled, 2),
                         "out8 0CFEh " + hex(c.reg4e, 2)}));
        expect_no_delay_findings(trace);
        EXPECT_EQ(board_->piix_register(0x4E), c.reg4e);
        EXPECT_EQ(board_->config_address(), c.written) << "the address port is not set back";
    }
}

// --- probe_board ---------------------------------------------------------------------------

// One mapping test at `address`: the array read, Clear Status, Program Setup,
// the byte itself, the wait, Read Array; `tail` is what follows the wait.
Steps mapping_test(uint32_t address, uint8_t own, const std::string& wait, const Steps& tail) {
    const std::string a = hex(address, 8);
    return join({{"rd8 " + a + " -> " + hex(own, 2), "wr8 " + a + " 50h", "wr8 " + a + " 40h",
                  "wr8 " + a + " " + hex(own, 2), wait},
                 tail});
}
// The tail of a test that programs: Read Array, then the byte read back.
Steps read_back(uint32_t address, uint8_t value) {
    return {read_array_at(address), "rd8 " + hex(address, 8) + " -> " + hex(value, 2)};
}

TEST_F(FlashProtocolTest, ProbeMakesExactlyTheIdentifyAndMappingTestAccesses) {
    constexpr uint32_t kFirst = 0xFFFEE000;
    constexpr uint32_t kSecond = 0xFFFFE000;
    constexpr uint32_t kUntouched = 0xDEAD;  // swap_mask before the probe
    // The bytes at chip 0E000h (main block) and 1E000h (boot block).
    struct Own {
        uint8_t main;
        uint8_t boot;
    };
    struct Case {
        const char* name;
        sim::FlashMapping mapping;
        bool vpp;
        std::vector<sim::FlashFault> faults;
        uint32_t latch;
        uint8_t reg4e;
        uint32_t register_00;  // the configuration addresses the probe must write
        uint32_t register_4c;
        Steps (*tests)(Own);  // from the first mapping test's array read to 4Eh
        ProbeOutcome outcome;
        uint32_t swap_mask;
        bool chip_ready;  // and so in read-array mode afterwards
    };
    const Case cases[] = {
        {"direct_80h_then_boot_block_90h",
         sim::FlashMapping::Direct,
         true,
         {},
         0,
         0x03,
         0x80003800,
         0x8000384C,
         [](Own o) {
             return join(
                 {mapping_test(kFirst, o.main, "poll FFFEE000h x2 -> 80h",
                               read_back(kFirst, o.main)),
                  mapping_test(kSecond, o.boot, "rd8 FFFFE000h -> 90h", {read_array_at(kSecond)})});
         },
         ProbeOutcome::Identified,
         0,
         true},
        {"exchanged_boot_block_90h_then_80h_latch_left_elsewhere",
         sim::FlashMapping::Exchanged,
         true,
         {},
         0x80CDEF00,
         0x47,
         0x80003800,
         0x8000384C,
         [](Own o) {
             return join(
                 {mapping_test(kFirst, o.boot, "rd8 FFFEE000h -> 90h", {read_array_at(kFirst)}),
                  mapping_test(kSecond, o.main, "poll FFFFE000h x2 -> 80h",
                               read_back(kSecond, o.main))});
         },
         ProbeOutcome::Identified,
         0x10000,
         true},
        // Both tests run; the status refuses the board whatever its mapping.
        {"no_vpp_98h_twice",
         sim::FlashMapping::Direct,
         false,
         {},
         0,
         0x03,
         0x80003800,
         0x8000384C,
         [](Own o) {
             return join(
                 {mapping_test(kFirst, o.main, "rd8 FFFEE000h -> 98h", {read_array_at(kFirst)}),
                  mapping_test(kSecond, o.boot, "rd8 FFFFE000h -> 98h", {read_array_at(kSecond)})});
         },
         ProbeOutcome::VppOff,
         kUntouched,
         true},
        // A weak byte in the main block answers 90h like the boot block: two
        // refusals, no mapping.
        {"direct_program_error_at_0e000h_two_refusals",
         sim::FlashMapping::Direct,
         true,
         {{sim::FlashFaultKind::ProgramError, 0x0E000}},
         0,
         0x03,
         0x80003800,
         0x8000384C,
         [](Own o) {
             return join(
                 {mapping_test(kFirst, o.main, "poll FFFEE000h x2 -> 90h", {read_array_at(kFirst)}),
                  mapping_test(kSecond, o.boot, "rd8 FFFFE000h -> 90h", {read_array_at(kSecond)})});
         },
         ProbeOutcome::MappingUnclear,
         kUntouched,
         true},
        // A clean status over a byte that reads back wrong is no answer; the
        // misread is spent in the probe, not in the next Backup.
        {"exchanged_verify_misread_at_0e000h",
         sim::FlashMapping::Exchanged,
         true,
         {{sim::FlashFaultKind::Verify, 0x0E000}},
         0,
         0x03,
         0x80003800,
         0x8000384C,
         [](Own o) {
             return join(
                 {mapping_test(kFirst, o.boot, "rd8 FFFEE000h -> 90h", {read_array_at(kFirst)}),
                  mapping_test(kSecond, o.main, "poll FFFFE000h x2 -> 80h",
                               read_back(kSecond, uint8_t(~o.main)))});
         },
         ProbeOutcome::MappingUnclear,
         kUntouched,
         true},
        // Never ready: the whole bound, the Read Array ignored, no second test.
        {"direct_stuck_at_0e000h_no_second_test",
         sim::FlashMapping::Direct,
         true,
         {{sim::FlashFaultKind::Stuck, 0x0E000}},
         0,
         0x03,
         0x80003800,
         0x8000384C,
         [](Own o) {
             return mapping_test(
                 kFirst, o.main, "poll FFFEE000h x65536 -> 00h",
                 {read_array_at(kFirst), "note flash: write while busy ignored at 0000E000h"});
         },
         ProbeOutcome::MappingUnclear,
         kUntouched,
         false},
        // The second test's wait gives up: the chip is still busy when the probe ends.
        {"exchanged_slow_at_0e000h_second_wait_gives_up",
         sim::FlashMapping::Exchanged,
         true,
         {{sim::FlashFaultKind::Slow, 0x0E000}},
         0,
         0x03,
         0x80003800,
         0x8000384C,
         [](Own o) {
             return join(
                 {mapping_test(kFirst, o.boot, "rd8 FFFEE000h -> 90h", {read_array_at(kFirst)}),
                  mapping_test(kSecond, o.main, "poll FFFFE000h x65536 -> 00h",
                               {read_array_at(kSecond),
                                "note flash: write while busy ignored at 0000E000h"})});
         },
         ProbeOutcome::MappingUnclear,
         kUntouched,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        make_board([&](sim::BoardConfig& config) {
            config.mapping = c.mapping;
            config.flash.vpp = c.vpp;
            config.flash.faults = c.faults;
            config.piix.config_address = c.latch;
            config.piix.xbcs = c.reg4e;
        });
        const std::vector<uint8_t> before = chip();
        state.swap_mask = kUntouched;
        ProbeOutcome outcome = ProbeOutcome::ForeignBoard;
        access_trace::AccessTrace& trace = traced(false, [&] { outcome = probe_board(); });
        EXPECT_EQ(outcome, c.outcome);
        EXPECT_EQ(state.swap_mask, c.swap_mask) << "set only from two answers that agree";
        const Steps expected = join({
            kA20Twice,
            {"limits", "in32 0CF8h -> " + hex(c.latch, 8), "out32 0CF8h " + hex(c.register_00, 8),
             "in32 0CFCh -> 122E8086h", "in32 0CF8h -> " + hex(c.register_00, 8),
             "out32 0CF8h " + hex(c.register_4c, 8), "in8 0CFEh -> " + hex(c.reg4e, 2),
             "out8 0CFEh " + hex(c.reg4e | 0x44, 2)},
            {"wr8 FFFE0000h 90h", "rd8 FFFE0000h -> 89h", "rd8 FFFE0001h -> 94h",
             "wr8 FFFE0000h FFh"},
            c.tests(Own{before[0x0E000], before[0x1E000]}),
            {"out8 0CFEh " + hex(c.reg4e, 2)},
        });
        EXPECT_EQ(trace.steps(), expected) << "no cache flush in the probe";
        const Steps ran = trace.steps();
        const bool second = std::find_if(ran.begin(), ran.end(), [](const std::string& s) {
                                return s.starts_with("rd8 FFFFE000h");
                            }) != ran.end();
        const Steps undelayed =
            second ? Steps{"rd8 FFFEE000h", "rd8 FFFFE000h"} : Steps{"rd8 FFFEE000h"};
        EXPECT_EQ(trace.delays().missing, undelayed)
            << "each mapping test's array read is a single access without a delay";
        EXPECT_EQ(trace.delays().extra, Steps{});
        EXPECT_EQ(tap_->unmasked_accesses(), 0u);
        EXPECT_TRUE(board_->cpu().interrupt_flag) << "enabled as the last step";
        EXPECT_EQ(board_->piix_register(0x4E), c.reg4e);
        EXPECT_EQ(chip(), before) << "programming a byte with its own value changes nothing";
        EXPECT_EQ(board_->flash_in_read_array(), c.chip_ready);
    }
}

TEST_F(FlashProtocolTest, ProbeRefusalsStopWhereTheyMust) {
    struct Case {
        const char* name;
        std::function<void(sim::BoardConfig&)> configure;
        Steps tail;  // after A20, limits and the register 00h address
    };
    const Case cases[] = {
        {"no_chipset",
         [](sim::BoardConfig& c) { c.piix.present = false; },
         {"in32 0CFCh -> FFFFFFFFh"}},
        {"identifier_bytes_swapped",
         [](sim::BoardConfig& c) {
             c.flash.manufacturer_code = 0x94;
             c.flash.device_code = 0x89;
         },
         {"in32 0CFCh -> 122E8086h", "in32 0CF8h -> 80003800h", "out32 0CF8h 8000384Ch",
          "in8 0CFEh -> 03h", "out8 0CFEh 47h", "wr8 FFFE0000h 90h", "rd8 FFFE0000h -> 94h",
          "rd8 FFFE0001h -> 89h", "wr8 FFFE0000h FFh", "out8 0CFEh 03h"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        make_board(c.configure);
        ProbeOutcome outcome = ProbeOutcome::Identified;
        access_trace::AccessTrace& trace = traced(false, [&] { outcome = probe_board(); });
        EXPECT_EQ(outcome, ProbeOutcome::ForeignBoard);
        EXPECT_EQ(trace.steps(),
                  join({kA20Twice,
                        {"limits", "in32 0CF8h -> 00000000h", "out32 0CF8h 80003800h"},
                        c.tail}));
        expect_no_delay_findings(trace);
        EXPECT_TRUE(board_->cpu().interrupt_flag);
        EXPECT_EQ(board_->piix_register(0x4E), kReg4e);
    }
}

// --- read_flash and compare_flash ------------------------------------------------------------

TEST_F(FlashProtocolTest, ReadAndCompareFlushOnceThenRunInBulk) {
    constexpr uint32_t kNoChange = 0xFFFFFFFF;
    struct Case {
        const char* name;
        sim::FlashMapping mapping;
        bool compare;
        uint32_t flip;  // image offset changed before the compare
        Steps runs;
        bool equal;
    };
    const Case cases[] = {
        {"read_direct",
         sim::FlashMapping::Direct,
         false,
         kNoChange,
         {bulk(0xFFFF0000, 0x10000), bulk(0xFFFE0000, 0x10000)},
         true},
        {"read_exchanged",
         sim::FlashMapping::Exchanged,
         false,
         kNoChange,
         {bulk(0xFFFE0000, 0x10000), bulk(0xFFFF0000, 0x10000)},
         true},
        {"compare_equal_exchanged",
         sim::FlashMapping::Exchanged,
         true,
         kNoChange,
         {bulk(0xFFFE0000, 0x10000), bulk(0xFFFF0000, 0x10000)},
         true},
        {"compare_first_half_differs_second_half_untouched",
         sim::FlashMapping::Direct,
         true,
         0x10,
         {bulk(0xFFFF0000, 0x14)},
         false},
        {"compare_boot_block_range_differs",
         sim::FlashMapping::Direct,
         true,
         0xE000,
         {bulk(0xFFFF0000, 0xE004)},
         false},
        {"compare_last_dword_differs",
         sim::FlashMapping::Exchanged,
         true,
         0x1FFFF,
         {bulk(0xFFFE0000, 0x10000), bulk(0xFFFF0000, 0x10000)},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        make_board([&](sim::BoardConfig& config) { config.mapping = c.mapping; });
        ASSERT_EQ(probe_board(), ProbeOutcome::Identified);
        read_flash();
        if (c.flip != kNoChange) set_buffer(c.flip, uint8_t(buffer(c.flip) ^ 0x01));
        bool equal = true;
        access_trace::AccessTrace& trace = traced(true, [&] {
            if (c.compare)
                equal = compare_flash();
            else
                read_flash();
        });
        EXPECT_EQ(equal, c.equal);
        EXPECT_EQ(trace.steps(), join({flash_setup(), c.runs, {restore_4e()}}))
            << "one flush, before the first bulk run; 4Eh written back last";
        expect_no_delay_findings(trace);
        EXPECT_EQ(tap_->unmasked_accesses(), 0u);
        EXPECT_TRUE(board_->cpu().interrupt_flag) << "enabled as the last step";
        EXPECT_EQ(board_->piix_register(0x4E), kReg4e);
        if (!c.compare) {
            for (uint32_t i = 0; i < kImageBytes; ++i)
                ASSERT_EQ(buffer(i), chip()[i ^ 0x10000]) << "image offset " << std::hex << i;
        }
    }
}

// --- write_flash ---------------------------------------------------------------------------

// The three erases of step 4, in their order, under the board's swap_mask.
std::vector<uint32_t> write_erases(uint32_t swap) {
    return {0xFFFFD000 ^ swap, 0xFFFFC000 ^ swap, 0xFFFE0000 ^ swap};
}

const std::vector<uint32_t> kRollbackErases = {0xFFFE0000, 0xFFFEC000, 0xFFFED000,
                                               0xFFFF0000, 0xFFFFC000, 0xFFFFD000};

// Set-up, save, the short image's flush when one moved, the three erases.
Steps write_opening(uint32_t swap, bool short_image) {
    Steps steps = join({flash_setup(), {bulk(0xFFFE0000, 0x20000), "flush"}});
    if (short_image) steps.push_back("flush");
    for (uint32_t a : write_erases(swap))
        steps.push_back(erase(a));
    return steps;
}

// Both programming passes complete, the Read Array ending them, the verify
// up to `second_half_verified` bytes of the image's second half.
Steps programmed_and_verified(uint32_t swap, uint32_t second_half_verified) {
    return {program(0xFFFF0000 ^ swap, 0xFFFFDFFF ^ swap),
            program(0xFFFE0000 ^ swap, 0xFFFEFFFF ^ swap),
            read_array_at(0xFFFEFFFF ^ swap),
            "flush",
            bulk(0xFFFF0000 ^ swap, 0xE000),
            bulk(0xFFFE0000 ^ swap, second_half_verified),
            "flush"};
}

// The rollback: Read Array, the six erases, then one pass per entry of
// `compares` (what each pass's comparison read), then 4Eh.
Steps rollback(const Steps& compares) {
    Steps steps = {read_array_at(0xFFFE0000)};
    for (uint32_t a : kRollbackErases)
        steps.push_back(erase(a));
    for (const std::string& compare : compares) {
        const Steps pass = {"flush",
                            "wr8 FFFE0000h 50h",
                            program(0xFFFE0000, 0xFFFFFFFF),
                            read_array_at(0xFFFFFFFF),
                            "flush",
                            compare};
        steps.insert(steps.end(), pass.begin(), pass.end());
    }
    steps.push_back(restore_4e());
    return steps;
}

// The delay writes nothing owed: the second after each erase's Read Array and
// after each rollback pass's.
Steps doubled_delays(uint32_t swap, bool rolled_back, size_t passes) {
    Steps steps;
    for (uint32_t a : write_erases(swap))
        steps.push_back(read_array_at(a));
    if (!rolled_back) return steps;
    for (uint32_t a : kRollbackErases)
        steps.push_back(read_array_at(a));
    for (size_t p = 0; p < passes; ++p)
        steps.push_back(read_array_at(0xFFFFFFFF));
    return steps;
}

struct WriteCase {
    const char* name;
    sim::FlashMapping mapping;
    uint32_t size;
};

void PrintTo(const WriteCase& c, std::ostream* os) {
    *os << c.name;
}

class WriteProtocolTest : public FlashProtocolTest,
                          public ::testing::WithParamInterface<WriteCase> {};

TEST_P(WriteProtocolTest, FlushesErasesAndProgramsInOrder) {
    const WriteCase& w = GetParam();
    make_board([&](sim::BoardConfig& c) { c.mapping = w.mapping; });
    ASSERT_EQ(probe_board(), ProbeOutcome::Identified);
    const uint32_t swap = state.swap_mask;
    const std::vector<uint8_t> before = chip();
    for (uint32_t k = 0; k < w.size; ++k)
        set_buffer(k, pattern(k, 0x77));
    state.image_size = w.size;
    WriteOutcome outcome = WriteOutcome::RolledBack;
    access_trace::AccessTrace& trace = traced(true, [&] { outcome = write_flash(); });
    EXPECT_EQ(outcome, WriteOutcome::Written);
    EXPECT_EQ(trace.steps(), join({write_opening(swap, w.size != kImageBytes),
                                   programmed_and_verified(swap, 0x10000),
                                   {restore_4e()}}));
    EXPECT_EQ(trace.delays().missing, Steps{}) << trace.delays().missing_count;
    EXPECT_EQ(trace.delays().extra, doubled_delays(swap, false, 0))
        << "two delay writes after each erase's Read Array, none after its dword read";
    EXPECT_EQ(tap_->boot_block_writes(), 0u) << "the boot block is never written";
    EXPECT_EQ(tap_->unmasked_accesses(), 0u);
    EXPECT_FALSE(board_->cpu().interrupt_flag) << "write_flash returns with interrupts masked";
    EXPECT_EQ(board_->piix_register(0x4E), kReg4e);
    EXPECT_TRUE(board_->flash_in_read_array());
    const uint32_t gap = kImageBytes - w.size;
    for (uint32_t c = 0; c < kImageBytes; ++c) {
        const uint32_t i = c ^ 0x10000;
        const uint8_t expected = c >= kBootBlock ? before[c]
                                 : i >= gap      ? pattern(i - gap, 0x77)
                                                 : 0xFF;
        ASSERT_EQ(chip()[c], expected) << "chip offset " << std::hex << c;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Images, WriteProtocolTest,
    testing::Values(WriteCase{"full_direct", sim::FlashMapping::Direct, 0x20000},
                    WriteCase{"full_exchanged", sim::FlashMapping::Exchanged, 0x20000},
                    WriteCase{"64k_direct", sim::FlashMapping::Direct, 0x10000},
                    WriteCase{"1k_exchanged", sim::FlashMapping::Exchanged, 0x400}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FlashProtocolTest, RollbackErasesSixBlocksThenProgramsTheWholeWindowPerPass) {
    struct Case {
        const char* name;
        sim::FlashMapping mapping;
        bool vpp;
        std::vector<sim::FlashFault> faults;
        Steps programming;  // from the first program to the failure
        Steps compares;     // one per rollback pass; empty: the bound's passes
    };
    const Steps kRestored = {bulk(0xFFFE0000, 0x20000)};
    const Case cases[] = {
        {"program_error_pass_1",
         sim::FlashMapping::Direct,
         true,
         {{sim::FlashFaultKind::ProgramError, 0x10005}},
         {program(0xFFFF0000, 0xFFFF0005)},
         kRestored},
        // VPP gone after the probe: every erase and program fails; nothing
        // changed, so the first pass compares equal.
        {"no_vpp_at_the_first_byte",
         sim::FlashMapping::Direct,
         false,
         {},
         {program(0xFFFF0000, 0xFFFF0000)},
         kRestored},
        {"verify_difference_in_the_second_half_only",
         sim::FlashMapping::Exchanged,
         true,
         {{sim::FlashFaultKind::Verify, 0x00100}},
         programmed_and_verified(0x10000, 0x104),
         kRestored},
        // The rollback's first program of chip 00100h fails: the pass compares
        // different there, and the next pass programs everything again.
        {"rollback_pass_fails_once",
         sim::FlashMapping::Direct,
         true,
         {{sim::FlashFaultKind::ProgramError, 0x10005},
          {sim::FlashFaultKind::ProgramError, 0x00100}},
         {program(0xFFFF0000, 0xFFFF0005)},
         {bulk(0xFFFE0000, 0x104), bulk(0xFFFE0000, 0x20000)}},
        {"worn_out_cell_reaches_the_bound",
         sim::FlashMapping::Direct,
         true,
         {{sim::FlashFaultKind::BadByte, 0x00200}},
         {program(0xFFFF0000, 0xFFFFDFFF), program(0xFFFE0000, 0xFFFE0200)},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        make_board([&](sim::BoardConfig& config) {
            config.mapping = c.mapping;
            config.flash.faults = c.faults;
        });
        ASSERT_EQ(probe_board(), ProbeOutcome::Identified);
        board_->flash().set_vpp(c.vpp);
        const uint32_t swap = state.swap_mask;
        const std::vector<uint8_t> before = chip();
        for (uint32_t k = 0; k < kImageBytes; ++k)
            set_buffer(k, pattern(k, 0x33));
        state.image_size = kImageBytes;
        WriteOutcome outcome = WriteOutcome::Written;
        access_trace::AccessTrace& trace = traced(true, [&] { outcome = write_flash(); });

        const Steps steps = trace.steps();
        Steps compares = c.compares;
        const bool bound = compares.empty();
        if (bound) {
            // Four passes, each comparing different at the cell, then the bound.
            size_t passes = 0;
            for (const std::string& s : steps)
                passes += s == "wr8 FFFE0000h 50h";
            EXPECT_EQ(passes, 4u) << "one Clear Status opens each rollback pass";
            compares.assign(passes, bulk(0xFFFE0000, 0x204));
        }
        EXPECT_EQ(steps, join({write_opening(swap, false), c.programming, rollback(compares)}));
        EXPECT_EQ(trace.delays().missing, Steps{}) << trace.delays().missing_count;
        EXPECT_EQ(trace.delays().extra, doubled_delays(swap, true, compares.size()));
        EXPECT_EQ(tap_->unmasked_accesses(), 0u) << "masked through the whole rollback";
        EXPECT_FALSE(board_->cpu().interrupt_flag);
        EXPECT_EQ(board_->piix_register(0x4E), kReg4e);
        EXPECT_TRUE(board_->flash_in_read_array());
        std::vector<uint8_t> expected = before;
        if (bound) {
            // Erased, then programmed with the saved byte and failed part way:
            // some of the bits the saved byte clears, never all of them.
            const uint8_t cell = chip()[0x00200];
            EXPECT_EQ(cell & before[0x00200], before[0x00200]) << "a program only clears bits";
            EXPECT_NE(cell, before[0x00200]) << "the worn-out cell never takes the byte";
            expected[0x00200] = cell;
            EXPECT_EQ(outcome, WriteOutcome::NotPutBack);
        } else {
            EXPECT_EQ(outcome, WriteOutcome::RolledBack);
        }
        EXPECT_EQ(chip(), expected) << "the flash holds what it held";
    }
}

}  // namespace
