/*
 * Runs one command natively while a pulse hook watches the chip, and stores enough to rebuild the
 * flash as a power cut halfway through an operation leaves it. The hook saves a full chip image at
 * the start and after each erase, but just two bytes per program: the one accepted and the one the
 * cut leaves. chip_at later replays those bytes over the nearest image, which works because a
 * point's keyframe index and its place in the points list agree.
 */
#include "bench/campaign/capture.h"

#include <cstdio>
#include <stdexcept>
#include <system_error>

namespace campaign {

std::vector<uint8_t> Capture::chip_at(size_t point) const {
    const CutPoint& p = points.at(point);
    if (p.operation.kind == sim::FlashOperationKind::Erase) return erase_cuts.at(p.erase_cut);
    std::vector<uint8_t> chip = keyframes.at(p.keyframe);
    // Walks back to the first program after the keyframe's erase. With points program, erase,
    // program, program, chip_at(3) copies keyframes[1], stops at first = 2, applies point 2's
    // accepted byte, then point 3's cut byte.
    size_t first = point;
    while (first > 0 && points[first - 1].keyframe == p.keyframe &&
           points[first - 1].operation.kind == sim::FlashOperationKind::Program)
        --first;
    for (size_t j = first; j < point; ++j)
        chip[points[j].operation.chip_offset] = points[j].accepted;
    chip[p.operation.chip_offset] = p.cut;
    return chip;
}

std::string Capture::cut_option(size_t point) const {
    const sim::FlashOperation& op = points.at(point).operation;
    if (op.kind == sim::FlashOperationKind::Program)
        return "program@" + std::to_string(op.program_number) + ":0.5";
    // The first operation that touches the erase's own offset is that erase:
    // every program into its block comes after it.
    char text[24];
    std::snprintf(text, sizeof text, "offset@%05X:0.5", op.chip_offset);
    return text;
}

std::shared_ptr<const Capture> capture_run(const std::string& board, const Step& step,
                                           const std::filesystem::path& folder, bool with_cuts) {
    auto capture = std::make_shared<Capture>();
    write_board(board, folder);
    {
        Run run(folder, Backend::Native, step);
        sim::Board& b = run.board();
        sim::FlashChip& chip = b.flash();
        if (with_cuts) capture->keyframes.push_back(chip.array());
        std::vector<uint8_t> rebuilt = chip.array();  // the chip as the points so far make it
        sim::FlashChip shadow;                        // reused: assigning keeps its buffers
        uint64_t seen = chip.operations_accepted();
        // Holds a failure found inside the hook; it is thrown once the script has ended.
        std::string broken;
        // Every access: an operation the chip took since the last one.
        b.set_pulse(1, [&] {
            if (chip.operations_accepted() == seen) return;
            // last_operation gives just the newest operation, so a step of two would lose one.
            if (chip.operations_accepted() != seen + 1)
                broken = "two operations began within one bus access";
            seen = chip.operations_accepted();
            const sim::FlashOperation& op = chip.last_operation();
            capture->operations.push_back(op);
            if (!with_cuts || !broken.empty()) return;
            // Halfway through: a start of 1000 and an end of 1500 give 1250.
            const uint64_t middle = op.start_ns + (op.end_ns - op.start_ns) / 2;
            CutPoint point{op, capture->keyframes.size() - 1};
            if (op.kind == sim::FlashOperationKind::Program) {
                point.accepted = chip.array()[op.chip_offset];
                rebuilt[op.chip_offset] = point.accepted;
                // The cut is made on a copy, so the run itself goes on undisturbed.
                shadow = chip;
                shadow.cut_power(middle);
                point.cut = shadow.array()[op.chip_offset];
            } else {
                // The erase's own point takes the new keyframe, which later programs share until
                // the next erase.
                rebuilt = chip.array();
                capture->keyframes.push_back(rebuilt);
                point.keyframe = capture->keyframes.size() - 1;
                shadow = chip;
                shadow.cut_power(middle);
                point.erase_cut = capture->erase_cuts.size();
                capture->erase_cuts.push_back(shadow.array());
            }
            // After a program, a difference in any other byte means that replaying the points
            // would not give this chip.
            if (rebuilt != chip.array())
                broken = "the chip changed between operations " + std::to_string(op.number - 1) +
                         " and " + std::to_string(op.number);
            capture->points.push_back(point);
        });
        const std::vector<sim::ScriptKey> keys = run.keys();
        // Runs without keys up to the first key wait.
        app::RunOutcome outcome = run.run_script({});
        auto result_shown = [&] {
            const app::LoaderState state = app::read_loader_screen(b).state;
            return state == app::LoaderState::Result || state == app::LoaderState::Refused;
        };
        for (size_t i = 0;
             outcome.end == sim::RunEnd::WaitingForKey && i < keys.size() && !result_shown(); ++i) {
            // Overwritten before each key, so it ends as the moment the last one was typed.
            capture->confirmed_ns = b.clock().now_ns();
            outcome = run.run_script({keys[i]});
        }
        capture->result_ns = b.clock().now_ns();
        // The hook refers to locals that are destroyed before run is.
        b.set_pulse(0, nullptr);
        if (outcome.end != sim::RunEnd::WaitingForKey || !result_shown())
            throw std::runtime_error(
                "the run to capture (" + join_keys(step.keys) + " on " + board +
                ") does not reach its result: " + describe(run.session(), outcome));
        if (!broken.empty()) throw std::runtime_error("cannot fork the run: " + broken);
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return capture;
}

}  // namespace campaign
