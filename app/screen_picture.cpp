/*
 * Hooks the board before the run so that the text screen is copied when flash writing begins, then
 * renders that copy, or the screen as it stands when write is called, to a PNG.
 */
#include "app/screen_picture.h"

#include <memory>

#include "app/replace_file.h"
#include "sim/board.h"

namespace app {

ScreenPicture::ScreenPicture(const Options& options, sim::Board& board)
    : png_file_(options.png_file),
      png_at_(options.png_at),
      font_file_(options.font_file),
      taken_(std::make_shared<std::optional<TextScreen>>()) {
    if (!options.png_file || options.png_at != PictureMoment::FlashWrite) return;
    // The callback shares ownership of the slot, so the slot outlives this object if need be; the
    // board is held only by bare pointer.
    auto taken = taken_;
    const sim::Board* seen = &board;
    board.when(sim::Trigger::FlashWriteBegins, [taken, seen] { *taken = capture_screen(*seen); });
}

void ScreenPicture::write(const sim::Board& board) const {
    if (!png_file_) return;
    if (png_at_ == PictureMoment::FlashWrite && !*taken_) {
        throw FileError(
            "the loader did not start writing the flash in this run (--png-at "
            "write); no picture written");
    }
    VgaFont font = load_vga_font(font_file_);
    write_png(*png_file_, render_screen(*taken_ ? **taken_ : capture_screen(board), font));
}

}  // namespace app
