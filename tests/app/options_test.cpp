// flashldr-sim's command line: what each option puts into the run, and the
// exit status 2 with a message naming what was wrong.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/board_grammar.h"
#include "app/options.h"

namespace {

// Builds the argument vector a real main would get, with the program name first, and returns what
// the parser made of it. The vector has no null pointer at its end, so the parser must go by the
// count.
app::CommandLine parse(std::vector<std::string> arguments) {
    // Done before the pointers are collected: an insertion moves the strings, and c_str() pointers
    // taken earlier would dangle.
    arguments.insert(arguments.begin(), "flashldr-sim");
    std::vector<const char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(argument.c_str());
    return app::parse_command_line(int(argv.size()), argv.data());
}

TEST(OptionsTest, DefaultsRunInteractiveOnTheDefaultBoard) {
    app::CommandLine line = parse({});
    // The status is optional: unset means the run may go on, and a set one ends the program, even
    // when it is 0 as for --help. The message says why the parse failed.
    ASSERT_FALSE(line.exit_status) << line.message;
    EXPECT_FALSE(line.options.keys.has_value());
    EXPECT_FALSE(line.options.report_file.has_value());
    EXPECT_FALSE(line.options.print_screen);
    // Compares the last part of the path alone, so the test does not depend on the folder the
    // default is placed in.
    EXPECT_EQ(line.options.board_folder.filename(), "board");
    EXPECT_EQ(line.options.board.equipment, sim::kEquipmentColour);
    EXPECT_EQ(line.options.board.video_mode, 0x03);
    EXPECT_EQ(line.options.backend, app::Backend::Exe);
}

TEST(OptionsTest, ScriptedRunOptions) {
    // The key list is one argument: its tokens are split at spaces inside the value, so "down
    // ahead:enter" gives two keys and the options after it are still read as options.
    app::CommandLine line = parse({"--board", "/tmp/b", "--native", "--keys", "down ahead:enter",
                                   "--screen", "--report", "r.json"});
    ASSERT_FALSE(line.exit_status) << line.message;
    EXPECT_EQ(line.options.board_folder, "/tmp/b");
    EXPECT_EQ(line.options.backend, app::Backend::Native);
    ASSERT_TRUE(line.options.keys.has_value());
    ASSERT_EQ(line.options.keys->size(), 2u);
    EXPECT_EQ((*line.options.keys)[1].code, 0x1C0D);
    EXPECT_TRUE((*line.options.keys)[1].ahead);
    EXPECT_TRUE(line.options.print_screen);
    EXPECT_EQ(line.options.report_file, "r.json");
}

TEST(OptionsTest, EmptyKeysIsAScriptedRunWithoutKeys) {
    app::CommandLine line = parse({"--keys", ""});
    ASSERT_FALSE(line.exit_status) << line.message;
    // Whether keys is set decides between scripted and interactive, not whether it holds
    // something. Testing the list for emptiness instead would turn this run into an interactive
    // one.
    ASSERT_TRUE(line.options.keys.has_value()) << "--keys '' must not mean interactive";
    EXPECT_TRUE(line.options.keys->empty());
}

// Real time in the terminal, as fast as the host can when scripted, unless
// --pace says otherwise.
TEST(OptionsTest, PaceDefaultsByModeAndFollowsTheOption) {
    struct Case {
        std::vector<std::string> arguments;
        app::Pace pace;
    };
    // The first two cases show the default of each mode. The last two set the pace against that
    // default, so an explicit --pace has to win over the mode in both directions.
    const Case cases[] = {
        {{}, app::Pace::Real},
        {{"--keys", ""}, app::Pace::Fast},
        {{"--pace", "fast"}, app::Pace::Fast},
        {{"--keys", "", "--pace", "real"}, app::Pace::Real},
    };
    for (const Case& c : cases) {
        app::CommandLine line = parse(c.arguments);
        ASSERT_FALSE(line.exit_status) << line.message;
        EXPECT_EQ(line.options.pace_or_default(), c.pace) << testing::PrintToString(c.arguments);
    }
    // A scripted run is not quiet by itself; the option has to ask for it.
    EXPECT_FALSE(parse({"--keys", ""}).options.quiet);
    EXPECT_TRUE(parse({"--keys", "", "--quiet"}).options.quiet);
}

// An option list with the two bytes it must lead to. Both are whole expected values, so a case
// that sets one also states that the other stays at its default, 0x20 or 0x03.
struct BoardCase {
    const char* name;
    std::vector<std::string> arguments;
    uint8_t equipment;
    uint8_t video_mode;
};

void PrintTo(const BoardCase& c, std::ostream* os) {
    *os << c.name;
}

class BoardOptionTest : public testing::TestWithParam<BoardCase> {};

TEST_P(BoardOptionTest, SetsTheBoardConfig) {
    // Several options may act on one byte, so the result is judged after the whole command line is
    // parsed, not option by option.
    app::CommandLine line = parse(GetParam().arguments);
    ASSERT_FALSE(line.exit_status) << line.message;
    EXPECT_EQ(line.options.board.equipment, GetParam().equipment);
    EXPECT_EQ(line.options.board.video_mode, GetParam().video_mode);
}

// The values are hex without needing a prefix: "13" is mode 0x13. Mono sets both bits of the
// display field, so 0x4D becomes 0x7D; colour sets bit 5 and clears bit 4, so 0xFF becomes 0xEF.
// The two combined cases give the options in opposite orders: --display applies on top of
// --equipment whichever comes first.
INSTANTIATE_TEST_SUITE_P(
    Options, BoardOptionTest,
    testing::Values(
        BoardCase{"display_mono", {"--display", "mono"}, 0x30, 0x03},
        BoardCase{"display_colour", {"--display", "colour"}, 0x20, 0x03},
        BoardCase{"equipment_raw", {"--equipment", "4D"}, 0x4D, 0x03},
        BoardCase{"equipment_0x_prefix", {"--equipment", "0x61"}, 0x61, 0x03},
        // --display changes only bits 4-5 of the byte --equipment gives.
        BoardCase{"display_over_equipment", {"--display", "mono", "--equipment", "4D"}, 0x7D, 0x03},
        BoardCase{"display_colour_over_equipment",
                  {"--equipment", "FF", "--display", "colour"},
                  0xEF,
                  0x03},
        BoardCase{"video_mode_13", {"--video-mode", "13"}, 0x20, 0x13},
        BoardCase{"video_mode_7_on_mono", {"--video-mode", "07", "--display", "mono"}, 0x30, 0x07}),
    [](const auto& info) { return std::string(info.param.name); });

// The board settings the options reach, side by side, so that a case also
// shows an option leaves the others at their defaults.
std::string board_settings(const sim::BoardConfig& c) {
    // Comparing text makes a failure show both boards in full. A setting that is left out here is
    // not compared, so one that gains an option has to be added for the tests below to notice a
    // change in it.
    std::ostringstream out;
    // std::hex and std::dec stay in force until the other is set, so their places in this chain
    // decide how the later numbers read. The casts to int matter for the byte fields: a uint8_t
    // would be written as a character.
    out << std::hex << "equipment=" << int(c.equipment) << " video_mode=" << int(c.video_mode)
        << " mapping=" << sim::flash_mapping_name(c.mapping) << std::dec
        << " memory_kb=" << c.memory_kb << std::hex << " psp_segment=" << c.psp_segment << std::dec
        << " v86=" << c.v86 << " piix.present=" << c.piix.present << std::hex
        << " piix.vendor_device=" << c.piix.vendor_device << " piix.xbcs=" << int(c.piix.xbcs)
        << " piix.config_address=" << c.piix.config_address
        << " flash.id=" << int(c.flash.manufacturer_code) << "/" << int(c.flash.device_code)
        << " flash.vpp=" << c.flash.vpp << " flash.timing=" << app::flash_timing_text(c.flash)
        << " kbc.stuck=" << c.kbc.stuck << " flash.faults=";
    // The stream is still in hex here, so offsets read as they are typed after --fault, apart from
    // letter case. Writing the list in its own order makes a changed order of faults a difference.
    for (const sim::FlashFault& fault : c.flash.faults)
        out << app::flash_fault_name(fault.kind) << "@" << fault.offset << ",";
    // Back to decimal for the disk part, where byte counts, call numbers and sizes follow.
    out << std::dec << " dos.read_only=";
    for (const std::string& name : c.dos.read_only)
        out << name << ",";
    out << " dos.free_bytes=" << c.dos.free_bytes << " dos.break_on=" << c.dos.break_on
        << " dos.handles=" << c.dos.handles << " dos.disk_dir=" << c.dos.disk_dir << " dos.faults=";
    // Writes every field that a disk fault option can set, so a number stored in the wrong field
    // shows: the 5 of "open-error@5" belongs in code, not in call.
    for (const sim::DosFault& fault : c.dos.faults) {
        out << app::dos_fault_name(fault.kind) << "(call " << fault.call << " attempts "
            << fault.attempts << " code " << fault.code << " name " << fault.name << " size "
            << fault.size << "),";
    }
    return out.str();
}

// A disk fault with just its kind set. The other fields keep the defaults of sim::DosFault, so a
// test states the ones its option gives and the parser must leave the rest alone.
sim::DosFault dos_fault(sim::DosFaultKind kind) {
    sim::DosFault fault;
    fault.kind = kind;
    return fault;
}

// An option list and the change it must make to a default board. The expected board starts from
// the same defaults as the parsed one, so the cases need not repeat them.
struct EngineCase {
    const char* name;
    std::vector<std::string> arguments;
    // A plain function pointer, so the lambdas in the table cannot capture. An empty body says
    // that the option spells out the default, as --memory-kb 640 does.
    void (*expect)(sim::BoardConfig& config);  // the change from the default board
};

void PrintTo(const EngineCase& c, std::ostream* os) {
    *os << c.name;
}

class EngineOptionTest : public testing::TestWithParam<EngineCase> {};

// Parses the arguments, applies the expected change to a fresh board and compares the two as text.
// An option that also disturbs some other listed setting fails here, not just one that misses its
// own.
TEST_P(EngineOptionTest, SetsTheBoardConfig) {
    app::CommandLine line = parse(GetParam().arguments);
    ASSERT_FALSE(line.exit_status) << line.message;
    sim::BoardConfig expected;
    GetParam().expect(expected);
    EXPECT_EQ(board_settings(line.options.board), board_settings(expected));
}

// Groups memory, chipset, flash, keyboard controller and disk options, mostly one option per case,
// so that a failing name points at one option. The final case combines several to show that they
// do not overwrite each other.
INSTANTIATE_TEST_SUITE_P(
    Options, EngineOptionTest,
    testing::Values(
        EngineCase{"mapping_exchanged",
                   {"--mapping", "exchanged"},
                   [](sim::BoardConfig& c) { c.mapping = sim::FlashMapping::Exchanged; }},
        EngineCase{"mapping_direct", {"--mapping", "direct"}, [](sim::BoardConfig&) {}},
        EngineCase{"memory_kb_512",
                   {"--memory-kb", "512"},
                   [](sim::BoardConfig& c) { c.memory_kb = 512; }},
        // The PSP at 0800h takes 32 KB and 256 bytes: 33 KB is the smallest block.
        EngineCase{
            "memory_kb_33", {"--memory-kb", "33"}, [](sim::BoardConfig& c) { c.memory_kb = 33; }},
        EngineCase{"memory_kb_640", {"--memory-kb", "640"}, [](sim::BoardConfig&) {}},
        EngineCase{"psp_segment_in_conventional_memory",
                   {"--psp-segment", "2000", "--memory-kb", "200"},
                   [](sim::BoardConfig& c) {
                       // Segment 2000h starts at 128 KB, so the 200 KB block given with it still
                       // reaches past the PSP. With 128 KB the same segment is refused, as a case
                       // of the bad values below shows.
                       c.psp_segment = 0x2000;
                       c.memory_kb = 200;
                   }},
        // Above the block's end: an upper memory block, up to the BIOS ROM.
        EngineCase{"psp_segment_in_an_upper_memory_block",
                   {"--psp-segment", "C000"},
                   [](sim::BoardConfig& c) {
                       // Segment C000h is at 768 KB, beyond the usual 640 KB. With no --memory-kb
                       // given, the end of the block must move as well: 960 KB is F0000h.
                       c.psp_segment = 0xC000;
                       c.memory_kb = 960;
                   }},
        EngineCase{"v86", {"--v86"}, [](sim::BoardConfig& c) { c.v86 = true; }},
        EngineCase{"chipset_id",
                   {"--chipset-id", "7000122E"},
                   [](sim::BoardConfig& c) { c.piix.vendor_device = 0x7000122E; }},
        EngineCase{"chipset_id_0x",
                   {"--chipset-id", "0x00008086"},
                   [](sim::BoardConfig& c) { c.piix.vendor_device = 0x00008086; }},
        EngineCase{
            "no_chipset", {"--no-chipset"}, [](sim::BoardConfig& c) { c.piix.present = false; }},
        // Manufacturer first: the swapped pair is a different chip.
        EngineCase{"flash_id_swapped",
                   {"--flash-id", "9489"},
                   [](sim::BoardConfig& c) {
                       // The value splits in the middle: of "9489" the first two digits go to the
                       // manufacturer and the last two to the device. The lowercase case after
                       // this one, "89d4", changes the device alone.
                       c.flash.manufacturer_code = 0x94;
                       c.flash.device_code = 0x89;
                   }},
        EngineCase{"flash_id_lowercase",
                   {"--flash-id", "89d4"},
                   [](sim::BoardConfig& c) { c.flash.device_code = 0xD4; }},
        EngineCase{"no_vpp", {"--no-vpp"}, [](sim::BoardConfig& c) { c.flash.vpp = false; }},
        EngineCase{"reg4e_44", {"--reg4e", "44"}, [](sim::BoardConfig& c) { c.piix.xbcs = 0x44; }},
        EngineCase{"chip_timing_max",
                   {"--chip-timing", "max"},
                   [](sim::BoardConfig& c) { c.flash.timing_mode = sim::FlashTimingMode::Max; }},
        EngineCase{"chip_timing_spread_default_seed",
                   {"--chip-timing", "spread"},
                   [](sim::BoardConfig& c) {
                       // Spread without a number must give seed 1, so a run that names no seed can
                       // still be repeated.
                       c.flash.timing_mode = sim::FlashTimingMode::Spread;
                       c.flash.seed = 1;
                   }},
        EngineCase{"chip_timing_spread_seed",
                   {"--chip-timing", "spread:90210"},
                   [](sim::BoardConfig& c) {
                       // The part after the colon is decimal: 90210 is stored as that number. A
                       // hex form such as "spread:0x10" is among the refused values below.
                       c.flash.timing_mode = sim::FlashTimingMode::Spread;
                       c.flash.seed = 90210;
                   }},
        // The seed also places where failures stop, under typical times too.
        EngineCase{"chip_timing_typical_seed",
                   {"--chip-timing", "typical:5"},
                   [](sim::BoardConfig& c) { c.flash.seed = 5; }},
        EngineCase{"config_address_carried_bits",
                   {"--config-address", "7F000003"},
                   [](sim::BoardConfig& c) { c.piix.config_address = 0x7F000003; }},
        EngineCase{"kbc_stuck", {"--kbc-stuck"}, [](sim::BoardConfig& c) { c.kbc.stuck = true; }},
        EngineCase{"fault_each_flash_kind",
                   {"--fault", "program-error@0", "--fault", "bad-byte@1FFFF", "--fault", "slow@10",
                    "--fault", "stuck@0x1E000", "--fault", "erase-error@1C000", "--fault",
                    "bad-block@1D000", "--fault", "verify@ABCD", "--fault", "silent@14000"},
                   [](sim::BoardConfig& c) {
                       using K = sim::FlashFaultKind;
                       // Offsets are hex with or without 0x: "slow@10" is byte 16. 1FFFF is the
                       // last byte of the 128 KB chip, and one further, 20000, is refused. The
                       // list follows the command line and is not sorted by offset.
                       c.flash.faults = {{K::ProgramError, 0},     {K::BadByte, 0x1FFFF},
                                         {K::Slow, 0x10},          {K::Stuck, 0x1E000},
                                         {K::EraseError, 0x1C000}, {K::BadBlock, 0x1D000},
                                         {K::Verify, 0xABCD},      {K::Silent, 0x14000}};
                   }},
        // Two faults at one byte stay two faults, in the order given.
        EngineCase{"fault_repeated_at_one_byte",
                   {"--fault", "verify@100", "--fault", "program-error@100"},
                   [](sim::BoardConfig& c) {
                       // Storing faults by offset, or dropping repeats, would lose one of these
                       // two or change their order.
                       c.flash.faults = {{sim::FlashFaultKind::Verify, 0x100},
                                         {sim::FlashFaultKind::ProgramError, 0x100}};
                   }},
        EngineCase{"readonly_twice",
                   {"--readonly", "TORVANEX.BAK", "--readonly", "zl_trvnx.bio"},
                   [](sim::BoardConfig& c) {
                       // The names are stored in the letter case given, and a repeated --readonly
                       // adds to the list instead of replacing it.
                       c.dos.read_only = {"TORVANEX.BAK", "zl_trvnx.bio"};
                   }},
        EngineCase{
            "disk_free_0", {"--disk-free", "0"}, [](sim::BoardConfig& c) { c.dos.free_bytes = 0; }},
        EngineCase{"disk_free_one_short",
                   {"--disk-free", "131071"},
                   [](sim::BoardConfig& c) { c.dos.free_bytes = 131071; }},
        EngineCase{
            "break_on", {"--break", "on"}, [](sim::BoardConfig& c) { c.dos.break_on = true; }},
        EngineCase{"break_off", {"--break", "off"}, [](sim::BoardConfig&) {}},
        EngineCase{
            "fault_each_disk_kind",
            {"--fault", "read-error@3", "--fault", "write-error@1:2", "--fault", "open-error@5",
             "--fault", "not-ready", "--fault", "write-protect", "--fault",
             "truncate@zl_trvnx.bio:1000"},
            [](sim::BoardConfig& c) {
                using K = sim::DosFaultKind;
                // What follows the @ depends on the kind: a call number for read-error and
                // write-error, with attempts after a colon; an error code for open-error; a file
                // name and a size for truncate. Not-ready and write-protect take nothing.
                sim::DosFault read = dos_fault(K::ReadError);
                read.call = 3;
                sim::DosFault write = dos_fault(K::WriteError);
                write.call = 1;
                write.attempts = 2;
                sim::DosFault open = dos_fault(K::OpenError);
                open.code = 5;
                sim::DosFault truncate = dos_fault(K::Truncate);
                truncate.name = "zl_trvnx.bio";
                truncate.size = 1000;
                // The same order as on the command line, including the two kinds without an
                // argument between the others.
                c.dos.faults = {
                    read,    write, open, dos_fault(K::NotReady), dos_fault(K::WriteProtected),
                    truncate};
            }},
        // One option, two devices: each fault goes to the device its kind names.
        EngineCase{"fault_flash_and_disk_mixed",
                   {"--fault", "not-ready", "--fault", "slow@10", "--fault", "read-error@2"},
                   [](sim::BoardConfig& c) {
                       // The flash fault stands between the two disk faults on the command line.
                       // It goes to the flash list, and the disk list closes up with not-ready
                       // still ahead of the read error.
                       c.flash.faults = {{sim::FlashFaultKind::Slow, 0x10}};
                       sim::DosFault read = dos_fault(sim::DosFaultKind::ReadError);
                       read.call = 2;
                       c.dos.faults = {dos_fault(sim::DosFaultKind::NotReady), read};
                   }},
        EngineCase{"everything_at_once",
                   {"--v86", "--no-vpp", "--kbc-stuck", "--reg4e", "44", "--mapping", "exchanged",
                    "--display", "mono"},
                   [](sim::BoardConfig& c) {
                       c.v86 = true;
                       c.flash.vpp = false;
                       c.kbc.stuck = true;
                       c.piix.xbcs = 0x44;
                       c.mapping = sim::FlashMapping::Exchanged;
                       // The default is the colour value, so this shows --display still takes
                       // effect when it comes after options for other devices.
                       c.equipment = sim::kEquipmentMono;
                   }}),
    [](const auto& info) { return std::string(info.param.name); });

// A command line with one value that must be refused, together with the option and the value the
// message has to name.
struct BadValueCase {
    const char* name;
    std::vector<std::string> arguments;
    // The option to blame, which need not be the first one given: with the PSP moved to 2000h, it
    // is --memory-kb 128 that is reported.
    const char* option;
    const char* value;
};

void PrintTo(const BadValueCase& c, std::ostream* os) {
    *os << c.name;
}

class BadBoardValueTest : public testing::TestWithParam<BadValueCase> {};

TEST_P(BadBoardValueTest, Exits2NamingTheOptionAndTheValue) {
    app::CommandLine line = parse(GetParam().arguments);
    // A fatal check, because the next line dereferences the status, which would be undefined if it
    // were unset.
    ASSERT_TRUE(line.exit_status) << "accepted";
    EXPECT_EQ(*line.exit_status, app::kExitUsage);
    EXPECT_NE(line.message.find(GetParam().option), std::string::npos) << line.message;
    // The value is looked for inside single quotes and as it was typed, prefix and letter case
    // included, so a message that prints the parsed number instead does not pass.
    EXPECT_NE(line.message.find(std::string("'") + GetParam().value + "'"), std::string::npos)
        << line.message;
}

// Many values sit just past a limit. 32 KB ends where the PSP at 0800h begins. EFF0h plus the 256
// bytes of a PSP reaches F0000h, so nothing is left below the ROM. 4294967297 is 2^32 + 1 and
// would become 1 if cut to 32 bits. 0C000 has the value of an accepted segment but one digit too
// many. TORVANEX1 has nine characters where a DOS name takes eight. Calls count from 1, so
// read-error@0 can match none.
INSTANTIATE_TEST_SUITE_P(
    Options, BadBoardValueTest,
    testing::Values(
        BadValueCase{"mapping", {"--mapping", "swapped"}, "--mapping", "swapped"},
        BadValueCase{"mapping_case", {"--mapping", "Direct"}, "--mapping", "Direct"},
        BadValueCase{"memory_kb_at_the_psp", {"--memory-kb", "32"}, "--memory-kb", "32"},
        BadValueCase{"memory_kb_above_640", {"--memory-kb", "641"}, "--memory-kb", "641"},
        BadValueCase{"memory_kb_below_a_moved_psp",
                     {"--psp-segment", "2000", "--memory-kb", "128"},
                     "--memory-kb",
                     "128"},
        BadValueCase{"psp_segment_over_dos", {"--psp-segment", "0300"}, "--psp-segment", "0300"},
        BadValueCase{"psp_segment_at_the_rom", {"--psp-segment", "EFF0"}, "--psp-segment", "EFF0"},
        BadValueCase{"psp_segment_5_digits", {"--psp-segment", "0C000"}, "--psp-segment", "0C000"},
        BadValueCase{"memory_kb_suffix", {"--memory-kb", "512K"}, "--memory-kb", "512K"},
        BadValueCase{"memory_kb_negative", {"--memory-kb", "-1"}, "--memory-kb", "-1"},
        BadValueCase{
            "memory_kb_overflow", {"--memory-kb", "4294967297"}, "--memory-kb", "4294967297"},
        BadValueCase{
            "chipset_id_9_digits", {"--chipset-id", "1122E8086"}, "--chipset-id", "1122E8086"},
        BadValueCase{
            "chipset_id_not_hex", {"--chipset-id", "122E808G"}, "--chipset-id", "122E808G"},
        BadValueCase{"flash_id_3_digits", {"--flash-id", "894"}, "--flash-id", "894"},
        BadValueCase{"flash_id_5_digits", {"--flash-id", "89940"}, "--flash-id", "89940"},
        BadValueCase{"reg4e_too_wide", {"--reg4e", "144"}, "--reg4e", "144"},
        BadValueCase{"chip_timing_unknown", {"--chip-timing", "slow"}, "--chip-timing", "slow"},
        BadValueCase{"chip_timing_seed_not_decimal",
                     {"--chip-timing", "spread:0x10"},
                     "--chip-timing",
                     "spread:0x10"},
        BadValueCase{"chip_timing_empty_seed", {"--chip-timing", "max:"}, "--chip-timing", "max:"},
        BadValueCase{"reg4e_empty", {"--reg4e", ""}, "--reg4e", ""},
        BadValueCase{"config_address_not_hex",
                     {"--config-address", "8000380X"},
                     "--config-address",
                     "8000380X"},
        BadValueCase{"fault_past_the_chip",
                     {"--fault", "program-error@20000"},
                     "--fault",
                     "program-error@20000"},
        BadValueCase{"fault_unknown_kind", {"--fault", "melt@10"}, "--fault", "melt@10"},
        BadValueCase{"fault_without_offset", {"--fault", "verify"}, "--fault", "verify"},
        BadValueCase{"fault_empty_offset", {"--fault", "slow@"}, "--fault", "slow@"},
        BadValueCase{
            "readonly_too_long", {"--readonly", "TORVANEX1.BAK"}, "--readonly", "TORVANEX1.BAK"},
        BadValueCase{"readonly_path",
                     {"--readonly", "disk/ZL_TRVNX.BIO"},
                     "--readonly",
                     "disk/ZL_TRVNX.BIO"},
        BadValueCase{"readonly_wildcard", {"--readonly", "*.BAK"}, "--readonly", "*.BAK"},
        BadValueCase{"disk_free_negative", {"--disk-free", "-1"}, "--disk-free", "-1"},
        BadValueCase{"disk_free_units", {"--disk-free", "64K"}, "--disk-free", "64K"},
        BadValueCase{"break_yes", {"--break", "yes"}, "--break", "yes"},
        BadValueCase{"break_upper", {"--break", "ON"}, "--break", "ON"},
        BadValueCase{
            "fault_read_error_call_0", {"--fault", "read-error@0"}, "--fault", "read-error@0"},
        BadValueCase{
            "fault_open_error_no_code", {"--fault", "open-error"}, "--fault", "open-error"},
        BadValueCase{
            "fault_not_ready_argument", {"--fault", "not-ready@1"}, "--fault", "not-ready@1"},
        BadValueCase{"fault_truncate_no_size",
                     {"--fault", "truncate@TORVANEX.BAK"},
                     "--fault",
                     "truncate@TORVANEX.BAK"},
        BadValueCase{"fault_truncate_bad_name",
                     {"--fault", "truncate@A/B:10"},
                     "--fault",
                     "truncate@A/B:10"},
        // Shorter than the field: a digit left out is not a leading zero.
        BadValueCase{"chipset_id_4_digits", {"--chipset-id", "1234"}, "--chipset-id", "1234"},
        BadValueCase{"chipset_id_short_0x", {"--chipset-id", "0x8086"}, "--chipset-id", "0x8086"},
        BadValueCase{"config_address_1_digit", {"--config-address", "1"}, "--config-address", "1"},
        BadValueCase{"reg4e_1_digit", {"--reg4e", "3"}, "--reg4e", "3"},
        BadValueCase{"equipment_1_digit", {"--equipment", "0x7"}, "--equipment", "0x7"},
        BadValueCase{"video_mode_1_digit", {"--video-mode", "7"}, "--video-mode", "7"},
        // A bad one among good ones is still refused.
        BadValueCase{"fault_second_of_two",
                     {"--fault", "slow@10", "--fault", "slow@1G"},
                     "--fault",
                     "slow@1G"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(OptionsTest, AShortHexValueIsToldTheFieldWidth) {
    // The first entry spells out the pair type because the loop takes its element type from it;
    // the entries in bare braces are then converted to that type.
    for (auto [arguments, said] :
         {std::pair<std::vector<std::string>, const char*>{
              {"--chipset-id", "1234"}, "4 hex digits, the field takes exactly 8"},
          {{"--config-address", "1"}, "1 hex digit, the field takes exactly 8"},
          {{"--reg4e", "0x4"}, "1 hex digit, the field takes exactly 2"}}) {
        app::CommandLine line = parse(arguments);
        ASSERT_TRUE(line.exit_status) << arguments[0] << " " << arguments[1] << " accepted";
        // The count leaves out the 0x prefix, so "0x4" is one digit, and the wording changes
        // between "digit" and "digits".
        EXPECT_NE(line.message.find(said), std::string::npos) << line.message;
    }
}

// An option that takes a value takes the next argument, whatever it is;
// one that looks like an option means the value was left out.
struct MissingValueCase {
    // Becomes the last part of the test's name, so it has to be unique in its table and made of
    // letters, digits and underscores.
    const char* name;
    std::vector<std::string> arguments;
    const char* option;  // named in the message
};
void PrintTo(const MissingValueCase& c, std::ostream* os) {
    *os << c.name;
}

class MissingValueTest : public testing::TestWithParam<MissingValueCase> {};

TEST_P(MissingValueTest, Exits2NamingTheOption) {
    app::CommandLine line = parse(GetParam().arguments);
    ASSERT_TRUE(line.exit_status) << "accepted";
    EXPECT_EQ(*line.exit_status, app::kExitUsage);
    // The colon and space tie the message to the option that lacks its value. For "--reg4e --board
    // b" it must blame --reg4e, and mentioning --board somewhere is not enough.
    EXPECT_NE(line.message.find(std::string(GetParam().option) + ": "), std::string::npos)
        << line.message;
}

// Three ways to lack a value: another option follows, the value is empty, or the command line
// ends. The empty cases are for file and folder names; --keys accepts an empty list, so it is here
// just with an option behind it.
INSTANTIATE_TEST_SUITE_P(
    Options, MissingValueTest,
    testing::Values(
        MissingValueCase{"board_before_native", {"--board", "--native", "--keys", ""}, "--board"},
        MissingValueCase{"report_before_screen", {"--report", "--screen"}, "--report"},
        MissingValueCase{"trace_before_keys", {"--trace", "--keys", ""}, "--trace"},
        MissingValueCase{"exe_before_keys", {"--keys", "", "--exe", "--native"}, "--exe"},
        MissingValueCase{"keys_before_report", {"--keys", "--report", "r.json"}, "--keys"},
        MissingValueCase{"fault_before_flag", {"--fault", "--no-vpp"}, "--fault"},
        MissingValueCase{"reg4e_before_board", {"--reg4e", "--board", "b"}, "--reg4e"},
        MissingValueCase{"board_empty", {"--board", ""}, "--board"},
        MissingValueCase{"report_empty", {"--report", ""}, "--report"},
        MissingValueCase{"trace_empty", {"--trace", ""}, "--trace"},
        MissingValueCase{"png_empty", {"--png", ""}, "--png"},
        MissingValueCase{"png_before_keys", {"--png", "--keys", ""}, "--png"},
        MissingValueCase{"board_last", {"--board"}, "--board"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(OptionsTest, AValueThatOnlyStartsWithADashIsAValue) {
    // One leading dash is not enough to look like an option. Both "-b" and the key list "- enter"
    // begin with one and must be taken as values; a check of the first character alone would
    // refuse them.
    app::CommandLine line = parse({"--board", "-b", "--keys", "- enter", "--trace", "t.txt"});
    ASSERT_FALSE(line.exit_status) << line.message;
    EXPECT_EQ(line.options.board_folder, "-b");
    EXPECT_EQ(line.options.keys->size(), 2u) << "'-' is the minus key";
    EXPECT_EQ(line.options.trace_file, "t.txt");
}

TEST(OptionsTest, FaultTakesOneValuePerOccurrence) {
    app::CommandLine line = parse({"--fault", "slow@10", "verify@20"});
    ASSERT_TRUE(line.exit_status) << "the second value was taken as a fault";
    EXPECT_EQ(*line.exit_status, app::kExitUsage);
    // With --fault satisfied by "slow@10", the next word is a stray argument, and the message has
    // to name that word instead of the fault before it.
    EXPECT_NE(line.message.find("verify@20"), std::string::npos) << line.message;
}

// Errors for which one piece of text in the message is enough, be it an option, a value or a key
// token. The stricter cases above ask for the option and the quoted value together.
struct ErrorCase {
    const char* name;
    std::vector<std::string> arguments;
    const char* named;  // what the message must name
};

void PrintTo(const ErrorCase& c, std::ostream* os) {
    *os << c.name;
}

class OptionErrorTest : public testing::TestWithParam<ErrorCase> {};

TEST_P(OptionErrorTest, Exits2NamingTheProblem) {
    app::CommandLine line = parse(GetParam().arguments);
    ASSERT_TRUE(line.exit_status) << "accepted";
    EXPECT_EQ(*line.exit_status, app::kExitUsage);
    // Looks for the text anywhere in the message, with or without quotes around it.
    EXPECT_NE(line.message.find(GetParam().named), std::string::npos) << line.message;
}

// "130" is valid hex but has three digits where a byte takes two. A bad key is named by its token,
// not by the whole list: "enterr" out of "down enterr", and "ahead:f13" with its prefix. The case
// with --native and --exe is about the pair, and its message must name --native.
INSTANTIATE_TEST_SUITE_P(
    Options, OptionErrorTest,
    testing::Values(ErrorCase{"unknown_option", {"--colour"}, "--colour"},
                    ErrorCase{"display_value", {"--display", "green"}, "green"},
                    ErrorCase{"equipment_not_hex", {"--equipment", "3G"}, "3G"},
                    ErrorCase{"equipment_too_wide", {"--equipment", "130"}, "130"},
                    ErrorCase{"video_mode_empty", {"--video-mode", ""}, "--video-mode"},
                    ErrorCase{"video_mode_missing_value", {"--video-mode"}, "--video-mode"},
                    ErrorCase{"bad_key_token", {"--keys", "down enterr"}, "enterr"},
                    ErrorCase{"bad_ahead_token", {"--keys", "ahead:f13"}, "ahead:f13"},
                    ErrorCase{"native_and_exe", {"--native", "--exe", "X.EXE"}, "--native"},
                    ErrorCase{"pace_value", {"--pace", "slow"}, "slow"},
                    ErrorCase{"stray_argument", {"board"}, "board"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(OptionsTest, HelpExits0WithTheUsage) {
    app::CommandLine line = parse({"--help"});
    // Help sets a status although nothing is wrong, so a caller that tests whether the status is
    // set stops here as it does for an error.
    ASSERT_TRUE(line.exit_status);
    EXPECT_EQ(*line.exit_status, app::kExitOk);
    // Besides options, the list holds words without dashes, such as piix_4e and a20, which the
    // usage must mention too. An option added to the parser is not checked for until it is added
    // here.
    for (const char* option :
         {"--board",      "--native",    "--exe",         "--display",      "--equipment",
          "--video-mode", "--keys",      "--screen",      "--report",       "--trace",
          "--mapping",    "--memory-kb", "--v86",         "--chipset-id",   "--no-chipset",
          "--flash-id",   "--no-vpp",    "--chip-timing", "--reg4e",        "--config-address",
          "--kbc-stuck",  "--fault",     "piix_4e",       "config_address", "a20",
          "flash_mode",   "chip_timing"}) {
        // Not a fatal check, so one run reports all the words the usage lacks.
        EXPECT_NE(line.message.find(option), std::string::npos) << option;
    }
}

TEST(OptionsTest, ExeNamesTheProgramAndAMissingOneIsRefused) {
    // The path has to lead to a real DOS program at parse time, because the parser opens the file
    // and does not leave that to the run.
    app::CommandLine line = parse({"--exe", FLASHLDR_EXE_PATH, "--keys", ""});
    ASSERT_FALSE(line.exit_status) << line.message;
    EXPECT_EQ(line.options.backend, app::Backend::Exe);
    EXPECT_EQ(line.options.exe_file, FLASHLDR_EXE_PATH);

    app::CommandLine missing = parse({"--exe", "/nonexistent/OTHER.EXE"});
    ASSERT_TRUE(missing.exit_status);
    EXPECT_EQ(*missing.exit_status, app::kExitUsage);
    EXPECT_NE(missing.message.find("/nonexistent/OTHER.EXE"), std::string::npos) << missing.message;

    // Files that are no DOS program: refused before anything runs.
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("flashldr-options-" + std::to_string(getpid()));
    // The process id in the folder name keeps test processes that run side by side from writing
    // over each other's files.
    std::filesystem::create_directories(folder);
    struct NotAProgram {
        const char* name;
        std::string contents;
        // The reason the message must give. All three files end in the same status, so this text
        // is what shows which check refused the file.
        const char* said;
    };
    // Each file is meant to fail one check. The text file is longer than an MZ header, so its
    // signature is what gives it away. SHORT.EXE has the signature and nothing more. BIG.EXE
    // starts correctly but is two bytes over 1 MB, more than real mode can address below the 1 MB
    // line.
    const NotAProgram files[] = {
        {"TEXT.EXE", "root:x:0:0:root:/root:/bin/bash\nbin:x:1:1:bin:/bin:/sbin/nologin\n",
         "no MZ signature"},
        {"SHORT.EXE", "MZ", "shorter than an MZ header"},
        {"BIG.EXE", "MZ" + std::string(0x100000, '\x90'), "more than a DOS program"},
    };
    for (const NotAProgram& file : files) {
        // The temporary stream is closed at the end of this statement, so the contents are on disk
        // before the parser opens the file.
        std::ofstream(folder / file.name, std::ios::binary) << file.contents;
        app::CommandLine refused = parse({"--exe", (folder / file.name).string()});
        ASSERT_TRUE(refused.exit_status) << file.name << " accepted";
        EXPECT_EQ(*refused.exit_status, app::kExitUsage);
        EXPECT_NE(refused.message.find(file.said), std::string::npos) << refused.message;
    }
    std::filesystem::remove_all(folder);
}

}  // namespace
