/*
 * Takes a CRC-32 of each chip block before a write, keeps them with the command and the cut time
 * as JSON in the board folder, and later compares them with what the chip holds. make_cut_record
 * builds the record in memory, store_cut_record writes or removes the file, load_cut_record reads
 * it back, and cut_notice sets it against the current chip and the disk's backup for
 * cut_notice_text to word. Entry i of before_crc belongs to block i of flash_blocks_in_chip_order,
 * and the JSON keys come from flash_block_name, so writer and reader agree only through those two
 * functions.
 */
#include "app/cut_record.h"

#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <system_error>

#include "app/board_folder.h"
#include "app/replace_file.h"

namespace app {
namespace fs = std::filesystem;
namespace {

using json = nlohmann::ordered_json;

// What the file says it is, so that a stray JSON file is not taken for one.
constexpr const char* kRecordKind = "flashldr-sim interrupted write";
constexpr const char* kBackupName = "TORVANEX.BAK";

// The chip must reach the end of the block's range: crc32 reads through a raw pointer and the
// length is not checked here.
uint32_t block_crc(const std::vector<uint8_t>& chip, sim::FlashBlock block) {
    const sim::FlashBlockRange range = sim::flash_block_range(block);
    return uint32_t(crc32(0L, chip.data() + range.first, uInt(range.size)));
}

// Pads to eight digits, so 1A2Bh becomes "00001A2B"; parse_crc takes no other length. The ninth
// char is for the terminating null.
std::string crc_text(uint32_t crc) {
    char text[9];
    std::snprintf(text, sizeof text, "%08X", unsigned(crc));
    return text;
}

// Takes exactly eight hex digits, in either case. The checks stand before strtoul because that
// would accept leading spaces, a sign or a 0x prefix, and would stop without a word at the first
// bad character.
std::optional<uint32_t> parse_crc(const json& value) {
    if (!value.is_string()) return std::nullopt;
    const std::string text = value.get<std::string>();
    if (text.size() != 8) return std::nullopt;
    for (char c : text)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
    return uint32_t(std::strtoul(text.c_str(), nullptr, 16));
}

std::string upper(std::string text) {
    for (char& c : text)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// The file DOS knows as TORVANEX.BAK: names fold to upper case on a DOS disk.
// Two host names for it leave it unknown.
std::optional<fs::path> backup_file(const fs::path& disk_folder) {
    std::optional<fs::path> found;
    std::error_code error;
    // With the error_code forms a missing or unreadable folder ends the loop instead of throwing,
    // and the result is whatever was found until then.
    for (fs::directory_iterator it(disk_folder, error), end; !error && it != end;
         it.increment(error)) {
        if (upper(it->path().filename().string()) != kBackupName) continue;
        if (found) return std::nullopt;
        found = it->path();
    }
    return found;
}

std::optional<std::vector<uint8_t>> read_backup(const fs::path& disk_folder) {
    const std::optional<fs::path> file = backup_file(disk_folder);
    if (!file) return std::nullopt;
    std::error_code error;
    // The size must be exact because the exchange of halves below is only meaningful for a whole
    // chip. A failing file_size returns the largest uintmax_t, which is refused here as well.
    if (!fs::is_regular_file(*file, error) || fs::file_size(*file, error) != sim::kFlashBytes)
        return std::nullopt;
    std::vector<uint8_t> image(sim::kFlashBytes);
    std::ifstream in(*file, std::ios::binary);
    in.read(reinterpret_cast<char*>(image.data()), std::streamsize(image.size()));
    if (!in) return std::nullopt;
    return to_flash_image(image);  // the exchange is its own inverse: now chip order
}

std::string join(const std::vector<sim::FlashBlock>& blocks) {
    std::string text;
    for (sim::FlashBlock block : blocks)
        text += (text.empty() ? "" : ", ") + std::string(flash_block_name(block));
    return text;
}

}  // namespace

const char* flash_block_name(sim::FlashBlock block) {
    switch (block) {
        case sim::FlashBlock::Main:
            return "main";
        case sim::FlashBlock::Parameter1:
            return "param1";
        case sim::FlashBlock::Parameter2:
            return "param2";
        case sim::FlashBlock::Boot:
            return "boot";
    }
    // Reached only by a value outside the enumeration.
    return "?";
}

const std::array<sim::FlashBlock, kFlashBlocks>& flash_blocks_in_chip_order() {
    static const std::array<sim::FlashBlock, kFlashBlocks> blocks = {
        sim::FlashBlock::Main, sim::FlashBlock::Parameter1, sim::FlashBlock::Parameter2,
        sim::FlashBlock::Boot};
    return blocks;
}

// Call it with the chip as it was before the write starts; CRCs taken later would describe the
// damage as the normal state.
CutRecord make_cut_record(const std::vector<uint8_t>& chip_before, std::string command,
                          uint64_t cut_at_ns) {
    CutRecord record;
    record.command = std::move(command);
    record.cut_at_ns = cut_at_ns;
    for (size_t i = 0; i < kFlashBlocks; ++i)
        record.before_crc[i] = block_crc(chip_before, flash_blocks_in_chip_order()[i]);
    return record;
}

std::optional<CutRecord> load_cut_record(const fs::path& folder) {
    const fs::path file = folder / kCutRecordFileName;
    std::error_code error;
    const fs::file_status status = fs::status(file, error);
    if (!fs::exists(status)) return std::nullopt;
    const std::string refused = file.string() + " is not an interrupted-write record that " +
                                "flashldr-sim wrote; refusing to use the folder";
    if (!fs::is_regular_file(status)) throw BoardFolderError(file.string() + " is not a file");
    std::ifstream in(file, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    if (!in && !in.eof()) throw BoardFolderError("cannot read " + file.string());
    // With exceptions off, bad JSON gives a discarded value, which fails the is_object test below.
    // That test has to come first, since value() throws on anything but an object.
    const json parsed = json::parse(text, nullptr, false);
    if (!parsed.is_object() || parsed.value("kind", "") != kRecordKind ||
        !parsed.contains("command") || !parsed["command"].is_string() ||
        !parsed.contains("cut_at_ns") || !parsed["cut_at_ns"].is_number_unsigned() ||
        !parsed.contains("before_crc32") || !parsed["before_crc32"].is_object())
        throw BoardFolderError(refused);
    CutRecord record;
    record.command = parsed["command"].get<std::string>();
    record.cut_at_ns = parsed["cut_at_ns"].get<uint64_t>();
    const json& crcs = parsed["before_crc32"];
    // Looks each block up by name, so the order of keys in the file does not matter and extra keys
    // are ignored, but one missing or malformed CRC refuses the whole record.
    for (size_t i = 0; i < kFlashBlocks; ++i) {
        const char* name = flash_block_name(flash_blocks_in_chip_order()[i]);
        const std::optional<uint32_t> crc =
            crcs.contains(name) ? parse_crc(crcs[name]) : std::nullopt;
        if (!crc) throw BoardFolderError(refused);
        record.before_crc[i] = *crc;
    }
    return record;
}

void store_cut_record(const fs::path& folder, const std::optional<CutRecord>& record) {
    const fs::path file = folder / kCutRecordFileName;
    if (!record) {
        std::error_code error;
        // Removing a file that is not there sets no error, so clearing the record twice is
        // harmless.
        fs::remove(file, error);
        if (error)
            throw BoardFolderError("cannot remove " + file.string() + ": " + error.message());
        return;
    }
    json crcs = json::object();
    for (size_t i = 0; i < kFlashBlocks; ++i)
        crcs[flash_block_name(flash_blocks_in_chip_order()[i])] = crc_text(record->before_crc[i]);
    const json body = {{"kind", kRecordKind},
                       {"command", record->command},
                       {"cut_at_ns", record->cut_at_ns},
                       {"before_crc32", crcs}};
    const std::string text = body.dump(2) + "\n";
    try {
        replace_file(file, text.data(), text.size());
    } catch (const FileError& error) {
        // Callers then have one exception type to catch for removal and writing alike.
        throw BoardFolderError(error.what());
    }
}

// The chip must be in chip order, as the record's CRCs are. read_backup has already turned the
// backup round, so one block range indexes both.
CutNotice cut_notice(const CutRecord& record, const std::vector<uint8_t>& chip,
                     const fs::path& disk_folder) {
    CutNotice notice;
    notice.record = record;
    const std::optional<std::vector<uint8_t>> backup = read_backup(disk_folder);
    notice.backup_read = backup.has_value();
    for (size_t i = 0; i < kFlashBlocks; ++i) {
        const sim::FlashBlock block = flash_blocks_in_chip_order()[i];
        if (block_crc(chip, block) != record.before_crc[i]) notice.unlike_before.push_back(block);
        // Without a backup unlike_backup stays empty, just as when all blocks match; backup_read
        // tells the two apart.
        if (!backup) continue;
        const sim::FlashBlockRange range = sim::flash_block_range(block);
        if (!std::equal(chip.begin() + range.first, chip.begin() + range.first + range.size,
                        backup->begin() + range.first))
            notice.unlike_backup.push_back(block);
    }
    return notice;
}

std::string blocks_differ_text(const std::vector<sim::FlashBlock>& blocks) {
    if (blocks.empty()) return "no block differs";
    return join(blocks) + (blocks.size() == 1 ? " differs" : " differ");
}

std::string cut_notice_text(const CutNotice& notice) {
    char at[32];
    // For example, 2345000000 ns prints as "2.345 s".
    std::snprintf(at, sizeof at, "%.3f s", double(notice.record.cut_at_ns) / 1e9);
    std::string text = "power cut in " + notice.record.command + " at " + at + ": " +
                       blocks_differ_text(notice.unlike_before) + " from the chip before it";
    // Left out when no backup was read, because the empty list would otherwise claim "no block
    // differs".
    if (notice.backup_read)
        text += "; " + blocks_differ_text(notice.unlike_backup) + " from " + kBackupName;
    return text;
}

}  // namespace app
