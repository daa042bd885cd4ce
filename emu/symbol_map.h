// FLASHLDR.MAP, the symbol map the DOS build writes beside the executable:
// one symbol a line, "OOOO name", OOOO the hex offset from the start of the
// load module, which is the offset in the program's code segment; the name
// is the rest of the line.
#pragma once

#include <cstdint>
#include <istream>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace emu {

class SymbolMap {
public:
    // Lines that are not "hex-offset name" (blank lines, comments) are skipped.
    static SymbolMap parse(std::istream& in);

    std::string name_at(uint16_t offset) const;  // empty when no symbol starts there
    std::optional<uint16_t> offset_of(const std::string& name) const;
    size_t size() const { return by_offset_.size(); }
    // Where the symbols stand, ascending.
    std::vector<uint32_t> offsets() const;

private:
    std::map<uint16_t, std::string> by_offset_;
    std::map<std::string, uint16_t> by_name_;
};

}  // namespace emu
