// The window's status line: what the board is doing on the left, the keys
// that work at that moment on the right. The keys are never cut while the
// line is as wide as they are; the left gives way first (the backend's
// name, then the pace, then the longer wording of the state; when even the
// shortest is too long, the pace stays and the state is cut, marked "..."),
// and two blank cells always stand between the two.
#pragma once

#include <string>
#include <vector>

namespace app {

struct StatusText {
    std::string backend;              // "exe", "native"
    std::string pace;                 // "real", "fast"
    std::vector<std::string> states;  // what the board is doing, fullest wording first
    std::string keys;                 // "F1 help  F5 fast  F9 power cut  Ctrl-\ leave"
};

// Blank cells between the state and the keys, at the least.
constexpr int kStatusGap = 2;

// Exactly `width` cells (UTF-8, one cell a code point), ending in one blank.
std::string status_line(const StatusText& text, int width);

}  // namespace app
