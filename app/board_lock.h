// One simulator at a time on a board folder: an exclusive lock on the
// folder's .lock file, held while the object lives. The system drops it when
// the process ends, however it ends, so a crash leaves no stale lock.
#pragma once

#include <filesystem>
#include <ostream>
#include <stdexcept>

namespace app {

constexpr const char* kLockFileName = ".lock";

// Another simulator holds the folder; what() says so.
class BoardInUse : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class BoardLock {
public:
    // Makes the folder if it does not exist (not its parents: see
    // make_board_folder), saying so on `note`, and takes the lock. Throws
    // BoardInUse, or BoardFolderError when the folder can't be made or locked.
    static BoardLock acquire(const std::filesystem::path& folder, std::ostream& note);

    BoardLock(BoardLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    BoardLock& operator=(BoardLock&&) = delete;
    BoardLock(const BoardLock&) = delete;
    ~BoardLock();

private:
    explicit BoardLock(int fd) : fd_(fd) {}
    int fd_;
};

}  // namespace app
