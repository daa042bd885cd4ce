// A case's power-ons, each command judged by the oracle as it ends: the keys
// are typed one press at a time (a key and those typed ahead of the loader
// after it), and the screen at each key wait (app::read_loader_screen) tells
// which command a Y starts and what it came to. Each power-on ends as
// flashldr-sim ends a run (app::finish_run), and its exit status, the board
// folder it saved and the record of an interrupted write are judged too.
#include <cstdio>
#include <system_error>

#include "bench/campaign/campaign.h"

namespace campaign {
namespace fs = std::filesystem;
namespace {

constexpr uint8_t kXbcsRegister = 0x4E;
const std::vector<std::string> kRestoreKeys = {"4", "enter", "y"};

bool is_y(const sim::ScriptKey& key) {
    const uint8_t c = uint8_t(key.code);
    return !key.power_cut && (c == 'y' || c == 'Y');
}

// The board as it stands in memory, with disk/ as the host holds it: what a
// save would leave in the folder.
FolderState board_state(sim::Board& board, const fs::path& folder, const FolderState* disk_from) {
    FolderState state;
    state.flash = board.flash().array();
    state.cmos.assign(board.cmos().bytes().begin(), board.cmos().bytes().end());
    state.disk = disk_from ? disk_from->disk : read_folder(folder).disk;
    return state;
}

bool shows_result(const app::LoaderScreen& screen) {
    return screen.state == app::LoaderState::Result || screen.state == app::LoaderState::Refused;
}

std::vector<uint16_t> screen_cells(const sim::Board& board) {
    std::vector<uint16_t> cells(sim::kScreenCells);
    for (int i = 0; i < sim::kScreenCells; ++i)
        cells[size_t(i)] = board.screen_cell(i);
    return cells;
}

// Where two records of one power-on part, or empty.
std::string first_difference(const PowerOn& exe, const PowerOn& native) {
    if (exe.outcome.end != native.outcome.end)
        return std::string("the run ends ") + sim::run_end_name(exe.outcome.end) + " on exe, " +
               sim::run_end_name(native.outcome.end) + " on native";
    if (exe.exit_code != native.exit_code) return "the program's exit codes differ";
    if (exe.exit_status != native.exit_status)
        return "flashldr-sim exits " + std::to_string(exe.exit_status) + " on exe, " +
               std::to_string(native.exit_status) + " on native";
    for (size_t i = 0; i < exe.screen.size(); ++i) {
        if (exe.screen[i] == native.screen[i]) continue;
        char text[96];
        std::snprintf(text, sizeof text, "the screens differ at row %zu, column %zu (%04Xh, %04Xh)",
                      i / sim::kScreenColumns, i % sim::kScreenColumns, unsigned(exe.screen[i]),
                      unsigned(native.screen[i]));
        return text;
    }
    if (exe.board_ns != native.board_ns)
        return "board time " + std::to_string(exe.board_ns) + " ns on exe, " +
               std::to_string(native.board_ns) + " ns on native";
    if (exe.left.flash != native.left.flash) return "flash.bin differs";
    if (exe.left.cmos != native.left.cmos) return "cmos.bin differs";
    if (exe.left.disk != native.left.disk) return "disk/ differs";
    if (exe.left.interrupted_write != native.left.interrupted_write)
        return "interrupted-write.json differs";
    return {};
}

}  // namespace

Trial::Trial(const CaseEnv& env, Backend backend, std::string board)
    : env_(env), backend_(backend), board_(std::move(board)) {
    if (!write_board(board_, env_.folder)) throw std::invalid_argument("no board named " + board_);
}

const PowerOn& Trial::power_on(Step step, Typing typing, Expect expect, const Hooks& hooks) {
    const size_t index = &run_power_on(with_board_options(env_.board_options, std::move(step)),
                                       typing, expect, hooks, true) -
                         power_ons_.data();
    // "Do not power off; press a key and run Restore." The next power-on,
    // fault-free, does: the chip must then equal TORVANEX.BAK.
    const PowerOn& last = power_ons_[index];
    const bool not_put_back = !last.commands.empty() && last.commands.back().result == kNotPutBack;
    if (verdict_.ok && not_put_back && last.left.file(kBackupName))
        run_power_on(with_board_options(env_.board_options, Step{{}, kRestoreKeys}),
                     Typing::UntilResult, Expect{"restored"}, {}, true);
    return power_ons_[index];
}

const PowerOn& Trial::run_power_on(Step step, Typing typing, const Expect& expect,
                                   const Hooks& hooks, bool judge) {
    PowerOn record;
    record.start = read_folder(env_.folder);
    Run run(env_.folder, backend_, step);
    sim::Board& board = run.board();
    const Conditions conditions{run.config()};
    const uint8_t xbcs = board.piix_register(kXbcsRegister);
    const std::vector<sim::ScriptKey>& keys = run.keys();
    if (hooks.started) hooks.started(run);
    auto fail = [&](const std::string& what) {
        if (judge) verdict_.fail(what);
    };
    // Every erase setup the chip takes: a command's write has begun.
    bool erase_setup = false;
    std::function<void()> watch = [&] {
        erase_setup = true;
        board.when(sim::Trigger::FlashWriteBegins, watch);
    };
    board.when(sim::Trigger::FlashWriteBegins, watch);

    // The board between commands, which nothing may change.
    FolderState idle = record.start;
    // The command a Y started, not yet at its result.
    std::optional<CommandRun> pending;
    bool declining = false;  // the press answers the overwrite question with no
    // What interrupted-write.json must hold, command by command.
    std::optional<app::CutRecord> want_record = record.start.interrupted_write;
    // The last result the screen showed at a key wait, as a user saw it.
    std::string last_shown = kNoResult;
    app::LoaderScreen screen;

    auto end_command = [&](const std::string& result, bool run_ended,
                           std::vector<std::string> lines = {}) {
        CommandRun done = std::move(*pending);
        pending.reset();
        done.result = result;
        done.lines = std::move(lines);
        done.run_ended = run_ended;
        done.write_began = erase_setup;
        done.after = board_state(board, env_.folder, nullptr);
        if (judge) {
            if (std::string why = judge_command(done, conditions); !why.empty())
                fail(std::string(app::loader_command_name(done.command)) + ": " + why);
        }
        want_record = record_after(want_record, done, board.power_cut_ns());
        if (!run_ended) {
            if (board.dos().open_handles() != 0) fail("a file is left open");
            if (board.piix_register(kXbcsRegister) != xbcs) fail("register 4Eh not put back");
        }
        if (done.result == "installed" || done.result == "restored") ++verdict_.writes;
        idle = done.after;
        record.commands.push_back(std::move(done));
    };
    // What a press did when it started no command the screen showed.
    auto check_idle = [&](const std::string& after_key) {
        const bool flash_same = board.flash().array() == idle.flash;
        const bool cmos_same =
            std::equal(idle.cmos.begin(), idle.cmos.end(), board.cmos().bytes().begin());
        if (flash_same && cmos_same) return;
        const FolderState now = board_state(board, env_.folder, nullptr);
        if (judge) {
            if (std::string why = judge_unseen(idle, now, conditions); !why.empty())
                fail("after \"" + after_key + "\", which no shown command answered: " + why);
        }
        // A write answered within the press that put a file in the chip
        // rewrote it whole.
        for (const char* name : {kImageName, kBackupName}) {
            const std::vector<uint8_t>* file = idle.file(name);
            if (file && now.flash != idle.flash && now.flash == chip_after_write(idle.flash, *file))
                want_record.reset();
        }
        idle = now;
    };
    // The screen at a key wait: what the user was last told.
    auto look = [&] {
        const app::LoaderScreen before = screen;
        screen = app::read_loader_screen(board);
        if (shows_result(screen))
            last_shown = screen.result.name;
        else if (before.state == app::LoaderState::Asking && screen.state == app::LoaderState::Menu)
            last_shown = kDeclined;
    };

    size_t next = 0;
    while (next < keys.size() && keys[next].ahead)
        ++next;
    app::RunOutcome outcome =
        run.run_script(std::vector<sim::ScriptKey>(keys.begin(), keys.begin() + long(next)));
    if (outcome.end == sim::RunEnd::WaitingForKey) {
        look();
        if (screen.state == app::LoaderState::Refused)
            record.refusal = screen.result.name.substr(std::string_view(kRefusedPrefix).size());
        const std::string wanted = refusal_expected(conditions);
        if (!wanted.empty() && wanted != record.refusal)
            fail("the board calls for the " + wanted + " refusal at start-up, the loader shows " +
                 (record.refusal.empty() ? "its menu" : record.refusal));
    }
    while (outcome.end == sim::RunEnd::WaitingForKey && next < keys.size()) {
        const app::LoaderScreen before = screen;
        if (typing == Typing::UntilResult && shows_result(before) && !pending) break;
        size_t end = next + 1;
        while (end < keys.size() && keys[end].ahead)
            ++end;
        const sim::ScriptKey& key = keys[next];
        // With no command under way, a question on the screen is a command's
        // confirmation (Backup's overwrite question comes after its Y).
        if (!pending && before.state == app::LoaderState::Asking && is_y(key)) {
            check_idle(step.keys[next]);
            FolderState disk = read_folder(env_.folder);
            if (disk.disk != idle.disk) fail("disk/ changed with no command running");
            idle.disk = std::move(disk.disk);
            pending = CommandRun{before.command, kNoResult, false, false, idle, {}};
            erase_setup = false;
        }
        declining = pending && pending->command == LoaderCommand::Backup &&
                    before.state == app::LoaderState::Asking && !is_y(key);
        outcome = run.run_script(
            std::vector<sim::ScriptKey>(keys.begin() + long(next), keys.begin() + long(end)));
        const std::string token = step.keys[next];
        next = end;
        if (outcome.end != sim::RunEnd::WaitingForKey) break;
        look();
        if (pending && shows_result(screen)) {
            if (screen.command != pending->command)
                fail(std::string(app::loader_command_name(pending->command)) +
                     " shows the result of " + app::loader_command_name(screen.command) + " (" +
                     screen.result.name + ")");
            end_command(screen.result.name, false, screen.result.lines);
        } else if (pending && declining) {
            end_command(kDeclined, false);
        } else if (!pending) {
            check_idle(token);
        }
    }
    record.outcome = outcome;
    record.step = step;
    record.step.keys.resize(next);
    if (pending) {
        const app::LoaderScreen now = app::read_loader_screen(board);
        end_command(shows_result(now) ? now.result.name : std::string(kNoResult),
                    outcome.end != sim::RunEnd::WaitingForKey,
                    shows_result(now) ? now.result.lines : std::vector<std::string>{});
    }
    verdict_.keys += next;

    switch (outcome.end) {
        case sim::RunEnd::WaitingForKey:
        case sim::RunEnd::Restarted:
        case sim::RunEnd::PowerCut:
            break;
        case sim::RunEnd::Exited:
            if (run.session().exit_code() != 0 ||
                board.dos().termination() != sim::Termination::Normal)
                fail("the program " + describe(run.session(), outcome));
            if (board.piix_register(kXbcsRegister) != xbcs) fail("register 4Eh not put back");
            break;
        default:
            fail("the run " + describe(run.session(), outcome));
    }
    if (expect.power_cut && outcome.end != sim::RunEnd::PowerCut)
        fail("the cut never came: the run " + describe(run.session(), outcome));
    if (expect.result) {
        const std::string got =
            record.commands.empty() ? std::string(kNoResult) : record.commands.back().result;
        if (got != *expect.result) fail("the power-on shows " + got + ", not " + *expect.result);
    }

    record.exit_code = run.session().exit_code();
    record.screen = screen_cells(board);
    record.board_ns = board.clock().now_ns();
    record.exit_status = run.finish(outcome);
    if (judge) {
        if (std::string why = judge_exit_status(record.exit_status, last_shown); !why.empty())
            fail(why);
    }
    record.left = read_folder(env_.folder);
    if (app::reached_defined_end(outcome.end)) {
        if (record.left.flash != board.flash().array())
            fail("flash.bin does not hold the chip the run left");
        if (!std::equal(record.left.cmos.begin(), record.left.cmos.end(),
                        board.cmos().bytes().begin()))
            fail("cmos.bin does not hold the CMOS the run left");
        if (judge) {
            if (std::string why = judge_record(want_record, record.left.interrupted_write);
                !why.empty())
                fail(why);
        }
    }
    check_idle(record.step.keys.empty() ? "" : record.step.keys.back());
    if (record.left.disk != idle.disk) fail("disk/ changed with no command running");
    if (!record.refusal.empty() && judge) {
        if (std::string why = judge_refusal(record.refusal, record.start, record.left, conditions);
            !why.empty())
            fail(why);
    }
    if (hooks.ended) hooks.ended(run, record);
    power_ons_.push_back(std::move(record));
    return power_ons_.back();
}

Verdict Trial::finish() {
    std::vector<Step> steps = prefix_;
    for (const PowerOn& p : power_ons_)
        steps.push_back(p.step);
    verdict_.repro = repro_command(board_, backend_, steps);
    if (backend_ != Backend::Exe || !prefix_.empty()) return verdict_;

    // The same power-ons native: the shipped program and its source must leave
    // the user the same board.
    CaseEnv native_env = env_;
    native_env.folder = env_.folder.string() + "-native";
    native_env.board_options.clear();  // the steps hold them already
    {
        Trial native(native_env, Backend::Native, board_);
        for (const PowerOn& p : power_ons_) {
            const PowerOn& n = native.run_power_on(p.step, Typing::AllKeys, {}, {}, false);
            if (std::string why = first_difference(p, n); !why.empty()) {
                verdict_.fail("exe and native part after " +
                              std::to_string(&p - power_ons_.data() + 1) + " power-on(s): " + why);
                break;
            }
        }
    }
    std::error_code ignored;
    fs::remove_all(native_env.folder, ignored);
    return verdict_;
}

}  // namespace campaign
