#include "app/inspect.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "app/board_folder.h"
#include "app/report.h"

#ifndef FLASHLDR_DEFAULT_BOARD_DIR
#define FLASHLDR_DEFAULT_BOARD_DIR "board"
#endif

namespace app {
namespace fs = std::filesystem;
namespace {

// The loader's image layout and write size rule: a FlashImage is the chip
// with its halves exchanged; a short image stands at its end.
constexpr uint32_t kFlashImageBytes = 0x20000;
constexpr uint32_t kImageHalfSwap = 0x10000;
constexpr uint32_t kKilobyteMask = 0x3FF;
constexpr uint8_t kErased = 0xFF;

struct BlockLayout {
    const char* name;
    const char* title;
    ChipRange chip;
    bool written;
};

// The 28F001BX-T's blocks; the loader erases and programs all but the boot block.
constexpr BlockLayout kBlocks[] = {
    {"main", "main block", {0x00000, 0x1C000}, true},
    {"parameter-1", "parameter block 1", {0x1C000, 0x1D000}, true},
    {"parameter-2", "parameter block 2", {0x1D000, 0x1E000}, true},
    {"boot", "boot block", {0x1E000, 0x20000}, false},
};

std::string with_commas(uint64_t value) {
    std::string digits = std::to_string(value);
    for (int at = int(digits.size()) - 3; at > 0; at -= 3)
        digits.insert(size_t(at), ",");
    return digits;
}

std::string hex5(uint32_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "%05X", value);
    return text;
}

std::string range_text(ChipRange range) {
    return hex5(range.begin) + "h-" + hex5(range.end - 1) + "h";
}

std::string blank_name(uint8_t value) {
    return value == kErased ? "FFh" : "00h";
}

}  // namespace

std::optional<std::string> size_refusal(uint64_t size) {
    if (size == 0) return "the file is empty";
    if (size > kFlashImageBytes) {
        return with_commas(size) + " bytes is more than the flash's " +
               with_commas(kFlashImageBytes);
    }
    if (size & kKilobyteMask) return with_commas(size) + " bytes is not a whole multiple of 1,024";
    return std::nullopt;
}

int Inspection::exit_status() const {
    if (refused) return kInspectRefused;
    return warnings.empty() ? kInspectFine : kInspectWarning;
}

Inspection inspect_image(uint64_t size, const std::vector<uint8_t>& image,
                         const std::optional<std::vector<uint8_t>>& chip) {
    Inspection result;
    result.size = size;
    result.refused = size_refusal(size);
    if (result.refused) return result;
    result.compared = chip.has_value();

    // The FlashImage the write builds: the file at its end, FFh before it.
    uint32_t start = kFlashImageBytes - uint32_t(size);
    std::vector<uint8_t> full(kFlashImageBytes, kErased);
    std::copy(image.begin(), image.begin() + std::ptrdiff_t(size), full.begin() + start);
    auto in_image = [start](uint32_t chip_offset) {
        return (chip_offset ^ kImageHalfSwap) >= start;
    };
    auto image_byte = [&full](uint32_t chip_offset) { return full[chip_offset ^ kImageHalfSwap]; };

    // Image offsets below 10000h are the chip's upper half; listed in chip
    // order, up to the boot block, which takes none of them.
    uint32_t lower_from = std::max(start, kImageHalfSwap) - kImageHalfSwap;
    result.lands.push_back({lower_from, kImageHalfSwap});
    if (start + kImageHalfSwap < kBootBlockStart) {
        result.lands.push_back({start + kImageHalfSwap, kBootBlockStart});
    }

    for (const BlockLayout& layout : kBlocks) {
        BlockInspection block{layout.name, layout.title, layout.chip, layout.written, 0, {}, {}};
        uint32_t changed = 0;
        bool all_ff = true, all_00 = true;
        for (uint32_t c = layout.chip.begin; c < layout.chip.end; ++c) {
            bool held = in_image(c);
            if (held) {
                ++block.image_bytes;
                all_ff = all_ff && image_byte(c) == kErased;
                all_00 = all_00 && image_byte(c) == 0x00;
            }
            // The boot block compares only what the image holds for it.
            if (chip && (layout.written || held) && image_byte(c) != (*chip)[c]) ++changed;
        }
        if (chip) block.changed = changed;
        if (layout.written && block.image_bytes > 0 && (all_ff || all_00)) {
            block.blank = all_ff ? kErased : uint8_t(0x00);
            result.warnings.push_back(
                {"blank-block", "The image holds nothing but " + blank_name(*block.blank) +
                                    " for the " + layout.title + " (chip " +
                                    range_text(layout.chip) +
                                    "), which the write erases and programs. That looks like a "
                                    "bad dump (a chip read while it did not answer, or a file "
                                    "cut or padded by mistake) rather than a BIOS."});
        }
        if (!layout.written && chip && changed > 0) {
            result.warnings.push_back(
                {"boot-block-differs",
                 "The image's boot block differs from the one in the chip in " +
                     with_commas(changed) +
                     " bytes. The loader never writes the boot block: the chip keeps the one it "
                     "has, and the new BIOS will start from it. If this BIOS needs the boot block "
                     "it was made with, the board may not start after Install; make sure it works "
                     "with the boot block you have before you flash."});
        }
        result.blocks.push_back(block);
    }
    return result;
}

std::string inspection_text(const Inspection& inspection, const std::string& image_name,
                            const std::string& board_name) {
    std::ostringstream out;
    out << image_name << ": " << with_commas(inspection.size) << " bytes.\n";
    if (inspection.refused) {
        out << "The loader would refuse it: " << *inspection.refused
            << " (its size must be a whole multiple of 1,024 bytes, at most 131,072). Install "
               "would show \"Not installed.  ZL_TRVNX.BIO filesize is wrong.\" and write "
               "nothing.\n";
        return out.str();
    }
    out << "Its size passes the loader's rule (a whole multiple of 1,024 bytes, at most "
           "131,072).\n";
    if (inspection.size < kFlashImageBytes) {
        out << "A short image: it stands at the end of a flash image and is written to chip ";
        for (size_t i = 0; i < inspection.lands.size(); ++i)
            out << (i ? " and " : "") << range_text(inspection.lands[i]);
        out << "; every other byte the write erases is left FFh.\n";
    } else {
        out << "A whole flash image: it covers the chip, 00000h-1FFFFh.\n";
    }
    if (inspection.compared) {
        out << "Against the chip of the board in " << board_name << ":\n";
    } else {
        out << "No board to compare with (give --board DIR); what the write changes is not "
               "known.\n";
    }
    for (const BlockInspection& block : inspection.blocks) {
        char title[24];
        std::snprintf(title, sizeof title, "%-18s", block.title);
        out << "  " << title << " " << range_text(block.chip) << "  ";
        uint32_t block_bytes = block.chip.end - block.chip.begin;
        if (block.written) {
            out << "erased and written, ";
            if (block.image_bytes == block_bytes) {
                out << "all from the image";
            } else if (block.image_bytes == 0) {
                out << "left FFh (not in the image)";
            } else {
                out << with_commas(block.image_bytes) << " bytes from the image, "
                    << with_commas(block_bytes - block.image_bytes) << " left FFh";
            }
            if (block.changed) out << "; " << with_commas(*block.changed) << " bytes change";
        } else {
            out << "never written";
            if (block.image_bytes == 0) {
                out << "; not in the image";
            } else if (block.changed) {
                out << (*block.changed ? "; the image's differs from the chip's in " +
                                             with_commas(*block.changed) + " bytes"
                                       : "; the image's is the chip's");
            }
        }
        out << "\n";
    }
    if (inspection.warnings.empty()) {
        out << "Nothing looks wrong.\n";
    } else {
        for (const Warning& warning : inspection.warnings)
            out << "Warning: " << warning.text << "\n";
    }
    return out.str();
}

nlohmann::ordered_json inspection_json(const Inspection& inspection, const std::string& image_name,
                                       const std::string& board_name) {
    nlohmann::ordered_json json;
    json["image"] = image_name;
    json["size"] = inspection.size;
    json["size_ok"] = !inspection.refused;
    json["refused"] = inspection.refused ? nlohmann::ordered_json(*inspection.refused) : nullptr;
    json["board"] = inspection.compared ? nlohmann::ordered_json(board_name) : nullptr;
    if (!inspection.refused) {
        json["short"] = inspection.size < kFlashImageBytes;
        nlohmann::ordered_json lands = nlohmann::ordered_json::array();
        for (const ChipRange& range : inspection.lands)
            lands.push_back({{"chip_start", hex5(range.begin)}, {"chip_end", hex5(range.end - 1)}});
        json["lands"] = lands;
        nlohmann::ordered_json blocks = nlohmann::ordered_json::array();
        for (const BlockInspection& block : inspection.blocks) {
            nlohmann::ordered_json b;
            b["name"] = block.name;
            b["chip_start"] = hex5(block.chip.begin);
            b["chip_end"] = hex5(block.chip.end - 1);
            b["written"] = block.written;
            b["image_bytes"] = block.image_bytes;
            b[block.written ? "bytes_changed" : "bytes_differ"] =
                block.changed ? nlohmann::ordered_json(*block.changed) : nullptr;
            if (block.written) {
                b["blank"] = block.blank ? nlohmann::ordered_json(hex_text(*block.blank, 2))
                                         : nullptr;
            }
            blocks.push_back(b);
        }
        json["blocks"] = blocks;
    }
    nlohmann::ordered_json warnings = nlohmann::ordered_json::array();
    for (const Warning& warning : inspection.warnings)
        warnings.push_back({{"kind", warning.kind}, {"text", warning.text}});
    json["warnings"] = warnings;
    json["exit_status"] = inspection.exit_status();
    return json;
}

int inspect_main(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
    CLI::App cli("Says what Install would do with IMAGE on a board's chip, before anything is "
                 "written.",
                 "flashldr-sim inspect");
    std::string image_file;
    cli.add_option("IMAGE", image_file, "the BIOS image (ZL_TRVNX.BIO) or a backup to look at")
        ->required();
    std::string board_folder = FLASHLDR_DEFAULT_BOARD_DIR;
    CLI::Option* board = cli.add_option("--board", board_folder,
                                        "the board whose chip the image would replace (default: "
                                        "flashldr-sim's board, when it exists)")
                             ->type_name("DIR");
    bool json = false;
    cli.add_flag("--json", json, "the report as JSON, for scripts");
    cli.footer("Exit status: 0 nothing looks wrong, 1 a warning, 2 the loader would refuse the "
               "image, 3 inspect could not run.");
    try {
        cli.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        std::ostringstream text;
        int status = cli.exit(error, out, text);
        err << text.str();
        return status == 0 ? kInspectFine : kInspectCannotRun;
    }

    auto cannot = [&](const std::string& why) {
        err << "flashldr-sim inspect: " << why << "\n";
        return kInspectCannotRun;
    };
    std::error_code error;
    if (!fs::is_regular_file(image_file, error)) return cannot("no such file: " + image_file);
    uint64_t size = fs::file_size(image_file, error);
    if (error) return cannot("cannot read " + image_file + ": " + error.message());
    std::vector<uint8_t> image;
    if (!size_refusal(size)) {
        image.resize(size);
        std::ifstream in(image_file, std::ios::binary);
        in.read(reinterpret_cast<char*>(image.data()), std::streamsize(size));
        if (!in) return cannot("cannot read " + image_file);
    }

    std::optional<std::vector<uint8_t>> chip;
    fs::path flash = fs::path(board_folder) / kFlashFileName;
    if (*board || fs::exists(flash, error)) {
        if (!fs::is_regular_file(flash, error)) {
            return cannot("the board " + board_folder + " has no " + kFlashFileName);
        }
        if (fs::file_size(flash, error) != kFlashImageBytes) {
            return cannot(flash.string() + " is not 131,072 bytes; not a board's chip");
        }
        chip.emplace(kFlashImageBytes);
        std::ifstream in(flash, std::ios::binary);
        in.read(reinterpret_cast<char*>(chip->data()), std::streamsize(chip->size()));
        if (!in) return cannot("cannot read " + flash.string());
    }

    Inspection inspection = inspect_image(size, image, chip);
    if (json) {
        out << inspection_json(inspection, image_file, board_folder).dump(2) << "\n";
    } else {
        out << inspection_text(inspection, image_file, board_folder);
    }
    return inspection.exit_status();
}

}  // namespace app
