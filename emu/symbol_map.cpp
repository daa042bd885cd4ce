/*
 * Turns map text, a hexadecimal offset and a name per line, into lookups both ways, passing over
 * lines that don't fit that form.
 */
#include "emu/symbol_map.h"

#include <sstream>

namespace emu {

SymbolMap SymbolMap::parse(std::istream& in) {
    SymbolMap map;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string offset_text, name;
        if (!(fields >> offset_text >> std::ws) || !std::getline(fields, name)) continue;
        // Demangled names may hold spaces: "(anonymous namespace)::crtc_write".
        name.erase(name.find_last_not_of(" \t\r") + 1);
        // A name of blanks ends up here too: npos + 1 is 0, so the erase empties it.
        if (name.empty()) continue;
        size_t used = 0;
        unsigned long offset = 0;
        try {
            offset = std::stoul(offset_text, &used, 16);
        } catch (const std::exception&) {
            // No hexadecimal digits, or a number too large for unsigned long.
            continue;
        }
        // stoul stops at the first odd character: "0001:0234" uses 4 of 9, so the line is dropped.
        if (used != offset_text.size() || offset > 0xFFFF) continue;
        // Several names at one offset (an alias, a section start): the first one stays.
        map.by_offset_.emplace(uint16_t(offset), name);
        // Aliases that lose their place in by_offset_ can still be found by name.
        map.by_name_.emplace(name, uint16_t(offset));
    }
    return map;
}

std::string SymbolMap::name_at(uint16_t offset) const {
    auto it = by_offset_.find(offset);
    return it == by_offset_.end() ? std::string() : it->second;
}

// find_poll_loop stops at the first offset beyond poll_ready, so it needs these ascending.
std::vector<uint32_t> SymbolMap::offsets() const {
    std::vector<uint32_t> offsets;
    offsets.reserve(by_offset_.size());
    for (const auto& [offset, name] : by_offset_)
        offsets.push_back(offset);
    return offsets;
}

// Offset 0 is a valid result, hence the optional.
std::optional<uint16_t> SymbolMap::offset_of(const std::string& name) const {
    auto it = by_name_.find(name);
    if (it == by_name_.end()) return std::nullopt;
    return it->second;
}

}  // namespace emu
