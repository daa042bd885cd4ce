// The fault campaign: sweeps of cases, each a few runs of the loader on a
// board folder of its own. A case is a list of flashldr-sim command lines
// (one per power-on of the same board folder), parsed by flashldr-sim's own
// parser and run through its own BoardRun, so the command printed for a
// violation is the command that was run.
//
// The oracle judges what a user is left with: after every command the board
// folder as saved (flash.bin, cmos.bin, disk/), read back from the host,
// against what the command promises (oracle.cpp), and the exit status
// flashldr-sim gives for the run; every exe case is run native too and must
// leave the same screen, end, status, chip and files. The loader's screen is
// read by flashldr-sim's own recogniser (app/outcome.h), the one place its
// texts are read.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "app/cut_record.h"
#include "app/options.h"
#include "app/outcome.h"
#include "app/run.h"

namespace campaign {

// --- board folders ------------------------------------------------------------------

// The boards cases start from (flash.bin, cmos.bin, disk/), by name:
//   image-128k, image-127k, image-65k, image-64k, image-33k, image-1k
//                 ZL_TRVNX.BIO and TORVANEX.BAK (of another BIOS) of that size
//   fresh         a 128 KB ZL_TRVNX.BIO, no backup
//   backed-up     ZL_TRVNX.BIO, TORVANEX.BAK equal to the flash
//   old-backup    ZL_TRVNX.BIO, TORVANEX.BAK of another BIOS
//   backup-flip-HHHHH  backed-up, one bit of TORVANEX.BAK flipped at image offset HHHHH (hex)
//   backup-bytes-N     backed-up, TORVANEX.BAK the last N bytes of the chip's image
//                      (past 131,072 bytes, FFh ahead of it)
//   image-bytes-N      backed-up, ZL_TRVNX.BIO of N bytes the same way
// False for an unknown name. Throws std::filesystem::filesystem_error.
bool write_board(const std::string& name, const std::filesystem::path& folder);

// The chip every board starts with, chip order.
const std::vector<uint8_t>& start_chip();
// A FlashImage of `bytes` (a short one stands at the end of the full image),
// as the file that holds it.
std::vector<uint8_t> image_file(int bios, uint32_t bytes);
constexpr int kStartBios = 1;
constexpr int kImageBios = 2;
constexpr int kOldBackupBios = 3;
// The chip after `file` was written into `before`: the erasable blocks hold
// the image (FFh before a short one), the boot block is as it was.
std::vector<uint8_t> chip_after_write(const std::vector<uint8_t>& before,
                                      const std::vector<uint8_t>& file);
bool boot_block_equal(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b);

constexpr const char* kImageName = "ZL_TRVNX.BIO";
constexpr const char* kBackupName = "TORVANEX.BAK";
constexpr const char* kBackupWorkName = "TORVANEX.$$$";

// Whether DOS takes the two names for one (letter case ignored).
bool same_dos_name(const std::string& a, const std::string& b);

// What a board folder holds, read back from the host.
struct FolderState {
    std::vector<uint8_t> flash;                        // flash.bin
    std::vector<uint8_t> cmos;                         // cmos.bin
    std::map<std::string, std::vector<uint8_t>> disk;  // disk/'s plain files by host name
    std::optional<app::CutRecord> interrupted_write;   // interrupted-write.json

    // The file DOS finds under `name` (letter case ignored, the first in byte
    // order when several match, as sim::DosFiles does).
    const std::vector<uint8_t>* file(const std::string& name) const;
    bool operator==(const FolderState&) const = default;
};
// Throws std::runtime_error when flash.bin or cmos.bin can't be read, and
// app::BoardFolderError when interrupted-write.json is there but no record.
FolderState read_folder(const std::filesystem::path& folder);

// --- one run ------------------------------------------------------------------------

// flashldr-sim's own: a case runs as flashldr-sim --native or --exe would.
using app::Backend;
using app::backend_name;

// One flashldr-sim command line, without the program, --board and the backend.
struct Step {
    std::vector<std::string> options;  // board options
    std::vector<std::string> keys;     // key tokens
};

// The shell command that reproduces the steps from a fresh board folder.
// The folder it names is kReproFolder.
std::string repro_command(const std::string& board, Backend backend,
                          const std::vector<Step>& steps);
constexpr const char* kReproFolder = "/tmp/flashldr-case";
std::string join_keys(const std::vector<std::string>& keys);
// The word as the shell reads it back.
std::string shell_quoted(const std::string& word);

// A flashldr-sim run on `folder`, started: the board loaded and the session
// made, nothing run yet. The trace is off: cases look at the board, and a long
// run must not keep every access.
class Run {
public:
    Run(const std::filesystem::path& folder, Backend backend, const Step& step);
    sim::Board& board() { return run_->board(); }
    sim::Session& session() { return run_->session(); }
    const std::vector<sim::ScriptKey>& keys() const { return keys_; }
    // The board options as flashldr-sim parsed them.
    const sim::BoardConfig& config() const { return config_; }
    app::RunOutcome run_script(const std::vector<sim::ScriptKey>& keys) {
        return run_->run_script(keys);
    }
    // What flashldr-sim does after the run (app::finish_run: the board saved
    // when the run reached a defined end), its messages dropped. Returns the
    // exit status flashldr-sim gives.
    int finish(const app::RunOutcome& outcome);

private:
    std::vector<sim::ScriptKey> keys_;
    app::Options options_;
    sim::BoardConfig config_;
    std::unique_ptr<app::BoardRun> run_;
};

std::string describe(sim::Session& session, const app::RunOutcome& outcome);

// --- what the loader says -----------------------------------------------------------

using app::LoaderCommand;
// Result names (app/outcome.h) the oracle weighs.
constexpr const char* kNoResult = app::kNoResult;
constexpr const char* kDeclined = app::kDeclined;
constexpr const char* kRolledBack = "rolled-back";
constexpr const char* kNotPutBack = "could-not-put-back";
constexpr const char* kRefusedPrefix = "refused:";
// Whether the result reports success to the user: a command done as asked,
// a question answered no, or nothing shown. The exit status is 0 after one
// of these and 1 after any other (the loader's failures and refusals).
bool reports_success(const std::string& result);

// --- cases --------------------------------------------------------------------------

struct Verdict {
    bool ok = true;
    std::string why;      // what was violated
    std::string repro;    // the command that reproduces the case
    uint64_t keys = 0;    // keys typed
    uint32_t mark = 0;    // a sweep's own finding about the case (the disk sweep: the fault fired)
    uint32_t writes = 0;  // Installs and Restores that went through

    void fail(std::string what) {
        if (!ok) return;  // the first violation tells the story
        ok = false;
        why = std::move(what);
    }
};

// Where a case runs: a folder of its own to build its board in, which holds
// the board as the case left it when it returns; and the board options every
// power-on of every case takes (--board-options), ahead of its own.
struct CaseEnv {
    std::filesystem::path folder;
    std::vector<std::string> board_options;
};

struct Case {
    std::string name;
    Backend backend = Backend::Native;
    std::function<Verdict(const CaseEnv&)> run;
    std::string repro;  // as far as it is known before the case runs (for a crash)
    bool slow = false;  // runs to the loader's longest bounds: started first
    // Run by every sample too: a case that is the one way to reach a claim the
    // loader is trusted for and costs little.
    bool in_every_sample = false;
};

struct Plan {
    uint64_t seed = 1;
    std::optional<size_t> sample;            // at most this many cases a sweep and backend
    std::vector<std::string> board_options;  // ahead of every step's own
    // Chip faults: random single-fault offsets for each kind, mapping, command
    // and image size (a tenth of them for the kinds that act on a block), and
    // random fault pairs for each mapping, command and size. The defaults
    // make 100,000 native cases and 10,000 exe.
    size_t chip_random_native = 768;
    size_t chip_random_exe = 59;
    size_t chip_pairs_native = 24;
    size_t chip_pairs_exe = 2;
};

// A sweep's cases for one backend, and a check over all its verdicts (for
// claims about the sweep as a whole).
struct Sweep {
    const char* key;   // its --sweep name
    const char* name;  // its row in the table
    std::function<std::vector<Case>(const Plan&, Backend)> cases;
    std::function<std::vector<std::string>(const std::vector<Case>&, const std::vector<Verdict>&)>
        check_all;
    bool native_only = false;
    bool in_default_run = true;  // every-cut runs only when asked for
};

Sweep chip_sweep();
Sweep power_sweep();
Sweep disk_sweep();
Sweep files_sweep();
Sweep key_sweep();
Sweep host_sweep();
Sweep every_cut_sweep();
// Every sweep, in the order a run takes them (the quick ones first).
std::vector<Sweep> all_sweeps();

// Keeps `sample` cases of `cases` (all when it is not set), picked with the
// seed, slow ones left out: a sample is for a quick run. The cases marked
// in_every_sample are kept as well.
void take_sample(std::vector<Case>& cases, const Plan& plan, uint64_t salt);

// A seeded number below `bound`, the same on every host (the standard
// library's distributions are not).
uint64_t draw(std::mt19937_64& random, uint64_t bound);

// --- the oracle (oracle.cpp) and the driver that feeds it (trial.cpp) ---------------

// What a command's run came to, as the oracle judges it.
struct CommandRun {
    LoaderCommand command = LoaderCommand::None;
    std::string result = kNoResult;  // its result's name (app/outcome.h)
    bool run_ended = false;          // the power-on ended (a cut) before any result
    // The chip took an erase setup after the command was confirmed: its
    // rewrite of the flash had begun.
    bool write_began = false;
    FolderState before;  // when the command was confirmed
    FolderState after;   // when its result showed (or the run ended)
    std::vector<std::string> lines = {};  // the result's text as the screen showed it
};

// The faults and settings of a power-on that the oracle weighs.
struct Conditions {
    sim::BoardConfig config;
    bool disk_faults() const;
    // A chip fault where a write erases or programs (outside the boot block).
    bool write_faults() const;
    // Chip offsets a fault that physically keeps the old contents from
    // coming back can reach (a byte that never programs, a block that never
    // erases, a write state machine that stays busy); empty when none.
    std::vector<std::pair<uint32_t, uint32_t>> unrecoverable_ranges() const;
};

// The violations of a command's promise, or empty.
std::string judge_command(const CommandRun& run, const Conditions& conditions);
// A command run and answered within one key press (keys typed ahead of the
// loader), its result never shown at a key wait: the chip as it was or the
// image written, TORVANEX.BAK the old copy or the chip; or the violation.
std::string judge_unseen(const FolderState& before, const FolderState& after,
                         const Conditions& conditions);
// What interrupted-write.json must hold after the command, from what it held
// before (`was`): removed by a write that rewrote the chip whole; made by a
// cut that fell in a write (`cut_ns`, when it fell) when there was none,
// holding the chip before it; else as it was.
std::optional<app::CutRecord> record_after(const std::optional<app::CutRecord>& was,
                                           const CommandRun& run, std::optional<uint64_t> cut_ns);
// The violation of the record left against the one wanted, or empty.
std::string judge_record(const std::optional<app::CutRecord>& want,
                         const std::optional<app::CutRecord>& left);
// The violation of the exit status flashldr-sim gave for a power-on whose
// last result shown was `last` (none when it showed none), or empty: 0 after
// a success or nothing, 1 after a failure or a refusal.
std::string judge_exit_status(int status, const std::string& last);
// The start-up refusal the board calls for ("vpp", "board", "protected-mode"),
// or empty.
std::string refusal_expected(const Conditions& conditions);
// The violation of a start-up refusal's promise (nothing changed, the board
// warrants it), or empty.
std::string judge_refusal(const std::string& group, const FolderState& start,
                          const FolderState& left, const Conditions& conditions);

// How a power-on types its keys.
enum class Typing {
    UntilResult,  // until the first result is shown; the keys after it are dropped
    AllKeys,      // every key, over as many commands as they lead to
};

// One power-on as the trial ran it.
struct PowerOn {
    Step step;  // as run: the board options every case takes included, the keys cut to those typed
    app::RunOutcome outcome;
    std::optional<uint8_t> exit_code;  // the program's own, to DOS
    int exit_status = 0;               // flashldr-sim's
    std::vector<uint16_t> screen;      // every cell at the end
    uint64_t board_ns = 0;
    std::string refusal;
    std::vector<CommandRun> commands;
    FolderState start, left;  // the folder before and after
};

// What a power-on must come to besides what the oracle asks.
struct PowerOnExpect {
    std::optional<std::string> result;  // the one result the power-on's last command must show
    bool power_cut = false;             // the power-on must end in a power cut
};
// Called with the run before it starts (to count what it does) and after.
struct PowerOnHooks {
    std::function<void(Run&)> started;
    std::function<void(Run&, PowerOn&)> ended;
};

// A case's power-ons on one board folder, each judged as it ends. A command
// that could not be put back is followed by the fault-free power-on and
// Restore the loader asks for, whose chip must equal TORVANEX.BAK. For exe,
// finish() runs the same steps native in a folder beside it and compares.
class Trial {
public:
    // Writes the board `board` into the case's folder.
    Trial(const CaseEnv& env, Backend backend, std::string board);
    // For a board that some earlier steps left (every-cut): `prefix` are the
    // steps that reproduce it from `board`; they are not run here.
    void set_repro_prefix(std::vector<Step> prefix) { prefix_ = std::move(prefix); }

    using Expect = PowerOnExpect;
    using Hooks = PowerOnHooks;
    const PowerOn& power_on(Step step, Typing typing = Typing::UntilResult, Expect expect = {},
                            const Hooks& hooks = {});

    Verdict& verdict() { return verdict_; }
    const std::vector<PowerOn>& power_ons() const { return power_ons_; }
    const std::filesystem::path& folder() const { return env_.folder; }
    // The repro and, for exe, the native run compared; the verdict.
    Verdict finish();

private:
    const PowerOn& run_power_on(Step step, Typing typing, const Expect& expect, const Hooks& hooks,
                                bool judge);

    CaseEnv env_;
    Backend backend_;
    std::string board_;
    std::vector<Step> prefix_;
    std::vector<PowerOn> power_ons_;
    Verdict verdict_;
};

// The steps of a case with the board options of the run ahead of its own.
Step with_board_options(const std::vector<std::string>& board_options, Step step);

}  // namespace campaign
