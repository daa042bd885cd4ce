/*
 * Fits the status text into an exact number of cells. The keys claim their width first, and the
 * left part tries each state wording with less and less in front of it until one fits, or is cut.
 */
#include "app/status_line.h"

#include <algorithm>
#include <string_view>

#include "app/board_panel.h"

namespace app {
namespace {

constexpr std::string_view kCut = "...";

// The first `cells` code points of `text`.
std::string first_cells(const std::string& text, int cells) {
    size_t end = 0;
    for (int n = 0; end < text.size() && n < cells; ++n) {
        ++end;
        while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
            ++end;
    }
    return text.substr(0, end);
}

}  // namespace

std::string status_line(const StatusText& text, int width) {
    width = std::max(width, 1);
    const int keys_cells = text_cells(text.keys) + 1;  // and the blank after them
    if (keys_cells >= width) return first_cells(text.keys + " ", width);
    // May be negative when the keys nearly fill the line; then no candidate fits and the left
    // stays empty.
    const int room = width - keys_cells - kStatusGap;
    std::string left;
    for (const std::string& state : text.states) {
        for (const std::string& candidate : {" " + text.backend + " | " + text.pace + " | " + state,
                                             " " + text.pace + " | " + state, " " + state}) {
            if (text_cells(candidate) <= room) {
                left = candidate;
                break;
            }
        }
        if (!left.empty()) break;
    }
    // Room for 5 cells or more leaves at least 2 cells of text before the dots.
    if (left.empty() && !text.states.empty() && room > int(kCut.size()) + 1)
        left = first_cells(" " + text.pace + " | " + text.states.back(), room - int(kCut.size())) +
               std::string(kCut);
    // At least 1 even with an empty left, so the cast to size_t cannot wrap.
    const int blanks = width - keys_cells - text_cells(left);
    return left + std::string(size_t(blanks), ' ') + text.keys + " ";
}

}  // namespace app
