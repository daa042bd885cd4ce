// One uninterrupted native run of a command, watched at every bus access:
// every operation the chip accepted, when the command was confirmed and when
// its result showed, and (asked for) the chip as a power cut halfway through
// each operation would leave it. That is a fork of the run at each cut point:
// the state a cut leaves is the board's (the chip; the CMOS and the disk are
// as the run started, for a write changes neither before its result), taken
// from the running session through the chip's own cut model on a copy.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/campaign/campaign.h"

namespace campaign {

struct CutPoint {
    sim::FlashOperation operation;
    size_t keyframe = 0;   // the chip at the last erase accepted at or before it
    uint8_t accepted = 0;  // a program: its byte once accepted (the model applies it at once)
    uint8_t cut = 0;       // a program: its byte as the cut leaves it
    size_t erase_cut = 0;  // an erase: index into erase_cuts
};

struct Capture {
    std::vector<sim::FlashOperation> operations;  // in the order the chip accepted them
    uint64_t confirmed_ns = 0;                    // the command's last key typed
    uint64_t result_ns = 0;                       // its result shown
    // With cuts: keyframes[0] is the chip at power-on, then one for each erase.
    std::vector<std::vector<uint8_t>> keyframes;
    std::vector<std::vector<uint8_t>> erase_cuts;
    std::vector<CutPoint> points;  // one per operation

    // The chip a cut halfway through operation `point` leaves.
    std::vector<uint8_t> chip_at(size_t point) const;
    // The --cut-at moment that cuts there in a replay of the run.
    std::string cut_option(size_t point) const;
};

// Runs `step` native on a fresh `board` in `folder` (removed afterwards),
// its keys typed one at a time until a result shows. Throws
// std::runtime_error when the run ends before a result or when the chip
// changed between two operations (the fork would then not be the replay).
std::shared_ptr<const Capture> capture_run(const std::string& board, const Step& step,
                                           const std::filesystem::path& folder, bool with_cuts);

}  // namespace campaign
