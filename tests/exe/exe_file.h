// FLASHLDR.EXE and FLASHLDR.MAP as the build leaves them, read once per suite.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <string>
#include <vector>

namespace exe_file {

constexpr uint32_t kParagraphBytes = 16;

struct MapEntry {
    uint32_t offset;
    std::string name;
};

struct Exe {
    std::vector<uint8_t> file;
    std::vector<MapEntry> map;               // in file order
    std::map<std::string, uint32_t> offset;  // by name

    // Little-endian: the bytes 34h 12h give 1234h. An offset past the end of the file throws
    // std::out_of_range.
    uint16_t word(size_t at) const { return uint16_t(file.at(at) | file.at(at + 1) << 8); }
    uint32_t header_bytes() const { return word(0x08) * kParagraphBytes; }
    // Unsigned, so it holds only while the header is no longer than the file.
    uint32_t module_bytes() const { return uint32_t(file.size()) - header_bytes(); }
    uint8_t module_byte(uint32_t at) const { return file.at(header_bytes() + at); }
    bool has(const std::string& name) const { return offset.count(name) != 0; }
    // A missing name records a failure without stopping the test, and the caller goes on with
    // offset 0; has() asks without failing.
    uint32_t symbol(const std::string& name) const {
        auto found = offset.find(name);
        EXPECT_NE(found, offset.end()) << name << " missing from FLASHLDR.MAP";
        return found == offset.end() ? 0 : found->second;
    }
    // A symbol's bytes run up to the next symbol at a higher offset.
    uint32_t symbol_end(const std::string& name) const {
        const uint32_t start = symbol(name);
        // Relies on the map being in ascending order, so the first higher offset is the nearest.
        // Names sharing the start offset are passed over: with symbols at 10h, 10h and 18h, both
        // of the first two end at 18h.
        for (const MapEntry& entry : map) {
            if (entry.offset > start) return entry.offset;
        }
        return module_bytes();
    }
};

inline Exe load() {
    Exe exe;
    std::ifstream file(FLASHLDR_EXE_PATH, std::ios::binary);
    // A file that cannot be opened leaves the vector empty, which the test fixtures have to check
    // before reading fields.
    exe.file.assign(std::istreambuf_iterator<char>(file), {});
    std::ifstream map(FLASHLDR_MAP_PATH);
    const std::regex line_format("([0-9A-F]{4,}) (\\S.*)");
    std::string line;
    while (std::getline(map, line)) {
        std::smatch match;
        EXPECT_TRUE(std::regex_match(line, match, line_format))
            << "map line \"" << line << "\" is not \"OOOO name\"";
        // A malformed line fails the test but is left out, so the rest of the map still loads.
        if (match.empty()) continue;
        MapEntry entry{uint32_t(std::stoul(match[1], nullptr, 16)), match[2]};
        exe.map.push_back(entry);
        // emplace keeps the first offset of a repeated name, while the vector above holds every
        // entry.
        exe.offset.emplace(entry.name, entry.offset);
    }
    return exe;
}

}  // namespace exe_file
