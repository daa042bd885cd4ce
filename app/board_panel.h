// The board panel beside (or below) the DOS screen: after a power cut in a
// write, which blocks differ from the chip before it; the flash chip's blocks
// as bars, the chip's mode and last status byte, the write's phases with board
// times, 4Eh, A20, interrupts, changed CMOS bytes, the disk's files and the
// faults in force, as lines of styled text for the terminal to paint.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/board_monitor.h"
#include "app/cut_record.h"
#include "sim/board.h"

namespace app {

enum class PanelStyle : uint8_t {
    Normal,
    Heading,  // a section's name
    Dim,      // nothing happening: as loaded, not written
    Busy,     // in progress: erasing, programming
    Good,     // erased, programmed, verified, on
    Bad,      // refused, a fault, the power off
};

struct PanelSpan {
    std::string text;  // UTF-8
    PanelStyle style = PanelStyle::Normal;
};
using PanelLine = std::vector<PanelSpan>;

struct PanelInputs {
    sim::Board* board = nullptr;
    BoardMonitor* monitor = nullptr;
    std::filesystem::path disk_folder;
    bool powered = true;
    std::string power_note;  // how the power went off, when it is off
    bool ascii = false;      // bars in ASCII for a terminal without UTF-8
    // The folder's record of a write a power cut interrupted, against the
    // chip (app/cut_record.h); none without one.
    std::optional<CutNotice> cut_notice;
};

// Every line of the panel for a panel `width` columns wide, most important
// first (the disk listing last, so a short panel loses it first).
std::vector<PanelLine> board_panel(const PanelInputs& inputs, int width);

// The write line's account of the chip after a write: "chip = image", "chip =
// old contents", "chip differs from both in N bytes" (bytes that are neither),
// or, with no read of the chip before the write, "chip differs from the image
// in N bytes".
std::string write_verdict(const WriteAccount& account);

// "program-error@10010", "no VPP", "read-only TORVANEX.BAK", ...: what the
// board's options break, one item each.
std::vector<std::string> faults_in_force(const sim::BoardConfig& config);

// A bar of `cells` cells, `percent` of them filled.
std::string bar(int percent, int cells, bool ascii);

// The visible width of UTF-8 text (one cell a code point).
int text_cells(const std::string& text);

}  // namespace app
