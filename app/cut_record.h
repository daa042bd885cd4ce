// The record of a write a power cut interrupted, kept in the board folder
// beside flash.bin as interrupted-write.json, so that the power-ons after the
// cut can say which of the chip's blocks the cut left changed.
//
// It holds the command the cut fell in, the board time of the cut, and a
// CRC-32 of each of the chip's four blocks (main, param1, param2, boot, in
// chip order) as they were before the write began: a block counts as
// unchanged when its CRC-32 matches. It is written with the cut (replaced
// whole, after flash.bin), stays while the chip holds anything a command has
// not rewritten since, and is removed by the first write that ends with the
// chip rewritten whole (Install or Restore reporting success). A second cut
// before that keeps the first record: the chip before the second write was
// already the one the first cut left.
//
// The file is optional: a folder without it is a folder with no interrupted
// write. One that is there but unreadable is an error naming it.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "sim/flash_chip.h"

namespace app {

constexpr const char* kCutRecordFileName = "interrupted-write.json";
constexpr size_t kFlashBlocks = 4;

// "main", "param1", "param2", "boot".
const char* flash_block_name(sim::FlashBlock block);
// The four blocks in chip order.
const std::array<sim::FlashBlock, kFlashBlocks>& flash_blocks_in_chip_order();

struct CutRecord {
    std::string command;  // loader_command_name() of the command the cut fell in
    uint64_t cut_at_ns = 0;
    std::array<uint32_t, kFlashBlocks> before_crc{};  // chip order
    bool operator==(const CutRecord&) const = default;
};

// `chip_before` in chip order, kFlashBytes long.
CutRecord make_cut_record(const std::vector<uint8_t>& chip_before, std::string command,
                          uint64_t cut_at_ns);

// The folder's record, or nothing when it has none. Throws BoardFolderError
// when the file is there but can't be read or is not such a record.
std::optional<CutRecord> load_cut_record(const std::filesystem::path& folder);
// Replaces the folder's record whole, or removes it (nothing). Throws
// BoardFolderError.
void store_cut_record(const std::filesystem::path& folder, const std::optional<CutRecord>& record);

// What the chip holds against the record and against the disk's
// TORVANEX.BAK (a FlashImage: the chip's upper 64 KB first).
struct CutNotice {
    CutRecord record;
    std::vector<sim::FlashBlock> unlike_before;  // chip order
    bool backup_read = false;                    // a TORVANEX.BAK of 131,072 bytes was there
    std::vector<sim::FlashBlock> unlike_backup;
};
CutNotice cut_notice(const CutRecord& record, const std::vector<uint8_t>& chip,
                     const std::filesystem::path& disk_folder);

// "power cut in install at 2.345 s: main, param1 differ from the chip before
// it; main, param1 differ from TORVANEX.BAK"
std::string cut_notice_text(const CutNotice& notice);
// "main, param1 differ" or "no block differs".
std::string blocks_differ_text(const std::vector<sim::FlashBlock>& blocks);

}  // namespace app
