/*
 * Takes and releases the file lock that keeps a board folder to one simulator. acquire makes the
 * folder if needed, opens the lock file, locks it and only then writes its pid there, which a
 * second simulator reads for its message. The destructor lets go by closing the descriptor.
 */
#include "app/board_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

#include "app/board_folder.h"

namespace app {
namespace fs = std::filesystem;

BoardLock BoardLock::acquire(const fs::path& folder, std::ostream& note) {
    std::error_code error;
    if (!fs::exists(fs::symlink_status(folder, error))) {
        make_board_folder(folder);
        note << "flashldr-sim: made a new board in " << folder.string()
             << ": a demo BIOS in its chip and a second one as disk/" << kDemoImageName << "\n";
    } else if (!fs::is_directory(folder, error)) {
        throw BoardFolderError(folder.string() + " is not a folder");
    }
    const fs::path file = folder / kLockFileName;
    // Never through a link: the pid written into it would cut another file.
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        throw BoardFolderError("cannot open " + file.string() + ": " + std::strerror(errno));
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Kept now, since pread and close may overwrite errno.
        const int why = errno;
        char holder[32] = {};
        const ssize_t got = ::pread(fd, holder, sizeof holder - 1, 0);
        ::close(fd);
        if (why != EWOULDBLOCK) {
            throw BoardFolderError("cannot lock " + file.string() + ": " + std::strerror(why));
        }
        std::string who = got > 0 ? std::string(holder, size_t(got)) : "";
        while (!who.empty() && (who.back() == '\n' || who.back() == ' '))
            who.pop_back();
        throw BoardInUse("the board " + folder.string() + " is in use by another flashldr-sim" +
                         (who.empty() ? "" : " (process " + who + ")") +
                         "; leave that one first, or give another --board");
    }
    const std::string pid = std::to_string(::getpid()) + "\n";
    // Emptied first, or 99 written over 12345 would leave old digits behind. The lock holds even
    // if this fails.
    if (::ftruncate(fd, 0) == 0) (void)!::pwrite(fd, pid.data(), pid.size(), 0);
    return BoardLock(fd);
}

BoardLock::~BoardLock() {
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace app
