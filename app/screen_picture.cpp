#include "app/screen_picture.h"

#include <memory>

#include "sim/board.h"

namespace app {

ScreenPicture::ScreenPicture(const Options& options, sim::Board& board)
    : png_file_(options.png_file),
      png_at_(options.png_at),
      font_file_(options.font_file),
      taken_(std::make_shared<std::optional<TextScreen>>()) {
    if (!options.png_file || options.png_at != PictureMoment::FlashWrite) return;
    auto taken = taken_;
    const sim::Board* seen = &board;
    board.when(sim::Trigger::FlashWriteBegins, [taken, seen] { *taken = capture_screen(*seen); });
}

bool ScreenPicture::write(const sim::Board& board, std::ostream& err) const {
    if (!png_file_) return true;
    if (png_at_ == PictureMoment::FlashWrite && !*taken_) {
        err << "flashldr-sim: --png-at write: the loader did not start writing the flash in this "
               "run; no picture written\n";
        return false;
    }
    try {
        VgaFont font = load_vga_font(font_file_);
        write_png(*png_file_, render_screen(*taken_ ? **taken_ : capture_screen(board), font));
    } catch (const std::exception& error) {
        err << "flashldr-sim: --png: " << error.what() << "\n";
        return false;
    }
    return true;
}

}  // namespace app
