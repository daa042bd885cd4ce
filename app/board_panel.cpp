#include "app/board_panel.h"

#include <algorithm>
#include <cstdio>
#include <system_error>

#include "sim/piix.h"

namespace app {
namespace fs = std::filesystem;
namespace {

constexpr int kNameCells = 7;
constexpr int kSizeCells = 4;
constexpr int kLabelCells = 18;  // " cut while erasing"
constexpr int kMinBarCells = 6;
constexpr int kMaxBarCells = 24;
constexpr size_t kMaxDiskFiles = 16;

const char* block_name(sim::FlashBlock block) {
    switch (block) {
        case sim::FlashBlock::Main:
            return "main";
        case sim::FlashBlock::Parameter1:
            return "param1";
        case sim::FlashBlock::Parameter2:
            return "param2";
        case sim::FlashBlock::Boot:
            return "boot";
    }
    return "?";
}

std::string padded(std::string text, int cells) {
    while (text_cells(text) < cells)
        text += ' ';
    return text;
}

std::string seconds(uint64_t ns) {
    char text[32];
    if (ns < 1'000'000) {
        std::snprintf(text, sizeof text, "%.0f us", double(ns) / 1e3);
    } else if (ns < 1'000'000'000) {
        std::snprintf(text, sizeof text, "%.0f ms", double(ns) / 1e6);
    } else {
        std::snprintf(text, sizeof text, "%.2f s", double(ns) / 1e9);
    }
    return text;
}

std::string hex2(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "%02Xh", value & 0xFF);
    return text;
}

std::string phase_label(const PhaseSpan& span) {
    if (span.phase == WritePhase::RollbackPass) return "rollback pass " + std::to_string(span.pass);
    return write_phase_name(span.phase);
}

PanelLine block_line(const BlockView& block, bool powered, int bar_cells, bool ascii) {
    int fill = 100;
    PanelStyle style = PanelStyle::Normal;
    std::string label = block_state_name(block.state);
    switch (block.state) {
        case BlockState::AsLoaded:
            style = PanelStyle::Dim;
            if (block.block == sim::FlashBlock::Boot) label = "locked";
            break;
        case BlockState::Read:
            break;
        case BlockState::Erasing:
            fill = 0;
            style = PanelStyle::Busy;
            if (!powered) label = "cut while erasing";
            break;
        case BlockState::Erased:
            fill = 0;
            style = PanelStyle::Good;
            break;
        case BlockState::Programming:
            fill = block.percent();
            style = PanelStyle::Busy;
            label = (powered ? "programming " : "cut at ") + std::to_string(fill) + "%";
            break;
        case BlockState::Programmed:
        case BlockState::Verified:
            style = PanelStyle::Good;
            break;
        case BlockState::Refused:
            style = PanelStyle::Bad;
            break;
    }
    char size[16];
    std::snprintf(size, sizeof size, "%3uK", unsigned(block.size / 1024));
    return {{" " + padded(block_name(block.block), kNameCells - 1), PanelStyle::Normal},
            {std::string(size) + " ", PanelStyle::Dim},
            {bar(fill, bar_cells, ascii), style},
            {" " + label, style}};
}

// Offsets as runs: "0Eh-31h 33h-7Fh".
std::string offset_runs(const std::vector<uint8_t>& offsets) {
    std::string text;
    for (size_t i = 0; i < offsets.size();) {
        size_t j = i;
        while (j + 1 < offsets.size() && offsets[j + 1] == offsets[j] + 1)
            ++j;
        if (!text.empty()) text += ' ';
        text += hex2(offsets[i]);
        if (j > i) text += "-" + hex2(offsets[j]);
        i = j + 1;
    }
    return text;
}

// Items joined by ", " on lines of at most `width` cells, the first after `lead`.
std::vector<PanelLine> wrapped(const std::string& lead, const std::vector<std::string>& items,
                               PanelStyle style, int width) {
    std::vector<PanelLine> lines;
    std::string line;
    const std::string indent(size_t(text_cells(lead)), ' ');
    for (const std::string& item : items) {
        const std::string& prefix = lines.empty() ? lead : indent;
        if (!line.empty() && text_cells(prefix + line + ", " + item) > width) {
            lines.push_back({{prefix, PanelStyle::Heading}, {line + ",", style}});
            line.clear();
        }
        line += (line.empty() ? "" : ", ") + item;
    }
    if (!line.empty() || lines.empty()) {
        lines.push_back({{lines.empty() ? lead : indent, PanelStyle::Heading},
                         {line.empty() ? "none" : line, line.empty() ? PanelStyle::Dim : style}});
    }
    return lines;
}

}  // namespace

std::string write_verdict(const WriteAccount& account) {
    auto bytes = [](uint32_t n) { return std::to_string(n) + (n == 1 ? " byte" : " bytes"); };
    if (account.image_whole && account.unlike_image == 0) return "chip = image";
    if (account.before_known && account.unlike_before == 0) return "chip = old contents";
    if (account.before_known) return "chip differs from both in " + bytes(account.unlike_both);
    return "chip differs from the image in " + bytes(account.unlike_image);
}

int text_cells(const std::string& text) {
    int cells = 0;
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80) ++cells;
    return cells;
}

std::string bar(int percent, int cells, bool ascii) {
    percent = std::clamp(percent, 0, 100);
    const int filled = (percent * cells + 50) / 100;
    std::string text;
    for (int i = 0; i < cells; ++i)
        text += i < filled ? (ascii ? "#" : "\u2588") : (ascii ? "." : "\u2591");
    return text;
}

std::vector<std::string> faults_in_force(const sim::BoardConfig& config) {
    std::vector<std::string> faults;
    char text[64];
    for (const sim::FlashFault& fault : config.flash.faults) {
        std::snprintf(text, sizeof text, "%s@%05X", sim::flash_fault_name(fault.kind),
                      unsigned(fault.offset));
        faults.push_back(text);
    }
    for (const sim::DosFault& fault : config.dos.faults)
        faults.push_back(std::string("disk ") + sim::dos_fault_name(fault.kind));
    if (!config.flash.vpp) faults.push_back("no VPP");
    if (config.kbc.stuck) faults.push_back("8042 stuck");
    for (const std::string& name : config.dos.read_only)
        faults.push_back("read-only " + name);
    if (config.dos.free_bytes != sim::kDosDefaultFreeBytes)
        faults.push_back("disk free " + std::to_string(config.dos.free_bytes));
    if (config.power_cut)
        faults.push_back("power cut at " + sim::power_cut_text(*config.power_cut));
    return faults;
}

std::vector<PanelLine> board_panel(const PanelInputs& in, int width) {
    sim::Board& board = *in.board;
    BoardMonitor& monitor = *in.monitor;
    std::vector<PanelLine> lines;
    const uint64_t now = board.clock().now_ns();

    lines.push_back(
        {{"R86Tk board  ", PanelStyle::Heading},
         {in.powered ? "power on" : "power off", in.powered ? PanelStyle::Good : PanelStyle::Bad},
         {"  " + seconds(now), PanelStyle::Normal}});
    if (!in.powered && !in.power_note.empty())
        lines.push_back({{" " + in.power_note, PanelStyle::Bad}});
    if (in.cut_notice) {
        const CutNotice& notice = *in.cut_notice;
        char at[32];
        std::snprintf(at, sizeof at, "%.3f s", double(notice.record.cut_at_ns) / 1e9);
        lines.push_back({{"Cut write ", PanelStyle::Heading},
                         {notice.record.command + " at " + at, PanelStyle::Bad}});
        auto names = [](const std::vector<sim::FlashBlock>& blocks) {
            std::vector<std::string> items;
            for (sim::FlashBlock block : blocks)
                items.push_back(flash_block_name(block));
            return items;
        };
        for (PanelLine& line :
             wrapped(" differ from before: ", names(notice.unlike_before), PanelStyle::Bad, width))
            lines.push_back(std::move(line));
        if (notice.backup_read) {
            for (PanelLine& line : wrapped(" differ from TORVANEX.BAK: ",
                                           names(notice.unlike_backup), PanelStyle::Bad, width))
                lines.push_back(std::move(line));
        }
    }

    const sim::FlashChip& chip = board.flash();
    PanelLine chip_line = {{"Flash ", PanelStyle::Heading},
                           {in.powered ? sim::flash_mode_name(chip.mode()) : "no power",
                            in.powered ? PanelStyle::Normal : PanelStyle::Bad}};
    if (in.powered && chip.busy()) chip_line.push_back({" busy", PanelStyle::Busy});
    const auto status = monitor.last_status();
    chip_line.push_back({"  last status ", PanelStyle::Dim});
    chip_line.push_back({status ? hex2(*status) : "none", PanelStyle::Normal});
    lines.push_back(chip_line);
    lines.push_back({{"Timing ", PanelStyle::Heading},
                     {sim::flash_timing_text(board.config().flash), PanelStyle::Normal}});

    const int bar_cells =
        std::clamp(width - kNameCells - kSizeCells - 1 - kLabelCells, kMinBarCells, kMaxBarCells);
    for (const BlockView& block : monitor.blocks())
        lines.push_back(block_line(block, in.powered, bar_cells, in.ascii));

    const WritePhase phase = monitor.phase();
    const auto& trail = monitor.trail();
    if (phase == WritePhase::None) {
        lines.push_back({{"Write ", PanelStyle::Heading}, {"none yet", PanelStyle::Dim}});
    } else if (phase == WritePhase::Done) {
        // Told from what the chip holds now, never from the phase the write ended in.
        const WriteAccount account = monitor.write_account();
        const uint64_t took =
            trail.empty() ? 0 : trail.back().began_ns - monitor.write_started_ns();
        lines.push_back({{"Write ", PanelStyle::Heading},
                         {write_verdict(account), account.image_whole && account.unlike_image == 0
                                                      ? PanelStyle::Good
                                                      : PanelStyle::Bad},
                         {"  " + seconds(took), PanelStyle::Normal}});
    } else {
        const bool write = phase != WritePhase::Read;
        std::string label = trail.empty() ? write_phase_name(phase) : phase_label(trail.back());
        if (!in.powered) label = "cut during " + label;
        lines.push_back({{write ? "Write " : "Read  ", PanelStyle::Heading},
                         {label, in.powered ? PanelStyle::Busy : PanelStyle::Bad},
                         {"  " + seconds(now - monitor.phase_started_ns()), PanelStyle::Normal}});
        if (write) {
            lines.back().push_back(
                {"  of " + seconds(now - monitor.write_started_ns()), PanelStyle::Dim});
        }
    }
    if (trail.size() > 1) {
        // The phases before this one, newest kept when the line is short.
        std::vector<std::string> steps;
        for (size_t i = 0; i + 1 < trail.size(); ++i)
            steps.push_back(phase_label(trail[i]) + " " +
                            seconds(trail[i + 1].began_ns - trail[i].began_ns));
        constexpr std::string_view kMore = "..., ";
        std::string text;
        for (auto it = steps.rbegin(); it != steps.rend(); ++it) {
            std::string longer = *it + (text.empty() ? "" : ", " + text);
            const bool last = it + 1 == steps.rend();
            if (1 + text_cells(longer) + (last ? 0 : int(kMore.size())) > width) {
                text = std::string(kMore) + text;
                break;
            }
            text = longer;
        }
        lines.push_back({{" " + text, PanelStyle::Dim}});
    }

    const uint8_t xbcs = board.piix_register(sim::kPiixXbcs);
    const bool write_on = xbcs & sim::kXbcsBiosWriteEnable;
    lines.push_back(
        {{"4Eh ", PanelStyle::Heading},
         {hex2(xbcs), PanelStyle::Normal},
         {write_on ? " write on" : " write off", write_on ? PanelStyle::Busy : PanelStyle::Dim},
         {"  A20 ", PanelStyle::Heading},
         {board.a20_enabled() ? "on" : "off", PanelStyle::Normal},
         {"  IF ", PanelStyle::Heading},
         {board.cpu().interrupt_flag ? "on" : "off", PanelStyle::Normal}});

    const std::vector<uint8_t> changed = monitor.cmos_changed();
    if (changed.empty()) {
        lines.push_back({{"CMOS ", PanelStyle::Heading}, {"as at power-on", PanelStyle::Dim}});
    } else {
        std::string runs = offset_runs(changed);
        const std::string lead = "CMOS " + std::to_string(changed.size()) + " changed: ";
        if (text_cells(lead + runs) > width)
            runs = runs.substr(0, size_t(std::max(0, width - text_cells(lead) - 3))) + "...";
        lines.push_back({{lead, PanelStyle::Heading}, {runs, PanelStyle::Busy}});
    }

    for (PanelLine& line :
         wrapped("Faults ", faults_in_force(board.config()), PanelStyle::Bad, width))
        lines.push_back(std::move(line));

    std::vector<std::pair<std::string, uintmax_t>> files;
    std::error_code error;
    for (fs::directory_iterator it(in.disk_folder, error), end; !error && it != end;
         it.increment(error)) {
        std::error_code size_error;
        if (!it->is_regular_file(size_error)) continue;
        const uintmax_t size = it->file_size(size_error);
        files.emplace_back(it->path().filename().string(), size_error ? 0 : size);
    }
    std::sort(files.begin(), files.end());
    lines.push_back({{"Disk ", PanelStyle::Heading},
                     {files.empty()       ? "no files"
                      : files.size() == 1 ? "1 file"
                                          : std::to_string(files.size()) + " files",
                      PanelStyle::Dim}});
    for (size_t i = 0; i < files.size() && i < kMaxDiskFiles; ++i) {
        std::string size = std::to_string(files[i].second);
        std::string name = " " + files[i].first;
        const int gap = std::max(1, std::min(width, 30) - text_cells(name) - int(size.size()));
        lines.push_back({{name + std::string(size_t(gap), ' ') + size, PanelStyle::Normal}});
    }
    return lines;
}

}  // namespace app
