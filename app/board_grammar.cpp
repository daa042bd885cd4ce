/*
 * Converts the command line's text for faults, power cuts, timing and mapping into the sim
 * structs, and several of them back into text. The integer parsers sit on whole(), which accepts a
 * text only if from_chars uses up all of it, so stray characters, signs and spaces make the entire
 * value fail. Fault, cut and timing names are looked up in tables that serve both directions,
 * which keeps a printed name readable by the matching parser. Failure is an empty optional or
 * false, with no reason attached. Nothing here keeps state between calls.
 */
#include "app/board_grammar.h"

#include <charconv>
#include <cstdio>

namespace app {
namespace {

// from_chars skips no spaces, takes no "0x" and reports a number too big for T as an error. value
// may already be set when trailing text makes this false, so callers must go by the result.
template <typename T>
bool whole(std::string_view text, T& value, int base) {
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    return !text.empty() && error == std::errc() && end == text.data() + text.size();
}

struct FlashFaultName {
    sim::FlashFaultKind kind;
    const char* name;
};
constexpr FlashFaultName kFlashFaultNames[] = {
    {sim::FlashFaultKind::ProgramError, "program-error"},
    {sim::FlashFaultKind::BadByte, "bad-byte"},
    {sim::FlashFaultKind::Slow, "slow"},
    {sim::FlashFaultKind::SlowErase, "slow-erase"},
    {sim::FlashFaultKind::Stuck, "stuck"},
    {sim::FlashFaultKind::EraseError, "erase-error"},
    {sim::FlashFaultKind::BadBlock, "bad-block"},
    {sim::FlashFaultKind::Verify, "verify"},
    {sim::FlashFaultKind::Silent, "silent"},
};

struct DosFaultName {
    sim::DosFaultKind kind;
    const char* name;
};
constexpr DosFaultName kDosFaultNames[] = {
    {sim::DosFaultKind::ReadError, "read-error"},
    {sim::DosFaultKind::WriteError, "write-error"},
    {sim::DosFaultKind::OpenError, "open-error"},
    {sim::DosFaultKind::NotReady, "not-ready"},
    {sim::DosFaultKind::Truncate, "truncate"},
    {sim::DosFaultKind::WriteProtected, "write-protect"},
    {sim::DosFaultKind::CloseError, "close-error"},
};
// A DOS fault's numbers: nine digits at most.
constexpr size_t kDosNumberDigits = 9;

struct TimingModeName {
    sim::FlashTimingMode mode;
    const char* name;
};
constexpr TimingModeName kTimingModeNames[] = {
    {sim::FlashTimingMode::Typical, "typical"},
    {sim::FlashTimingMode::Max, "max"},
    {sim::FlashTimingMode::Spread, "spread"},
};

struct CutName {
    sim::PowerCutAt at;
    std::string_view name;
};
constexpr CutName kCutNames[] = {{sim::PowerCutAt::Time, "time"},
                                 {sim::PowerCutAt::Program, "program"},
                                 {sim::PowerCutAt::ChipOffset, "offset"}};

struct TimeUnit {
    std::string_view suffix;
    uint64_t ns;
};
constexpr TimeUnit kTimeUnits[] = {
    {"ns", 1}, {"us", 1'000}, {"ms", 1'000'000}, {"s", 1'000'000'000}};

std::optional<uint32_t> chip_offset(std::string_view text) {
    const std::optional<uint64_t> value = parse_hex(text);
    if (!value || *value >= sim::kFlashBytes) return std::nullopt;
    return uint32_t(*value);
}

std::optional<uint32_t> dos_number(std::string_view text) {
    // Nine digits give at most 999999999, which fits in 32 bits, so the cast below loses nothing.
    // Leading zeros count towards the nine.
    if (text.size() > kDosNumberDigits) return std::nullopt;
    const std::optional<uint64_t> value = parse_decimal(text);
    if (!value) return std::nullopt;
    return uint32_t(*value);
}

}  // namespace

std::optional<uint64_t> parse_hex(std::string_view text) {
    // One marker at most is removed: "0x1C000h" keeps its h and fails. A bare "0x" or "h" fails as
    // well, the first because the x is left over, the second because nothing is.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
    } else if (!text.empty() && (text.back() == 'h' || text.back() == 'H')) {
        text.remove_suffix(1);
    }
    uint64_t value = 0;
    if (!whole(text, value, 16)) return std::nullopt;
    return value;
}

std::optional<uint32_t> parse_hex_field(std::string_view text, size_t digits) {
    if (text.starts_with("0x") || text.starts_with("0X")) text.remove_prefix(2);
    uint32_t value = 0;
    // The length is compared after the prefix is gone, so with two digits "0x30" gives 30h while
    // "030" fails.
    if (text.size() != digits || !whole(text, value, 16)) return std::nullopt;
    return value;
}

std::optional<uint64_t> parse_decimal(std::string_view text) {
    uint64_t value = 0;
    if (!whole(text, value, 10)) return std::nullopt;
    return value;
}

const char* flash_fault_name(sim::FlashFaultKind kind) {
    for (const FlashFaultName& entry : kFlashFaultNames)
        if (entry.kind == kind) return entry.name;
    return "?";
}

std::optional<sim::FlashFault> parse_flash_fault(std::string_view text) {
    const size_t at = text.find('@');
    if (at == std::string_view::npos) return std::nullopt;
    const std::string_view kind = text.substr(0, at);
    // In "bad-byte@1C000" the split is at 8, with the name before it and chip offset 1C000h after
    // it.
    const std::optional<uint32_t> offset = chip_offset(text.substr(at + 1));
    if (!offset) return std::nullopt;
    for (const FlashFaultName& entry : kFlashFaultNames)
        if (kind == entry.name) return sim::FlashFault{entry.kind, *offset};
    return std::nullopt;
}

const char* dos_fault_name(sim::DosFaultKind kind) {
    for (const DosFaultName& entry : kDosFaultNames)
        if (entry.kind == kind) return entry.name;
    return "";
}

std::optional<sim::DosFault> parse_dos_fault(std::string_view text) {
    const size_t at = text.find('@');
    const std::string_view kind_text = text.substr(0, at);
    const std::string_view argument =
        at == std::string_view::npos ? std::string_view() : text.substr(at + 1);
    const DosFaultName* named = nullptr;
    for (const DosFaultName& entry : kDosFaultNames)
        if (kind_text == entry.name) named = &entry;
    if (!named) return std::nullopt;

    sim::DosFault fault;
    fault.kind = named->kind;
    // Tells an empty argument from none at all: "not-ready" is accepted, "not-ready@" refused.
    const bool has_argument = at != std::string_view::npos;
    switch (fault.kind) {
        case sim::DosFaultKind::NotReady:
        case sim::DosFaultKind::WriteProtected:
            if (has_argument) return std::nullopt;
            return fault;
        case sim::DosFaultKind::ReadError:
        case sim::DosFaultKind::WriteError:
        case sim::DosFaultKind::CloseError: {
            // "read-error@3:2" gives call 3 and attempts 2. Without a colon substr takes the whole
            // argument, and attempts keeps the value DosFault starts with. Zero is refused for
            // both, as they count from one.
            const size_t colon = argument.find(':');
            const std::optional<uint32_t> call = dos_number(argument.substr(0, colon));
            if (!call || *call == 0) return std::nullopt;
            fault.call = *call;
            if (colon != std::string_view::npos) {
                const std::optional<uint32_t> attempts = dos_number(argument.substr(colon + 1));
                if (!attempts || *attempts == 0) return std::nullopt;
                fault.attempts = *attempts;
            }
            return fault;
        }
        case sim::DosFaultKind::OpenError: {
            const std::optional<uint32_t> code = dos_number(argument);
            // The code field is 16 bits wide: without the upper limit, 65536 would be cut to 0.
            if (!code || *code == 0 || *code > 0xFFFF) return std::nullopt;
            fault.code = uint16_t(*code);
            return fault;
        }
        case sim::DosFaultKind::Truncate: {
            // The last colon splits off the size, so an earlier colon stays in the name for
            // canonical_name to judge. A size of 0 is accepted, and the name is stored as typed.
            const size_t colon = argument.rfind(':');
            if (colon == std::string_view::npos) return std::nullopt;
            const std::optional<uint32_t> size = dos_number(argument.substr(colon + 1));
            const std::string name(argument.substr(0, colon));
            if (!size || !sim::DosFiles::canonical_name(name)) return std::nullopt;
            fault.name = name;
            fault.size = *size;
            return fault;
        }
    }
    // Reached when a kind stands in the table but has no case above; it is refused rather than
    // returned half filled.
    return std::nullopt;
}

std::optional<sim::PowerCut> parse_power_cut(std::string_view text) {
    const size_t at = text.find('@');
    if (at == std::string_view::npos) return std::nullopt;
    const std::string_view kind = text.substr(0, at);
    std::string_view value = text.substr(at + 1);
    sim::PowerCut cut;
    const CutName* name = nullptr;
    for (const CutName& entry : kCutNames)
        if (kind == entry.name) name = &entry;
    if (!name) return std::nullopt;
    cut.at = name->at;
    if (cut.at == sim::PowerCutAt::Time) {
        uint64_t scale = 1;
        for (const TimeUnit& unit : kTimeUnits) {
            // The text must be longer than the suffix, so a unit without a number is not stripped.
            // "250us" becomes 250 with scale 1000, or 250000 ns; a number without a unit is taken
            // as ns. The exclusion stops "s" from claiming the end of "40ms", whatever the table's
            // order.
            if (value.size() > unit.suffix.size() && value.ends_with(unit.suffix) &&
                !(unit.suffix == "s" &&
                  (value.ends_with("ns") || value.ends_with("us") || value.ends_with("ms")))) {
                value.remove_suffix(unit.suffix.size());
                scale = unit.ns;
                break;
            }
        }
        const std::optional<uint64_t> count = parse_decimal(value);
        // Checked before multiplying, as the product could wrap: for seconds the largest count is
        // 18446744073.
        if (!count || *count > UINT64_MAX / scale) return std::nullopt;
        cut.value = *count * scale;
        return cut;
    }
    const size_t colon = value.find(':');
    if (colon != std::string_view::npos) {
        const std::string_view fraction = value.substr(colon + 1);
        auto [end, error] =
            std::from_chars(fraction.data(), fraction.data() + fraction.size(), cut.fraction);
        // The range is tested in negated form so that NaN, which from_chars can read and which
        // fails both comparisons, is refused too. 0 is allowed and 1 is not.
        if (fraction.empty() || error != std::errc() || end != fraction.data() + fraction.size() ||
            !(cut.fraction >= 0.0 && cut.fraction < 1.0)) {
            return std::nullopt;
        }
        value = value.substr(0, colon);
    }
    if (cut.at == sim::PowerCutAt::Program) {
        const std::optional<uint64_t> number = parse_decimal(value);
        if (!number || *number == 0) return std::nullopt;
        cut.value = *number;
    } else {
        const std::optional<uint32_t> offset = chip_offset(value);
        if (!offset) return std::nullopt;
        cut.value = *offset;
    }
    return cut;
}

// A time goes out as plain nanoseconds, which the parser reads without a unit. A cut at chip
// offset 1C000h with fraction 0.25 becomes "offset@1C000:0.25"; the fraction is written even when
// it is 0.
std::string power_cut_text(const sim::PowerCut& cut) {
    std::string text;
    for (const CutName& entry : kCutNames)
        if (entry.at == cut.at) text = std::string(entry.name) + "@";
    char value[32];
    if (cut.at == sim::PowerCutAt::ChipOffset) {
        std::snprintf(value, sizeof value, "%05X", unsigned(cut.value));
    } else {
        std::snprintf(value, sizeof value, "%llu", static_cast<unsigned long long>(cut.value));
    }
    text += value;
    if (cut.at != sim::PowerCutAt::Time) {
        char fraction[32];
        std::snprintf(fraction, sizeof fraction, ":%g", cut.fraction);
        text += fraction;
    }
    return text;
}

const char* flash_timing_mode_name(sim::FlashTimingMode mode) {
    for (const TimingModeName& entry : kTimingModeNames)
        if (entry.mode == mode) return entry.name;
    return "?";
}

bool parse_flash_timing(std::string_view text, sim::FlashConfig& config) {
    const size_t colon = text.find(':');
    const std::string_view mode = text.substr(0, colon);
    std::optional<uint64_t> seed;
    if (colon != std::string_view::npos) {
        // The seed is parsed before config is touched, so a false result leaves config as it was.
        // "spread:" fails, since a colon calls for a number.
        seed = parse_decimal(text.substr(colon + 1));
        if (!seed) return false;
    }
    for (const TimingModeName& entry : kTimingModeNames) {
        if (mode != entry.name) continue;
        config.timing_mode = entry.mode;
        if (seed) config.seed = *seed;
        return true;
    }
    return false;
}

std::string flash_timing_text(const sim::FlashConfig& config) {
    // The seed is written even if the user gave none, so reading the text back sets both fields.
    return std::string(flash_timing_mode_name(config.timing_mode)) + ":" +
           std::to_string(config.seed);
}

std::optional<sim::FlashMapping> parse_flash_mapping(std::string_view text) {
    // Compares with the names the sim itself gives, so there is no second spelling here to keep in
    // step.
    for (sim::FlashMapping mapping : {sim::FlashMapping::Direct, sim::FlashMapping::Exchanged})
        if (text == sim::flash_mapping_name(mapping)) return mapping;
    return std::nullopt;
}

}  // namespace app
