// Every power cut, not a sample: each erase and each program the chip accepts
// in one Install and in one Restore, cut halfway, then the next power-on's
// Restore, which must show its success and leave the chip equal to
// TORVANEX.BAK. The board each cut leaves comes from one uninterrupted run
// of the command (capture.h); each case starts its Restore from it. The
// printed command replays the command up to the cut (--cut-at) instead.
#include <unistd.h>

#include <fstream>

#include "app/board_folder.h"
#include "bench/campaign/capture.h"

namespace campaign {
namespace {

struct CutCommand {
    const char* name;
    const char* board;  // its TORVANEX.BAK is what the Restore after the cut puts back
    std::vector<std::string> keys;
};
const CutCommand kCommands[] = {
    {"install", "backed-up", {"3", "enter", "y"}},
    {"restore", "old-backup", {"4", "enter", "y"}},
};
const std::vector<std::string> kRestoreKeys = {"4", "enter", "y"};

Verdict run_cut_case(const CutCommand& command, const std::shared_ptr<const Capture>& capture,
                     size_t point, const Step& step, const CaseEnv& env) {
    Trial trial(env, Backend::Native, command.board);
    Step cut = step;
    cut.options.push_back("--cut-at");
    cut.options.push_back(capture->cut_option(point));
    trial.set_repro_prefix({cut});
    const std::vector<uint8_t> chip = capture->chip_at(point);
    {
        std::ofstream out(env.folder / app::kFlashFileName, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(chip.data()), std::streamsize(chip.size()));
        if (!out) throw std::runtime_error("cannot write the forked flash.bin");
    }
    // The record flashldr-sim keeps of a cut in a write, as the replay leaves it.
    const sim::FlashOperation& op = capture->points[point].operation;
    app::store_cut_record(env.folder,
                          app::make_cut_record(capture->keyframes.front(), command.name,
                                               op.start_ns + (op.end_ns - op.start_ns) / 2));
    trial.power_on(Step{{}, kRestoreKeys}, Typing::UntilResult, Trial::Expect{"restored"});
    return trial.finish();
}

}  // namespace

Sweep every_cut_sweep() {
    Sweep sweep;
    sweep.key = "every-cut";
    sweep.name = "every cut";
    sweep.native_only = true;
    sweep.in_default_run = false;
    sweep.cases = [](const Plan& plan, Backend) {
        const std::filesystem::path folder =
            std::filesystem::temp_directory_path() /
            ("flashldr-campaign-capture-" + std::to_string(::getpid()));
        std::vector<Case> cases;
        for (const CutCommand& command : kCommands) {
            const Step step = with_board_options(plan.board_options, Step{{}, command.keys});
            const std::shared_ptr<const Capture> capture =
                capture_run(command.board, step, folder, true);
            for (size_t point = 0; point < capture->points.size(); ++point) {
                const sim::FlashOperation& op = capture->points[point].operation;
                Step cut = step;
                cut.options.push_back("--cut-at");
                cut.options.push_back(capture->cut_option(point));
                cases.push_back(
                    {std::string(command.name) + " cut in operation " + std::to_string(op.number) +
                         (op.kind == sim::FlashOperationKind::Erase ? " (erase)" : " (program)"),
                     Backend::Native,
                     [&command, capture, point, step](const CaseEnv& env) {
                         return run_cut_case(command, capture, point, step, env);
                     },
                     repro_command(
                         command.board, Backend::Native,
                         {cut, with_board_options(plan.board_options, Step{{}, kRestoreKeys})})});
            }
        }
        return cases;
    };
    return sweep;
}

}  // namespace campaign
