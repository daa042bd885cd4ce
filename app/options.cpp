#include "app/options.h"

#include <CLI/CLI.hpp>

#include <charconv>
#include <map>
#include <sstream>

#include "app/key_tokens.h"

#ifndef FLASHLDR_DEFAULT_BOARD_DIR
#define FLASHLDR_DEFAULT_BOARD_DIR "board"
#endif
#ifndef FLASHLDR_EXE_PATH
#define FLASHLDR_EXE_PATH "FLASHLDR.EXE"
#endif

namespace app {
namespace {

constexpr uint8_t kEquipmentVideoBits = 0x30;

// One byte in hex: "30", "7", "0x30".
std::optional<uint8_t> parse_hex_byte(std::string value) {
    if (value.starts_with("0x") || value.starts_with("0X")) value.erase(0, 2);
    if (value.empty() || value.size() > 2) return std::nullopt;
    uint8_t byte = 0;
    auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), byte, 16);
    if (error != std::errc{} || end != value.data() + value.size()) return std::nullopt;
    return byte;
}

bool apply_equipment(const std::string& value, sim::BoardConfig& config) {
    auto byte = parse_hex_byte(value);
    if (byte) config.equipment = *byte;
    return byte.has_value();
}

// Sets only the video bits, so that it combines with --equipment.
bool apply_display(const std::string& value, sim::BoardConfig& config) {
    uint8_t bits;
    if (value == "colour" || value == "color") {
        bits = sim::kEquipmentColour;
    } else if (value == "mono") {
        bits = sim::kEquipmentMono;
    } else {
        return false;
    }
    config.equipment = uint8_t((config.equipment & ~kEquipmentVideoBits) | bits);
    return true;
}

bool apply_video_mode(const std::string& value, sim::BoardConfig& config) {
    auto byte = parse_hex_byte(value);
    if (byte) config.video_mode = *byte;
    return byte.has_value();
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
Each key is typed when the loader waits for a key with an empty buffer. The run
stops when the loader waits and no key is left, exits, restarts the machine,
halts, or passes the limit of simulated time (stuck). --keys '' runs scripted
with no keys.

Report (--report, JSON): end (waiting-for-key, exited, restarted, halted, stuck,
failed), exit_code (number or null), failure (text, failed runs only), backend
(native, exe), video_mode, screen (25 rows of 80 characters, UTF-8),
attributes (25 rows of 160 uppercase hex digits, one byte a cell), cursor (CRT
controller cell; 2000 or more is hidden), interrupts_enabled, vectors ("23" and
"24" as "SSSS:OOOO"), keys_unused, sim_time_ns.

Exit status: 0 when the run went as scripted, whatever the loader did; 1 when
the board folder (or the report file) can't be used; 2 for bad arguments.
Interactive runs need a terminal; Ctrl-\ leaves while the loader waits.)";

}  // namespace

const std::vector<BoardOption>& board_options() {
    // Applied in this order: --display after --equipment changes only bits 4-5.
    static const std::vector<BoardOption> options = {
        {"--equipment", "HH", "equipment byte at 0040:0010h, in hex", apply_equipment},
        {"--display", "colour|mono",
         "display in the equipment byte (bits 4-5: 10b colour, 11b monochrome)", apply_display},
        {"--video-mode", "HH", "video mode in use when the program starts, in hex",
         apply_video_mode},
    };
    return options;
}

const char* backend_name(Backend backend) {
    return backend == Backend::Exe ? "exe" : "native";
}

bool exe_backend_available() {
#if defined(FLASHLDR_HAVE_EXE_BACKEND)
    return true;
#else
    return false;
#endif
}

CommandLine parse_command_line(int argc, const char* const* argv) {
    CommandLine result;
    Options& options = result.options;
    options.board_folder = FLASHLDR_DEFAULT_BOARD_DIR;
    options.exe_file = FLASHLDR_EXE_PATH;
    options.backend = exe_backend_available() ? Backend::Exe : Backend::Native;

    CLI::App cli("Runs the R86Tk flash loader on a simulated board.", "flashldr-sim");
    std::string board_folder = options.board_folder.string();
    cli.add_option("--board", board_folder, "the board's folder, created on first use")
        ->type_name("DIR")
        ->capture_default_str();
    bool native_flag = false;
    CLI::Option* native = cli.add_flag("--native", native_flag, "run the host build of the loader");
    std::string exe_file;
    CLI::Option* exe = cli.add_option("--exe", exe_file,
                                      "run this FLASHLDR.EXE on the emulated CPU (default: the "
                                      "one built alongside, " FLASHLDR_EXE_PATH ")")
                           ->type_name("FILE");
    native->excludes(exe);

    std::map<std::string, std::string> board_values;
    for (const BoardOption& option : board_options()) {
        cli.add_option(option.name, board_values[option.name], option.help)
            ->type_name(option.value);
    }

    std::string keys;
    CLI::Option* keys_option =
        cli.add_option("--keys", keys,
                       "run scripted, typing these space-separated key tokens (enter, esc, "
                       "up, grey-up, f1, y, 0x1C0D, ahead:K, ...)")
            ->type_name("KEYS");
    cli.add_flag("--screen", options.print_screen, "print the final screen as UTF-8 text");
    std::string report_file;
    CLI::Option* report = cli.add_option("--report", report_file, "write the run's outcome as JSON")
                              ->type_name("FILE");

    cli.footer(kFooter);

    auto stop = [&](int status, std::string message) {
        result.exit_status = status;
        result.message = std::move(message);
        return result;
    };

    try {
        cli.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        std::ostringstream out;
        std::ostringstream err;
        int status = cli.exit(error, out, err);
        if (status == 0) return stop(kExitOk, out.str());
        return stop(kExitUsage, err.str());
    }

    options.board_folder = board_folder;
    if (native_flag) options.backend = Backend::Native;
    if (*exe) {
        if (!exe_backend_available()) {
            return stop(kExitUsage,
                        "--exe: this flashldr-sim has no emulated-CPU backend; use --native\n");
        }
        if (!std::filesystem::is_regular_file(exe_file)) {
            return stop(kExitUsage, "--exe: no such file: " + exe_file + "\n");
        }
        options.backend = Backend::Exe;
        options.exe_file = exe_file;
    }
    for (const BoardOption& option : board_options()) {
        if (cli.count(option.name) == 0) continue;
        const std::string& value = board_values[option.name];
        if (!option.apply(value, options.board)) {
            return stop(kExitUsage, std::string(option.name) + ": '" + value + "' is not " +
                                        option.value + "\n");
        }
    }
    if (*keys_option) {
        try {
            options.keys = parse_keys(keys);
        } catch (const KeyTokenError& error) {
            return stop(kExitUsage, std::string("--keys: ") + error.what() + "\n");
        }
    }
    if (*report) options.report_file = report_file;
    return result;
}

}  // namespace app
