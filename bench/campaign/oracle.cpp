// What each command promises the user, judged on the board folder as it was
// saved before and after the command: the chip, the CMOS, every file in disk/.
#include <cstdio>

#include "app/board_folder.h"
#include "bench/campaign/campaign.h"
#include "loader/console/texts.h"

namespace campaign {
namespace {

constexpr uint32_t kFlashBytes = 0x20000;
constexpr uint32_t kBootBlock = 0x1E000;
constexpr uint32_t kKilobyteMask = 0x3FF;
// The byte the mapping test programs with its own value on either mapping
// (chip 1E000h, its other byte, is in the boot block, which refuses).
constexpr uint32_t kMappingTestByte = 0x0E000;
// restart_machine clears CMOS 0Eh-7Fh but for the century byte.
constexpr size_t kCmosClearedFirst = 0x0E;
constexpr size_t kCmosCentury = 0x32;
constexpr uint32_t kPiixIdentity = 0x122E8086;
constexpr uint8_t kFlashManufacturer = 0x89;
constexpr uint8_t kFlashDevice = 0x94;

std::string hex(uint32_t value) {
    char text[12];
    std::snprintf(text, sizeof text, "%05Xh", value);
    return text;
}

// "N bytes differ, the first at chip XXXXXh"
std::string difference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    if (a.size() != b.size())
        return std::to_string(a.size()) + " bytes against " + std::to_string(b.size());
    size_t count = 0;
    size_t first = 0;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i] && count++ == 0) first = i;
    return std::to_string(count) + " bytes differ, the first at " + hex(uint32_t(first));
}

bool write_size_ok(size_t size) {
    return size != 0 && (size & kKilobyteMask) == 0 && size <= kFlashBytes;
}

bool has_dos_fault(const Conditions& c, sim::DosFaultKind kind, uint16_t code = 0) {
    for (const sim::DosFault& f : c.config.dos.faults)
        if (f.kind == kind && (kind != sim::DosFaultKind::OpenError || f.code == code)) return true;
    return false;
}

// The file the command measures and reads, which a truncate fault cuts once
// measured.
const char* file_read_by(LoaderCommand command) {
    switch (command) {
        case LoaderCommand::Verify:
        case LoaderCommand::Restore:
            return kBackupName;
        case LoaderCommand::Install:
            return kImageName;
        default:
            return nullptr;
    }
}

// disk/ as the command must leave it, but for the names in `except` (judged
// on their own): as before, save what a truncate fault cut from the file the
// command measures.
std::string disk_left_alone(const CommandRun& r, const Conditions& c,
                            std::initializer_list<const char*> except = {}) {
    auto excepted = [&](const std::string& name) {
        for (const char* e : except)
            if (same_dos_name(name, e)) return true;
        return false;
    };
    const char* measured = file_read_by(r.command);
    auto cut_by_fault = [&](const std::string& name, const std::vector<uint8_t>& was,
                            const std::vector<uint8_t>& now) {
        if (!measured || !same_dos_name(name, measured)) return false;
        for (const sim::DosFault& f : c.config.dos.faults)
            if (f.kind == sim::DosFaultKind::Truncate && same_dos_name(f.name, name) &&
                was.size() > f.size && now.size() == f.size &&
                std::equal(now.begin(), now.end(), was.begin()))
                return true;
        return false;
    };
    for (const auto& [name, bytes] : r.before.disk) {
        if (excepted(name)) continue;
        const auto now = r.after.disk.find(name);
        if (now == r.after.disk.end()) return name + " is gone from the disk";
        if (now->second != bytes && !cut_by_fault(name, bytes, now->second))
            return name + " changed (" + difference(now->second, bytes) + ")";
    }
    for (const auto& [name, bytes] : r.after.disk)
        if (!excepted(name) && !r.before.disk.contains(name)) return name + " appeared on the disk";
    return {};
}

std::string cmos_check(const CommandRun& r) {
    const bool restarted = r.result == "installed" || r.result == "restored";
    for (size_t i = 0; i < r.after.cmos.size() && i < r.before.cmos.size(); ++i) {
        const bool cleared = restarted && i >= kCmosClearedFirst && i != kCmosCentury;
        const uint8_t want = cleared ? 0 : r.before.cmos[i];
        if (r.after.cmos[i] != want) {
            char text[96];
            std::snprintf(text, sizeof text, "CMOS %02Xh is %02Xh, not %02Xh%s", unsigned(i),
                          unsigned(r.after.cmos[i]), unsigned(want),
                          restarted ? " (a write that went through clears 0Eh-7Fh but 32h)" : "");
            return text;
        }
    }
    return {};
}

std::string judge_backup(const CommandRun& r, const Conditions& c) {
    if (r.after.flash != r.before.flash)
        return "Backup changed the flash (" + difference(r.after.flash, r.before.flash) + ")";
    const std::vector<uint8_t>* old = r.before.file(kBackupName);
    const std::vector<uint8_t>* left = r.after.file(kBackupName);
    const std::vector<uint8_t> chip = app::to_flash_image(r.after.flash);
    const bool work_left = r.after.file(kBackupWorkName) != nullptr;
    const auto same = [](const std::vector<uint8_t>* a, const std::vector<uint8_t>* b) {
        return a && b ? *a == *b : a == b;
    };
    if (std::string other = disk_left_alone(r, c, {kBackupName, kBackupWorkName}); !other.empty())
        return other;
    if (r.run_ended) {
        // The power went during the Backup: the old copy or the whole new one.
        if (same(left, old) || (left && *left == chip)) return {};
        return left ? "after the cut TORVANEX.BAK is neither the old copy nor the chip"
                    : "after the cut TORVANEX.BAK is gone" +
                          std::string(work_left ? " (TORVANEX.$$$ is left)" : "");
    }
    if (work_left) return "TORVANEX.$$$ is left behind";
    if (r.result == "backup-complete") {
        if (!left) return "\"Backup is complete.\" but there is no TORVANEX.BAK";
        if (*left != chip)
            return "\"Backup is complete.\" but TORVANEX.BAK is not the chip in image order (" +
                   difference(*left, chip) + ")";
        return {};
    }
    if (r.result == "backup-failed") {
        if (!c.disk_faults()) return "a disk error with nothing wrong on the disk";
        if (!same(left, old))
            return old ? (left ? "a failed Backup changed the previous TORVANEX.BAK"
                               : "a failed Backup lost the previous TORVANEX.BAK")
                       : "a failed Backup left a TORVANEX.BAK";
        return {};
    }
    if (r.result == kDeclined || r.result == kNoResult) {  // none: still asking to overwrite
        if (!same(left, old)) return "TORVANEX.BAK changed, though nothing was written";
        return {};
    }
    return "Backup ended with " + r.result;
}

std::string judge_verify(const CommandRun& r, const Conditions& c) {
    if (r.after.flash != r.before.flash)
        return "Verify changed the flash (" + difference(r.after.flash, r.before.flash) + ")";
    if (std::string other = disk_left_alone(r, c); !other.empty()) return other;
    if (r.run_ended) return {};
    const std::vector<uint8_t>* backup = r.before.file(kBackupName);
    const bool equal = backup && *backup == app::to_flash_image(r.before.flash);
    if (r.result == "verify-ok") {
        if (!equal)
            return std::string("\"compared OK\" but the chip differs from TORVANEX.BAK (") +
                   (backup ? difference(*backup, app::to_flash_image(r.before.flash))
                           : "there is none") +
                   ")";
        return {};
    }
    if (r.result == "verify-mismatch") {
        if (equal) return "\"does NOT match\" but the chip equals TORVANEX.BAK";
        return {};
    }
    if (r.result == "verify-not-found") {
        if (backup && !has_dos_fault(c, sim::DosFaultKind::OpenError, 2))
            return "\"cannot be found\" but TORVANEX.BAK is there";
        return {};
    }
    if (r.result == "verify-failed") {
        if (!c.disk_faults()) return "a disk error with nothing wrong on the disk";
        return {};
    }
    if (r.result == kNoResult) return {};
    return "Verify ended with " + r.result;
}

std::string judge_write(const CommandRun& r, const Conditions& c) {
    const bool install = r.command == LoaderCommand::Install;
    const std::string command = install ? "install" : "restore";
    const std::string done = install ? "installed" : "restored";
    const char* name = install ? kImageName : kBackupName;
    const std::vector<uint8_t>* file = r.before.file(name);
    if (std::string other = disk_left_alone(r, c); !other.empty()) return other;
    if (r.run_ended) return {};
    if (r.result != done && r.result != kRolledBack && r.result != kNotPutBack &&
        r.after.flash != r.before.flash)
        return "the flash changed although nothing was written (" +
               difference(r.after.flash, r.before.flash) + ")";
    const bool file_ok = file && write_size_ok(file->size());
    if (r.result == done) {
        if (!file_ok)
            return std::string("the write went through from a ") +
                   (file ? "file of a size the loader refuses" : "missing file");
        const std::vector<uint8_t> want = chip_after_write(r.before.flash, *file);
        if (r.after.flash != want)
            return done + " but the chip is not the image (" + difference(r.after.flash, want) +
                   ")";
        // Only a board whose halves sit as the chip has them needs its jumper moved.
        if (install) {
            const bool direct = c.config.mapping == sim::FlashMapping::Direct;
            const std::string want_line =
                app::loader_item_text(direct ? install_jumper_item : install_restart_item);
            if (!r.lines.empty() && r.lines.back() != want_line)
                return std::string("installed on the ") +
                       sim::flash_mapping_name(c.config.mapping) + " mapping with \"" +
                       r.lines.back() + "\", not \"" + want_line + "\"";
        }
        return {};
    }
    if (r.result == kRolledBack) {
        if (r.after.flash != r.before.flash)
            return "\"Original bios image unchanged.\" but the chip changed (" +
                   difference(r.after.flash, r.before.flash) + ")";
        if (!c.write_faults())
            return "the write was rolled back with nothing wrong in the blocks it writes";
        return {};
    }
    if (r.result == kNotPutBack) {
        const auto ranges = c.unrecoverable_ranges();
        if (ranges.empty())
            return "\"could not be put back\" with no fault that keeps the old contents from "
                   "coming back";
        for (uint32_t i = 0; i < kFlashBytes; ++i) {
            if (r.after.flash[i] == r.before.flash[i]) continue;
            bool reached = false;
            for (const auto& [first, end] : ranges)
                reached = reached || (i >= first && i < end);
            if (!reached)
                return "\"could not be put back\" and the chip differs at " + hex(i) +
                       ", which no fault in force reaches";
        }
        return {};
    }
    if (r.result == command + "-not-found") {
        if (file && !has_dos_fault(c, sim::DosFaultKind::OpenError, 2))
            return std::string("\"cannot be found\" but ") + name + " is there";
        return {};
    }
    if (r.result == command + "-size-error") {
        if (file_ok && !c.disk_faults())
            return std::string("\"filesize is wrong\" for a ") + std::to_string(file->size()) +
                   "-byte " + name;
        return {};
    }
    if (r.result == command + "-disk-error") {
        if (!c.disk_faults()) return "a disk error with nothing wrong on the disk";
        return {};
    }
    return std::string(install ? "Install" : "Restore") + " ended with " + r.result;
}

}  // namespace

bool Conditions::write_faults() const {
    for (const sim::FlashFault& f : config.flash.faults)
        if (f.offset < kBootBlock) return true;  // the locked block never takes a write
    return false;
}

bool Conditions::disk_faults() const {
    return !config.dos.faults.empty() || !config.dos.read_only.empty() ||
           config.dos.free_bytes < sim::kDosDefaultFreeBytes;
}

std::vector<std::pair<uint32_t, uint32_t>> Conditions::unrecoverable_ranges() const {
    std::vector<std::pair<uint32_t, uint32_t>> ranges;
    for (const sim::FlashFault& f : config.flash.faults) {
        if (f.offset >= kBootBlock) continue;  // the locked block never takes a write
        switch (f.kind) {
            case sim::FlashFaultKind::BadByte:
                ranges.push_back({f.offset, f.offset + 1});
                break;
            case sim::FlashFaultKind::BadBlock: {
                const sim::FlashBlockRange block =
                    sim::flash_block_range(sim::flash_block_of(f.offset));
                ranges.push_back({block.first, block.first + block.size});
                break;
            }
            case sim::FlashFaultKind::Stuck:
                ranges.push_back({0, kBootBlock});
                break;
            default:
                break;
        }
    }
    return ranges;
}

std::string judge_command(const CommandRun& r, const Conditions& c) {
    if (r.after.flash.size() != kFlashBytes) return "flash.bin is not 131,072 bytes";
    if (!boot_block_equal(r.after.flash, r.before.flash)) return "the boot block changed";
    if (std::string cmos = cmos_check(r); !cmos.empty() && !r.run_ended) return cmos;
    switch (r.command) {
        case LoaderCommand::Backup:
            return judge_backup(r, c);
        case LoaderCommand::Verify:
            return judge_verify(r, c);
        case LoaderCommand::Install:
        case LoaderCommand::Restore:
            return judge_write(r, c);
        case LoaderCommand::None:
        case LoaderCommand::StartUp:
            break;
    }
    return {};
}

std::optional<app::CutRecord> record_after(const std::optional<app::CutRecord>& was,
                                           const CommandRun& r, std::optional<uint64_t> cut_ns) {
    if (r.result == "installed" || r.result == "restored") return std::nullopt;
    // A second cut keeps the first record: the chip before this write was
    // already the one the first cut left.
    if (was || !r.run_ended || !r.write_began) return was;
    return app::make_cut_record(r.before.flash, app::loader_command_name(r.command),
                                cut_ns.value_or(0));
}

std::string judge_record(const std::optional<app::CutRecord>& want,
                         const std::optional<app::CutRecord>& left) {
    if (want == left) return {};
    if (!left)
        return "interrupted-write.json is missing (a cut fell in a write and no write has "
               "rewritten the chip since)";
    if (!want)
        return "interrupted-write.json is left, though no cut fell in a write or a write "
               "has rewritten the chip since";
    if (left->command != want->command)
        return "interrupted-write.json names the command " + left->command + ", not " +
               want->command;
    if (left->before_crc != want->before_crc)
        return "interrupted-write.json does not hold the chip before the write";
    return "interrupted-write.json puts the cut at " + std::to_string(left->cut_at_ns) +
           " ns, not " + std::to_string(want->cut_at_ns);
}

std::string judge_exit_status(int status, const std::string& last) {
    const int want = reports_success(last) ? app::kExitOk : app::kExitLoaderFailure;
    if (status == want) return {};
    return "flashldr-sim exits " + std::to_string(status) + " after " + last + ", not " +
           std::to_string(want);
}

std::string judge_unseen(const FolderState& before, const FolderState& after, const Conditions& c) {
    if (!boot_block_equal(after.flash, before.flash)) return "the boot block changed";
    bool written = false;
    if (after.flash != before.flash) {
        for (const char* name : {kImageName, kBackupName}) {
            const std::vector<uint8_t>* file = before.file(name);
            written = written || (file && write_size_ok(file->size()) &&
                                  after.flash == chip_after_write(before.flash, *file));
        }
        bool reached = !c.unrecoverable_ranges().empty();
        for (uint32_t i = 0; reached && i < kFlashBytes; ++i) {
            if (after.flash[i] == before.flash[i]) continue;
            bool in = false;
            for (const auto& [first, end] : c.unrecoverable_ranges())
                in = in || (i >= first && i < end);
            reached = in;
        }
        if (!written && !reached)
            return "the flash changed, into neither ZL_TRVNX.BIO nor TORVANEX.BAK (" +
                   difference(after.flash, before.flash) + ")";
    }
    CommandRun as_write{
        LoaderCommand::Install, written ? "installed" : kNoResult, false, false, before, after};
    if (std::string cmos = cmos_check(as_write); !cmos.empty()) return cmos;
    CommandRun as_backup{LoaderCommand::Backup, kNoResult, false, false, before, after};
    if (std::string other = disk_left_alone(as_backup, c, {kBackupName}); !other.empty())
        return other;
    const std::vector<uint8_t>* old = before.file(kBackupName);
    const std::vector<uint8_t>* left = after.file(kBackupName);
    if (left && !(old && *old == *left) && *left != app::to_flash_image(after.flash))
        return "TORVANEX.BAK changed into something other than the chip";
    if (old && !left && !c.disk_faults()) return "TORVANEX.BAK is gone";
    return {};
}

std::string refusal_expected(const Conditions& c) {
    const sim::BoardConfig& b = c.config;
    if (b.v86) return "protected-mode";
    if (!b.piix.present || b.piix.vendor_device != kPiixIdentity ||
        b.flash.manufacturer_code != kFlashManufacturer || b.flash.device_code != kFlashDevice)
        return "board";
    if (!b.flash.vpp) return "vpp";
    return {};
}

std::string judge_refusal(const std::string& group, const FolderState& start,
                          const FolderState& left, const Conditions& c) {
    if (left.flash != start.flash)
        return "refused at start-up, but the flash changed (" +
               difference(left.flash, start.flash) + ")";
    if (left.cmos != start.cmos) return "refused at start-up, but the CMOS changed";
    if (left.disk != start.disk) return "refused at start-up, but disk/ changed";
    if (left.interrupted_write != start.interrupted_write)
        return "refused at start-up, but interrupted-write.json changed";
    const sim::BoardConfig& b = c.config;
    bool warranted = false;
    if (group == "vpp") warranted = !b.flash.vpp;
    if (group == "board")
        warranted = !b.piix.present || b.piix.vendor_device != kPiixIdentity ||
                    b.flash.manufacturer_code != kFlashManufacturer ||
                    b.flash.device_code != kFlashDevice;
    if (group == "protected-mode") warranted = b.v86;
    if (group == "memory")
        warranted = b.memory_kb != sim::BoardConfig{}.memory_kb ||
                    b.psp_segment != sim::BoardConfig{}.psp_segment;
    if (group == "mapping")
        for (const sim::FlashFault& f : b.flash.faults)
            warranted = warranted || f.offset == kMappingTestByte || f.offset == kBootBlock;
    if (!warranted) return "refused at start-up (" + group + ") on a board that gives no reason";
    return {};
}

}  // namespace campaign
