// How fast the board's clock runs against the host's: `real` keeps board time
// from running ahead of real time (an Install takes as long as on the chip),
// `fast` runs as fast as the host can.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

namespace app {

enum class Pace { Real, Fast };

// How often a paced board looks at real time: often enough that it never
// runs noticeably ahead.
constexpr uint64_t kPacePulseNs = 1'000'000;

const char* pace_name(Pace pace);  // "real", "fast"
std::optional<Pace> parse_pace(std::string_view text);

// Board time runs only while the program runs; each run starts a new stretch
// against real time (a key wait is no debt to catch up).
class Pacer {
public:
    using Host = std::chrono::steady_clock;

    explicit Pacer(Pace pace = Pace::Fast) : pace_(pace) {}

    Pace pace() const { return pace_; }
    void set_pace(Pace pace, uint64_t board_ns);

    // A run starts at this board time.
    void start(uint64_t board_ns);
    // How far board time is ahead of real time now (zero when fast or behind).
    Host::duration ahead(uint64_t board_ns) const;

private:
    Pace pace_;
    uint64_t start_board_ns_ = 0;
    Host::time_point start_host_ = Host::now();
};

}  // namespace app
