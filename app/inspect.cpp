/*
 * Works out what writing a BIOS image to the flash chip would change, and reports it as text or
 * JSON with a matching exit status. inspect_main reads the arguments, the image and, if there is
 * one, the board's chip; inspect_image does the analysis and returns an Inspection, which
 * inspection_text and inspection_json put into words. Three offsets run through it: chip, flash
 * image (chip XOR 10000h) and file (image offset less start, where start is the gap before a short
 * file). A refused size ends the analysis at once, so code that reads an Inspection has to look at
 * refused first.
 */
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
// Stands in only when the build does not define a board folder itself.
#define FLASHLDR_DEFAULT_BOARD_DIR "board"
#endif

namespace app {
namespace fs = std::filesystem;
namespace {

// The loader's image layout and write size rule: a FlashImage is the chip
// with its halves exchanged; a short image stands at its end.
constexpr uint32_t kFlashImageBytes = 0x20000;
// One constant serves both directions: chip 1F000h is image 0F000h, and 0F000h XOR 10000h is
// 1F000h again.
constexpr uint32_t kImageHalfSwap = 0x10000;
// The low ten bits, which are all zero in a multiple of 1,024.
constexpr uint32_t kKilobyteMask = 0x3FF;
constexpr uint8_t kErased = 0xFF;

struct BlockLayout {
    const char* name;
    const char* title;
    // Half-open, like the other ChipRange values here: end is the first byte after the block, and
    // output subtracts 1 from it.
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

// Works from the right so that an insertion does not shift the places still to come: 1234567
// becomes 1234,567 and then 1,234,567. The loop stops at 0, so 131072 gets no leading comma.
std::string with_commas(uint64_t value) {
    std::string digits = std::to_string(value);
    for (int at = int(digits.size()) - 3; at > 0; at -= 3)
        digits.insert(size_t(at), ",");
    return digits;
}

std::string hex5(uint32_t value) {
    char text[12];
    std::snprintf(text, sizeof text, "%05X", value);
    return text;
}

// Shows the last byte, not the end: 1C000h to 1D000h prints as "1C000h-1CFFFh". The range must not
// be empty, or the last byte would come before the first.
std::string range_text(ChipRange range) {
    return hex5(range.begin) + "h-" + hex5(range.end - 1) + "h";
}

std::string hex8(uint32_t value) {
    char text[12];
    std::snprintf(text, sizeof text, "%08X", value);
    return text;
}

// Meant for FFh and 00h only; any other value would be named 00h.
std::string blank_name(uint8_t value) {
    return value == kErased ? "FFh" : "00h";
}

std::string plural(uint64_t count, const char* one) {
    return with_commas(count) + " " + one + (count == 1 ? "" : "s");
}

// "a", "a and b", "a, b and c"
std::string listed(const std::vector<std::string>& items) {
    std::string text;
    for (size_t i = 0; i < items.size(); ++i)
        text += (i == 0 ? "" : i + 1 == items.size() ? " and " : ", ") + items[i];
    return text;
}

// Call it only for a span that the file holds, since it dereferences span.file. The length comes
// from the chip range, as both sides of a span are equally long.
std::string file_range(const Span& span) {
    return range_text({*span.file, *span.file + (span.chip.end - span.chip.begin)});
}

// The chip range in runs that the file holds in order, or not at all: within
// one half of the chip a flash image runs in chip order, so a run ends only
// where a half ends or where the file begins.
std::vector<Span> spans_of(ChipRange range, uint32_t start) {
    std::vector<Span> spans;
    for (uint32_t c = range.begin; c < range.end;) {
        // Stops at the end of the half as well, because the image offset jumps there: chip 0FFFFh
        // is image 1FFFFh, but chip 10000h is image 00000h.
        const uint32_t end =
            std::min(range.end, c < kImageHalfSwap ? kImageHalfSwap : kFlashImageBytes);
        // Within one half image offsets rise with chip offsets, so comparing the first and last
        // byte with start decides for the whole run.
        const uint32_t first = c ^ kImageHalfSwap;
        const uint32_t last = (end - 1) ^ kImageHalfSwap;
        if (first >= start) {
            spans.push_back({{c, end}, first - start});
        } else if (last < start) {
            spans.push_back({{c, end}, std::nullopt});
        } else {
            // The file begins inside this run. For a 32 KB file start is 18000h, and the run from
            // chip 00000h has first = 10000h, so from is 08000h: the chip below it has no file
            // bytes, and file offset 0 lands on chip 08000h.
            const uint32_t from = c + (start - first);
            spans.push_back({{c, from}, std::nullopt});
            spans.push_back({{from, end}, 0});
        }
        c = end;
    }
    return spans;
}

// Where the processor sees image offset i in the flash window: the direct
// mapping puts chip offset c at window offset c, the exchanged one at c XOR
// 10000h, and image offset i is chip offset i XOR 10000h on both.
uint32_t window_address(uint32_t image_offset, sim::FlashMapping mapping) {
    // On the exchanged mapping the two XORs cancel, so image offset 0 sits at the window's base;
    // on the direct one it sits 10000h above it.
    const uint32_t window_offset =
        mapping == sim::FlashMapping::Exchanged ? image_offset : image_offset ^ kImageHalfSwap;
    return sim::kFlashWindowBase + window_offset;
}

}  // namespace

// Returns the reason for a refusal, or nothing when the size is fine. Zero is tested first because
// it would pass both later tests. As an example, 1,000 AND 3FFh leaves 1,000 and is refused, while
// 2,048 leaves 0 and passes.
std::optional<std::string> size_refusal(uint64_t size) {
    if (size == 0) return "the file is empty";
    if (size > kFlashImageBytes) {
        return with_commas(size) + " bytes is more than the flash's " +
               with_commas(kFlashImageBytes);
    }
    if (size & kKilobyteMask) return with_commas(size) + " bytes is not a whole multiple of 1,024";
    return std::nullopt;
}

// A refusal outranks warnings: a refused image was not analysed and so has none.
int Inspection::exit_status() const {
    if (refused) return kInspectRefused;
    return warnings.empty() ? kInspectFine : kInspectWarning;
}

// Nothing when the byte lies in the gap before a short file. For a 64 KB file start is 10000h:
// chip 08000h is image 18000h and file 08000h, but chip 1F000h is image 0F000h, below start.
std::optional<uint32_t> Inspection::file_offset(uint32_t chip_offset) const {
    const uint32_t image_offset = chip_offset ^ kImageHalfSwap;
    if (refused || image_offset < start) return std::nullopt;
    return image_offset - start;
}

namespace {

// "file 0F000h (chip 1F000h)", or "chip 10000h (not in the file)".
std::string place(const Inspection& inspection, uint32_t chip_offset) {
    const std::optional<uint32_t> file = inspection.file_offset(chip_offset);
    if (!file) return "chip " + hex5(chip_offset) + "h (not in the file)";
    return "file " + hex5(*file) + "h (chip " + hex5(chip_offset) + "h)";
}

// "main block from 10000h, parameter block 1 and parameter block 2"
std::string blocks_in(ChipRange range) {
    std::vector<std::string> names;
    for (const BlockLayout& layout : kBlocks) {
        // Clips the range to the block. As ends are exclusive, a range that ends just where a
        // block begins leaves begin equal to end and does not name that block.
        const uint32_t begin = std::max(range.begin, layout.chip.begin);
        const uint32_t end = std::min(range.end, layout.chip.end);
        if (begin >= end) continue;
        std::string name = layout.title;
        if (begin > layout.chip.begin) name += " from " + hex5(begin) + "h";
        if (end < layout.chip.end) name += " up to " + hex5(end - 1) + "h";
        names.push_back(name);
    }
    return listed(names);
}

// Needs result.left_erased filled in. With a chip to compare it warns only if data would really be
// lost; without one it warns about any hole.
void warn_left_erased(Inspection& result, const std::optional<std::vector<uint8_t>>& chip) {
    if (result.left_erased.empty()) return;
    std::vector<std::string> ranges;
    for (const ChipRange& range : result.left_erased)
        ranges.push_back("chip " + range_text(range) + " (" + blocks_in(range) + ")");
    std::string text = "The image leaves FFh in " + listed(ranges) +
                       ": the write erases it and the file holds nothing for it (a short image "
                       "stands at the end of a flash image). ";
    std::optional<uint32_t> first_data;
    if (chip) {
        uint32_t data = 0;
        // The ranges rise in chip order, so the first hit is also the lowest offset.
        for (const ChipRange& range : result.left_erased)
            for (uint32_t c = range.begin; c < range.end; ++c)
                if ((*chip)[c] != kErased) {
                    if (!first_data) first_data = c;
                    ++data;
                }
        if (data == 0) return;  // the chip holds FFh there already: nothing is lost
        text += "The chip holds data there, " + plural(data, "byte") + " that are not FFh (the " +
                "first at chip " + hex5(*first_data) + "h), and loses it.";
    } else {
        text += "No board was compared: whatever the chip holds there now is lost.";
    }
    text += " Make sure the new BIOS needs nothing there.";
    // Points at the first byte that would be lost, or at the start of the first hole when there
    // was no chip to look in.
    result.warnings.push_back(
        {"left-erased", text, first_data ? first_data : result.left_erased.front().begin});
}

}  // namespace

// The image must hold at least size bytes unless the size is refused, in which case it is not read
// and may be empty. A chip, when given, must be a whole one in chip order, because it is indexed
// up to 1FFFFh.
Inspection inspect_image(uint64_t size, const std::vector<uint8_t>& image,
                         const std::optional<std::vector<uint8_t>>& chip,
                         std::optional<sim::FlashMapping> mapping) {
    Inspection result;
    result.size = size;
    result.mapping = mapping;
    result.refused = size_refusal(size);
    // Returns before compared is set, so a refused image is not reported as compared even when a
    // chip was passed in.
    if (result.refused) return result;
    result.compared = chip.has_value();

    // The FlashImage the write builds: the file at its end, FFh before it.
    const uint32_t start = kFlashImageBytes - uint32_t(size);
    // An 8 KB file gives 20000h - 2000h = 1E000h; a whole image gives 0.
    result.start = start;
    std::vector<uint8_t> full(kFlashImageBytes, kErased);
    std::copy(image.begin(), image.begin() + std::ptrdiff_t(size), full.begin() + start);
    // Tells a real FFh in the file from the filler before it; image_byte returns the same value
    // for both.
    auto in_image = [start](uint32_t chip_offset) {
        return (chip_offset ^ kImageHalfSwap) >= start;
    };
    auto image_byte = [&full](uint32_t chip_offset) { return full[chip_offset ^ kImageHalfSwap]; };

    // Image offsets below 10000h are the chip's upper half; listed in chip
    // order, up to the boot block, which takes none of them.
    uint32_t lower_from = std::max(start, kImageHalfSwap) - kImageHalfSwap;
    // The file stands at the image's end, so it reaches the end of the lower half whatever its
    // size. An 8 KB file lands on 0E000h-0FFFFh; a 96 KB one, with start 08000h, takes the whole
    // lower half and also 18000h-1DFFFh.
    result.lands.push_back({lower_from, kImageHalfSwap});
    // Fails when the upper-half part of the file would fall in the boot block alone: with start at
    // 0F000h the sum is 1F000h, past the boot block's start, and nothing there is written.
    if (start + kImageHalfSwap < kBootBlockStart) {
        result.lands.push_back({start + kImageHalfSwap, kBootBlockStart});
    }
    // The file in file order: the chip's upper half first, if it reaches it.
    if (start < kImageHalfSwap)
        result.halves.push_back({{start + kImageHalfSwap, kFlashImageBytes}, 0});
    // The second value is where the lower half begins in the file. For 96 KB it is 10000h - 08000h
    // = 08000h; for a file of 64 KB or less the two terms are equal and it is 0.
    result.halves.push_back(
        {{lower_from, kImageHalfSwap}, std::max(start, kImageHalfSwap) - start});
    for (const Span& span : spans_of({0, kBootBlockStart}, start)) {
        // Only what the file does not hold counts as left erased. An 8 KB file leaves
        // 00000h-0DFFFh and 10000h-1DFFFh.
        if (span.file) continue;
        // A hole that touches the one before extends it, which keeps the entries separate and
        // rising; warn_left_erased takes the front one as the lowest.
        if (!result.left_erased.empty() && result.left_erased.back().end == span.chip.begin) {
            result.left_erased.back().end = span.chip.end;
        } else {
            result.left_erased.push_back(span.chip);
        }
    }

    for (const BlockLayout& layout : kBlocks) {
        // The values are matched by position, so they have to follow the order of the struct's
        // members.
        BlockInspection block{layout.name, layout.title, layout.chip, layout.written,
                              0,           {},           {},          spans_of(layout.chip, start),
                              {}};
        uint32_t changed = 0;
        // Both stay true until a byte from the file proves otherwise. Filler is not looked at, so
        // a short image is not called blank for its FFh gap.
        bool all_ff = true, all_00 = true;
        for (uint32_t c = layout.chip.begin; c < layout.chip.end; ++c) {
            bool held = in_image(c);
            if (held) {
                ++block.image_bytes;
                all_ff = all_ff && image_byte(c) == kErased;
                all_00 = all_00 && image_byte(c) == 0x00;
            }
            // The boot block compares only what the image holds for it.
            if (chip && (layout.written || held) && image_byte(c) != (*chip)[c]) {
                // Offsets rise through the loop, so the first difference kept is the lowest.
                if (!block.first_change) block.first_change = c;
                ++changed;
            }
        }
        // Set only when there was a chip: an empty value means not compared, and 0 means compared
        // and equal.
        if (chip) block.changed = changed;
        // The image_bytes test is needed because a block with no file bytes leaves both flags
        // true. It also makes sure that not both can hold when the value is picked.
        if (layout.written && block.image_bytes > 0 && (all_ff || all_00)) {
            block.blank = all_ff ? kErased : uint8_t(0x00);
            std::vector<std::string> held;
            // A block can be held in part, so only the pieces found in the file are named.
            for (const Span& span : block.spans)
                if (span.file) held.push_back("file " + file_range(span));
            result.warnings.push_back(
                {"blank-block",
                 "The image holds nothing but " + blank_name(*block.blank) + " for the " +
                     layout.title + " (chip " + range_text(layout.chip) + ", " + listed(held) +
                     "), which the write erases and programs. That looks like a bad dump (a "
                     "chip read while it did not answer, or a file cut or padded by mistake) "
                     "rather than a BIOS.",
                 layout.chip.begin});
        }
        // place() reads refused and start from result, and both are settled by now. The blocks
        // still being collected do not matter to it.
        if (!layout.written && chip && changed > 0) {
            result.warnings.push_back(
                {"boot-block-differs",
                 "The image's boot block differs from the one in the chip in " +
                     plural(changed, "byte") + ", the first at " +
                     place(result, *block.first_change) +
                     ". The loader never writes the boot block: the chip keeps the one it "
                     "has, and the new BIOS will start from it. If this BIOS needs the boot block "
                     "it was made with, the board may not start after Install; make sure it works "
                     "with the boot block you have before you flash.",
                 block.first_change});
        }
        result.blocks.push_back(block);
    }
    // Runs after the block loop, so this warning comes after those about blocks.
    warn_left_erased(result, chip);
    return result;
}

namespace {

std::string halves_line(const Inspection& inspection) {
    std::string line = "Halves: ";
    for (size_t i = 0; i < inspection.halves.size(); ++i) {
        // Entries of halves are built from bytes the file holds, so span.file is set here and in
        // window_line.
        const Span& span = inspection.halves[i];
        const bool upper = span.chip.begin >= kImageHalfSwap;
        const bool whole = span.chip.end - span.chip.begin == kImageHalfSwap;
        // For a 96 KB file this gives "file 00000h-07FFFh holds chip 18000h-1FFFFh (part of the
        // chip's upper half)", then "file 08000h-17FFFh holds chip 00000h-0FFFFh (the chip's lower
        // half)".
        line += std::string(i ? ", then " : "") + "file " + file_range(span) + " holds chip " +
                range_text(span.chip) + " (" + (whole ? "the" : "part of the") + " chip's " +
                (upper ? "upper" : "lower") + " half)";
    }
    line += inspection.halves.size() > 1 ? ": the other way round from chip order, as in every "
                                           "flash image."
                                         : ": in chip order.";
    return line;
}

std::string window_line(const Inspection& inspection) {
    // The mapping must be set; inspection_text calls this only then.
    const sim::FlashMapping mapping = *inspection.mapping;
    std::string line = std::string("With the ") + sim::flash_mapping_name(mapping) +
                       " mapping the flash window shows ";
    std::vector<std::string> parts;
    uint32_t previous_end = 0;
    bool in_order = true;
    for (const Span& span : inspection.halves) {
        const uint32_t size = span.chip.end - span.chip.begin;
        // Adding start turns the file offset into the image offset that window_address expects.
        const uint32_t from = window_address(*span.file + inspection.start, mapping);
        parts.push_back("file " + file_range(span) + " at " + hex8(from) + "h-" +
                        hex8(from + size - 1) + "h");
        // In order means that each half begins where the last one ended. A whole image on the
        // direct mapping puts its first half 10000h above the base and its second at the base, so
        // the test fails; on the exchanged mapping they meet. A single half counts as in order.
        if (!parts.empty() && parts.size() > 1 && from != previous_end) in_order = false;
        previous_end = from + size;
    }
    line += listed(parts);
    line += in_order ? ": the file is in the window's address order."
                     : ": the file's halves are the other way round from the window's address "
                       "order.";
    return line;
}

}  // namespace

// board_name is printed only when a chip was compared, so a default folder that does not exist is
// not mentioned.
std::string inspection_text(const Inspection& inspection, const std::string& image_name,
                            const std::string& board_name) {
    std::ostringstream out;
    out << image_name << ": " << with_commas(inspection.size) << " bytes.\n";
    // Has to return here: the fields used below were not filled in for a refused image.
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
    out << halves_line(inspection) << "\n";
    if (inspection.mapping) out << window_line(inspection) << "\n";
    if (inspection.compared) {
        out << "Against the chip of the board in " << board_name << ":\n";
    } else {
        out << "No board to compare with (give --board DIR): what the write changes is not "
               "known, and the boot block was not compared with the chip's.\n";
    }
    // One more than the longest title, "parameter block 1" with 17 characters, so the columns line
    // up; title below has room for this and the null.
    constexpr int kTitleWidth = 18;
    for (const BlockInspection& block : inspection.blocks) {
        char title[24];
        std::snprintf(title, sizeof title, "%-*s", kTitleWidth, block.title);
        out << "  " << title << " chip " << range_text(block.chip) << "  ";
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
            // Tests whether a count is there, not its value, so a block that stays the same prints
            // "0 bytes change".
            if (block.changed) {
                out << "; " << with_commas(*block.changed) << " bytes change";
                // Empty when the count is 0, as there is no first difference to show.
                if (block.first_change)
                    out << ", the first at " << place(inspection, *block.first_change);
            }
        } else {
            out << "never written";
            if (block.image_bytes == 0) {
                out << "; not in the image";
            } else if (!block.changed) {
                out << "; not compared (no board)";
            } else if (*block.changed) {
                out << "; the image's differs from the chip's in " << plural(*block.changed, "byte")
                    << ", the first at " << place(inspection, *block.first_change);
            } else {
                // Left for a count of 0. When the image holds only part of the boot block, only
                // that part was compared.
                out << "; the image's is the chip's";
            }
        }
        // Two spaces, the title's width and one more put the second line right under the word
        // "chip" of the first.
        out << "\n" << std::string(2 + kTitleWidth + 1, ' ');
        std::vector<std::string> spans;
        for (const Span& span : block.spans) {
            spans.push_back("chip " + range_text(span.chip) +
                            (span.file ? " = file " + file_range(span) : " not in the file"));
        }
        for (size_t i = 0; i < spans.size(); ++i)
            out << (i ? ", " : "") << spans[i];
        out << "\n";
    }
    if (!inspection.warnings.empty()) {
        for (const Warning& warning : inspection.warnings)
            out << "Warning: " << warning.text << "\n";
    } else if (inspection.compared) {
        out << "Nothing looks wrong.\n";
    } else {
        out << "Nothing looks wrong in the image itself; without a board, what it changes and the "
               "boot block were not compared.\n";
    }
    return out.str();
}

namespace {

// Offsets go out as strings of five hex digits without the "h" of the text report, and a missing
// one as null.
nlohmann::ordered_json offset_json(const std::optional<uint32_t>& offset) {
    return offset ? nlohmann::ordered_json(hex5(*offset)) : nullptr;
}

nlohmann::ordered_json span_json(const Span& span) {
    nlohmann::ordered_json json;
    json["chip_start"] = hex5(span.chip.begin);
    json["chip_end"] = hex5(span.chip.end - 1);
    json["file_start"] = offset_json(span.file);
    // Ends are inclusive in the JSON: a span of 10000h bytes from file offset 0 ends at "0FFFF".
    json["file_end"] =
        span.file ? offset_json(*span.file + (span.chip.end - span.chip.begin) - 1) : nullptr;
    return json;
}

}  // namespace

// The keys from short to blocks exist only for an accepted image, so a script should look at
// size_ok first. The warnings and the exit status are there in both cases.
nlohmann::ordered_json inspection_json(const Inspection& inspection, const std::string& image_name,
                                       const std::string& board_name) {
    nlohmann::ordered_json json;
    json["image"] = image_name;
    json["size"] = inspection.size;
    json["size_ok"] = !inspection.refused;
    json["refused"] = inspection.refused ? nlohmann::ordered_json(*inspection.refused) : nullptr;
    json["board"] = inspection.compared ? nlohmann::ordered_json(board_name) : nullptr;
    json["boot_compared"] = inspection.compared && !inspection.refused;
    json["mapping"] = inspection.mapping
                          ? nlohmann::ordered_json(sim::flash_mapping_name(*inspection.mapping))
                          : nullptr;
    if (!inspection.refused) {
        json["short"] = inspection.size < kFlashImageBytes;
        nlohmann::ordered_json lands = nlohmann::ordered_json::array();
        for (const ChipRange& range : inspection.lands) {
            // An entry of lands begins on a byte the file holds, so file_start is not null here.
            lands.push_back({{"chip_start", hex5(range.begin)},
                             {"chip_end", hex5(range.end - 1)},
                             {"file_start", offset_json(inspection.file_offset(range.begin))}});
        }
        json["lands"] = lands;
        nlohmann::ordered_json halves = nlohmann::ordered_json::array();
        for (const Span& span : inspection.halves) {
            nlohmann::ordered_json half = span_json(span);
            // The window keys are left out, not set to null, when no mapping was given.
            if (inspection.mapping) {
                const uint32_t from =
                    window_address(*span.file + inspection.start, *inspection.mapping);
                half["window_start"] = hex8(from);
                half["window_end"] = hex8(from + (span.chip.end - span.chip.begin) - 1);
            }
            halves.push_back(half);
        }
        json["halves"] = halves;
        json["halves_text"] = halves_line(inspection);
        nlohmann::ordered_json left = nlohmann::ordered_json::array();
        for (const ChipRange& range : inspection.left_erased)
            left.push_back({{"chip_start", hex5(range.begin)}, {"chip_end", hex5(range.end - 1)}});
        json["left_erased"] = left;
        nlohmann::ordered_json blocks = nlohmann::ordered_json::array();
        for (const BlockInspection& block : inspection.blocks) {
            nlohmann::ordered_json b;
            b["name"] = block.name;
            b["chip_start"] = hex5(block.chip.begin);
            b["chip_end"] = hex5(block.chip.end - 1);
            b["written"] = block.written;
            b["image_bytes"] = block.image_bytes;
            // The key's name follows the block: bytes_changed where the write acts, bytes_differ
            // for the boot block, which keeps its contents. Null means there was no chip to
            // compare.
            b[block.written ? "bytes_changed" : "bytes_differ"] =
                block.changed ? nlohmann::ordered_json(*block.changed) : nullptr;
            // Null both without a chip and when nothing differs; the count above tells which.
            // Inside it file_offset is null when the change comes from the FFh filler and not from
            // a byte of the file.
            b["first_change"] =
                block.first_change
                    ? nlohmann::ordered_json{{"chip_offset", hex5(*block.first_change)},
                                             {"file_offset", offset_json(inspection.file_offset(
                                                                 *block.first_change))}}
                    : nlohmann::ordered_json(nullptr);
            // Only written blocks are checked for being blank, so the boot block has no such key;
            // null means checked and not blank.
            if (block.written) {
                b["blank"] =
                    block.blank ? nlohmann::ordered_json(hex_text(*block.blank, 2)) : nullptr;
            }
            nlohmann::ordered_json spans = nlohmann::ordered_json::array();
            for (const Span& span : block.spans)
                spans.push_back(span_json(span));
            b["spans"] = spans;
            blocks.push_back(b);
        }
        json["blocks"] = blocks;
    }
    nlohmann::ordered_json warnings = nlohmann::ordered_json::array();
    for (const Warning& warning : inspection.warnings) {
        warnings.push_back(
            {{"kind", warning.kind},
             {"text", warning.text},
             {"chip_offset", offset_json(warning.chip_offset)},
             {"file_offset", warning.chip_offset
                                 ? offset_json(inspection.file_offset(*warning.chip_offset))
                                 : nullptr}});
    }
    json["warnings"] = warnings;
    json["exit_status"] = inspection.exit_status();
    return json;
}

// Returns the exit status instead of ending the process. The report goes to out and failures to
// err, which keeps JSON on out fit for a script.
int inspect_main(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
    CLI::App cli(
        "Says what Install would do with IMAGE on a board's chip, before anything is "
        "written.",
        "flashldr-sim inspect");
    std::string image_file;
    cli.add_option("IMAGE", image_file, "the BIOS image (ZL_TRVNX.BIO) or a backup to look at")
        ->required();
    // Starts with the default folder, so the text alone does not show whether --board was given;
    // the option pointer kept below does.
    std::string board_folder = FLASHLDR_DEFAULT_BOARD_DIR;
    CLI::Option* board = cli.add_option("--board", board_folder,
                                        "the board whose chip the image would replace (default: "
                                        "flashldr-sim's board, when it exists)")
                             ->type_name("DIR");
    std::string mapping_name;
    CLI::Option* mapping_option =
        cli.add_option("--mapping", mapping_name,
                       "the board's mapping of the chip's halves: also say where its flash window "
                       "shows the file")
            ->type_name("direct|exchanged")
            ->check(CLI::IsMember({"direct", "exchanged"}));
    bool json = false;
    cli.add_flag("--json", json, "the report as JSON, for scripts");
    cli.footer(
        "Exit status: 0 nothing looks wrong, 1 a warning, 2 the loader would refuse the "
        "image, 3 inspect could not run.");
    try {
        cli.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        std::ostringstream text;
        // CLI11 also throws for --help, with status 0, and exit() prints the help to out. Its
        // other codes become kInspectCannotRun, so they don't get mixed up with the statuses of a
        // finished inspection.
        int status = cli.exit(error, out, text);
        err << text.str();
        return status == 0 ? kInspectFine : kInspectCannotRun;
    }

    // Returns the status as well as printing the reason, so that each failure is a single return
    // statement.
    auto cannot = [&](const std::string& why) {
        err << "flashldr-sim inspect: " << why << "\n";
        return kInspectCannotRun;
    };
    std::error_code error;
    if (!fs::is_regular_file(image_file, error)) return cannot("no such file: " + image_file);
    uint64_t size = fs::file_size(image_file, error);
    if (error) return cannot("cannot read " + image_file + ": " + error.message());
    std::vector<uint8_t> image;
    // A file of a refused size is not read, so a huge one costs no memory; inspect_image then gets
    // an empty vector and returns before using it.
    if (!size_refusal(size)) {
        image.resize(size);
        std::ifstream in(image_file, std::ios::binary);
        in.read(reinterpret_cast<char*>(image.data()), std::streamsize(size));
        if (!in) return cannot("cannot read " + image_file);
    }

    std::optional<std::vector<uint8_t>> chip;
    fs::path flash = fs::path(board_folder) / kFlashFileName;
    // A board named by the user must have a chip, or the run fails. The default board is optional:
    // without its flash.bin the image is inspected on its own.
    if (*board || fs::exists(flash, error)) {
        if (!fs::is_regular_file(flash, error)) {
            return cannot("the board " + board_folder + " has no " + kFlashFileName);
        }
        // An error makes file_size return the largest value, so it ends up refused here too.
        if (fs::file_size(flash, error) != kFlashImageBytes) {
            return cannot(flash.string() + " is not 131,072 bytes; not a board's chip");
        }
        chip.emplace(kFlashImageBytes);
        std::ifstream in(flash, std::ios::binary);
        in.read(reinterpret_cast<char*>(chip->data()), std::streamsize(chip->size()));
        if (!in) return cannot("cannot read " + flash.string());
    }

    std::optional<sim::FlashMapping> mapping;
    // The IsMember check has already limited the name to the two known words. Without the option
    // mapping stays empty and the window addresses are left out.
    if (*mapping_option) mapping = sim::parse_flash_mapping(mapping_name);
    Inspection inspection = inspect_image(size, image, chip, mapping);
    if (json) {
        out << inspection_json(inspection, image_file, board_folder).dump(2) << "\n";
    } else {
        out << inspection_text(inspection, image_file, board_folder);
    }
    // The same status the JSON carries as exit_status, whichever form was printed.
    return inspection.exit_status();
}

}  // namespace app
