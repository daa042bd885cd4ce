// flashldr-sim inspect IMAGE [--board DIR] [--mapping M] [--json]: before
// anything is written, what Install would do with IMAGE on the board's chip.
// The size against the loader's write size rule and, for a short image, where
// it lands; how the file's two halves lie against chip order (a flash image
// holds the chip's upper 64 KB first); per block how many bytes the write
// changes; the boot block, which the loader never writes, against the
// image's; blocks the write erases for which the image holds nothing but FFh
// or 00h (likely a bad dump); and what a short image leaves FFh where the
// chip holds data. Every place is given as a file offset and a chip offset;
// with --mapping, where the board's flash window shows the file.
//
// Exit status: 0 nothing looks wrong, 1 a warning, 2 the loader would refuse
// the image, 3 inspect could not run (bad arguments, a file it can't read).
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "sim/flash_window.h"

namespace app {

constexpr int kInspectFine = 0;
constexpr int kInspectWarning = 1;
constexpr int kInspectRefused = 2;
constexpr int kInspectCannotRun = 3;

struct ChipRange {
    uint32_t begin;  // chip offsets, end exclusive
    uint32_t end;
};

// A run of chip offsets and, when the file holds them, the file offset of
// the first (the rest follow in order).
struct Span {
    ChipRange chip;
    std::optional<uint32_t> file;
};

struct BlockInspection {
    const char* name;   // "main", "parameter-1", "parameter-2", "boot"
    const char* title;  // "main block", ...
    ChipRange chip;
    bool written;          // erased and programmed by the write
    uint32_t image_bytes;  // bytes of the block the image file holds
    // Erasable blocks: bytes the write changes. Boot block: bytes in which the
    // image differs from the chip (none of them written). Unset without a chip.
    std::optional<uint32_t> changed;
    // Set when every byte the image holds for an erasable block is this value
    // (FFh or 00h).
    std::optional<uint8_t> blank;
    std::vector<Span> spans;               // the block in chip order, file offsets beside
    std::optional<uint32_t> first_change;  // chip offset of the first byte counted in `changed`
};

struct Warning {
    std::string kind;  // "boot-block-differs", "blank-block", "left-erased"
    std::string text;
    std::optional<uint32_t> chip_offset;  // where it begins, when one place says it
};

struct Inspection {
    uint64_t size = 0;
    std::optional<std::string> refused;  // why the loader would refuse the image
    uint32_t start = 0;                  // the flash image offset of file offset 0
    std::vector<ChipRange> lands;        // where the image's bytes go, chip offsets
    std::vector<Span> halves;            // the file in file order
    std::vector<ChipRange> left_erased;  // erased and not in the image: left FFh
    std::vector<BlockInspection> blocks;
    bool compared = false;                     // a chip to compare with was given
    std::optional<sim::FlashMapping> mapping;  // the board's, when given
    std::vector<Warning> warnings;
    int exit_status() const;
    // The file offset of a chip offset; nullopt when the file does not hold it.
    std::optional<uint32_t> file_offset(uint32_t chip_offset) const;
};

// The loader's write size rule; nullopt when `size` passes, else why not.
std::optional<std::string> size_refusal(uint64_t size);

// `image` is the file's contents (of `size` bytes; not needed when the size
// is refused); `chip` the board's flash in chip order, when there is one.
Inspection inspect_image(uint64_t size, const std::vector<uint8_t>& image,
                         const std::optional<std::vector<uint8_t>>& chip,
                         std::optional<sim::FlashMapping> mapping = std::nullopt);

std::string inspection_text(const Inspection& inspection, const std::string& image_name,
                            const std::string& board_name);
nlohmann::ordered_json inspection_json(const Inspection& inspection, const std::string& image_name,
                                       const std::string& board_name);

// The subcommand; argv[0] is "inspect". Returns the exit status.
int inspect_main(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

}  // namespace app
