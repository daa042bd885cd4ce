#include "app/replace_file.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <system_error>
#include <vector>

namespace app {
namespace fs = std::filesystem;
namespace {

// As the kernel bounds a chain of links (ELOOP past it).
constexpr int kMostLinksFollowed = 40;

std::string reason(int error) {
    return std::generic_category().message(error);
}

fs::path folder_of(const fs::path& target) {
    fs::path folder = target.parent_path();
    return folder.empty() ? fs::path(".") : folder;
}

// A rename is durable once the folder's entry is on the disk too. Some file
// systems refuse fsync on a folder; the rename itself has happened then.
void sync_folder(const fs::path& folder) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// Every byte to `fd`; 0, or the errno of the write that failed. A write
// that moves nothing counts as a full device. A pipe whose reader has gone
// is EPIPE here, not a signal that ends the process (and the run with it).
int write_all(int fd, const void* bytes, size_t size) {
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    sigset_t old_mask;
    pthread_sigmask(SIG_BLOCK, &pipe_signal, &old_mask);
    const char* next = static_cast<const char*>(bytes);
    int error = 0;
    while (size > 0) {
        ssize_t written = ::write(fd, next, size);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            error = written < 0 ? errno : ENOSPC;
            break;
        }
        next += written;
        size -= size_t(written);
    }
    if (error == EPIPE && !sigismember(&old_mask, SIGPIPE)) {
        // The signal the failed write raised for this thread, taken before it is unblocked.
        const timespec now{};
        while (sigtimedwait(&pipe_signal, nullptr, &now) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    return error;
}

// The descriptor N that `path` names through /dev/fd/N, /proc/self/fd/N or
// this process's /proc/PID/fd/N, link by link (/dev/stdout is a link to
// /proc/self/fd/1). Renaming a file over what such a name resolves to would
// leave the descriptor writing to a file that is gone.
std::optional<int> own_descriptor(const fs::path& path) {
    const std::string own_fds = "/proc/" + std::to_string(::getpid()) + "/fd/";
    fs::path current = path;
    for (int hop = 0; hop < kMostLinksFollowed; ++hop) {
        const std::string name = current.lexically_normal().string();
        for (const std::string& folder :
             {std::string("/dev/fd/"), std::string("/proc/self/fd/"), own_fds}) {
            if (!name.starts_with(folder)) continue;
            const std::string number = name.substr(folder.size());
            int fd = -1;
            auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), fd);
            if (error == std::errc{} && end == number.data() + number.size() && fd >= 0) return fd;
        }
        struct stat status {};
        if (::lstat(current.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return std::nullopt;
        std::vector<char> link(PATH_MAX + 1);
        const ssize_t length = ::readlink(current.c_str(), link.data(), link.size());
        if (length < 0 || size_t(length) >= link.size()) return std::nullopt;
        const fs::path points_to(std::string(link.data(), size_t(length)));
        current = points_to.is_absolute() ? points_to : current.parent_path() / points_to;
    }
    return std::nullopt;
}

}  // namespace

fs::path final_target(const fs::path& path) {
    fs::path current = path;
    for (int hop = 0; hop < kMostLinksFollowed; ++hop) {
        struct stat status {};
        if (::lstat(current.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return current;
        std::vector<char> link(size_t(status.st_size > 0 ? status.st_size : PATH_MAX) + 1);
        const ssize_t length = ::readlink(current.c_str(), link.data(), link.size());
        if (length < 0 || size_t(length) >= link.size()) return current;
        const fs::path points_to(std::string(link.data(), size_t(length)));
        current = points_to.is_absolute() ? points_to : current.parent_path() / points_to;
    }
    return current;  // a loop: the write that follows says so (ELOOP)
}

ReplacingFile::ReplacingFile(fs::path target) : target_(std::move(target)) {
    if (target_.empty()) throw FileError("no file name given");
    replaced_ = final_target(target_);
    struct stat existing {};
    const bool exists = ::lstat(replaced_.c_str(), &existing) == 0;
    if (exists && S_ISDIR(existing.st_mode)) {
        throw FileError("cannot write " + target_.string() + ": it is a folder");
    }
    // A device, FIFO or socket is written in place (OutputFile) or not at all.
    if (exists && !S_ISREG(existing.st_mode)) {
        throw FileError("cannot write " + target_.string() + ": it is no regular file");
    }
    // Hidden beside the file replaced, unique, so that two runs never share one.
    fs::path pattern = folder_of(replaced_) / ("." + replaced_.filename().string() + ".XXXXXX");
    std::string name = pattern.string();
    std::vector<char> buffer(name.begin(), name.end());
    buffer.push_back('\0');
    fd_ = ::mkostemp(buffer.data(), O_CLOEXEC);
    if (fd_ < 0) throw FileError("cannot write " + target_.string() + ": " + reason(errno));
    temporary_ = buffer.data();
    // mkstemp makes the file private; an existing file keeps its mode, a new
    // one gets the usual permissions.
    mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd_, exists ? existing.st_mode & 07777 : 0666 & ~mask);
}

ReplacingFile::~ReplacingFile() {
    discard();
}

void ReplacingFile::discard() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!temporary_.empty()) {
        ::unlink(temporary_.c_str());
        temporary_.clear();
    }
}

void ReplacingFile::write(const void* bytes, size_t size) {
    if (fd_ < 0) throw FileError("cannot write " + target_.string() + ": already closed");
    if (int error = write_all(fd_, bytes, size)) {
        discard();
        throw FileError("cannot write " + target_.string() + ": " + reason(error));
    }
}

void ReplacingFile::commit() {
    if (fd_ < 0) throw FileError("cannot write " + target_.string() + ": already closed");
    int error = 0;
    if (::fsync(fd_) != 0) error = errno;
    if (::close(fd_) != 0 && !error) error = errno;
    fd_ = -1;
    if (!error && ::rename(temporary_.c_str(), replaced_.c_str()) != 0) error = errno;
    if (error) {
        discard();
        throw FileError("cannot write " + target_.string() + ": " + reason(error));
    }
    temporary_.clear();
    sync_folder(folder_of(replaced_));
}

void replace_file(const fs::path& target, const void* bytes, size_t size) {
    ReplacingFile file(target);
    file.write(bytes, size);
    file.commit();
}

OutputFile::OutputFile(fs::path target) : target_(std::move(target)) {
    if (target_.empty()) throw FileError("no file name given");
    if (target_ == "-") {
        way_ = Way::Descriptor;
        fd_ = STDOUT_FILENO;
        return;
    }
    if (std::optional<int> fd = own_descriptor(target_)) {
        way_ = Way::Descriptor;
        fd_ = *fd;
        if (::fcntl(fd_, F_GETFL) < 0) fail(errno);
        return;
    }
    // stat follows every link, /dev/stdout's into /proc included.
    struct stat status {};
    if (::stat(target_.c_str(), &status) == 0) {
        if (S_ISDIR(status.st_mode)) {
            throw FileError("cannot write " + target_.string() + ": it is a folder");
        }
        if (!S_ISREG(status.st_mode)) {
            way_ = Way::InPlace;
            if (::access(target_.c_str(), W_OK) != 0) fail(errno);
            return;
        }
    } else if (errno != ENOENT) {
        fail(errno);
    }
    replacing_ = std::make_unique<ReplacingFile>(target_);
}

OutputFile::~OutputFile() {
    if (way_ == Way::InPlace && fd_ >= 0) ::close(fd_);
}

std::string OutputFile::name() const {
    return target_ == "-" ? "standard output" : target_.string();
}

void OutputFile::fail(int error) {
    throw FileError("cannot write " + name() + ": " + reason(error));
}

void OutputFile::write(const void* bytes, size_t size) {
    if (done_) throw FileError("cannot write " + name() + ": already closed");
    switch (way_) {
        case Way::Replace:
            replacing_->write(bytes, size);
            return;
        case Way::Descriptor:
            // After what the program printed there itself.
            std::cout.flush();
            std::cerr.flush();
            std::fflush(nullptr);
            if (int error = write_all(fd_, bytes, size)) fail(error);
            return;
        case Way::InPlace:
            // No O_CREAT, no O_TRUNC: the node is the user's. A FIFO's open
            // waits for its reader, as a shell's redirection does.
            while (fd_ < 0) {
                fd_ = ::open(target_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
                if (fd_ < 0 && errno != EINTR) fail(errno);
            }
            if (int error = write_all(fd_, bytes, size)) fail(error);
            return;
    }
}

void OutputFile::commit() {
    if (done_) throw FileError("cannot write " + name() + ": already closed");
    if (way_ == Way::InPlace && fd_ < 0) write("", 0);  // a FIFO's reader sees the end
    done_ = true;
    switch (way_) {
        case Way::Replace:
            replacing_->commit();
            return;
        case Way::Descriptor:
            return;
        case Way::InPlace: {
            const int fd = fd_;
            fd_ = -1;
            if (::close(fd) != 0 && errno != EINTR) fail(errno);
            return;
        }
    }
}

void write_output(const fs::path& target, const void* bytes, size_t size) {
    OutputFile file(target);
    file.write(bytes, size);
    file.commit();
}

}  // namespace app
