/*
 * Turns a PC Screen Font file into the 256 bitmaps of 8x16 dots that a text screen is drawn with.
 * load_vga_font reads the file into memory, takes its measures from either version of the header
 * and refuses a font of the wrong shape or length before it copies a glyph. When the header
 * announces a Unicode table, the table is decoded into the code points of each position, and a few
 * of them are compared with code page 437. A refusal is thrown as FontError, so no partly filled
 * font reaches the caller.
 */
#include "app/vga_font.h"

#include <zlib.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace app {
namespace {

// PSF version 1: 4-byte header, width 8, height = charsize, 256 or 512 glyphs.
constexpr uint8_t kPsf1Magic[] = {0x36, 0x04};
constexpr uint8_t kPsf1Mode512 = 0x01;
constexpr uint8_t kPsf1ModeHasTable = 0x02;
constexpr uint8_t kPsf1ModeHasSequences = 0x04;
constexpr size_t kPsf1HeaderBytes = 4;
constexpr uint16_t kPsf1Separator = 0xFFFF;
constexpr uint16_t kPsf1StartSequence = 0xFFFE;

// PSF version 2: 32-byte header of little-endian words.
constexpr uint8_t kPsf2Magic[] = {0x72, 0xB5, 0x4A, 0x86};
constexpr size_t kPsf2HeaderBytes = 32;
constexpr uint32_t kPsf2HasUnicodeTable = 0x01;
constexpr uint8_t kPsf2Separator = 0xFF;
constexpr uint8_t kPsf2StartSequence = 0xFE;

// A font file is a few kilobytes; anything larger is not one.
constexpr size_t kMaxFontFileBytes = 1 << 20;

// Positions whose Unicode value shows a code page 437 font: a letter, the
// face and the box-drawing and block characters the loader's screen uses.
struct Cp437Check {
    uint8_t position;
    uint32_t code_point;
};
constexpr Cp437Check kCp437Checks[] = {
    {0x01, 0x263A}, {0x41, 0x0041}, {0xB3, 0x2502}, {0xC4, 0x2500},
    {0xDA, 0x250C}, {0xD9, 0x2518}, {0xDB, 0x2588},
};

std::vector<uint8_t> read_font_file(const std::filesystem::path& file) {
    // gzread passes an uncompressed file through as it is.
    gzFile in = gzopen(file.c_str(), "rb");
    if (!in) {
        throw FontError("cannot open the VGA font " + file.string() + ": " +
                        std::strerror(errno) + " (scripts/install-deps installs console-data)");
    }
    std::vector<uint8_t> bytes;
    uint8_t buffer[8192];
    int n;
    // gzread returns the bytes it delivered, 0 at the end and a negative value on an error, so n
    // still tells a failure from the end after the loop. The size is tested after each piece, so
    // reading stops at most 8,192 bytes past the limit.
    while ((n = gzread(in, buffer, sizeof buffer)) > 0) {
        bytes.insert(bytes.end(), buffer, buffer + n);
        if (bytes.size() > kMaxFontFileBytes) break;
    }
    bool failed = n < 0;
    // Closed before either throw below, since a gzFile has no destructor to release it.
    gzclose(in);
    if (failed) throw FontError("cannot read the VGA font " + file.string());
    if (bytes.size() > kMaxFontFileBytes) {
        throw FontError(file.string() + " is larger than a console font can be");
    }
    return bytes;
}

uint32_t le32(const std::vector<uint8_t>& bytes, size_t at) {
    return uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 | uint32_t(bytes[at + 2]) << 16 |
           uint32_t(bytes[at + 3]) << 24;
}

// One UTF-8 character at `at`; nullopt when malformed or cut short.
std::optional<uint32_t> utf8_at(const std::vector<uint8_t>& bytes, size_t& at) {
    uint8_t lead = bytes[at];
    // The lead byte gives the number of continuation bytes, 0 to 3, or -1 for a byte that cannot
    // start a character, such as 0x80.
    int extra = lead < 0x80 ? 0 : (lead & 0xE0) == 0xC0 ? 1 : (lead & 0xF0) == 0xE0 ? 2
              : (lead & 0xF8) == 0xF0 ? 3 : -1;
    if (extra < 0 || at + size_t(extra) >= bytes.size()) return std::nullopt;
    // The shifted mask keeps only the lead byte's value bits, and each continuation byte then adds
    // six. For E2 98 BA, extra is 2 and the mask 0x0F, so value goes from 0x02 to 0x98 to 0x263A.
    uint32_t value = extra == 0 ? lead : lead & (0x3F >> extra);
    for (int i = 1; i <= extra; ++i) {
        uint8_t next = bytes[at + size_t(i)];
        if ((next & 0xC0) != 0x80) return std::nullopt;
        value = value << 6 | (next & 0x3F);
    }
    // The position moves only once the whole character has proved well formed; on nullopt it is
    // unchanged.
    at += size_t(extra) + 1;
    return value;
}

// The single code points each position stands for (sequences skipped).
using UnicodeTable = std::vector<std::vector<uint32_t>>;

// Each glyph's entry is a run of little-endian 16-bit values closed by the separator. A table that
// ends early leaves the remaining positions empty, which the order check takes as undescribed.
UnicodeTable psf1_table(const std::vector<uint8_t>& bytes, size_t at, size_t glyphs) {
    UnicodeTable table(glyphs);
    for (size_t glyph = 0; glyph < glyphs && at + 1 < bytes.size(); ++glyph) {
        bool in_sequence = false;
        while (at + 1 < bytes.size()) {
            uint16_t value = uint16_t(bytes[at] | bytes[at + 1] << 8);
            at += 2;
            if (value == kPsf1Separator) break;
            // Sequences come after the single code points, so the flag stays set until the
            // separator, and the next glyph starts with it cleared.
            if (value == kPsf1StartSequence) in_sequence = true;
            else if (!in_sequence) table[glyph].push_back(value);
        }
    }
    return table;
}

UnicodeTable psf2_table(const std::vector<uint8_t>& bytes, size_t at, size_t glyphs) {
    UnicodeTable table(glyphs);
    for (size_t glyph = 0; glyph < glyphs && at < bytes.size(); ++glyph) {
        bool in_sequence = false;
        while (at < bytes.size()) {
            // The separator and the sequence mark are tested as raw bytes before decoding. Neither
            // FFh nor FEh can start a UTF-8 character, so utf8_at would reject them.
            if (bytes[at] == kPsf2Separator) {
                ++at;
                break;
            }
            if (bytes[at] == kPsf2StartSequence) {
                in_sequence = true;
                ++at;
                continue;
            }
            auto value = utf8_at(bytes, at);
            if (!value) return {};  // no usable table
            if (!in_sequence) table[glyph].push_back(*value);
        }
    }
    return table;
}

void check_cp437_order(const UnicodeTable& table, const std::filesystem::path& file) {
    // This also passes over the empty table psf2_table returns for malformed UTF-8; the indexing
    // below needs at least 256 positions.
    if (table.size() < kGlyphCount) return;
    for (const Cp437Check& check : kCp437Checks) {
        const std::vector<uint32_t>& values = table[check.position];
        if (values.empty()) continue;  // position left undescribed
        // A position may list several code points for one glyph, and one match is enough.
        bool found = false;
        for (uint32_t value : values)
            found = found || value == check.code_point;
        if (!found) {
            throw FontError(file.string() +
                            " is not in code page 437 order (the VGA's); its Unicode table "
                            "puts another character at position " +
                            std::to_string(check.position));
        }
    }
}

}  // namespace

VgaFont load_vga_font(const std::filesystem::path& file) {
    std::vector<uint8_t> bytes = read_font_file(file);
    size_t glyphs = 0, glyph_bytes = 0, height = 0, width = 0, bitmaps = 0;
    bool has_table = false;
    bool psf2 = false;
    if (bytes.size() >= kPsf1HeaderBytes && bytes[0] == kPsf1Magic[0] && bytes[1] == kPsf1Magic[1]) {
        uint8_t mode = bytes[2];
        glyphs = (mode & kPsf1Mode512) ? 512 : 256;
        // Version 1 stores one size byte. At a fixed width of 8 each row is one byte, so the same
        // number is both the height and the bytes per glyph.
        glyph_bytes = height = bytes[3];
        width = 8;
        bitmaps = kPsf1HeaderBytes;
        has_table = (mode & (kPsf1ModeHasTable | kPsf1ModeHasSequences)) != 0;
    } else if (bytes.size() >= kPsf2HeaderBytes && std::memcmp(bytes.data(), kPsf2Magic, 4) == 0) {
        psf2 = true;
        // The bitmaps start where the header says it ends, not at a fixed 32.
        bitmaps = le32(bytes, 8);
        has_table = (le32(bytes, 12) & kPsf2HasUnicodeTable) != 0;
        glyphs = le32(bytes, 16);
        glyph_bytes = le32(bytes, 20);
        height = le32(bytes, 24);
        width = le32(bytes, 28);
    } else {
        throw FontError(file.string() + " is not a PC Screen Font (PSF) file");
    }
    if (width != 8 || height != kGlyphRows || glyph_bytes != kGlyphRows || glyphs < kGlyphCount) {
        throw FontError(file.string() + " has " + std::to_string(glyphs) + " glyphs of " +
                        std::to_string(width) + "x" + std::to_string(height) +
                        "; the VGA text mode needs 256 of 8x16");
    }
    // The start is compared first so that the subtraction cannot wrap below zero. A version 1 font
    // of 256 glyphs needs at least 4 + 256 * 16 = 4,100 bytes.
    if (bitmaps > bytes.size() || glyphs * glyph_bytes > bytes.size() - bitmaps) {
        throw FontError(file.string() + " is cut short");
    }
    VgaFont font;
    // Only the first 256 glyphs are taken, even from a font of 512.
    for (int c = 0; c < kGlyphCount; ++c)
        std::memcpy(font.glyphs[c].data(), bytes.data() + bitmaps + size_t(c) * glyph_bytes,
                    kGlyphRows);
    if (has_table) {
        // The table follows all the glyphs in the file, not just those copied: with 512 glyphs in
        // version 1 it starts at 4 + 512 * 16 = 8,196.
        size_t table = bitmaps + glyphs * glyph_bytes;
        check_cp437_order(psf2 ? psf2_table(bytes, table, glyphs) : psf1_table(bytes, table, glyphs),
                          file);
    }
    return font;
}

}  // namespace app
