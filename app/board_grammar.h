// The board options' values as flashldr-sim's command line spells them, and
// back: the chip's and the disk's faults, a power cut's moment, the chip's
// timing, the mapping, and the numbers inside them. The devices take the
// structs; only the command line, the report and the panel read or write the
// text. Each parse gives nothing (or false) for text it does not take; the
// option says why (options.cpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "sim/board.h"

namespace app {

// Hex digits and nothing else, after an optional 0x or before an optional h
// ("1C000", "0x1C000", "1C000h"), as a chip offset is written.
std::optional<uint64_t> parse_hex(std::string_view text);
// Exactly `digits` hex digits after an optional 0x, as wide as the field they
// set ("30", "0x30"): "7" for a byte could as well be a typing slip for 70h.
std::optional<uint32_t> parse_hex_field(std::string_view text, size_t digits);
// Decimal digits and nothing else.
std::optional<uint64_t> parse_decimal(std::string_view text);

// "KIND@OFFSET", the offset a chip offset in hex.
const char* flash_fault_name(sim::FlashFaultKind kind);  // "program-error", "bad-byte", ...
std::optional<sim::FlashFault> parse_flash_fault(std::string_view text);

// "read-error@3", "read-error@3:2", "open-error@5", "not-ready",
// "truncate@TORVANEX.BAK:1000", "write-protect"; numbers in decimal.
const char* dos_fault_name(sim::DosFaultKind kind);  // "read-error", "not-ready", ...
std::optional<sim::DosFault> parse_dos_fault(std::string_view text);

// "time@NS" (or with a unit: 250us, 40ms, 2s), "program@N", "offset@HEX"; the
// last two optionally ":FRACTION" (offset@1C000:0.25).
std::optional<sim::PowerCut> parse_power_cut(std::string_view text);
std::string power_cut_text(const sim::PowerCut& cut);  // in the form parse_power_cut reads

// "typical", "max" or "spread", each optionally ":SEED" (decimal); the seed
// is left as it was without one. False if malformed.
const char* flash_timing_mode_name(sim::FlashTimingMode mode);  // "typical", "max", "spread"
bool parse_flash_timing(std::string_view text, sim::FlashConfig& config);
std::string flash_timing_text(const sim::FlashConfig& config);  // "spread:42": what parse reads

// "direct" or "exchanged" (sim::flash_mapping_name).
std::optional<sim::FlashMapping> parse_flash_mapping(std::string_view text);

}  // namespace app
