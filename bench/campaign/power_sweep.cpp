// Power cuts through an Install, a Restore, a Backup and Installs whose
// rollback takes one to four passes: by board time, evenly spread over the
// command's work; during the program of each block's first and last byte,
// in the Install and in every rollback pass, and of seeded random bytes
// (program@N); halfway and near either end of each block's erase (offset@);
// and a second cut during the Restore that follows. After the cuts the next
// power-on's Restore must show its success and leave the chip equal to
// TORVANEX.BAK; the oracle judges every command on the way.
#include <unistd.h>

#include <cstdio>

#include "bench/campaign/capture.h"

namespace campaign {
namespace {

constexpr uint32_t kBootBlock = 0x1E000;
// The bytes whose program a cut should meet: every block's first and last
// (the boot block's are never programmed) and the mapping test's.
constexpr uint32_t kEdges[] = {0x00000, 0x0FFFF, 0x10000, 0x1BFFF, 0x1C000,
                               0x1CFFF, 0x1D000, 0x1DFFF, 0x0E000};
// A rollback pass programs every byte of the window; the boot block refuses
// its 8 KB, so the chip accepts the rest.
constexpr uint64_t kRollbackPassPrograms = 0x20000 - 0x2000;

struct Counts {
    size_t times;        // cuts by board time through the command
    size_t random;       // program@N at random, per phase (the Install, each rollback pass)
    size_t offsets;      // offset@ at random
    size_t second_cuts;  // cuts by time during the Restore that follows
};
constexpr Counts kNative = {100, 40, 20, 30};
constexpr Counts kExe = {8, 3, 2, 3};

struct Scenario {
    std::string name;
    std::string board;  // its TORVANEX.BAK is what the Restore after the cut puts back
    std::vector<std::string> options;
    std::vector<std::string> keys;
    bool writes;  // the command erases and programs
};

// The rollback: the Install's last program fails, and one more failure of
// the same byte for each pass that is to compare different.
std::vector<Scenario> scenarios() {
    std::vector<Scenario> table = {
        {"install", "backed-up", {}, {"3", "enter", "y"}, true},
        {"restore", "old-backup", {}, {"4", "enter", "y"}, true},
        {"backup", "old-backup", {}, {"1", "enter", "y", "y"}, false},
    };
    for (int passes = 1; passes <= 4; ++passes) {
        Scenario s{
            "rollback-" + std::to_string(passes), "backed-up", {}, {"3", "enter", "y"}, true};
        for (int i = 0; i < passes; ++i) {
            s.options.push_back("--fault");
            s.options.push_back("program-error@0FFFF");
        }
        table.push_back(s);
    }
    return table;
}

const std::vector<std::string> kRestoreKeys = {"4", "enter", "y"};

Step cut_step(const Scenario& s, const std::string& moment) {
    Step step{s.options, s.keys};
    step.options.push_back("--cut-at");
    step.options.push_back(moment);
    return step;
}

// The cut, the Restore (cut again when `second` is set) and, after a second
// cut, one more Restore.
Verdict run_power_case(const Scenario& s, const std::string& moment, const std::string& second,
                       Backend backend, const CaseEnv& env) {
    Trial trial(env, backend, s.board);
    trial.power_on(cut_step(s, moment), Typing::UntilResult, Trial::Expect{{}, true});
    if (!second.empty() && trial.verdict().ok)
        trial.power_on(Step{{"--cut-at", second}, kRestoreKeys}, Typing::UntilResult,
                       Trial::Expect{{}, true});
    if (trial.verdict().ok)
        trial.power_on(Step{{}, kRestoreKeys}, Typing::UntilResult, Trial::Expect{"restored"});
    return trial.finish();
}

// The phases of a write as the chip saw it: the programs of the command's
// own write, then those of each rollback pass (program numbers, 1 first).
struct Phase {
    std::string name;
    uint64_t first_program = 0;
    uint64_t programs = 0;
    std::vector<std::pair<uint32_t, uint64_t>> edges;  // chip offset, program number
};

std::vector<Phase> phases(const Capture& capture) {
    std::vector<Phase> list(1);
    list[0].name = "write";
    bool rolling_back = false;
    uint64_t rollback_programs = 0;
    for (const sim::FlashOperation& op : capture.operations) {
        if (op.kind == sim::FlashOperationKind::Erase) {
            if (list[0].programs > 1) rolling_back = true;  // past the probe's one program
            continue;
        }
        Phase* phase = &list[0];
        if (rolling_back) {
            const size_t pass = size_t(rollback_programs++ / kRollbackPassPrograms);
            while (list.size() < pass + 2)
                list.push_back({"rollback pass " + std::to_string(list.size()), 0, 0, {}});
            phase = &list[pass + 1];
        }
        if (phase->programs++ == 0) phase->first_program = op.program_number;
        for (uint32_t edge : kEdges)
            if (op.chip_offset == edge) phase->edges.push_back({edge, op.program_number});
    }
    return list;
}

std::string hex_offset(uint32_t offset) {
    char text[8];
    std::snprintf(text, sizeof text, "%05X", offset);
    return text;
}

}  // namespace

Sweep power_sweep() {
    Sweep sweep;
    sweep.key = "power";
    sweep.name = "power cuts";
    sweep.cases = [](const Plan& plan, Backend backend) {
        const Counts counts = backend == Backend::Native ? kNative : kExe;
        const std::filesystem::path folder =
            std::filesystem::temp_directory_path() /
            ("flashldr-campaign-capture-" + std::to_string(::getpid()));
        std::mt19937_64 random(plan.seed * 7 + (backend == Backend::Exe ? 1 : 0));
        // The Restore after a cut takes the same board time whatever the chip
        // held: one capture gives the moments of the second cut.
        const std::shared_ptr<const Capture> restore =
            capture_run("backed-up", with_board_options(plan.board_options, Step{{}, kRestoreKeys}),
                        folder, false);
        std::vector<Case> cases;
        for (const Scenario& s : scenarios()) {
            // The moments come from a native run; board time is the same on exe.
            const std::shared_ptr<const Capture> capture = capture_run(
                s.board, with_board_options(plan.board_options, Step{s.options, s.keys}), folder,
                false);
            std::vector<std::pair<std::string, std::string>> moments;  // first cut, second cut
            const uint64_t begin = capture->confirmed_ns;
            const uint64_t span = capture->result_ns - begin;
            for (size_t k = 1; k <= counts.times; ++k)
                moments.push_back(
                    {"time@" + std::to_string(begin + span * k / (counts.times + 1)), ""});
            if (s.writes) {
                for (const Phase& phase : phases(*capture)) {
                    for (const auto& [edge, number] : phase.edges) {
                        (void)edge;
                        moments.push_back({"program@" + std::to_string(number), ""});
                    }
                    for (size_t i = 0; i < counts.random; ++i)
                        moments.push_back(
                            {"program@" +
                                 std::to_string(phase.first_program + draw(random, phase.programs)),
                             ""});
                }
                if (s.options.empty()) {
                    for (uint32_t edge : kEdges)
                        for (const char* fraction : {"0.05", "0.5", "0.95"})
                            moments.push_back({"offset@" + hex_offset(edge) + ":" + fraction, ""});
                    for (size_t i = 0; i < counts.offsets; ++i)
                        moments.push_back({"offset@" +
                                               hex_offset(uint32_t(draw(random, kBootBlock))) +
                                               ":0." + std::to_string(1 + draw(random, 9)),
                                           ""});
                }
            }
            const uint64_t restore_begin = restore->confirmed_ns;
            const uint64_t restore_span = restore->result_ns - restore_begin;
            for (size_t k = 1; k <= counts.second_cuts; ++k)
                moments.push_back(
                    {"time@" + std::to_string(begin + draw(random, span)),
                     "time@" + std::to_string(restore_begin +
                                              restore_span * k / (counts.second_cuts + 1))});
            for (const auto& [moment, second] : moments) {
                std::vector<Step> steps = {cut_step(s, moment)};
                if (!second.empty()) steps.push_back(Step{{"--cut-at", second}, kRestoreKeys});
                steps.push_back(Step{{}, kRestoreKeys});
                for (Step& step : steps)
                    step = with_board_options(plan.board_options, step);
                cases.push_back({s.name + " cut at " + moment +
                                     (second.empty() ? "" : ", Restore cut at " + second),
                                 backend,
                                 [s, moment, second, backend](const CaseEnv& env) {
                                     return run_power_case(s, moment, second, backend, env);
                                 },
                                 repro_command(s.board, backend, steps)});
            }
        }
        return cases;
    };
    return sweep;
}

}  // namespace campaign
