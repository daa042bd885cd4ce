#include "app/pacing.h"

namespace app {

const char* pace_name(Pace pace) {
    return pace == Pace::Real ? "real" : "fast";
}

std::optional<Pace> parse_pace(std::string_view text) {
    if (text == "real") return Pace::Real;
    if (text == "fast") return Pace::Fast;
    return std::nullopt;
}

void Pacer::set_pace(Pace pace, uint64_t board_ns) {
    pace_ = pace;
    start(board_ns);
}

void Pacer::start(uint64_t board_ns) {
    start_board_ns_ = board_ns;
    start_host_ = Host::now();
}

Pacer::Host::duration Pacer::ahead(uint64_t board_ns) const {
    if (pace_ == Pace::Fast || board_ns <= start_board_ns_) return Host::duration::zero();
    const auto due = start_host_ + std::chrono::nanoseconds(board_ns - start_board_ns_);
    const auto now = Host::now();
    return due > now ? Host::duration(due - now) : Host::duration::zero();
}

}  // namespace app
