// flashldr-sim inspect IMAGE [--board DIR] [--json]: before anything is
// written, what Install would do with IMAGE on the board's chip. The size
// against the loader's write size rule and, for a short image, where it
// lands; per block how many bytes the write changes; the boot block, which
// the loader never writes, against the image's; and blocks the write erases
// for which the image holds nothing but FFh or 00h (likely a bad dump).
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

namespace app {

constexpr int kInspectFine = 0;
constexpr int kInspectWarning = 1;
constexpr int kInspectRefused = 2;
constexpr int kInspectCannotRun = 3;

struct ChipRange {
    uint32_t begin;  // chip offsets, end exclusive
    uint32_t end;
};

struct BlockInspection {
    const char* name;     // "main", "parameter-1", "parameter-2", "boot"
    const char* title;    // "main block", ...
    ChipRange chip;
    bool written;         // erased and programmed by the write
    uint32_t image_bytes; // bytes of the block the image file holds
    // Erasable blocks: bytes the write changes. Boot block: bytes in which the
    // image differs from the chip (none of them written). Unset without a chip.
    std::optional<uint32_t> changed;
    // Set when every byte the image holds for an erasable block is this value
    // (FFh or 00h).
    std::optional<uint8_t> blank;
};

struct Warning {
    std::string kind;  // "boot-block-differs", "blank-block"
    std::string text;
};

struct Inspection {
    uint64_t size = 0;
    std::optional<std::string> refused;  // why the loader would refuse the image
    std::vector<ChipRange> lands;        // where the image's bytes go, chip offsets
    std::vector<BlockInspection> blocks;
    bool compared = false;               // a chip to compare with was given
    std::vector<Warning> warnings;
    int exit_status() const;
};

// The loader's write size rule; nullopt when `size` passes, else why not.
std::optional<std::string> size_refusal(uint64_t size);

// `image` is the file's contents (of `size` bytes; not needed when the size
// is refused); `chip` the board's flash in chip order, when there is one.
Inspection inspect_image(uint64_t size, const std::vector<uint8_t>& image,
                         const std::optional<std::vector<uint8_t>>& chip);

std::string inspection_text(const Inspection& inspection, const std::string& image_name,
                            const std::string& board_name);
nlohmann::ordered_json inspection_json(const Inspection& inspection, const std::string& image_name,
                                       const std::string& board_name);

// The subcommand; argv[0] is "inspect". Returns the exit status.
int inspect_main(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

}  // namespace app
