/*
 * Carries out DOS file calls on a host folder that stands for the current directory. A name is
 * first folded to its upper-case 8.3 form, then looked up among the open files and, failing that,
 * in the folder itself. A handle is an index into a table whose entries keep their own position
 * and access, while handles on the same live file share one FileData with its descriptor and size.
 * The size DOS sees is kept apart from the host's, so a file can look cut without being changed on
 * the host. Free space is a counter that follows the DOS sizes, and reset sets up all of this
 * state from the configuration.
 */
#include "sim/dos_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "sim/memory.h"

namespace sim {

namespace {

namespace fs = std::filesystem;

constexpr size_t kBaseChars = 8;
constexpr size_t kExtensionChars = 3;
// Only the low three bits of the access byte pick the mode, so 42h opens like 02h.
constexpr uint8_t kAccessMask = 0x07;
constexpr uint8_t kOriginStart = 0;
constexpr uint8_t kOriginCurrent = 1;
constexpr uint8_t kOriginEnd = 2;
// Hidden, system, volume label, directory: not files this disk can hold.
constexpr uint16_t kAttributesRefused = 0x1E;
// The largest size a DOS file can have: its size is a 32-bit field.
constexpr uint64_t kDosLargestFile = 0xFFFFFFFF;

// Characters DOS takes in a file name besides letters and digits.
bool name_char(char c) {
    // The ctype functions are defined only for unsigned char values and EOF, so a host name byte
    // above 7Fh must not reach them as a negative char.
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

// Splits at the first dot, so a second dot falls into the extension and is refused there:
// "readme.txt" gives README.TXT, while "a.b.c" fails on the dot in "b.c". Paths fail the same way,
// as backslash, slash and colon are no name characters. A trailing dot with nothing after it is
// refused too.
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

// Groups host names that fold to the same DOS name and pairs the first in byte order with each of
// the others. A.TXT, A.txt and a.txt give (A.TXT, A.txt) and (A.TXT, a.txt). A folder that cannot
// be read gives an empty list.
std::vector<std::pair<std::string, std::string>> DosFiles::clashing_names(const std::string& dir) {
    std::map<std::string, std::vector<std::string>> by_name;
    std::error_code error;
    for (const fs::directory_entry& e : fs::directory_iterator(dir, error)) {
        const std::string host = e.path().filename().string();
        if (auto canonical = canonical_name(host)) by_name[*canonical].push_back(host);
    }
    std::vector<std::pair<std::string, std::string>> clashes;
    for (auto& [name, hosts] : by_name) {
        std::sort(hosts.begin(), hosts.end());
        for (size_t i = 1; i < hosts.size(); ++i)
            clashes.emplace_back(hosts[0], hosts[i]);
    }
    return clashes;
}

void DosFiles::reset(const DosConfig& config) {
    dir_ = config.disk_dir;
    read_only_.clear();
    cut_.clear();
    for (const std::string& name : config.read_only)
        if (auto canonical = canonical_name(name)) read_only_.insert(*canonical);
    free_ = config.free_bytes;
    // Replacing the table drops the old entries and with them the files they held open. It is
    // never shorter than the standard handles, so the loop below stays in range even if the
    // configuration asks for fewer.
    table_.assign(std::max<uint16_t>(config.handles, kDosStandardHandles), std::nullopt);
    Entry device;
    device.device = true;
    for (uint16_t h = 0; h < kDosStandardHandles; ++h)
        table_[h] = device;
}

// Runs when the last owner lets go, so the descriptor outlives the close of one handle while
// another still shares the file. The descriptor is negative when the host refused the open.
DosFiles::FileData::~FileData() {
    if (fd >= 0) ::close(fd);
}

// Every entry whose name DOS would see as `canonical`: the first plain file in
// byte order, unless one of them is no plain file at all.
DosFiles::HostEntry DosFiles::host_entry(const std::string& canonical) const {
    HostEntry found;
    if (!have_disk()) return found;
    std::error_code error;
    for (const fs::directory_entry& e : fs::directory_iterator(dir_, error)) {
        const std::string host = e.path().filename().string();
        if (canonical_name(host) != canonical) continue;
        std::error_code kind_error;
        // Ends the search at once: a directory of this name makes the name unusable, whatever
        // plain files also match it.
        if (!e.is_regular_file(kind_error)) return {HostKind::NotAFile, host, 0};
        // The folder is listed in no particular order, so the smallest host name is chosen to get
        // the same file on each lookup.
        if (found.kind == HostKind::None || host < found.host_name) {
            std::error_code size_error;
            const uint64_t size = e.file_size(size_error);
            found = {size_error || size > kDosLargestFile ? HostKind::TooLarge : HostKind::File,
                     host, size};
        }
    }
    return found;
}

// Skips deleted files, so after a delete and a new create of the same name the lookup finds the
// new file, while older handles keep the old one.
std::shared_ptr<DosFiles::FileData> DosFiles::open_file(const std::string& canonical) const {
    for (const std::optional<Entry>& e : table_)
        if (e && e->file && !e->file->deleted && e->file->name == canonical) return e->file;
    return nullptr;
}

// Returns the shared data of a file that is already open, so all its handles agree on the size.
// Otherwise it opens the host file, and the descriptor lasts only as long as the caller or a table
// entry holds the result.
DosFiles::Found DosFiles::find(const std::string& canonical) const {
    if (std::shared_ptr<FileData> open = open_file(canonical)) return {open};
    const HostEntry host = host_entry(canonical);
    if (host.kind == HostKind::None) return {nullptr, DosError::FileNotFound};
    if (host.kind != HostKind::File) return {nullptr, DosError::AccessDenied};
    auto data = std::make_shared<FileData>();
    data->name = canonical;
    data->host_name = host.host_name;
    const std::string path = (fs::path(dir_) / host.host_name).string();
    // Opened for both directions whatever the caller wants, because later handles with other
    // access share this descriptor. The access of each handle is checked in read and write
    // instead.
    data->fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (data->fd < 0) data->fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);  // writes come short
    struct stat st {};
    // Checked again on the descriptor, as the folder's entry may have changed since it was listed.
    if (data->fd < 0 || ::fstat(data->fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        uint64_t(st.st_size) > kDosLargestFile)
        return {nullptr, DosError::AccessDenied};
    data->size = uint32_t(st.st_size);
    // A cut outlives the handles: a host file of 1000 bytes cut to 600 opens with size 600 again.
    if (auto cut = cut_.find(canonical); cut != cut_.end())
        data->size = std::min(data->size, cut->second);
    return {data};
}

// Gives the lowest free handle, as DOS does.
std::optional<uint16_t> DosFiles::free_slot() const {
    for (size_t h = 0; h < table_.size(); ++h)
        if (!table_[h]) return uint16_t(h);
    return std::nullopt;
}

// Gives the standard devices too, and these have no file, so callers must test device before they
// touch file. The pointer is good only until the slot is reset or the table replaced.
DosFiles::Entry* DosFiles::file_entry(uint16_t handle) {
    if (handle >= table_.size() || !table_[handle]) return nullptr;
    return &*table_[handle];
}

// The host file cut or grown to `size`; growth takes free space, shrinking
// gives it back. False when the host refuses.
bool DosFiles::resize(FileData& data, uint32_t size) {
    // The host goes first, so size and free space stay as they were when it refuses.
    if (::ftruncate(data.fd, off_t(size)) != 0) return false;
    set_size(data, size);
    return true;
}

// DOS's size of the file; growth takes free space, shrinking gives it back.
void DosFiles::set_size(FileData& data, uint32_t size) {
    if (size > data.size) {
        // Free space is unsigned and stops at zero: growth of 150 with 100 free leaves 0 instead
        // of wrapping.
        free_ -= std::min<uint64_t>(free_, size - data.size);
    } else {
        free_ += data.size - size;
    }
    data.size = size;
    // A recorded cut follows the new size, or a file cut to 600 and then written up to 800 would
    // be 600 again at the next open. A deleted file is left out because its name may by then
    // belong to another file.
    if (auto cut = cut_.find(data.name); cut != cut_.end() && !data.deleted) cut->second = size;
}

DosOutcome DosFiles::create(const std::string& name, uint16_t attribute) {
    const std::optional<std::string> canonical = canonical_name(name);
    if (!canonical || !have_disk()) return {DosError::PathNotFound};
    if (attribute & kAttributesRefused) return {DosError::AccessDenied};
    // The handle is found before the host file is touched, so a full table does not empty an
    // existing file.
    const std::optional<uint16_t> slot = free_slot();
    if (!slot) return {DosError::TooManyOpenFiles};
    Found found = find(*canonical);
    // Only a refusal ends the call here; a name that was not found goes on to be created.
    if (found.error == DosError::AccessDenied) return {DosError::AccessDenied};
    std::shared_ptr<FileData> data = std::move(found.data);
    if (data && read_only(*canonical)) return {DosError::AccessDenied};
    if (data) {
        // Empties the shared data, so other handles open on this file see size 0 as well.
        if (!resize(*data, 0)) return {DosError::AccessDenied};
    } else {
        data = std::make_shared<FileData>();
        data->name = *canonical;
        data->host_name = *canonical;
        const std::string path = (fs::path(dir_) / *canonical).string();
        // O_EXCL makes the host refuse if something of this name has appeared since the lookup,
        // instead of opening it.
        data->fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (data->fd < 0) return {DosError::AccessDenied};
    }
    // The file is the create call's, with its attribute; a mark the name had is gone.
    if (attribute & kDosAttributeReadOnly) {
        read_only_.insert(*canonical);
    } else {
        read_only_.erase(*canonical);
    }
    // The handle of a new read-only file still writes: the attribute guards later opens.
    table_[*slot] = Entry{.file = data, .access = DosAccess::ReadWrite};
    return {DosError::None, *slot};
}

DosOutcome DosFiles::open(const std::string& name, uint8_t access) {
    const std::optional<std::string> canonical = canonical_name(name);
    if (!canonical || !have_disk()) return {DosError::PathNotFound};
    const uint8_t mode = access & kAccessMask;
    if (mode > uint8_t(DosAccess::ReadWrite)) return {DosError::InvalidAccessCode};
    Found found = find(*canonical);
    if (!found.data) return {found.error};
    // Tested after the lookup, so a missing file is reported as not found. A read-only file still
    // opens for reading.
    if (mode != uint8_t(DosAccess::Read) && read_only(*canonical)) return {DosError::AccessDenied};
    const std::optional<uint16_t> slot = free_slot();
    if (!slot) return {DosError::TooManyOpenFiles};
    // Read before the move below, which leaves found.data empty. It is the size close_entry_lost
    // goes back to.
    const uint32_t entry_size = found.data->size;
    table_[*slot] =
        Entry{.file = std::move(found.data), .access = DosAccess(mode), .entry_size = entry_size};
    return {DosError::None, *slot};
}

DosOutcome DosFiles::read(uint16_t handle, Memory& memory, uint32_t linear, uint16_t count) {
    Entry* e = file_entry(handle);
    if (!e) return {DosError::InvalidHandle};
    // A device read reports zero bytes, which a program takes as end of input.
    if (e->device) return {DosError::None, 0};
    if (e->access == DosAccess::Write) return {DosError::AccessDenied};
    const FileData& data = *e->file;
    // A seek may have left the position beyond the end, where the subtraction would wrap. With
    // size 100 and position 90, a read of 50 gets 10 bytes.
    const uint32_t available = e->position < data.size ? data.size - e->position : 0;
    std::vector<uint8_t> bytes(std::min<uint32_t>(count, available));
    size_t moved = 0;
    while (moved < bytes.size()) {
        // pread takes its own offset, so handles that share the descriptor do not move each
        // other's position. Short reads are continued, and the host's end of file stops the loop.
        const ssize_t n = ::pread(data.fd, bytes.data() + moved, bytes.size() - moved,
                                  off_t(e->position) + off_t(moved));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        moved += size_t(n);
    }
    for (size_t i = 0; i < moved; ++i)
        memory.write8(linear + uint32_t(i), bytes[i]);
    e->position += uint32_t(moved);
    return {DosError::None, uint32_t(moved)};
}

DosOutcome DosFiles::write(uint16_t handle, const Memory& memory, uint32_t linear, uint16_t count) {
    Entry* e = file_entry(handle);
    if (!e) return {DosError::InvalidHandle};
    if (e->device) return {DosError::None, count};
    if (e->access == DosAccess::Read) return {DosError::AccessDenied};
    // Set before anything is moved, so a call that ends up writing nothing still marks the handle
    // for written and close_entry_lost.
    e->written = true;
    FileData& data = *e->file;
    // A write of zero bytes sets the file's end to the current position, cutting or growing it.
    if (count == 0) {
        if (!resize(data, e->position)) return {DosError::AccessDenied};
        return {DosError::None, 0};
    }
    // A full disk takes what fits and reports that count, without an error;
    // so does a file at DOS's largest size.
    const uint64_t end = std::min<uint64_t>(uint64_t(e->position) + count, kDosLargestFile);
    // Only growth needs free space. At position 1000 of a 1000-byte file, 512 bytes with 200 free
    // give growth 512, short_by 312 and asked 200; the same write at position 0 has growth 0 and
    // goes through whole. After a seek beyond the end the gap counts as growth too, so short_by
    // can exceed room, and the test keeps the subtraction from wrapping.
    const uint64_t room = end > e->position ? end - e->position : 0;
    const uint64_t growth = end > data.size ? end - data.size : 0;
    const uint64_t short_by = growth > free_ ? growth - free_ : 0;
    const size_t asked = short_by >= room ? 0 : size_t(room - short_by);
    std::vector<uint8_t> bytes(asked);
    for (size_t i = 0; i < asked; ++i)
        bytes[i] = memory.read8(linear + uint32_t(i));
    // What the host takes is what DOS wrote: a host that stops early is a full disk.
    size_t moved = 0;
    while (moved < asked) {
        const ssize_t n = ::pwrite(data.fd, bytes.data() + moved, asked - moved,
                                   off_t(e->position) + off_t(moved));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        moved += size_t(n);
    }
    const uint32_t reached = e->position + uint32_t(moved);
    // A write inside the file leaves its size and the free space alone.
    if (reached > data.size) set_size(data, reached);
    e->position = reached;
    return {DosError::None, uint32_t(moved)};
}

DosOutcome DosFiles::seek(uint16_t handle, uint8_t origin, int32_t offset) {
    Entry* e = file_entry(handle);
    if (!e) return {DosError::InvalidHandle};
    if (origin > kOriginEnd) return {DosError::InvalidFunction};
    if (e->device) return {DosError::None, 0};
    uint32_t base = 0;
    if (origin == kOriginCurrent) base = e->position;
    if (origin == kOriginEnd) base = e->file->size;
    // Origin 0 has no branch of its own; it relies on base starting at 0.
    static_assert(kOriginStart == 0);
    // The sum is taken modulo 2^32, which makes negative offsets work: base 1000 with offset -200
    // gives 800. A position beyond the end is accepted and does not change the size by itself.
    e->position = base + uint32_t(offset);
    return {DosError::None, e->position};
}

// Frees the slot for the next open or create, a standard device's slot included. The host file is
// closed only if no other handle shares it.
DosOutcome DosFiles::close(uint16_t handle) {
    if (!file_entry(handle)) return {DosError::InvalidHandle};
    table_[handle].reset();
    return {};
}

DosOutcome DosFiles::close_entry_lost(uint16_t handle) {
    Entry* e = file_entry(handle);
    if (!e) return {DosError::InvalidHandle};
    // Only growth is undone: a file opened at 400 bytes and written to 900 goes back to 400, while
    // one that shrank stays as it is. The handle is freed below whether or not the host agrees to
    // the cut.
    if (!e->device && e->written && !e->file->deleted && e->file->size > e->entry_size)
        static_cast<void>(resize(*e->file, e->entry_size));
    table_[handle].reset();
    return {};
}

bool DosFiles::written(uint16_t handle) const {
    return handle < table_.size() && table_[handle] && !table_[handle]->device &&
           table_[handle]->written;
}

DosOutcome DosFiles::remove(const std::string& name) {
    const std::optional<std::string> canonical = canonical_name(name);
    if (!canonical || !have_disk()) return {DosError::PathNotFound};
    const HostEntry host = host_entry(*canonical);
    if (host.kind == HostKind::None) return {DosError::FileNotFound};
    if (host.kind != HostKind::File || read_only(*canonical)) return {DosError::AccessDenied};
    std::error_code error;
    if (!fs::remove(fs::path(dir_) / host.host_name, error) || error)
        return {DosError::AccessDenied};
    // Handles still open on it lose their file: nothing they do reaches the disk again.
    if (std::shared_ptr<FileData> open = open_file(*canonical)) {
        open->deleted = true;
        free_ += open->size;
    } else {
        auto cut = cut_.find(*canonical);
        // Gives back the size DOS saw, not the host's: 600 for a 1000-byte file cut to 600.
        free_ += cut != cut_.end() ? std::min<uint64_t>(host.size, cut->second) : host.size;
    }
    // Otherwise a later file of the same name would be clipped to the old cut.
    cut_.erase(*canonical);
    return {};
}

DosOutcome DosFiles::rename(const std::string& from, const std::string& to) {
    const std::optional<std::string> old_name = canonical_name(from);
    const std::optional<std::string> new_name = canonical_name(to);
    if (!old_name || !new_name || !have_disk()) return {DosError::PathNotFound};
    const HostEntry host = host_entry(*old_name);
    if (host.kind == HostKind::None) return {DosError::FileNotFound};
    if (host.kind != HostKind::File) return {DosError::AccessDenied};
    // Needed because the host's rename would silently replace an existing file. It also refuses a
    // rename to the same name.
    if (host_entry(*new_name).kind != HostKind::None) return {DosError::AccessDenied};
    std::error_code error;
    fs::rename(fs::path(dir_) / host.host_name, fs::path(dir_) / *new_name, error);
    if (error) return {DosError::AccessDenied};
    for (std::optional<Entry>& e : table_)
        if (e && e->file && !e->file->deleted && e->file->name == *old_name) {
            // The first match renames the data that all handles on the file share, so the
            // remaining entries no longer match and need no change.
            e->file->name = *new_name;
            e->file->host_name = *new_name;
        }
    // The attribute and a cut go with the file.
    if (read_only_.erase(*old_name)) read_only_.insert(*new_name);
    if (auto cut = cut_.find(*old_name); cut != cut_.end()) {
        cut_[*new_name] = cut->second;
        cut_.erase(*old_name);
    }
    return {};
}

// Shrinks only the size DOS sees and records it in cut_, so it still holds after the file is
// closed and opened again. The host file keeps its bytes, and a size at or above the present one
// does nothing.
void DosFiles::truncate(uint16_t handle, uint32_t size) {
    Entry* e = file_entry(handle);
    if (!e || e->device || e->file->deleted || e->file->size <= size) return;
    cut_[e->file->name] = size;
    set_size(*e->file, size);
}

void DosFiles::close_all() {
    for (std::optional<Entry>& e : table_)
        if (e && !e->device) e.reset();
}

// Reads through find, so a cut file comes back at its cut length. If the file was not open, its
// descriptor closes when found goes out of scope.
std::optional<std::vector<uint8_t>> DosFiles::file(const std::string& name) const {
    const std::optional<std::string> canonical = canonical_name(name);
    if (!canonical) return std::nullopt;
    const Found found = find(*canonical);
    if (!found.data) return std::nullopt;
    std::vector<uint8_t> bytes(found.data->size);
    size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n =
            ::pread(found.data->fd, bytes.data() + got, bytes.size() - got, off_t(got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += size_t(n);
    }
    // The host file may have ended early; only the bytes really read are returned.
    bytes.resize(got);
    return bytes;
}

std::vector<std::string> DosFiles::files() const {
    // The set sorts the names and folds clashing ones, so a.txt and A.TXT are listed once.
    std::set<std::string> names;
    if (have_disk()) {
        std::error_code error;
        for (const fs::directory_entry& e : fs::directory_iterator(dir_, error)) {
            std::error_code kind_error;
            if (!e.is_regular_file(kind_error)) continue;
            std::error_code size_error;
            if (e.file_size(size_error) > kDosLargestFile || size_error) continue;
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

// Gives the upper-case DOS name, which follows a rename made while the handle is open. Devices and
// free slots have none.
std::optional<std::string> DosFiles::handle_name(uint16_t handle) const {
    if (handle >= table_.size() || !table_[handle] || table_[handle]->device) return std::nullopt;
    return table_[handle]->file->name;
}

}  // namespace sim
