// Disk faults under every command: the read, write and close faults at every
// call index up to one past the last, once and with failing retries (@N:K); every
// open error code the loader tells apart or not; a disk not ready or write
// protected; a file cut after it was measured; the disk's free space at each
// boundary of each of Backup's writes; the read-only attribute on each file.
// The command must show the result the fault calls for (its disk error when
// the fault met a call), DOS never prompts or ends the program, and the
// oracle judges what is left: the flash untouched unless the write went
// through, the previous TORVANEX.BAK never lost, no TORVANEX.$$$ left.
#include "bench/campaign/campaign.h"

namespace campaign {
namespace {

// The most read or write calls a command makes is four (128 KB in 32 KB
// pieces); five is one past the last. check_all proves it.
constexpr uint32_t kLastCallIndex = 5;
// The most close calls is two (Backup over an old one: the existence test's,
// then the work file's); three is one past the last.
constexpr uint32_t kLastCloseIndex = 3;
constexpr uint32_t kFlashImageBytes = 0x20000;
constexpr uint32_t kChunkBytes = 0x8000;

struct DiskCommand {
    const char* name;
    const char* board;
    std::vector<std::string> keys;
    // The results (app/outcome.h).
    const char* done;
    const char* disk_error;
    const char* not_found;  // nullptr: a missing file is no failure (Backup)
    const char* reads;      // the file the command measures and reads
    bool writes_file;       // Backup
    uint32_t work_close;    // the close call that closes Backup's work file; 0: none
};

const std::vector<DiskCommand>& commands() {
    static const std::vector<DiskCommand> table = {
        {"backup-new",
         "fresh",
         {"1", "enter", "y"},
         "backup-complete",
         "backup-failed",
         nullptr,
         nullptr,
         true,
         1},
        {"backup-over",
         "old-backup",
         {"1", "enter", "y", "y"},
         "backup-complete",
         "backup-failed",
         nullptr,
         nullptr,
         true,
         2},
        {"verify",
         "backed-up",
         {"2", "enter", "y"},
         "verify-ok",
         "verify-failed",
         "verify-not-found",
         kBackupName,
         false,
         0},
        {"install",
         "backed-up",
         {"3", "enter", "y"},
         "installed",
         "install-disk-error",
         "install-not-found",
         kImageName,
         false,
         0},
        {"restore",
         "old-backup",
         {"4", "enter", "y"},
         "restored",
         "restore-disk-error",
         "restore-not-found",
         kBackupName,
         false,
         0},
    };
    return table;
}

enum class Kind { Call, OpenError, Always, Truncate, DiskFree, ReadOnly };

struct DiskCase {
    const DiskCommand* command;
    Kind kind;
    std::vector<std::string> options;  // the board options that set it up
    bool in_every_sample = false;
    uint16_t code = 0;  // OpenError
    std::string file;   // Truncate
    uint64_t free = 0;  // DiskFree
};

// Counts the critical errors DOS raises, on the way to the session's own
// handler caller: a fault that raised one met a call.
class CountingCaller final : public sim::HandlerCaller {
public:
    explicit CountingCaller(sim::Dos& dos) : dos_(dos), inner_(dos.handler_caller()) {
        dos_.set_handler_caller(this);
    }
    ~CountingCaller() {
        if (dos_.handler_caller() == this) dos_.set_handler_caller(inner_);
    }
    std::optional<sim::BreakReturn> call_break(sim::FarAddress handler) override {
        return inner_ ? inner_->call_break(handler) : std::nullopt;
    }
    std::optional<uint8_t> call_critical_error(sim::FarAddress handler,
                                               const sim::CriticalErrorCall& call) override {
        ++critical_errors_;
        return inner_ ? inner_->call_critical_error(handler, call) : std::nullopt;
    }
    uint32_t critical_errors() const { return critical_errors_; }

private:
    sim::Dos& dos_;
    sim::HandlerCaller* inner_;
    uint32_t critical_errors_ = 0;
};

// The results the case may show.
std::vector<std::string> expected(const DiskCase& c, bool fired) {
    const DiskCommand& command = *c.command;
    switch (c.kind) {
        case Kind::Call:
        case Kind::Always:
            return {fired ? command.disk_error : command.done};
        case Kind::OpenError:
            if (c.code != 2) return {command.disk_error};
            // Backup takes the backup for missing; replacing it may then fail.
            if (!command.not_found) return {command.done, command.disk_error};
            return {command.not_found};
        case Kind::Truncate:
            return {command.reads && c.file == command.reads ? command.disk_error : command.done};
        case Kind::DiskFree:
            return {command.writes_file && c.free < kFlashImageBytes ? command.disk_error
                                                                     : command.done};
        case Kind::ReadOnly:
            // Reading takes no write access; the oracle judges what a
            // read-only name did to Backup.
            if (command.writes_file) return {command.done, command.disk_error};
            return {command.done};
    }
    return {};
}

Verdict run_disk_case(const DiskCase& c, Backend backend, const CaseEnv& env) {
    Trial trial(env, backend, c.command->board);
    std::unique_ptr<CountingCaller> counter;
    bool fired = false;
    Trial::Hooks hooks;
    hooks.started = [&](Run& run) {
        counter = std::make_unique<CountingCaller>(run.board().dos());
    };
    hooks.ended = [&](Run& run, PowerOn&) {
        fired = counter->critical_errors() > 0;
        counter.reset();
        if (run.board().dos().termination() != sim::Termination::Normal ||
            run.board().dos().exit_code())
            trial.verdict().fail("DOS ended the program");
    };
    const PowerOn& p =
        trial.power_on(Step{c.options, c.command->keys}, Typing::UntilResult, {}, hooks);
    const std::string result =
        p.commands.empty() ? std::string(kNoResult) : p.commands.back().result;
    const std::vector<std::string> allowed = expected(c, fired);
    if (std::find(allowed.begin(), allowed.end(), result) == allowed.end())
        trial.verdict().fail("the result is " + result + ", not " + allowed.front());
    trial.verdict().mark = fired ? 1 : 0;
    return trial.finish();
}

std::vector<DiskCase> disk_cases() {
    std::vector<DiskCase> cases;
    for (const DiskCommand& command : commands()) {
        auto add = [&](Kind kind, std::vector<std::string> options) {
            cases.push_back(DiskCase{&command, kind, std::move(options), false, 0, {}, 0});
            return &cases.back();
        };
        for (uint32_t n = 1; n <= kLastCallIndex; ++n)
            for (const char* kind : {"read-error@", "write-error@"}) {
                add(Kind::Call, {"--fault", kind + std::to_string(n)});
                // Retries that fail again: the loader answers Fail at once.
                if (n < kLastCallIndex)
                    add(Kind::Call, {"--fault", kind + std::to_string(n) + ":3"});
            }
        // A close that fails writes no directory entry; only one that follows
        // a write has one to write.
        for (uint32_t n = 1; n <= kLastCloseIndex; ++n) {
            const std::string fault = "close-error@" + std::to_string(n);
            // The work file's close: Backup's one claim no other case reaches.
            add(Kind::Call, {"--fault", fault})->in_every_sample = n == command.work_close;
            if (n < kLastCloseIndex) add(Kind::Call, {"--fault", fault + ":3"});
        }
        // 2 file not found, 3 path not found, 4 no handle left, 5 access denied.
        for (uint16_t code : {2, 3, 4, 5})
            add(Kind::OpenError, {"--fault", "open-error@" + std::to_string(code)})->code = code;
        add(Kind::Always, {"--fault", "not-ready"});
        add(Kind::Always, {"--fault", "write-protect"});
        for (const char* file : {kImageName, kBackupName})
            for (uint32_t size : {0u, kChunkBytes, kFlashImageBytes - 1})
                add(Kind::Truncate,
                    {"--fault", "truncate@" + std::string(file) + ":" + std::to_string(size)})
                    ->file = file;
        // Each boundary of each of Backup's four writes; the others write nothing.
        std::vector<uint64_t> frees = {0};
        if (command.writes_file) {
            frees = {};
            for (uint64_t boundary = 0; boundary <= kFlashImageBytes; boundary += kChunkBytes)
                for (int64_t delta : {-1, 0, 1})
                    if (int64_t(boundary) + delta >= 0) frees.push_back(boundary + delta);
        }
        for (uint64_t free : frees)
            add(Kind::DiskFree, {"--disk-free", std::to_string(free)})->free = free;
        for (const char* file : {kBackupName, kImageName, kBackupWorkName})
            add(Kind::ReadOnly, {"--readonly", file})->file = file;
    }
    return cases;
}

std::string case_name(const DiskCase& c) {
    std::string name = c.command->name;
    for (const std::string& word : c.options)
        if (!word.starts_with("--fault")) name += " " + word;
    return name;
}

}  // namespace

Sweep disk_sweep() {
    Sweep sweep;
    sweep.key = "disk";
    sweep.name = "disk faults";
    sweep.cases = [](const Plan& plan, Backend backend) {
        std::vector<Case> cases;
        for (const DiskCase& c : disk_cases()) {
            const Step step =
                with_board_options(plan.board_options, Step{c.options, c.command->keys});
            cases.push_back(
                {case_name(c), backend,
                 [c, backend](const CaseEnv& env) { return run_disk_case(c, backend, env); },
                 repro_command(c.command->board, backend, {step}), false, c.in_every_sample});
        }
        return cases;
    };
    // The last index of each command's read and write faults meets no call.
    sweep.check_all = [](const std::vector<Case>& cases, const std::vector<Verdict>& verdicts) {
        std::vector<std::string> findings;
        for (size_t i = 0; i < cases.size(); ++i) {
            const std::string& name = cases[i].name;
            const std::string last = "-error@" + std::to_string(kLastCallIndex);
            const std::string last_close = "close-error@" + std::to_string(kLastCloseIndex);
            if ((name.ends_with(last) || name.ends_with(last_close)) && verdicts[i].mark != 0)
                findings.push_back(name + ": the fault still meets a call; the sweep stops short");
        }
        return findings;
    };
    return sweep;
}

}  // namespace campaign
