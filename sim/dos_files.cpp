#include "sim/dos_files.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string_view>
#include <system_error>

#include "sim/memory.h"

namespace sim {

namespace {

namespace fs = std::filesystem;

constexpr size_t kBaseChars = 8;
constexpr size_t kExtensionChars = 3;
constexpr uint8_t kAccessMask = 0x07;
constexpr uint8_t kOriginStart = 0;
constexpr uint8_t kOriginCurrent = 1;
constexpr uint8_t kOriginEnd = 2;
// Hidden, system, volume label, directory: not files this disk can hold.
constexpr uint16_t kAttributesRefused = 0x1E;

// Characters DOS takes in a file name besides letters and digits.
bool name_char(char c) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (std::isalnum(u)) return true;
    return std::string_view("!#$%&'()-@^_`{}~").find(c) != std::string_view::npos;
}

std::string upper(std::string text) {
    for (char& c : text)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

std::optional<std::string> DosFiles::canonical_name(const std::string& name) {
    const size_t dot = name.find('.');
    const std::string base = name.substr(0, dot);
    const std::string extension = dot == std::string::npos ? "" : name.substr(dot + 1);
    if (base.empty() || base.size() > kBaseChars || extension.size() > kExtensionChars)
        return std::nullopt;
    if (dot != std::string::npos && extension.empty()) return std::nullopt;
    for (const std::string* part : {&base, &extension})
        if (!std::all_of(part->begin(), part->end(), name_char)) return std::nullopt;
    return upper(name);
}

void DosFiles::reset(const DosConfig& config) {
    dir_ = config.disk_dir;
    read_only_.clear();
    for (const std::string& name : config.read_only)
        if (auto canonical = canonical_name(name)) read_only_.insert(*canonical);
    free_ = config.free_bytes;
    table_.assign(std::max<uint16_t>(config.handles, kDosStandardHandles), std::nullopt);
    Entry device;
    device.device = true;
    for (uint16_t h = 0; h < kDosStandardHandles; ++h) table_[h] = device;
}

std::optional<std::string> DosFiles::host_name_of(const std::string& canonical) const {
    if (!have_disk()) return std::nullopt;
    std::error_code error;
    std::vector<std::string> matches;
    for (const fs::directory_entry& e : fs::directory_iterator(dir_, error)) {
        std::error_code kind_error;
        if (!e.is_regular_file(kind_error)) continue;
        const std::string host = e.path().filename().string();
        if (canonical_name(host) == canonical) matches.push_back(host);
    }
    if (matches.empty()) return std::nullopt;
    return *std::min_element(matches.begin(), matches.end());
}

std::shared_ptr<DosFiles::FileData> DosFiles::open_data(const std::string& canonical) const {
    for (const std::optional<Entry>& e : table_)
        if (e && e->file && !e->file->deleted && e->file->name == canonical) return e->file;
    const std::optional<std::string> host = host_name_of(canonical);
    if (!host) return nullptr;
    auto data = std::make_shared<FileData>();
    data->name = canonical;
    data->host_name = *host;
    std::ifstream in(fs::path(dir_) / *host, std::ios::binary);
    data->bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return data;
}

std::optional<uint16_t> DosFiles::free_slot() const {
    for (size_t h = 0; h < table_.size(); ++h)
        if (!table_[h]) return uint16_t(h);
    return std::nullopt;
}

DosFiles::Entry* DosFiles::file_entry(uint16_t handle) {
    if (handle >= table_.size() || !table_[handle]) return nullptr;
    return &*table_[handle];
}

void DosFiles::store(const FileData& data) const {
    if (data.deleted) return;
    std::ofstream out(fs::path(dir_) / data.host_name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.bytes.data()), std::streamsize(data.bytes.size()));
}

// Growth takes free space, shrinking gives it back.
void DosFiles::resize(FileData& data, size_t size) {
    if (size > data.bytes.size()) {
        free_ -= std::min<uint64_t>(free_, size - data.bytes.size());
    } else {
        free_ += data.bytes.size() - size;
    }
    data.bytes.resize(size, 0);
}

DosOutcome DosFiles::create(const std::string& name, uint16_t attribute) {
    const std::optional<std::string> canonical = canonical_name(name);
    if (!canonical || !have_disk()) return {DosError::PathNotFound};
    if (attribute & kAttributesRefused) return {DosError::AccessDenied};
    const std::optional<uint16_t> slot = free_slot();
    if (!slot) return {DosError::TooManyOpenFiles};
    std::shared_ptr<FileData> data = open_data(*canonical);
    if (data && read_only(*canonical)) return {DosError::AccessDenied};
    if (!data) {
        data = std::make_shared<FileData>();
        data->name = *canonical;
        data->host_name = *canonical;
    }
    resize(*data, 0);
    store(*data);
    if (attribute & kDosAttributeReadOnly) read_only_.insert(*canonical);
    // The handle of a new read-only file still writes: the attribute guards later opens.
    table_[*slot] = Entry{.file = data, .access = DosAccess::ReadWrite};
    return {DosError::None, *slot};
}

DosOutcome DosFiles::open(const std::string& name, uint8_t access) {
    const std::optional<std::string> canonical = canonical_name(name);
    if (!canonical || !have_disk()) return {DosError::PathNotFound};
    const uint8_t mode = access & kAccessMask;
    if (mode > uint8_t(DosAccess::ReadWrite)) return {DosError::InvalidAccessCode};
    std::shared_ptr<FileData> data = open_data(*canonical);
    if (!data) return {DosError::FileNotFound};
    if (mode != uint8_t(DosAccess::Read) && read_only(*canonical)) return {DosError::AccessDenied};
    const std::optional<uint16_t> slot = free_slot();
    if (!slot) return {DosError::TooManyOpenFiles};
    table_[*slot] = Entry{.file = data, .access = DosAccess(mode)};
    return {DosError::None, *slot};
}

DosOutcome DosFiles::read(uint16_t handle, Memory& memory, uint32_t linear, uint16_t count) {
    Entry* e = file_entry(handle);
    if (!e) return {DosError::InvalidHandle};
    if (e->device) return {DosError::None, 0};
    if (e->access == DosAccess::Write) return {DosError::AccessDenied};
    const std::vector<uint8_t>& bytes = e->file->bytes;
    const uint32_t available =
        e->position < bytes.size() ? uint32_t(bytes.size()) - e->position : 0;
    const uint32_t moved = std::min<uint32_t>(count, available);
    for (uint32_t i = 0; i < moved; ++i)
        memory.write8(linear + i, bytes[e->position + i]);
    e->position += moved;
    return {DosError::None, moved};
}

DosOutcome DosFiles::write(uint16_t handle, const Memory& memory, uint32_t linear, uint16_t count) {
    Entry* e = file_entry(handle);
    if (!e) return {DosError::InvalidHandle};
    if (e->device) return {DosError::None, count};
    if (e->access == DosAccess::Read) return {DosError::AccessDenied};
    FileData& data = *e->file;
    if (count == 0) {
        resize(data, e->position);
        store(data);
        return {DosError::None, 0};
    }
    // A full disk takes what fits and reports that count, without an error.
    const uint64_t end = uint64_t(e->position) + count;
    const uint64_t growth = end > data.bytes.size() ? end - data.bytes.size() : 0;
    const uint64_t short_by = growth > free_ ? growth - free_ : 0;
    const uint32_t moved = short_by >= count ? 0 : uint32_t(count - short_by);
    if (moved > 0) {
        if (e->position + moved > data.bytes.size()) resize(data, e->position + moved);
        for (uint32_t i = 0; i < moved; ++i)
            data.bytes[e->position + i] = memory.read8(linear + i);
        e->position += moved;
        store(data);
    }
    return {DosError::None, moved};
}

DosOutcome DosFiles::seek(uint16_t handle, uint8_t origin, int32_t offset) {
    Entry* e = file_entry(handle);
    if (!e) return {DosError::InvalidHandle};
    if (origin > kOriginEnd) return {DosError::InvalidFunction};
    if (e->device) return {DosError::None, 0};
    uint32_t base = 0;
    if (origin == kOriginCurrent) base = e->position;
    if (origin == kOriginEnd) base = uint32_t(e->file->bytes.size());
    static_assert(kOriginStart == 0);
    e->position = base + uint32_t(offset);
    return {DosError::None, e->position};
}

DosOutcome DosFiles::close(uint16_t handle) {
    if (!file_entry(handle)) return {DosError::InvalidHandle};
    table_[handle].reset();
    return {};
}

DosOutcome DosFiles::remove(const std::string& name) {
    const std::optional<std::string> canonical = canonical_name(name);
    if (!canonical || !have_disk()) return {DosError::PathNotFound};
    const std::optional<std::string> host = host_name_of(*canonical);
    if (!host) return {DosError::FileNotFound};
    if (read_only(*canonical)) return {DosError::AccessDenied};
    // Handles still open on it lose their file: nothing they do reaches the disk again.
    if (std::shared_ptr<FileData> open = open_data(*canonical)) {
        free_ += open->bytes.size();
        open->deleted = true;
    }
    std::error_code error;
    fs::remove(fs::path(dir_) / *host, error);
    return {};
}

DosOutcome DosFiles::rename(const std::string& from, const std::string& to) {
    const std::optional<std::string> old_name = canonical_name(from);
    const std::optional<std::string> new_name = canonical_name(to);
    if (!old_name || !new_name || !have_disk()) return {DosError::PathNotFound};
    const std::optional<std::string> host = host_name_of(*old_name);
    if (!host) return {DosError::FileNotFound};
    if (host_name_of(*new_name)) return {DosError::AccessDenied};
    std::error_code error;
    fs::rename(fs::path(dir_) / *host, fs::path(dir_) / *new_name, error);
    if (error) return {DosError::AccessDenied};
    for (std::optional<Entry>& e : table_)
        if (e && e->file && !e->file->deleted && e->file->name == *old_name) {
            e->file->name = *new_name;
            e->file->host_name = *new_name;
        }
    // The attribute goes with the file.
    if (read_only_.erase(*old_name)) read_only_.insert(*new_name);
    return {};
}

void DosFiles::truncate(uint16_t handle, uint32_t size) {
    Entry* e = file_entry(handle);
    if (!e || e->device || e->file->bytes.size() <= size) return;
    resize(*e->file, size);
    store(*e->file);
}

void DosFiles::close_all() {
    for (std::optional<Entry>& e : table_)
        if (e && !e->device) e.reset();
}

std::optional<std::vector<uint8_t>> DosFiles::file(const std::string& name) const {
    const std::optional<std::string> canonical = canonical_name(name);
    if (!canonical) return std::nullopt;
    const std::shared_ptr<FileData> data = open_data(*canonical);
    if (!data) return std::nullopt;
    return data->bytes;
}

std::vector<std::string> DosFiles::files() const {
    std::set<std::string> names;
    if (have_disk()) {
        std::error_code error;
        for (const fs::directory_entry& e : fs::directory_iterator(dir_, error)) {
            std::error_code kind_error;
            if (!e.is_regular_file(kind_error)) continue;
            if (auto canonical = canonical_name(e.path().filename().string()))
                names.insert(*canonical);
        }
    }
    return {names.begin(), names.end()};
}

size_t DosFiles::open_handles() const {
    return size_t(std::count_if(table_.begin(), table_.end(),
                                [](const std::optional<Entry>& e) { return e && !e->device; }));
}

std::optional<std::string> DosFiles::handle_name(uint16_t handle) const {
    if (handle >= table_.size() || !table_[handle] || table_[handle]->device) return std::nullopt;
    return table_[handle]->file->name;
}

}  // namespace sim
