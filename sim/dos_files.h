// The simulated DOS's files: a host folder as drive C:'s current directory,
// the handle table, 8.3 names and DOS's error codes. Disk faults and the
// handler protocols around a call are dos.h's; this is the file system alone.
//
// Names: bare 8.3 names (one to eight characters, optionally a dot and one to
// three more) of the characters DOS allows; anything else, a drive, a path
// separator, "." or "..", a wildcard, is error 3 and never reaches the host.
// DOS would cut an over-long part to 8 or 3 characters; this one refuses it.
// Names fold to upper case, as DOS keeps them: a host file whose upper-cased
// name matches is the file; a created file gets the upper-case name. Two host
// names that fold to one are no disk DOS could have made; the front end
// refuses such a folder before a run (clashing_names()), and here the first
// in byte order is the file. Host files whose names are not 8.3 are not on
// the disk.
//
// Attributes: --readonly marks files that exist as the run starts. A file
// the run creates (3Ch) gets the attribute of its create call, whatever was
// marked for its name before.
//
// Contents live in the host file alone: every read and write is one at the
// handle's position in it, so the folder always shows what DOS would have on
// the disk, and no file is ever held in memory. Handles of one file share it;
// each has its own position. The one exception is truncate(), a fault: DOS
// sees the file cut for the rest of the run while the host file keeps its
// bytes.
//
// As strict as DOS over the host folder:
// - a write the host takes only partly (its disk full, a size limit, an I/O
//   error) is a short DOS write of what reached the file, as DOS reports a
//   full disk; never more than that;
// - an entry whose name matches but that is no plain file (a directory, a
//   device, a socket) is to DOS a directory: create, open, delete and rename
//   fail with error 5 and leave it alone;
// - a file of 4 GiB or more, which DOS cannot hold, is refused the same way
//   (error 5) without being read; its size comes from the host's directory;
//   a write never takes a file past 4 GiB - 1;
// - a host file DOS may not open or create (host permissions) is error 5.
//
// Handles 0-4 are the standard devices (CON, CON, CON, AUX, PRN): reads give
// 0 bytes, writes take every byte, seeks stay at 0. The handle table holds
// `handles` entries, the devices included.
//
// Not emulated: directories as DOS objects (no function makes, enters or
// lists one), host read errors (a read gives what the host gave), attributes other than read-only
// (hidden, system, volume label, directory are refused at create with error 5), the file sharing
// modes (any sharing bits in the access code are accepted and ignored), date and time stamps,
// clusters (free space is counted in bytes).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "sim/dos_config.h"

namespace sim {

class Memory;

// DOS's error codes (the value in AX with carry set).
enum class DosError : uint16_t {
    None = 0,
    InvalidFunction = 0x01,
    FileNotFound = 0x02,
    PathNotFound = 0x03,
    TooManyOpenFiles = 0x04,
    AccessDenied = 0x05,
    InvalidHandle = 0x06,
    InvalidAccessCode = 0x0C,
    FailOnInt24 = 0x53,  // the critical-error handler answered Fail
};

constexpr uint16_t kDosStandardHandles = 5;
constexpr uint8_t kDosAttributeReadOnly = 0x01;

// Access code bits 0-2 (3Dh's AL).
enum class DosAccess : uint8_t { Read = 0, Write = 1, ReadWrite = 2 };

struct DosOutcome {
    DosError error = DosError::None;
    uint32_t value = 0;  // handle, bytes moved or the new position
    bool ok() const { return error == DosError::None; }
};

class DosFiles {
public:
    DosFiles() = default;

    // Forgets every handle and the created read-only marks; the devices are open again.
    void reset(const DosConfig& config);

    // Function 3Ch: an existing file is cut to length 0 (error 5 if read-only).
    DosOutcome create(const std::string& name, uint16_t attribute);
    DosOutcome open(const std::string& name, uint8_t access);                           // 3Dh
    DosOutcome read(uint16_t handle, Memory& memory, uint32_t linear, uint16_t count);  // 3Fh
    // 40h: moves fewer bytes than asked when the disk fills up; count 0 sets
    // the file's size to the position.
    DosOutcome write(uint16_t handle, const Memory& memory, uint32_t linear, uint16_t count);
    // 42h: origin 0, 1 or 2; the position is a 32-bit value, as DOS keeps it
    // (a negative result wraps, and reads there find nothing).
    DosOutcome seek(uint16_t handle, uint8_t origin, int32_t offset);
    DosOutcome close(uint16_t handle);  // 3Eh
    // A 3Eh whose directory entry could not be written: the handle is freed
    // all the same, and a file written through it keeps the size its entry
    // had at the open or create (the host file is cut to it).
    DosOutcome close_entry_lost(uint16_t handle);
    // Whether the handle wrote to its file since the open or create, so that
    // its close has a directory entry to write.
    bool written(uint16_t handle) const;
    DosOutcome remove(const std::string& name);  // 41h
    DosOutcome rename(const std::string& from,
                      const std::string& to);  // 56h: error 5 if `to` exists

    // Cuts the file behind `handle` to `size` bytes if it is longer, as DOS
    // sees it until the run ends; the host file is left whole.
    void truncate(uint16_t handle, uint32_t size);
    // Every file handle closed (a program's end).
    void close_all();

    // Upper-cased 8.3 form of `name`, or nullopt when DOS would refuse it.
    static std::optional<std::string> canonical_name(const std::string& name);
    // Entries of the host folder `dir` whose names DOS sees as one
    // ("TORVANEX.BAK", "torvanex.bak"): each clash once, as a pair of host
    // names, the first in byte order against each of the others.
    static std::vector<std::pair<std::string, std::string>> clashing_names(const std::string& dir);

    // For reports and tests.
    std::optional<std::vector<uint8_t>> file(const std::string& name) const;
    std::vector<std::string> files() const;  // the disk's files, upper case, sorted
    size_t open_handles() const;             // file handles open, devices not counted
    std::optional<std::string> handle_name(uint16_t handle) const;
    uint64_t free_bytes() const { return free_; }

private:
    // One open host file, shared by every handle on it.
    struct FileData {
        FileData() = default;
        FileData(const FileData&) = delete;
        FileData& operator=(const FileData&) = delete;
        ~FileData();

        std::string name;       // canonical
        std::string host_name;  // the name in the folder
        int fd = -1;
        uint32_t size = 0;
        bool deleted = false;  // unlinked: what handles still do reaches no file on the disk
    };
    // What the folder holds under a canonical name.
    enum class HostKind : uint8_t { None, File, NotAFile, TooLarge };
    struct HostEntry {
        HostKind kind = HostKind::None;
        std::string host_name;
        uint64_t size = 0;
    };
    struct Found {
        std::shared_ptr<FileData> data;
        DosError error = DosError::None;  // FileNotFound or AccessDenied without data
    };
    struct Entry {
        bool device = false;
        std::shared_ptr<FileData> file;
        DosAccess access = DosAccess::Read;
        uint32_t position = 0;
        uint32_t entry_size = 0;  // the directory entry's size at the open or create
        bool written = false;
    };

    bool have_disk() const { return !dir_.empty(); }
    HostEntry host_entry(const std::string& canonical) const;
    std::shared_ptr<FileData> open_file(const std::string& canonical) const;
    Found find(const std::string& canonical) const;
    std::optional<uint16_t> free_slot() const;
    Entry* file_entry(uint16_t handle);
    bool read_only(const std::string& canonical) const { return read_only_.count(canonical) != 0; }
    bool resize(FileData& data, uint32_t size);
    void set_size(FileData& data, uint32_t size);

    std::string dir_;
    std::set<std::string> read_only_;
    // DOS's size of each file the truncate fault cut, by canonical name.
    std::map<std::string, uint32_t> cut_;
    uint64_t free_ = 0;
    std::vector<std::optional<Entry>> table_;
};

}  // namespace sim
