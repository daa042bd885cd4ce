// --png: the DOS screen of a run as a picture, taken at the end of the run or
// at the moment the loader starts rewriting the flash (--png-at write).
#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "app/options.h"
#include "app/vga_picture.h"

namespace sim {
class Board;
}

namespace app {

class ScreenPicture {
public:
    // Arms the moment the options ask for on the board, before the run.
    ScreenPicture(const Options& options, sim::Board& board);

    // Writes the PNG the options ask for (nothing without --png) to its
    // output (replace_file.h). Throws FileError, or FontError when the font
    // can't be read.
    void write(const sim::Board& board) const;

private:
    std::optional<std::filesystem::path> png_file_;
    PictureMoment png_at_;
    std::filesystem::path font_file_;
    std::shared_ptr<std::optional<TextScreen>> taken_;  // the screen at the moment
};

}  // namespace app
