// The JSON report of a run (--report FILE): what the board looks like when
// the run ended. Each field is one row of a table; adding one is one row.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app/outcome.h"
#include "sim/session.h"

namespace app {

struct ReportField {
    const char* name;
    // The field's value; nullopt leaves the field out of the report.
    std::function<std::optional<nlohmann::ordered_json>(sim::Session&, const RunOutcome&)> value;
};

// end, outcome (command, result, end: the last command of the run and its
// result, app/outcome.h), results (each result in order: command, result),
// exit_code, signal (the signal that ended the run, "SIGTERM"),
// interrupted_write (the folder's record of a write a power cut interrupted:
// command, cut_at_ns, the blocks that differ from the chip before it and from
// TORVANEX.BAK, null without one), backend, video_mode, screen, attributes (uppercase hex),
// cursor, interrupts_enabled, vectors, keys_unused, sim_time_ns, piix_4e
// and config_address (uppercase hex, as the board options take them), a20,
// flash_mode, cmos (uppercase hex), floppy_dor ("3F2" and "372"),
// open_files (file handles the program left open), trace_counts (the
// board's accesses, service calls and notes of each kind), failure
// for a failed run, and for a restarted one reset: the CMOS and the flash
// (chip order) as they stood at the reset, uppercase hex.
const std::vector<ReportField>& report_fields();

nlohmann::ordered_json make_report(sim::Session& session, const RunOutcome& outcome);

// `value` as `digits` uppercase hex digits.
std::string hex_text(uint32_t value, int digits);
// Two uppercase hex digits a byte.
std::string hex_bytes(const uint8_t* bytes, size_t count);

// "SSSS:OOOO" of interrupt vector `entry` in the board's vector table.
std::string vector_text(const sim::Board& board, uint8_t entry);

}  // namespace app
