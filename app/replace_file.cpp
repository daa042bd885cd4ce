#include "app/replace_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <vector>

namespace app {
namespace fs = std::filesystem;
namespace {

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

}  // namespace

ReplacingFile::ReplacingFile(fs::path target) : target_(std::move(target)) {
    if (target_.empty()) throw FileError("no file name given");
    std::error_code error;
    if (fs::is_directory(target_, error)) {
        throw FileError("cannot write " + target_.string() + ": it is a folder");
    }
    // Hidden beside the target, unique, so that two runs never share one.
    fs::path pattern = folder_of(target_) / ("." + target_.filename().string() + ".XXXXXX");
    std::string name = pattern.string();
    std::vector<char> buffer(name.begin(), name.end());
    buffer.push_back('\0');
    fd_ = ::mkostemp(buffer.data(), O_CLOEXEC);
    if (fd_ < 0) throw FileError("cannot write " + target_.string() + ": " + reason(errno));
    temporary_ = buffer.data();
    // mkstemp makes the file private; the target gets the usual permissions.
    mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd_, 0666 & ~mask);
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
    const char* next = static_cast<const char*>(bytes);
    while (size > 0) {
        ssize_t written = ::write(fd_, next, size);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            int error = written < 0 ? errno : ENOSPC;
            discard();
            throw FileError("cannot write " + target_.string() + ": " + reason(error));
        }
        next += written;
        size -= size_t(written);
    }
}

void ReplacingFile::commit() {
    if (fd_ < 0) throw FileError("cannot write " + target_.string() + ": already closed");
    int error = 0;
    if (::fsync(fd_) != 0) error = errno;
    if (::close(fd_) != 0 && !error) error = errno;
    fd_ = -1;
    if (!error && ::rename(temporary_.c_str(), target_.c_str()) != 0) error = errno;
    if (error) {
        discard();
        throw FileError("cannot write " + target_.string() + ": " + reason(error));
    }
    temporary_.clear();
    sync_folder(folder_of(target_));
}

void replace_file(const fs::path& target, const void* bytes, size_t size) {
    ReplacingFile file(target);
    file.write(bytes, size);
    file.commit();
}

}  // namespace app
