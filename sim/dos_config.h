// How the simulated DOS's disk is set up: the host folder that is drive C:'s
// current directory, the handle limit, the BREAK setting and the disk faults
// a run can be given.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

enum class DosFaultKind : uint8_t {
    ReadError,       // the call-th read call meets a sector not found
    WriteError,      // the call-th write call meets a write fault
    OpenError,       // every open fails with DOS error `code`
    NotReady,        // every call that reaches the disk finds it not ready
    Truncate,        // `name` cut to `size` right after a seek to its end
    WriteProtected,  // creates, writes, deletes and renames hit the tab
    CloseError,      // the call-th close call meets a write fault at the directory entry
};

struct DosFault {
    DosFaultKind kind = DosFaultKind::ReadError;
    uint32_t call = 0;      // ReadError, WriteError, CloseError: 1 is the run's first such call
    uint32_t attempts = 1;  // the same three: attempts that fail; a Retry after them works
    uint16_t code = 0;      // OpenError
    std::string name = {};  // Truncate: an 8.3 name, any case
    uint32_t size = 0;      // Truncate
};

constexpr uint16_t kDosDefaultHandles = 20;  // FILES=20, the five standard devices included
constexpr uint64_t kDosDefaultFreeBytes = 512ull * 1024 * 1024;

struct DosConfig {
    // The host folder that is the current directory; empty: no disk, every
    // call that names a file fails with error 3 (path not found) and every
    // other file call with error 6 (invalid handle: nothing can be open).
    std::string disk_dir;
    std::vector<std::string> read_only;  // names with the read-only attribute, any case
    uint64_t free_bytes = kDosDefaultFreeBytes;
    uint16_t handles = kDosDefaultHandles;
    bool break_on = false;  // BREAK ON: Ctrl-C is looked for at every file call
    std::vector<DosFault> faults;
};

}  // namespace sim
