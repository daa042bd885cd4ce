/*
 * Turns argv into a CommandLine: either filled Options, or an exit status with the message to
 * print. The work has two stages: the add_* functions bind CLI11 options to the raw fields of
 * Arguments (a few flags go straight into Options), and after the parse the take_* functions check
 * those strings and convert them. Board options come from one table that drives both registration
 * and application, so its row order, not the command line's, decides which value takes effect
 * first. Problems travel back as strings, and the first one found ends the work with the usage
 * status.
 */
#include "app/options.h"

#include <CLI/CLI.hpp>

#include <fstream>
#include <map>
#include <sstream>
#include <system_error>

#include "app/board_grammar.h"
#include "app/key_tokens.h"
#include "app/vga_font.h"

#ifndef FLASHLDR_DEFAULT_BOARD_DIR
// A relative folder, so it is looked up from the working directory unless the build defines
// another.
#define FLASHLDR_DEFAULT_BOARD_DIR "board"
#endif
#ifndef FLASHLDR_EXE_PATH
// Has to be a string literal, also when the build defines it: add_backend_options joins it to the
// neighbouring literals of the --exe help text.
#define FLASHLDR_EXE_PATH "FLASHLDR.EXE"
#endif

namespace app {
namespace {

// Bits 4 and 5 of the equipment byte. Its complement, CFh, keeps the other six bits when the
// display changes.
constexpr uint8_t kEquipmentVideoBits = 0x30;

// Lets width_hint count digits alone: "0x1C0D" gives "1C0D", four digits. A bare "0x" gives "",
// which the caller has to expect.
std::string without_hex_prefix(std::string value) {
    if (value.starts_with("0x") || value.starts_with("0X")) value.erase(0, 2);
    return value;
}

// Shared by the two-digit options. The field is two hex digits wide, so the number fits the byte
// and the cast drops nothing.
std::optional<uint8_t> parse_hex_byte(const std::string& value) {
    auto number = parse_hex_field(value, 2);
    if (!number) return std::nullopt;
    return uint8_t(*number);
}

// Writes the whole byte, display bits included, so it has to run before apply_display or it would
// undo that choice. Like the other setters built on an optional, it leaves the config as it was
// when the value is refused.
bool apply_equipment(const std::string& value, sim::BoardConfig& config) {
    auto byte = parse_hex_byte(value);
    if (byte) config.equipment = *byte;
    return byte.has_value();
}

// Sets only the video bits, so that it combines with --equipment.
bool apply_display(const std::string& value, sim::BoardConfig& config) {
    // Has no initial value: the two accepted branches set it, and the last one returns before it
    // is read.
    uint8_t bits;
    if (value == "colour" || value == "color") {
        bits = sim::kEquipmentColour;
    } else if (value == "mono") {
        bits = sim::kEquipmentMono;
    } else {
        return false;
    }
    // Clears the two video bits before setting the new ones; a plain OR could not go from
    // monochrome (11b) back to colour (10b). With equipment 6Dh and mono: 6Dh & CFh = 4Dh, then
    // 4Dh | 30h = 7Dh.
    config.equipment = uint8_t((config.equipment & ~kEquipmentVideoBits) | bits);
    return true;
}

bool apply_video_mode(const std::string& value, sim::BoardConfig& config) {
    auto byte = parse_hex_byte(value);
    if (byte) config.video_mode = *byte;
    return byte.has_value();
}

// The names of the mappings are known to parse_flash_mapping alone; an empty result means a
// refused value and leaves the mapping already in the config.
bool apply_mapping(const std::string& value, sim::BoardConfig& config) {
    auto mapping = parse_flash_mapping(value);
    if (mapping) config.mapping = *mapping;
    return mapping.has_value();
}

// Conventional memory ends at 640 KB; the block must hold at least the PSP.
constexpr uint32_t kConventionalKb = 640;
// A paragraph is 16 bytes, so 1024 / 16 = 64. Segments count paragraphs, which lets the checks
// below compare KB figures with segment values directly.
constexpr uint32_t kParagraphsPerKb = 64;
// The PSP takes 256 bytes, which makes 16 paragraphs (10h).
constexpr uint32_t kPspParagraphs = sim::kPspBytes / 16;

// DOS's own code and stack lie below the lowest PSP; an upper memory block
// ends where the BIOS ROM begins.
constexpr uint32_t kLowestPsp = sim::kDosKernelSegment + sim::kDosStackTop / 16;
// With the BIOS ROM at F000h this is 61440 / 64 = 960 KB.
constexpr uint32_t kUpperMemoryEndKb = uint32_t(sim::kBiosRomSegment) / kParagraphsPerKb;

// The memory top follows the PSP: a PSP at or above the block's end is one
// DOS put into an upper memory block, which runs up to the BIOS ROM.
bool apply_psp_segment(const std::string& value, sim::BoardConfig& config) {
    // Kept wider than 16 bits until it has passed the checks: FFFFh + 10h is 1000Fh here and is
    // refused, where 16-bit arithmetic would wrap round to 000Fh and look small.
    auto segment = parse_hex_field(value, 4);
    // The optional is tested first, since the other two conditions read through it. The last one
    // uses >= so that at least one paragraph remains between the end of the PSP and the BIOS ROM.
    if (!segment || *segment < kLowestPsp ||
        *segment + kPspParagraphs >= uint32_t(sim::kBiosRomSegment)) {
        return false;
    }
    config.psp_segment = uint16_t(*segment);
    // Compares the block's end with the end of the PSP, not its start. For a 640 KB block and a
    // PSP at C800h: 640 * 64 = A000h, which is not above C810h, so the block's end moves up to the
    // BIOS ROM. A PSP at 0800h ends at 0810h and leaves memory_kb alone.
    if (config.memory_kb * kParagraphsPerKb <= *segment + kPspParagraphs)
        config.memory_kb = kUpperMemoryEndKb;
    return true;
}

// Checks against the PSP already in the config, so --psp-segment has to be applied first. With the
// PSP at 0800h, 32 KB is refused (2048 paragraphs against 2064) and 33 KB is accepted (2112). With
// a PSP in upper memory no N passes, because 640 KB is the ceiling.
bool apply_memory_kb(const std::string& value, sim::BoardConfig& config) {
    const std::optional<uint64_t> kb = parse_decimal(value);
    // The ceiling is tested before the multiplication, so a huge 64-bit number is turned away
    // before its product could overflow.
    if (!kb || *kb > kConventionalKb ||
        *kb * kParagraphsPerKb <= config.psp_segment + kPspParagraphs) {
        return false;
    }
    config.memory_kb = uint32_t(*kb);
    return true;
}

// A flag's setter: the string it gets is "" and is ignored, and there is nothing to refuse, so it
// returns true. The other flags' setters follow the same pattern.
bool apply_v86(const std::string&, sim::BoardConfig& config) {
    config.v86 = true;
    return true;
}

// The four bytes go in as one dword, as a 32-bit read of register 00h gives them: in 122E8086 the
// device is 122Eh and the vendor 8086h.
bool apply_chipset_id(const std::string& value, sim::BoardConfig& config) {
    auto dword = parse_hex_field(value, 8);
    if (dword) config.piix.vendor_device = *dword;
    return dword.has_value();
}

bool apply_no_chipset(const std::string&, sim::BoardConfig& config) {
    config.piix.present = false;
    return true;
}

// One four-digit value carries both codes, manufacturer first: 8994 splits into 89h (shifted down
// by 8) and 94h (the low byte, which the cast keeps). Both are set or neither is.
bool apply_flash_id(const std::string& value, sim::BoardConfig& config) {
    auto codes = parse_hex_field(value, 4);
    if (!codes) return false;
    config.flash.manufacturer_code = uint8_t(*codes >> 8);
    config.flash.device_code = uint8_t(*codes);
    return true;
}

bool apply_no_vpp(const std::string&, sim::BoardConfig& config) {
    config.flash.vpp = false;
    return true;
}

// Unlike the setters that get an optional back, this hands the flash settings to the parser, which
// writes them itself; only its verdict is passed on.
bool apply_chip_timing(const std::string& value, sim::BoardConfig& config) {
    return parse_flash_timing(value, config.flash);
}

bool apply_reg4e(const std::string& value, sim::BoardConfig& config) {
    auto byte = parse_hex_byte(value);
    if (byte) config.piix.xbcs = *byte;
    return byte.has_value();
}

bool apply_config_address(const std::string& value, sim::BoardConfig& config) {
    auto dword = parse_hex_field(value, 8);
    if (dword) config.piix.config_address = *dword;
    return dword.has_value();
}

bool apply_kbc_stuck(const std::string&, sim::BoardConfig& config) {
    config.kbc.stuck = true;
    return true;
}

// The flash chip's kinds take a chip offset, the disk's their own argument;
// the kind names don't overlap, so each parser refuses the other's.
bool apply_fault(const std::string& value, sim::BoardConfig& config) {
    if (auto fault = parse_flash_fault(value)) {
        // Appends, so that repeated --fault options add up in the order given. The same holds for
        // the disk's list below.
        config.flash.faults.push_back(*fault);
        return true;
    }
    if (auto fault = parse_dos_fault(value)) {
        config.dos.faults.push_back(*fault);
        return true;
    }
    return false;
}

// A single value, not a list: the config has room for one power cut.
bool apply_cut_at(const std::string& value, sim::BoardConfig& config) {
    auto cut = parse_power_cut(value);
    if (cut) config.power_cut = *cut;
    return cut.has_value();
}

bool apply_readonly(const std::string& value, sim::BoardConfig& config) {
    // Used here as a test for a valid 8.3 name. What goes into the list is the name as the user
    // typed it, not the canonical form, so code that compares it with disk names has to
    // canonicalize it.
    if (!sim::DosFiles::canonical_name(value)) return false;
    config.dos.read_only.push_back(value);
    return true;
}

bool apply_disk_free(const std::string& value, sim::BoardConfig& config) {
    const std::optional<uint64_t> bytes = parse_decimal(value);
    // Tests whether a number was read, not its value, so a free space of 0 (a full disk) counts as
    // given.
    if (bytes) config.dos.free_bytes = *bytes;
    return bytes.has_value();
}

bool apply_break(const std::string& value, sim::BoardConfig& config) {
    // Exactly these two lower-case words; refusing the rest first lets the next line treat "not
    // on" as "off".
    if (value != "on" && value != "off") return false;
    config.dos.break_on = value == "on";
    return true;
}

// A value of an all-hex field ("HHHHHHHH") that is hex but not as wide: the
// hint that says so, else "".
std::string width_hint(const std::string& text, const char* shape) {
    // The shape string doubles as the width: "HH" means two digits, "HHHHHHHH" eight. A shape with
    // another character in it, such as "MMDD" or "KIND@ARG", gets no hint.
    const std::string field = shape;
    const std::string value = without_hex_prefix(text);
    if (field.find_first_not_of('H') != std::string::npos || value.empty() ||
        value.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos ||
        value.size() == field.size()) {
        return "";
    }
    // For "123" against "HH" this gives "; it has 3 hex digits, the field takes exactly 2". A
    // value of the right width that was refused for its range has already returned "" above, since
    // a remark on its width would mislead.
    return "; it has " + std::to_string(value.size()) + " hex digit" +
           (value.size() == 1 ? "" : "s") + ", the field takes exactly " +
           std::to_string(field.size());
}

constexpr const char* kFooter = R"(Key tokens (--keys, separated by spaces):
  up down left right                   keypad arrows (4800h 5000h 4B00h 4D00h)
  grey-up grey-down grey-left grey-right  separate arrows (48E0h 50E0h 4BE0h 4DE0h)
  enter kp-enter esc space tab backspace  1C0Dh E00Dh 011Bh 3920h 0F09h 0E08h
  f1 ... f12                           3B00h ... 4400h, 8500h, 8600h
  ctrl-c ctrl-break                    2E03h 0000h
  one printable character              with its US-layout scan code (y = 1579h)
  0xHHHH                               a raw BIOS code, scan code high
  ahead:K                              K typed right after the previous key,
                                       before the loader reads again
  power-cut                            cuts the power there instead of typing a
                                       key (at a key wait, or ahead:power-cut
                                       right after the previous key)
Key names take any letter case (Enter, F1, CTRL-C); a single character is
typed as written (Y is Shift+y).
Each key is typed when the loader waits for a key with an empty buffer. The run
stops when the loader waits and no key is left, exits, restarts the machine,
halts, loses power (power-cut, --cut-at), or passes the limit of simulated
time (stuck). --keys '' runs scripted
with no keys.

Report (--report, JSON): end (waiting-for-key, exited, restarted, halted, power-cut, stuck,
failed), outcome (command, result and end of the run's last command: see
Results below), results (each result the loader showed, in order: command and
result), exit_code (the loader's DOS return code, number or null), failure
(text, failed runs only), signal (the signal that ended the run, "SIGTERM"),
interrupted_write (the board folder's record of a write a power cut
interrupted: command, cut_at_ns, differ_from_before and differ_from_backup,
each a list of blocks, the second null without a whole TORVANEX.BAK), backend
(native, exe), video_mode, screen (25 rows of 80 characters, UTF-8),
attributes (25 rows of 160 uppercase hex digits, one byte a cell), cursor (CRT
controller cell; 2000 or more is hidden), interrupts_enabled, vectors ("23" and
"24" as "SSSS:OOOO"), keys_unused, sim_time_ns, piix_4e ("HH"), config_address
("HHHHHHHH"), a20 (true when the 8042 passes address bit 20), flash_mode
(read-array, read-identifier, read-status, program-setup, erase-setup),
chip_timing (the chip's timing mode and seed as --chip-timing takes them), cmos
(128 bytes, 256 hex digits), floppy_dor ("3F2" and "372"), open_files (file
handles the program left open), trace_counts (port-read, port-write,
memory-read, memory-write, service and note: how many the run made), and for a
restarted end reset (cmos, and flash in chip order, as they stood at the
reset). Register values and bytes are
uppercase hex strings, as the board options take them.

Trace (--trace, text): every port and flash access, service call and device
note of the run, one a line as it happens: time in simulated ns, kind
(port-read, port-write, memory-read, memory-write, service, note), width in
bytes, address and value as eight hex digits, then the name or note if any.

Results, as the loader's screen shows them (command: result): backup:
backup-complete, backup-failed; verify: verify-ok, verify-mismatch,
verify-failed (disk error), verify-not-found; install: installed,
install-not-found, install-size-error, install-disk-error; restore: restored,
restore-not-found, restore-size-error, restore-disk-error; install or restore:
rolled-back (the write failed, the chip was put back), could-not-put-back;
any of the four: declined (answered other than Y); start-up: refused:board,
refused:protected-mode, refused:memory, refused:vpp; none: no result.

A run prints one summary line at its end (scripted: on stderr, unless --quiet;
the window: once the terminal is restored): each result, the last with the
loader's words, how the run ended, the keys never typed, the folder's
interrupted write (which blocks differ from the chip before it and from
TORVANEX.BAK), the board folder.

Exit status:
  0  the loader's last result was a success (or declined), or nothing was
     asked of it
  1  the loader's last result was a failure, or it refused to start
  2  bad arguments
  3  the run itself failed (the backend could not go on, an internal error) or
     passed the limit of simulated time: the board folder is left as it was
  4  the board folder can't be used or another flashldr-sim holds it, or an
     output (--report, --trace, --png) can't be written; the board is still
     saved when only an output failed
  128+N  signal N (SIGTERM, SIGHUP, SIGINT) cut the power at that moment; the
     board is saved, one more line says so
A power cut asked for (power-cut, --cut-at) is an end like any other: the
results before it decide.

A power cut in a write leaves interrupted-write.json in the board folder
until an Install or Restore rewrites the chip.

Interactive runs need a terminal of at least 80x25 with cursor addressing
(smaller, the board is held and keys go nowhere);
F1 there lists the keys, Ctrl-\ leaves at any moment.

flashldr-sim inspect IMAGE [--board DIR] [--mapping M] [--json] says what
Install would do with IMAGE on the board's chip, before anything is written
(inspect --help).)";

}  // namespace

// Add a row where its dependencies allow: --memory-kb stands after --psp-segment because its check
// reads the PSP segment. The table is built on the first call and lives until the program ends, so
// the returned reference and the rows' pointers stay valid.
const std::vector<BoardOption>& board_options() {
    // Applied in this order: --display after --equipment changes only bits 4-5.
    static const std::vector<BoardOption> options = {
        {"--equipment", "HH", "equipment byte at 0040:0010h, in hex", apply_equipment},
        {"--display", "colour|mono",
         "display in the equipment byte (bits 4-5: 10b colour, 11b monochrome)", apply_display},
        {"--video-mode", "HH", "video mode in use when the program starts, in hex",
         apply_video_mode},
        {"--mapping", "direct|exchanged", "how the board maps the flash chip's halves",
         apply_mapping},
        {"--psp-segment", "HHHH",
         "DOS builds the program's PSP at this segment, in hex (default 0800); at or above the "
         "memory block's end the block is an upper one, ending at F000h",
         apply_psp_segment},
        {"--memory-kb", "N",
         "the program's memory block ends at N KB (decimal, above the PSP at 32 KB, at most 640)",
         apply_memory_kb},
        {"--v86", nullptr, "a memory manager keeps the processor in virtual-8086 mode", apply_v86},
        {"--chipset-id", "HHHHHHHH",
         "the dword at PIIX register 00h, device high, vendor low (default 122E8086)",
         apply_chipset_id},
        {"--no-chipset", nullptr, "no PCI function at bus 0, device 7, function 0",
         apply_no_chipset},
        {"--flash-id", "MMDD",
         "the flash chip's manufacturer and device codes, in hex (default 8994)", apply_flash_id},
        {"--no-vpp", nullptr, "no programming voltage at the flash chip", apply_no_vpp},
        {"--chip-timing", "typical|max|spread[:SEED]",
         "the flash chip's busy times: the data sheet's typical figures (default), its maximum "
         "ones, or each operation's own time drawn evenly between the two. :SEED after any of "
         "them (decimal, default 1) draws those times and where a failing erase or program stops "
         "(erase-error, bad-block, program-error, bad-byte); the same seed gives the same run",
         apply_chip_timing},
        {"--reg4e", "HH", "PIIX register 4Eh before the program starts, in hex (default 03)",
         apply_reg4e},
        {"--config-address", "HHHHHHHH",
         "the PCI address latch at 0CF8h before the program starts, in hex (default 00000000); "
         "its reserved bits 30-24 and 1-0 read 0 whatever is given",
         apply_config_address},
        {"--kbc-stuck", nullptr, "the 8042's input buffer never empties", apply_kbc_stuck},
        {"--fault", "KIND@ARG",
         "inject a fault, repeatable. Flash, at a chip offset in hex: program-error@OFFSET, "
         "bad-byte, slow, slow-erase, stuck, erase-error, bad-block, verify, silent. Disk: "
         "read-error@N, write-error@N and close-error@N (the run's Nth read, write or close call "
         "raises a critical error; @N:K for K failing attempts; a failed close of a file written "
         "since its open leaves it the size it had then, 0 if created), open-error@CODE (opens "
         "fail with that DOS error code), not-ready "
         "(every file call), write-protect, truncate@NAME:SIZE (DOS sees it cut to SIZE bytes "
         "after the program measured it; the host file keeps its bytes); numbers in decimal",
         apply_fault, true},
        {"--cut-at", "MOMENT",
         "cut the power at a board moment: time@T (board time in ns, or with us, ms, s), "
         "program@N (during the Nth byte the chip programs), offset@HEX (during the first "
         "program or erase that touches that chip offset); the last two take :FRACTION of the "
         "operation's busy time (default 0.5), e.g. offset@0:0.5 for halfway through the main "
         "block's erase. The chip keeps what the cut leaves; the next run is the next power-on",
         apply_cut_at},
        {"--readonly", "NAME",
         "the disk's file NAME (8.3) has the read-only attribute as the run starts (a file the run "
         "creates has its create call's), repeatable",
         apply_readonly, true},
        {"--disk-free", "BYTES", "free space on the disk, in bytes (decimal)", apply_disk_free},
        {"--break", "on|off", "DOS's BREAK setting (default off)", apply_break},
    };
    return options;
}

// The MZ header's signature ("MZ", or "ZM", which DOS accepts too) and the
// most a program loaded into conventional memory can be.
constexpr size_t kMzHeaderBytes = 0x1C;
// 1 MB, 1048576 bytes; a file of exactly that size still passes.
constexpr uintmax_t kExeMaxBytes = 0x100000;

// Checks from cheap to costly and returns the first problem as a sentence without a line end; the
// caller adds its own prefix. Passing means that the file looks like an MZ program, not that its
// header fields make sense.
std::string exe_file_problem(const std::filesystem::path& path) {
    const std::string file = path.string();
    std::error_code error;
    // The error_code overload does not throw, so an unreadable path, a missing file and a folder
    // all end in this message.
    if (!std::filesystem::is_regular_file(path, error)) return "no such file: " + file;
    const uintmax_t size = std::filesystem::file_size(path, error);
    if (error) return "cannot read " + file + ": " + error.message();
    if (size > kExeMaxBytes) {
        return file + " has " + std::to_string(size) + " bytes, more than a DOS program can be";
    }
    std::ifstream in(path, std::ios::binary);
    char header[kMzHeaderBytes] = {};
    in.read(header, sizeof header);
    // A read that comes up short sets the stream's fail state, and so does a file that could not
    // be opened; this one test catches both before the signature is looked at.
    if (!in) return file + " is no DOS program (shorter than an MZ header)";
    if (!((header[0] == 'M' && header[1] == 'Z') || (header[0] == 'Z' && header[1] == 'M'))) {
        return file + " is no DOS program (no MZ signature)";
    }
    return "";
}

// These words also appear as the report's backend field, so changing one changes what readers of
// the JSON see.
const char* backend_name(Backend backend) {
    return backend == Backend::Exe ? "exe" : "native";
}

namespace {

// The arguments as CLI11 reads them, before they become Options. CLI11 holds
// references into it: it stays where it is while the parser lives.
struct Arguments {
    std::string board_folder;
    // The CLI::Option pointers here belong to the CLI::App and are null until the add_* functions
    // set them. They tell later code whether an option was given at all, which an empty string
    // can't.
    CLI::Option* board = nullptr;
    bool native = false;
    std::string exe_file;
    CLI::Option* exe = nullptr;
    // Keyed by option name, dashes included. References to map elements stay valid while further
    // elements are inserted, which CLI11's bindings need as add_board_options fills the map; a
    // vector that grew would leave them dangling.
    std::map<std::string, std::vector<std::string>> board_values;
    std::map<std::string, bool> board_flags;
    std::string keys;
    CLI::Option* keys_option = nullptr;
    std::string report_file;
    CLI::Option* report = nullptr;
    std::string trace_file;
    CLI::Option* trace = nullptr;
    std::string pace;
    CLI::Option* pace_option = nullptr;
    std::string png_file;
    CLI::Option* png = nullptr;
    // Initial values of bound fields act as the defaults: an option that isn't given leaves its
    // field untouched, and capture_default_str shows the value in --help.
    std::string png_at = "end";
    std::string font_file = kVgaFontPath;
    std::string from_backup;
    CLI::Option* from_backup_option = nullptr;
};

// Which board, and which build of the loader runs on it.
void add_backend_options(CLI::App& cli, Arguments& a) {
    // capture_default_str reads the field at this moment, so the default folder has to be in
    // Arguments before this function is called.
    a.board = cli.add_option("--board", a.board_folder, "the board's folder, created on first use")
                  ->type_name("DIR")
                  ->capture_default_str();
    CLI::Option* native = cli.add_flag("--native", a.native, "run the host build of the loader");
    a.exe = cli.add_option("--exe", a.exe_file,
                           "run this FLASHLDR.EXE on the emulated CPU, with the .MAP "
                           "beside it if there is one (default: the one built "
                           "alongside, " FLASHLDR_EXE_PATH ")")
                ->type_name("FILE");
    // Giving both is a parse error, so take_backend never has to choose between them.
    native->excludes(a.exe);
}

// Registers one CLI11 option for each row of the table. Values are collected as plain strings;
// judging them is left to the rows' apply functions, after the parse.
void add_board_options(CLI::App& cli, Arguments& a) {
    for (const BoardOption& option : board_options()) {
        if (!option.value) {
            cli.add_flag(option.name, a.board_flags[option.name], option.help);
        } else if (option.repeatable) {
            // Bound to a vector, an option would by default take several arguments after one name.
            // With extra arguments off, each occurrence takes one value and further occurrences
            // add to the list.
            cli.add_option(option.name, a.board_values[option.name], option.help)
                ->type_name(option.value)
                ->allow_extra_args(false);
        } else {
            // Shares the vector type with the repeatable options, but expected(1) limits it to one
            // value in total. take_board_values can then loop over both kinds alike.
            cli.add_option(option.name, a.board_values[option.name], option.help)
                ->type_name(option.value)
                ->expected(1);
        }
    }
}

// How a run goes and what it leaves: keys, pace, and the screen, report,
// trace and picture.
void add_run_options(CLI::App& cli, Arguments& a, Options& options) {
    a.keys_option = cli.add_option("--keys", a.keys,
                                   "run scripted, typing these space-separated key tokens (enter, "
                                   "esc, up, grey-up, f1, y, 0x1C0D, ahead:K, ...)")
                        ->type_name("KEYS");
    cli.add_flag("--screen", options.print_screen, "print the final screen as UTF-8 text");
    a.report = cli.add_option("--report", a.report_file,
                              "write the run's outcome as JSON (- for standard output)")
                   ->type_name("FILE");
    a.trace = cli.add_option("--trace", a.trace_file,
                             "write the whole trace of the run, as it happens (- for standard "
                             "output, with --keys)")
                  ->type_name("FILE");

    a.pace_option =
        cli.add_option("--pace", a.pace,
                       "real: the board's clock no faster than real time (the default in the "
                       "terminal); fast: as fast as the host can (the default with --keys)")
            ->type_name("real|fast");
    cli.add_flag("--quiet", options.quiet, "no summary line after a scripted run");
    a.png = cli.add_option("--png", a.png_file,
                           "write the DOS screen as a VGA shows it, 720x400 PNG (- for "
                           "standard output)")
                ->type_name("FILE");
    // IsMember rejects other words during the parse, so take_run_values needs no error branch for
    // this option.
    cli.add_option("--png-at", a.png_at,
                   "when --png takes the screen: end of the run, or write: the moment the "
                   "loader starts rewriting the flash")
        ->type_name("end|write")
        ->check(CLI::IsMember({"end", "write"}))
        ->capture_default_str();
    cli.add_option("--font", a.font_file, "the VGA 8x16 font (PSF) for --png")
        ->type_name("FILE")
        ->capture_default_str();
}

// Making a board folder instead of running one.
void add_from_backup_options(CLI::App& cli, Arguments& a, Options& options) {
    a.from_backup_option =
        cli.add_option("--from-backup", a.from_backup,
                       "make the --board folder from a backup (TORVANEX.BAK) instead of running: "
                       "its chip, the demo CMOS, an empty disk/")
            ->type_name("FILE");
    CLI::Option* force = cli.add_flag("--force", options.force,
                                      "with --from-backup: replace an existing board folder");
    // --force without --from-backup is a parse error, not a flag that is silently ignored.
    force->needs(a.from_backup_option);
    // Keys, a report and a picture belong to a run, and making a folder runs nothing, so these
    // combinations are refused during the parse.
    for (CLI::Option* run_option : {a.keys_option, a.report, a.png})
        a.from_backup_option->excludes(run_option);
}

// A value option takes the next argument whatever it is: `--board --native`
// would make a folder named "--native". Said before CLI11 takes it so.
std::optional<std::string> value_taken_for_an_option(const CLI::App& cli, int argc,
                                                     const char* const* argv) {
    // Looks at neighbouring pairs, so the last argument is not examined as an option name; a value
    // missing there is left for CLI11 to report.
    for (int i = 1; i + 1 < argc; ++i) {
        const std::string argument = argv[i];
        const std::string next = argv[i + 1];
        // By convention what follows a bare -- is no longer an option, so the search ends there.
        if (argument == "--") break;
        if (!argument.starts_with("--") || !next.starts_with("--")) continue;
        for (const CLI::Option* option : cli.get_options()) {
            // Flags expect no items and are passed over, so "--native --screen" is fine while
            // "--board --native" is stopped. The name has to match in full: "--board=--native" is
            // not caught, which leaves a way to give such a value on purpose.
            if (option->get_items_expected_max() > 0 && option->check_lname(argument.substr(2))) {
                return argument + ": missing its value ('" + next +
                       "' is taken for an option; write ./" + next + " for a file of that name)\n";
            }
        }
    }
    return std::nullopt;
}

// A file or folder option given '' names nothing.
std::optional<std::string> empty_name(const Arguments& a) {
    // Pairs each option with the string it fills, so that "given but empty" can be told from "not
    // given". --keys is left out because '' has a meaning there: a scripted run with no keys.
    for (auto [option, value] :
         {std::pair{a.board, &a.board_folder}, std::pair{a.report, &a.report_file},
          std::pair{a.trace, &a.trace_file}, std::pair{a.png, &a.png_file}}) {
        if (option->count() && value->empty()) {
            return option->get_name() + ": needs a name, not ''\n";
        }
    }
    return std::nullopt;
}

std::optional<std::string> take_backend(const Arguments& a, Options& options) {
    options.board_folder = a.board_folder;
    if (a.native) options.backend = Backend::Native;
    // An Option converts to true when it was given on the command line. Only a file the user named
    // is checked here; without --exe the default path set by parse_command_line stays in place
    // unchecked.
    if (*a.exe) {
        if (std::string problem = exe_file_problem(a.exe_file); !problem.empty()) {
            return "--exe: " + problem + "\n";
        }
        options.backend = Backend::Exe;
        options.exe_file = a.exe_file;
    }
    return std::nullopt;
}

std::optional<std::string> take_board_values(const CLI::App& cli, const Arguments& a,
                                             Options& options) {
    // Walks the table instead of the command line. This is what makes "--display mono --equipment
    // 6D" end as 7Dh, the same as in the other order.
    for (const BoardOption& option : board_options()) {
        // Options that weren't given are skipped, so the BoardConfig defaults survive.
        if (cli.count(option.name) == 0) continue;
        if (!option.value) {
            option.apply("", options.board);
            continue;
        }
        // The entry is there because add_board_options created it when it registered the option.
        // Occurrences are applied in the order given, up to the first one refused; earlier ones
        // have changed the config by then, but the caller stops with an error.
        for (const std::string& value : a.board_values.at(option.name)) {
            if (!option.apply(value, options.board)) {
                // The shape and the help text come from the same row, so the message explains
                // itself: --reg4e 123 gives "--reg4e: '123' is not HH; it has 3 hex digits, the
                // field takes exactly 2", then the help in parentheses.
                return std::string(option.name) + ": '" + value + "' is not " + option.value +
                       width_hint(value, option.value) + " (" + option.help + ")\n";
            }
        }
    }
    return std::nullopt;
}

std::optional<std::string> take_run_values(const Arguments& a, Options& options) {
    // Tests that the option was given, not that it has text. With --keys '' the optional is still
    // set, and a set optional is what makes the run scripted and its default pace fast.
    if (*a.keys_option) {
        try {
            options.keys = parse_keys(a.keys);
        } catch (const KeyTokenError& error) {
            // The exception goes no further than this: a bad token becomes a usage message like
            // any other bad value.
            return std::string("--keys: ") + error.what() + "\n";
        }
    }
    if (*a.report) options.report_file = a.report_file;
    if (*a.pace_option) {
        // Without --pace the optional stays unset, so that pace_or_default can choose by whether
        // there are keys.
        options.pace = parse_pace(a.pace);
        if (!options.pace) return "--pace: '" + a.pace + "' is not real or fast\n";
    }
    if (*a.trace) options.trace_file = a.trace_file;
    if (*a.png) options.png_file = a.png_file;
    if (*a.from_backup_option) options.from_backup = a.from_backup;
    options.png_at = a.png_at == "write" ? PictureMoment::FlashWrite : PictureMoment::End;
    options.font_file = a.font_file;
    return std::nullopt;
}

}  // namespace

// Stages in the order they need: defaults, registration, a check of the raw arguments, the parse,
// then conversion. The caller has to look at exit_status first; when it is set, options may be
// only partly filled.
CommandLine parse_command_line(int argc, const char* const* argv) {
    CommandLine result;
    Options& options = result.options;
    options.board_folder = FLASHLDR_DEFAULT_BOARD_DIR;
    options.exe_file = FLASHLDR_EXE_PATH;
    // Overrides the Native default that Options itself carries: a run without --native or --exe
    // uses the emulated program.
    options.backend = Backend::Exe;

    CLI::App cli("Runs the R86Tk flash loader on a simulated board.", "flashldr-sim");
    Arguments arguments;
    // Copied before the options are registered, because --help shows the value the field has at
    // registration, and take_backend later copies the field back whether or not --board was given.
    arguments.board_folder = options.board_folder.string();
    add_backend_options(cli, arguments);
    add_board_options(cli, arguments);
    add_run_options(cli, arguments, options);
    add_from_backup_options(cli, arguments, options);
    cli.footer(kFooter);

    // Captures result by reference and returns a copy of it, so every early exit carries the
    // status, the message and whatever options were filled so far.
    auto stop = [&](int status, std::string message) {
        result.exit_status = status;
        result.message = std::move(message);
        return result;
    };
    // Has to come after registration, since it looks the names up in cli, and before the parse,
    // which would accept the next option as a value.
    if (auto problem = value_taken_for_an_option(cli, argc, argv))
        return stop(kExitUsage, *problem);
    try {
        cli.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        std::ostringstream out;
        std::ostringstream err;
        // CLI11 reports --help as an exception too. exit() writes the help text to out and returns
        // 0, while real errors go to err with one of CLI11's own codes; those codes are replaced
        // by the usage status, so callers see a single number for bad arguments.
        int status = cli.exit(error, out, err);
        if (status == 0) return stop(kExitOk, out.str());
        return stop(kExitUsage, err.str());
    }
    // From here on the strings are filled in. The checks run one after another and the first
    // problem is the one reported, so a command line with two mistakes shows them one at a time.
    if (auto problem = empty_name(arguments)) return stop(kExitUsage, *problem);
    if (auto problem = take_backend(arguments, options)) return stop(kExitUsage, *problem);
    if (auto problem = take_board_values(cli, arguments, options))
        return stop(kExitUsage, *problem);
    if (auto problem = take_run_values(arguments, options)) return stop(kExitUsage, *problem);
    // exit_status is still unset here, which tells the caller to go ahead.
    return result;
}

}  // namespace app
